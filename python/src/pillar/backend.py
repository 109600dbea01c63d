"""The xarray engine "fieldfile": a field file opened as ``fieldfile export`` lays it out.

Opening reads the labels only and keeps the byte offset of every pair; the values of a selection
are read pair by pair when they are needed, so that ``isel`` of one field reads that field's pair
alone. ``chunks={}`` gives dask arrays of one chunk per step of a variable, its levels whole up
to 128 MB a chunk.
"""

import os
import stat

import numpy as np
import xarray as xr
from xarray.backends import BackendArray, BackendEntrypoint
from xarray.core import indexing

from . import _pillar
from ._core import FieldFileError, Reader, _describe, _fault, _is_field_file, _path


def _identity(path):
    """What tells the file opened from another put in its place: device, inode, size and the time
    of its last change. Only a regular file is opened: its pairs are read again at their offsets."""
    try:
        st = os.stat(path)
    except OSError as e:
        raise FieldFileError(_fault("open", path, 0, f"cannot open: {e.strerror}")) from None
    if not stat.S_ISREG(st.st_mode):
        raise FieldFileError(_fault("open", path, 0, "is no regular file: the engine reads a field file's pairs again at "
                                    "their offsets; read a pipe or FIFO in order with pillar.Reader"))
    return (st.st_dev, st.st_ino, st.st_size, st.st_mtime_ns)


def _same_file(path, identity, order):
    """A reader of the file the dataset was opened from, or FieldFileError when another file, or
    the same one changed, stands under its name now: its values would lie elsewhere."""
    try:
        fd = os.open(path, os.O_RDONLY)
    except OSError as e:
        raise FieldFileError(_fault("open", path, 0, f"cannot open: {e.strerror}; it was there when the dataset "
                                    "was opened")) from None
    st = os.fstat(fd)
    if (st.st_dev, st.st_ino, st.st_size, st.st_mtime_ns) != identity:
        os.close(fd)
        raise FieldFileError(_fault("changed", path, 0, "the file was replaced or changed since the dataset was "
                                    "opened; open it again"))
    return Reader(fd, order=order, name=path)

_NUMERIC = {"int8": np.int8, "uint8": np.uint8, "int16": np.int16, "uint16": np.uint16, "int32": np.int32,
            "uint32": np.uint32, "int64": np.int64, "uint64": np.uint64, "float32": np.float32,
            "float64": np.float64}


def _attribute(kind, value):
    if kind in ("text", "string"):
        return value
    if isinstance(value, list):
        return np.array(value, dtype=_NUMERIC[kind])
    return _NUMERIC[kind](value)


def _attributes(atts):
    return {name: _attribute(kind, value) for name, kind, value in atts}



# A chunk's bytes at most, when xarray chooses them: one step of a variable is read as one task.
_CHUNK_BYTES = 128 << 20


