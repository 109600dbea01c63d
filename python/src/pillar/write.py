"""A Dataset written as a field file, mapped as fieldfile import maps a netCDF file.

The Dataset is encoded as xarray encodes it for netCDF (times as numbers in their units, values
packed and masked as their encoding says), and that header goes through the library's one
mapping: the same field names, steps, level codes, rows south first and metadata pairs as import
gives the netCDF file the Dataset was read from.
"""

import contextlib
import os
import signal
import threading

import numpy as np
from xarray import conventions

from . import _pillar
from ._core import Label, Writer, _path

_TYPES = {np.dtype(t): t for t in ("int8", "uint8", "int16", "uint16", "int32", "uint32", "int64", "uint64",
                                   "float32", "float64")}


def _type(dtype, name):
    dtype = np.dtype(dtype)
    if dtype in _TYPES:
        return _TYPES[dtype]
    if dtype.kind == "S" and dtype.itemsize == 1:
        return "text"
    if dtype.kind in ("O", "U"):
        return "string"
    if dtype == np.dtype(bool):
        return "int8"
    raise ValueError(f"{name} holds values of type {dtype}, which a field file cannot carry")


def _attribute(name, value, of):
    if isinstance(value, (str, np.str_)):
        return (name, "text", str(value))
    if isinstance(value, bytes):
        return (name, "text", value.decode("latin-1"))
    array = np.asarray(value)
    if array.dtype.kind in ("U", "O", "S"):
        return (name, "string" if array.dtype.kind != "S" else "text", " ".join(str(v) for v in array.reshape(-1)))
    if isinstance(value, bool):
        array = array.astype(np.int8)
    elif isinstance(value, int):
        array = array.astype(np.int64)
    elif isinstance(value, float):
        array = array.astype(np.float64)
    return (name, _type(array.dtype, f"attribute {name} of {of}"), [float(v) for v in array.reshape(-1)])


def _same_units(encoded, had):
    try:
        from xarray.coding.times import _cleanup_netcdf_time_units
    except ImportError:
        return False
    try:
        return _cleanup_netcdf_time_units(had) == encoded
    except (ValueError, TypeError):
        return False


def _header(ds):
    """The encoded Dataset as the mapping takes it, and each variable's encoded values."""
    variables, attrs = conventions.encode_dataset_coordinates(ds)
    variables, attrs = conventions.cf_encoder(variables, attrs)
    # Times decoded from a file that named no calendar go back without one, as the file had them:
    # encoding names the calendar it took.
    # A real variable that declared no fill value gets none either: the encoder's default NaN is
    # not the file's.
    from_file = "source" in ds.encoding
    for name, var in ds.variables.items():
        # Variables of a file that named no coordinates name none: the encoder names every
        # coordinate whose dimensions a variable has.
        if from_file and "coordinates" not in var.encoding and "coordinates" not in var.attrs:
            variables[name].attrs.pop("coordinates", None)
        if "units" in var.encoding and "calendar" not in var.encoding and "calendar" not in var.attrs:
            variables[name].attrs.pop("calendar", None)
        # The encoder writes the units of time in a form of its own; the units the file had name
        # the same times.
        units, had = variables[name].attrs.get("units"), var.encoding.get("units")
        if isinstance(units, str) and isinstance(had, str) and units != had and _same_units(units, had):
            variables[name].attrs["units"] = had
        fill = variables[name].attrs.get("_FillValue")
        if "_FillValue" not in var.encoding and "_FillValue" not in var.attrs and fill is not None and np.isnan(fill):
            variables[name].attrs.pop("_FillValue")
    unlimited = set(ds.encoding.get("unlimited_dims", ()))
    dims, seen = [], set()
    for var in variables.values():
        for d, n in zip(var.dims, var.shape):
            if d not in seen:
                seen.add(d)
                dims.append((str(d), int(n), d in unlimited))
    header, raw = [], {}
    for name, var in variables.items():
        header.append({"name": str(name), "dims": [str(d) for d in var.dims], "type": _type(var.dtype, name),
                       "attributes": [_attribute(str(k), v, name) for k, v in var.attrs.items()]})
        raw[str(name)] = var
    return dims, header, [_attribute(str(k), v, "the Dataset") for k, v in attrs.items()], raw


def _kept(entry, var):
    """The values of a variable the mapping keeps whole, as the header carries them."""
    if entry["type"] == "text":
        entry["text"] = np.ascontiguousarray(var.values).tobytes()
    elif entry["type"] == "string":
        entry["text"] = b"".join(str(v).encode("utf-8") + b"\0" for v in np.asarray(var.values).reshape(-1))
    else:
        entry["values"] = np.ascontiguousarray(np.asarray(var.values, dtype=np.float64).reshape(-1))


def _sources(ds):
    """The files the Dataset reads from, as their encodings name them."""
    found = {ds.encoding.get("source")}
    found.update(v.encoding.get("source") for v in ds.variables.values())
    return {str(s) for s in found if s}


