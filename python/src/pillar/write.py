"""A Dataset of (time, lev, lat, lon) variables written as a field file, through the Writer."""

import numpy as np

from ._core import Label, Writer


def _steps(ds, time):
    """The label step of each time: the numbers of the time coordinate in its units, as the
    engine and netCDF give them undecoded."""
    if time is None:
        return [0]
    values = ds[time].values
    if np.issubdtype(values.dtype, np.datetime64) or values.dtype == object:
        from xarray.coding.times import encode_cf_datetime

        enc = ds[time].encoding
        values, _, _ = encode_cf_datetime(values, enc.get("units"), enc.get("calendar"))
    steps = []
    for v in np.asarray(values).reshape(-1):
        if float(v) != int(v):
            raise ValueError(f"time {v} is not a whole step; a label holds whole steps")
        steps.append(int(v))
    return steps


def _levels(ds, lev):
    """The level code of each level: its label_word4 attribute where the values are not codes."""
    if lev is None:
        return [0]
    coord = ds[lev]
    codes = coord.attrs.get("label_word4")
    values = np.asarray(codes if codes is not None else coord.values, dtype=np.float64).reshape(-1)
    out = []
    for v in values:
        if v != int(v):
            raise ValueError(f"level {v} of {lev} is not a whole number; give the codes as its label_word4 attribute")
        out.append(int(v))
    return out


def _role(da, names):
    for d in da.dims:
        if d in names:
            return d
    return None


def to_fieldfile(ds, path, density=1, order=None, kind=None, names=None, word7=None, skip_missing=True):
    """Writes every variable of ``ds`` on (time, lev, lat, lon), or any of them missing, as
    pairs in time, then variable, then level order: label step from time (its undecoded numbers),
    name from the variable's field_name attribute (else its name's first 4 characters, upper
    case, or ``names[var]``), level from lev (its label_word4 codes when it has them), ILG and
    JLAT from lon and lat, word 7 from label_word7, kind from field_kind (else GRID). Values
    are written at ``density`` (0 to 4). A field that is all NaN is the fill of a name with no set
    at that step and is left out unless ``skip_missing`` is false."""
    names = names or {}
    word7 = word7 or {}
    fields = []
    for var in ds.data_vars:
        da = ds[var]
        time = _role(da, ("time", "t", "step"))
        lev = next((d for d in da.dims if d not in (time,) and d not in da.dims[-2:]), None)
        if da.ndim < 2 or da.ndim - (time is not None) - (lev is not None) != 2:
            continue
        order_ = [d for d in (time, lev) if d is not None] + list(da.dims[-2:])
        da = da.transpose(*order_)
        name = names.get(var) or da.attrs.get("field_name") or str(var)[:4].upper()
        fields.append((var, da, time, lev, name))
    if not fields:
        raise ValueError("the Dataset has no variable on (time, lev, lat, lon)")
    times = _steps(ds, fields[0][2])
    with Writer(path, order=order) as w:
        for t, step in enumerate(times):
            for var, da, time, lev, name in fields:
                codes = _levels(ds, lev)
                w7 = int(word7.get(var, da.attrs.get("label_word7", 0)))
                k = kind or da.attrs.get("field_kind", "GRID")
                at = da.isel({time: t}) if time is not None else da
                block = np.asarray(at.values, dtype=np.float64)
                if lev is None:
                    block = block[np.newaxis]
                for level, values in zip(codes, block):
                    if skip_missing and values.size and np.isnan(values).all():
                        continue
                    jlat, ilg = values.shape
                    w.write(Label(k, step, name, level, ilg, jlat, w7, density), values)
