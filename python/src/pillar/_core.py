"""The reader and the writer over the C++ library, and the error they raise."""

import os
from typing import NamedTuple

import numpy as np

from . import _pillar

_ORDERS = {None: "environment", "environment": "environment", "host": "host", "big_endian": "big_endian"}


class FieldFileError(OSError):
    """A fault of a field file: what is wrong and where.

    ``file``, ``record`` (from 1; 0 when not known), ``offset`` (the byte offset), ``kind`` (as
    the library names it: "framing", "short_data", "values", ...) and ``message``, the whole line
    the command-line tools print.
    """

    def __init__(self, fault):
        super().__init__(fault["message"])
        self._fault = dict(fault)
        self.file = fault["file"]
        self.record = fault["record"]
        self.offset = fault["offset"]
        self.kind = fault["kind"]
        self.message = fault["message"]
        self.what = fault["what"]
        self.about = fault["about"]
        self.filename = fault["file"] or None

    def __str__(self):
        return self.message

    def __reduce__(self):
        # Pickled whole, so that a fault in a worker process reaches the caller as itself.
        return (FieldFileError, (self._fault,))


def _fault(kind, file, offset, what, about=""):
    """The fault dict of a fault found here, its message worded as the library's own."""
    return _pillar.fault(kind, os.fsdecode(file), int(offset), what, about)


def _path(path):
    """A file name as the library takes it; a NUL in it is refused, as ``open`` refuses it."""
    path = os.fspath(path)
    if (b"\0" if isinstance(path, bytes) else "\0") in path:
        raise ValueError("embedded null byte in a file name")
    return os.fsdecode(path)


def _check(fault):
    if fault is not None:
        raise FieldFileError(fault)


class Label(NamedTuple):
    """The eight words of a label; kind and name without their blank fill."""

    kind: str = "GRID"
    step: int = 0
    name: str = ""
    level: int = 0
    ilg: int = 0
    jlat: int = 0
    word7: int = 0
    density: int = 1

    def _words(self):
        return (self.kind, int(self.step), self.name, int(self.level), int(self.ilg), int(self.jlat),
                int(self.word7), int(self.density))


def _label(words):
    kind, step, name, level, ilg, jlat, word7, density = words
    return Label(kind.rstrip(" "), step, name.rstrip(" "), level, ilg, jlat, word7, density)


class Pair:
    """One pair: its ``label``, the byte ``offset`` of its label record, its ``set`` (1, 2, ...
    as pillar groups pairs), and ``values`` (a float64 array shaped (jlat, ilg), or (jlat, 2 ilg)
    for the complex coefficients of SPEC and FOUR) or ``text`` (for LABL and CHAR pairs)."""

    __slots__ = ("label", "offset", "set", "values", "text")

    def __init__(self, label, offset, set_, values, text):
        self.label = label
        self.offset = offset
        self.set = set_
        self.values = values
        self.text = text

    def __repr__(self):
        return f"Pair({self.label!r}, offset={self.offset}, set={self.set})"