def _preferred_chunks(dims, shape, column):
    """One step of a variable a chunk, its levels whole unless a step passes _CHUNK_BYTES; then as
    many levels as fit. Any chunking of whole fields reads each pair once, so these only decide
    what ``chunks={}`` and a dimension left out of ``chunks`` get: ``chunks={"time": 1}`` gives
    whole steps, not one level a chunk."""
    if column:
        return dict(zip(dims, (1,) + tuple(shape[1:])))
    field = 8 * int(np.prod(shape[2:], dtype=np.int64))
    levels = shape[1] if field * shape[1] <= _CHUNK_BYTES else max(1, _CHUNK_BYTES // max(field, 1))
    return dict(zip(dims, (1, levels) + tuple(shape[2:])))

def _kept_chunks(dims, shape, t, z):
    """The chunks of a variable kept whole, as those of a grid's fields: one step a chunk, its
    levels whole unless a step passes _CHUNK_BYTES."""
    chunks = list(shape)
    if t >= 0:
        chunks[t] = 1
    if z >= 0:
        field = 8 * int(np.prod([n for d, n in enumerate(shape) if d not in (t, z)], dtype=np.int64))
        if field * shape[z] > _CHUNK_BYTES:
            chunks[z] = max(1, _CHUNK_BYTES // max(field, 1))
    return dict(zip(dims, chunks))


class FieldFileArray(BackendArray):
    """The values of one variable, read from their pairs on demand. Picklable: a worker process
    opens the file itself.

    With ``mask``, NaN stands where export writes the fill value (no pair, a NaN, or the fill
    value itself), as xarray's masking of export's file gives it; without, the fill value does.
    """

    def __init__(self, path, order, var, shape, fill, mask, identity):
        self.path = path
        self.identity = identity
        self.order = order
        self.column = var["column"]
        self.shape = shape
        # Columns of a variable without time: one step, with no dimension of its own.
        self.timeless = self.column and len(shape) == 2
        # Columns of a variable kept whole hold its values as it held them: packed, and filled.
        self.kept = self.column and var["type"] is not None
        if self.kept:
            self.dtype = np.dtype(_NUMERIC[var["type"]])
            self.type, self.scale, self.offset, self.kept_fill = var["type"], var["scale"], var["offset"], var["fill"]
        else:
            self.dtype = np.dtype(np.float32 if var["as_float"] else np.float64)
        self.fill = fill
        self.mask = mask
        self.ilg = var["ilg"]
        self.nlon = var["nlon"]
        # (time, lev) of a grid or (time, point) of columns: the offset of its pair, -1 for none.
        full = (1,) + shape if self.timeless else shape
        self.offsets = np.asarray(var["offsets"], dtype=np.int64).reshape(full[0], full[1])

    def __getitem__(self, key):
        return indexing.explicit_indexing_adapter(key, self.shape, indexing.IndexingSupport.OUTER, self._raw)

    def _raw(self, key):
        if self.timeless:
            return self._grid_or_columns((0,) + tuple(key), (1,) + self.shape)
        return self._grid_or_columns(key, self.shape)

    def _grid_or_columns(self, key, shape):
        first = np.arange(shape[0])[key[0]]
        second = np.arange(shape[1])[key[1]]
        squeeze = [k for k, part in enumerate(key[:2]) if isinstance(part, (int, np.integer))]
        first, second = np.atleast_1d(first), np.atleast_1d(second)
        offsets = np.ascontiguousarray(self.offsets[np.ix_(first, second)].reshape(-1))
        if self.column:
            row = shape[2]
            stride = take = 0
        else:
            row = shape[2] * shape[3]
            stride, take = (self.ilg, self.nlon) if self.nlon != self.ilg else (0, 0)
        if self.kept:
            values = np.empty((offsets.size, row), dtype=np.float64)
            if offsets.size:
                with _same_file(self.path, self.identity, self.order) as reader:
                    reader._read_into(offsets, values, 0, 0, np.nan, False)
            out = np.empty_like(values)
            _pillar.kept_values(values, out, row, 0, 1, False, self.scale, self.offset, self.kept_fill, self.type)
            out = out.astype(self.dtype)
        else:
            out = np.empty((offsets.size, row), dtype=self.dtype)
            if offsets.size:
                with _same_file(self.path, self.identity, self.order) as reader:
                    reader._read_into(offsets, out, stride, take, self.fill, self.mask)
        out = out.reshape((first.size, second.size) + tuple(shape[2:]))
        # An outer key: each axis on its own, as the netCDF4 engine takes a list on each.
        for axis, part in reversed(list(enumerate(key[2:], start=2))):
            if isinstance(part, slice):
                out = out[(slice(None),) * axis + (part,)]
            else:
                out = np.take(out, np.asarray(part), axis=axis)
        if self.timeless:
            squeeze = [0] + [k for k in squeeze if k != 0]
        if squeeze:
            out = out.squeeze(axis=tuple(squeeze))
        return out


class KeptArray(BackendArray):
    """The values of a variable kept whole, as the netCDF file import read holds them: in the
    order of its dimensions, packed as it was packed, the fill value where it had one. xarray
    then decodes them as it decodes that file."""

    def __init__(self, path, order, var, shape, identity):
        self.path = path
        self.identity = identity
        self.order = order
        self.shape = shape
        self.dtype = np.dtype(_NUMERIC[var["type"]])
        self.t, self.z, self.y, self.x = var["axes"]
        self.ilg = var["ilg"]
        self.north_first = var["north_first"]
        self.scale, self.offset, self.fill = var["scale"], var["offset"], var["fill"]
        self.type = var["type"]
        nt = shape[self.t] if self.t >= 0 else 1
        nz = shape[self.z] if self.z >= 0 else 1
        self.offsets = np.asarray(var["offsets"], dtype=np.int64).reshape(nt, nz)

    def __getitem__(self, key):
        return indexing.explicit_indexing_adapter(key, self.shape, indexing.IndexingSupport.OUTER, self._raw)

    def _raw(self, key):
        nd = len(self.shape)
        picked = [np.arange(self.shape[d])[key[d]] for d in range(nd)]
        scalar = tuple(d for d in range(nd) if np.ndim(picked[d]) == 0)
        picked = [np.atleast_1d(p) for p in picked]
        ts = picked[self.t] if self.t >= 0 else np.zeros(1, dtype=np.intp)
        zs = picked[self.z] if self.z >= 0 else np.zeros(1, dtype=np.intp)
        offsets = np.ascontiguousarray(self.offsets[np.ix_(ts, zs)].reshape(-1))
        ny, nx = self.shape[self.y], self.shape[self.x]
        pairs = np.empty((offsets.size, ny * nx), dtype=np.float64)
        if offsets.size:
            with _same_file(self.path, self.identity, self.order) as reader:
                reader._read_into(offsets, pairs, 0, 0, np.nan, False)
        block = np.empty_like(pairs)
        _pillar.kept_values(pairs, block, self.ilg, self.y, self.x, self.north_first, self.scale, self.offset,
                            self.fill, self.type)
        first, second = sorted((self.y, self.x))
        block = block.reshape(ts.size, zs.size, self.shape[first], self.shape[second])
        # Axes of the block in the variable's order: time and level where it has them, then the
        # dimensions of length 1 it has beside them.
        at = [self.t, self.z, first, second]
        keep = [k for k in range(4) if at[k] >= 0]
        block = block.reshape([block.shape[k] for k in keep])
        at = [at[k] for k in keep]
        for d in range(nd):
            if d not in at:
                block = block[..., np.newaxis]
                at.append(d)
        block = np.transpose(block, np.argsort(at))
        for d in range(nd):
            if d not in (self.t, self.z):
                block = np.take(block, picked[d], axis=d)
        if scalar:
            block = block.squeeze(axis=scalar)
        return block.astype(self.dtype)


class FieldFileBackendEntrypoint(BackendEntrypoint):
    """``xr.open_dataset(path, engine="fieldfile", grid=..., north_first=..., ...)``: the keyword
    arguments are those of ``fieldfile export`` (grid "index", "gaussian" or "regular",
    north_first, keep_cyclic, as_float for --float, time_units, level_units, level_scale,
    grid_from for --grid-from: the netCDF file, or the field file import wrote, that column
    files were made from) and ``order`` ("host", "big_endian", or None for
    GFORTRAN_CONVERT_UNIT)."""

    description = "Field files (label and data record pairs), as fieldfile export lays them out"
    open_dataset_parameters = ("filename_or_obj", "drop_variables", "mask_and_scale", "decode_times",
                               "decode_timedelta", "use_cftime", "concat_characters", "decode_coords", "grid",
                               "north_first", "keep_cyclic", "as_float", "time_units", "level_units", "level_scale",
                               "order", "grid_from")

    def open_dataset(self, filename_or_obj, *, drop_variables=None, mask_and_scale=True, decode_times=True,
                     decode_timedelta=None, use_cftime=None, concat_characters=True, decode_coords=True, grid=None,
                     north_first=False, keep_cyclic=False, as_float=False, time_units=None, level_units=None,
                     level_scale=None, order=None, grid_from=None):
        path = _path(filename_or_obj)
        identity = _identity(path)
        described = _describe(path, order=order, grid=grid, north_first=north_first, keep_cyclic=keep_cyclic,
                              as_float=as_float, time_units=time_units, level_units=level_units,
                              level_scale=level_scale, grid_from=grid_from)
        sizes = dict(described["dimensions"])
        variables = {}
        for var in described["variables"]:
            dims = tuple(var["dims"])
            attrs = _attributes(var["attributes"])
            if var["kept"]:
                shape = tuple(sizes[d] for d in dims)
                array = KeptArray(path, order, var, shape, identity)
                encoding = {"source": path, "preferred_chunks": _kept_chunks(dims, shape, array.t, array.z)}
                data = indexing.LazilyIndexedArray(array)
                variables[var["name"]] = xr.Variable(dims, data, attrs, encoding)
            elif var["field"]:
                shape = tuple(sizes[d] for d in dims)
                # Every field declares the fill value, and no other attribute by which xarray
                # masks or scales.
                fill = float(attrs.get("_FillValue", np.nan))
                encoding = {"preferred_chunks": _preferred_chunks(dims, shape, var["column"]),
                            "source": path}
                # The array masks as it reads, so xarray's masking, another pass over a copy of
                # every value, is left out: the fill value goes where that pass would put it.
                mask = bool(mask_and_scale) and var["type"] is None
                if mask:
                    encoding["_FillValue"] = attrs.pop("_FillValue")
                data = indexing.LazilyIndexedArray(FieldFileArray(path, order, var, shape, fill, mask, identity))
                variables[var["name"]] = xr.Variable(dims, data, attrs, encoding)
            else:
                shape = tuple(sizes[d] for d in dims)
                if var["type"] == "string":
                    strings = var["text"].split(b"\0")[:-1]
                    values = np.array([t.decode("utf-8") for t in strings], dtype=object).reshape(shape)
                elif var["type"] == "text":
                    values = np.frombuffer(var["text"], dtype="S1").reshape(shape)
                else:
                    values = np.asarray(var["values"]).reshape(shape)
                    if var["type"]:
                        values = values.astype(_NUMERIC[var["type"]])
                # As the netCDF4 engine gives a variable of strings.
                encoding = {"dtype": np.dtype(str)} if var["type"] == "string" else {}
                variables[var["name"]] = xr.Variable(dims, values, attrs, encoding)
        ds = xr.Dataset(variables, attrs=_attributes(described["attributes"]))
        ds = xr.decode_cf(ds, mask_and_scale=mask_and_scale, decode_times=decode_times,
                          decode_timedelta=decode_timedelta, use_cftime=use_cftime,
                          concat_characters=concat_characters, decode_coords=decode_coords,
                          drop_variables=drop_variables)
        ds.set_close(None)
        ds.encoding["source"] = path
        return ds

    def guess_can_open(self, filename_or_obj):
        try:
            path = os.fspath(filename_or_obj)
        except TypeError:
            return False
        return _is_field_file(path)
