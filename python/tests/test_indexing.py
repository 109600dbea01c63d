"""Every selection a user gives the engine, against the same selection of the same data as xarray
reads it from netCDF with the netcdf4 engine: the original file for what import keeps whole, the
export for a plain field file and for columns. Basic, outer and vectorized keys on every dimension,
lazily and through dask."""

import warnings

import numpy as np
import pytest

xr = pytest.importorskip("xarray")
pytest.importorskip("netCDF4")

from cf_cases import cmip_monthly_plev, cordex_rotated, era5_packed, ocean_curvilinear  # noqa: E402
from conftest import FIELDFILE, PILLAR, SAMPLE, run  # noqa: E402


def _opened(path, **kwargs):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", xr.SerializationWarning)
        return xr.open_dataset(path, **kwargs)


def _kept(maker):
    """An original netCDF file of the kind users hold, and its import."""
    def make(d):
        orig = maker(d)
        run(FIELDFILE, "import", orig, d / "x.fld")
        return d / "x.fld", {}, orig
    return make


def _plain(d):
    """A field file of labels alone (no metadata), on a Gaussian grid, and its export."""
    run(FIELDFILE, "export", SAMPLE, d / "x.nc", "--grid", "gaussian")
    return SAMPLE, {"grid": "gaussian"}, d / "x.nc"


def _columns(d):
    """pillar's columns of an imported CMIP file, and their export with the original's grid."""
    orig = cmip_monthly_plev(d)
    run(FIELDFILE, "import", orig, d / "x.fld")
    run(PILLAR, d / "x.fld", d / "x.col")
    run(FIELDFILE, "export", d / "x.col", d / "x.nc", "--grid-from", orig)
    return d / "x.col", {"grid_from": orig}, d / "x.nc"


FILES = {"era5_packed": (_kept(era5_packed), "t2m"), "cmip_monthly_plev": (_kept(cmip_monthly_plev), "ta"),
         "cordex_rotated": (_kept(cordex_rotated), "tas"), "ocean_curvilinear": (_kept(ocean_curvilinear), "thetao"),
         "plain_gaussian": (_plain, "TEMP"), "columns": (_columns, "ta")}


def _v(values, dim="p"):
    return xr.DataArray(values, dims=dim)


# Each a function of the variable, giving the selection: basic keys (scalars, slices with steps,
# negative steps), outer keys (lists, boolean masks), vectorized keys (DataArrays of a new
# dimension), and sel with method="nearest" on coordinate values.
def _selections(v):
    dims = v.dims
    last, first = dims[-1], dims[0]
    n = {d: v.sizes[d] for d in dims}
    s = [
        ("a scalar on every dimension", lambda a: a.isel({d: n[d] // 2 for d in dims})),
        ("negative scalars", lambda a: a.isel({d: -1 for d in dims})),
        ("slices with steps", lambda a: a.isel({d: slice(None, None, 2) for d in dims})),
        ("negative steps", lambda a: a.isel({d: slice(None, None, -1) for d in dims})),
        ("negative steps from inside", lambda a: a.isel({d: slice(n[d] - 1, 0, -2) for d in dims})),
        ("an empty slice", lambda a: a.isel({first: slice(1, 1)})),
        ("lists, unsorted and repeated", lambda a: a.isel({d: [n[d] - 1, 0, n[d] - 1] for d in dims})),
        ("boolean masks", lambda a: a.isel({d: np.arange(n[d]) % 2 == 0 for d in dims})),
        ("a list on the last dimension alone", lambda a: a.isel({last: [2, 0, 1]})),
        ("a scalar first, lists after", lambda a: a.isel({first: 0, **{d: [0, n[d] - 1] for d in dims[1:]}})),
        ("vectorized over the last two",
         lambda a: a.isel({dims[-2]: _v([0, n[dims[-2]] - 1, 1]), last: _v([1, 0, n[last] - 1])})),
        ("vectorized over every dimension", lambda a: a.isel({d: _v([0, n[d] - 1]) for d in dims})),
        ("vectorized of two dimensions", lambda a: a.isel({last: xr.DataArray([[0, 1], [2, 0]], dims=("p", "q"))})),
    ]
    index = [d for d in dims if d in v.coords and v[d].ndim == 1 and v[d].dtype.kind == "f" and n[d] > 1]
    if index:
        d = index[-1]
        values = v[d].values
        between = [float(values[0] + (values[1] - values[0]) * 0.4), float(values[-1])]
        s.append(("sel, method nearest", lambda a: a.sel({d: between}, method="nearest")))
    return s


def _pairs():
    for name, (make, var) in FILES.items():
        for chunks in (None, {}):
            yield pytest.param(make, var, chunks, id=f"{name}-{'dask' if chunks is not None else 'lazy'}")


@pytest.mark.parametrize("make, var, chunks", list(_pairs()))
def test_every_selection_gives_what_netcdf_gives(tmp_path, make, var, chunks):
    if chunks is not None:
        pytest.importorskip("dask")
    path, kwargs, reference = make(tmp_path)
    engine = _opened(path, engine="fieldfile", chunks=chunks, **kwargs)[var]
    netcdf = _opened(reference, engine="netcdf4")[var]
    assert engine.dims == netcdf.dims
    for what, select in _selections(netcdf):
        got, want = select(engine), select(netcdf)
        assert got.dims == want.dims, what
        assert np.array_equal(got.values, want.values, equal_nan=True), what
        for c in want.coords:
            assert np.array_equal(got[c].values, want[c].values), (what, c)