def _shaped(label, flat):
    if flat is None:
        return None
    rows = label.jlat
    if rows > 0 and flat.size % rows == 0 and flat.size // rows in (label.ilg, 2 * label.ilg):
        return flat.reshape(rows, flat.size // rows)
    return flat


def _pair(t):
    if t[0] == "end":
        return None
    if t[0] == "fault":
        raise FieldFileError(t[1])
    _, words, offset, set_, values, text = t
    label = _label(words)
    return Pair(label, offset, set_, _shaped(label, values), None if text is None else text.decode("latin-1"))


class Reader:
    """The pairs of a field file, in order: ``for pair in pillar.Reader(path)``.

    ``path`` is a file name (a pipe or FIFO too) or an open descriptor (an int, which the reader
    then owns). ``order`` is "host", "big_endian" or None for the GFORTRAN_CONVERT_UNIT setting;
    ``strict`` refuses what ``fieldfile check`` refuses; ``decode=False`` gives the labels and
    offsets without the values. A fault raises FieldFileError.
    """

    def __init__(self, path, order=None, strict=False, decode=True, max_words=0, name=None):
        if order not in _ORDERS:
            raise ValueError(f"order is 'host', 'big_endian' or None, not {order!r}")
        args = (_ORDERS[order], bool(strict), bool(decode), int(max_words))
        if isinstance(path, int):
            self.path = name or f"descriptor {path}"
            self._r = _pillar.Reader(path, self.path, *args)
        else:
            self.path = _path(path)
            self._r = _pillar.Reader(self.path, *args)
        _check(self._r.open_fault())

    def __iter__(self):
        return self

    def __next__(self):
        p = _pair(self._r.next())
        if p is None:
            raise StopIteration
        return p

    def read_at(self, offset):
        """The pair whose label record begins at byte ``offset``; reading goes on after it."""
        p = _pair(self._r.read_at(int(offset)))
        if p is None:
            raise FieldFileError(_fault("position", self.path, offset, "no pair begins here: the file ends there"))
        return p

    def _read_into(self, offsets, out, stride=0, take=0, fill=np.nan, mask=True):
        _check(self._r.read_into(offsets, out, stride, take, fill, mask))

    def close(self):
        self._r.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False


class Writer:
    """Writes pairs to a new field file (an existing one is replaced); a context manager that
    closes it on exit. ``write(label, values)`` takes a Label (or its eight words) at density 0
    to 4; ilg and jlat left 0 are taken from a 2-D ``values``. ``write_text(label, text)`` writes
    a LABL or CHAR pair. A pair the library refuses raises FieldFileError and nothing of it is
    written; the writer goes on."""

    def __init__(self, path, order=None):
        if order not in _ORDERS:
            raise ValueError(f"order is 'host', 'big_endian' or None, not {order!r}")
        self.path = _path(path)
        self._w = _pillar.Writer(self.path, _ORDERS[order])
        _check(self._w.open_fault())

    @staticmethod
    def _as_label(label, values=None):
        if not isinstance(label, Label):
            label = Label(*label)
        if values is not None and label.ilg == 0 and label.jlat == 0 and values.ndim == 2:
            label = label._replace(jlat=values.shape[0], ilg=values.shape[1])
        return label

    def write(self, label, values):
        values = np.ascontiguousarray(values, dtype=np.float64)
        label = self._as_label(label, values)
        _check(self._w.write(label._words(), values.reshape(-1)))

    def write_text(self, label, text):
        label = self._as_label(label)
        _check(self._w.write_text(label._words(), text.encode("latin-1") if isinstance(text, str) else bytes(text)))

    def close(self):
        _check(self._w.close())

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False


def pairs_read():
    """How many pairs' values the module has read in this process: a counter that shows what a
    selection of a lazily opened dataset costs."""
    return _pillar.pairs_read()


def _is_field_file(path):
    # The first record is a label: 64 bytes between two markers of 64, in either byte order.
    try:
        with open(path, "rb") as f:
            head = f.read(72)
    except (OSError, TypeError, ValueError):
        return False
    if len(head) < 72:
        return False
    return head[:4] == head[68:72] and head[:4] in (b"\x40\x00\x00\x00", b"\x00\x00\x00\x40")


def _origin_texts(origin, order):
    """The metadata by field name of the file columns were made from: a field file import wrote,
    or the netCDF file itself, mapped as import maps it."""
    if _is_field_file(origin):
        texts = _pillar.kept_texts(origin, _ORDERS[order])
        if isinstance(texts, dict):
            raise FieldFileError(texts)
        if not texts:
            raise ValueError(f"{origin} keeps no variable whole; give the netCDF file the columns were made from")
        return [(code, text.decode("latin-1")) for code, text in texts]
    import xarray as xr

    from .write import _header, _kept

    with xr.open_dataset(origin) as ds:
        dims, header, attrs, raw = _header(ds)
        for k in _pillar.Plan.support(dims, header, attrs):
            _kept(header[k], raw[header[k]["name"]])
    plan = _pillar.Plan(dims, header, attrs, [], [], [], True, "", None, origin)
    if plan.error():
        raise ValueError(plan.error())
    return [(f["code"], f["text"].decode("latin-1")) for f in plan.fields()]


def _describe(path, order=None, grid=None, north_first=False, keep_cyclic=False, as_float=False, time_units="",
              level_units="", level_scale=None, grid_from=None):
    origin = "" if grid_from is None else os.fspath(grid_from)
    texts = _origin_texts(origin, order) if origin else []
    t = _pillar.describe(os.fspath(path), _ORDERS[order], grid, bool(north_first), bool(keep_cyclic),
                         bool(as_float), time_units or "", level_units or "", level_scale, texts, origin)
    if t[0] == "fault":
        raise FieldFileError(t[1])
    return t[1]