@contextlib.contextmanager
def _whole(target):
    """A temporary file beside ``target`` (through a symbolic link, beside the file it names),
    renamed over it when the block ends well and removed otherwise, SIGTERM included: the old
    file stays until the new one is whole."""
    file = os.path.realpath(target) if os.path.islink(target) else target
    part = f"{file}.part-{os.getpid()}-{threading.get_ident()}"
    with contextlib.suppress(FileNotFoundError):
        os.unlink(part)
    try:
        fd = os.open(part, os.O_WRONLY | os.O_CREAT | os.O_EXCL | getattr(os, "O_NOFOLLOW", 0) | os.O_CLOEXEC, 0o666)
    except OSError as e:
        raise type(e)(e.errno, f"{target}: cannot create {part} beside it: {e.strerror}; the file is written "
                               "whole under a temporary name in its directory: write it into a directory you "
                               "can write, then move it") from None
    os.close(fd)
    terminated = None
    if threading.current_thread() is threading.main_thread():
        def stop(signum, frame):
            raise SystemExit(128 + signum)
        with contextlib.suppress(ValueError):
            terminated = signal.signal(signal.SIGTERM, stop)
    try:
        yield part
        os.replace(part, file)
    except BaseException:
        with contextlib.suppress(OSError):
            os.unlink(part)
        raise
    finally:
        if terminated is not None:
            signal.signal(signal.SIGTERM, terminated)


def to_fieldfile(ds, path, density=1, order=None, kind="GRID", names=None, word7=None, skip_missing=True, variables=None,
                 skip=None, only_mappable=False, step_from=None, level_scale=None, fill=None):
    """Writes ``ds`` as the field file ``path``, as ``fieldfile import`` writes a netCDF file of it.

    For each time index, for each variable that holds fields of latitude and longitude, one set
    of pairs on its levels; metadata pairs before the first set keep names, types, dimensions,
    attributes, coordinates and every other variable. ``variables``, ``names``, ``skip``,
    ``only_mappable``, ``step_from`` ("index" or "value"), ``level_scale``, ``fill``, ``kind`` and
    ``density`` (0 to 4) are import's options; ``names`` may also map variables to field names.
    ``word7`` maps variables to label word 7. A field of nothing but missing values is left out
    unless ``skip_missing`` is false. A variable that cannot be carried raises ValueError naming
    it, and nothing is written. The file is written under a temporary name beside ``path`` and
    renamed over it at the end, so that ``path`` is whole or as it was; a ``path`` the Dataset
    reads from is refused.
    """
    target = _path(path)
    for source in _sources(ds):
        with contextlib.suppress(OSError):
            if os.path.samefile(source, target):
                raise ValueError(f"{target} is the file the Dataset reads from ({source}): writing it would lose "
                                 "what is read; write another file, then rename it")
    names = names or {}
    word7 = word7 or {}
    only = list(variables or [])
    if isinstance(names, dict) and only:
        codes = [names.get(v, "") for v in only]
    elif isinstance(names, dict):
        codes = []
    else:
        codes = list(names)
    dims, header, attrs, raw = _header(ds)
    for k in _pillar.Plan.support(dims, header, attrs):
        _kept(header[k], raw[header[k]["name"]])
    source = str(getattr(ds, "encoding", {}).get("source", "the Dataset"))
    plan = _pillar.Plan(dims, header, attrs, only, [c for c in codes if c], list(skip or []), only_mappable,
                        step_from or "", level_scale, source)
    if plan.error():
        raise ValueError(plan.error())
    if plan.refused():
        raise ValueError("; ".join(plan.refused()) + "; nothing is written (skip= leaves a variable out, "
                         "only_mappable=True every variable that cannot be carried)")
    fields = plan.fields()
    if isinstance(names, dict) and not only:
        for f in fields:
            if f["name"] in names:
                raise ValueError("names maps variables to field names only with variables=")
    with _whole(target) as part, Writer(part, order=order) as w:
        for text_kind, text in plan.texts():
            words = (len(text) + 7) // 8 if text_kind == "CHAR" else 0
            w.write_text(Label(text_kind, 0, "", 0, words, 1 if words else 0), text)
        for f in fields:
            for label, text in f["metadata"]:
                w.write_text(Label(*label), text)
        first = [f["first_version"] for f in fields]
        for t in range(plan.times()):
            for n, f in enumerate(fields):
                if t >= f["nt"]:
                    continue
                var = raw[f["name"]]
                at, z_axis = f["axes"][0], f["axes"][1]
                for z in range(f["nz"]):
                    key = []
                    for d in range(var.ndim):
                        if d == at:
                            key.append(t)
                        elif d == z_axis:
                            key.append(z)
                        elif d in f["axes"][2:]:
                            key.append(slice(None))
                        else:
                            key.append(0)
                    got, values = plan.values(n, t, np.asarray(var[tuple(key)].values, dtype=np.float64), fill,
                                              density, skip_missing)
                    if got == "absent":
                        continue
                    if got != "data":
                        raise ValueError(f"{f['name']}: time index {t}, level index {z} holds "
                                         f"{'missing' if got == 'missing' else 'infinite'} values (at latitude index "
                                         f"{values[0]}, longitude index {values[1]}); density {density} cannot hold "
                                         "them: give fill= or density=1")
                    label = Label(*plan.label(n, t, z, kind or "GRID", density))
                    if f["name"] in word7:
                        label = label._replace(word7=int(word7[f["name"]]))
                    if first[n]:
                        w.write_text(Label("CHAR", label.step, label.name, 0, len(first[n]) // 8, 1, 0, 1), first[n])
                        first[n] = b""
                    w.write(label, values)
