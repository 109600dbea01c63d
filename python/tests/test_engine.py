"""The xarray engine against fieldfile export opened by xarray: the same variables, dimensions,
coordinates, attributes and values, for grid files and column files; lazily."""

import warnings

import numpy as np
import pytest

xr = pytest.importorskip("xarray")

import pillar  # noqa: E402
from conftest import FIELDFILE, PILLAR, SAMPLE, run  # noqa: E402


def exported(tmp_path, path, *options):
    nc = tmp_path / f"export{len(list(tmp_path.iterdir()))}.nc"
    run(FIELDFILE, "export", path, nc, *options)
    return xr.open_dataset(nc)


def same(engine, netcdf):
    xr.testing.assert_identical(engine, netcdf)
    for name in netcdf.variables:
        assert engine[name].dtype == netcdf[name].dtype, name
        fill, want = engine[name].encoding.get("_FillValue"), netcdf[name].encoding.get("_FillValue")
        assert fill == want or (fill != fill and want != want), name


@pytest.fixture
def cyclic(tmp_path):
    """An odd ILG whose last column repeats the first, at two steps."""
    path = tmp_path / "cyclic.fld"
    with pillar.Writer(path) as w:
        for step in (0, 6):
            for level in (1, 2):
                v = np.arange(4 * 9, dtype=float).reshape(4, 9) + level + step
                v[:, 8] = v[:, 0]
                w.write(pillar.Label("GRID", step, "PS", level), v)
    return path


OPTIONS = [((), {}), (("--grid", "gaussian"), {"grid": "gaussian"}),
           (("--grid", "regular", "--north-first"), {"grid": "regular", "north_first": True}),
           (("--grid", "gaussian", "--keep-cyclic"), {"grid": "gaussian", "keep_cyclic": True}),
           (("--time-units", "hours since 2020-01-01", "--level-units", "hPa"),
            {"time_units": "hours since 2020-01-01", "level_units": "hPa"}),
           (("--level-scale", "0.01", "--level-units", "Pa"), {"level_scale": 0.01, "level_units": "Pa"}),
           (("--float",), {"as_float": True})]


@pytest.mark.parametrize("cli,kwargs", OPTIONS)
@pytest.mark.parametrize("which", ["sample", "cyclic"])
def test_a_grid_file_opens_as_its_export(tmp_path, cyclic, cli, kwargs, which):
    path = SAMPLE if which == "sample" else cyclic
    engine = xr.open_dataset(path, engine="fieldfile", **kwargs)
    same(engine, exported(tmp_path, path, *cli))
    if which == "cyclic":
        assert engine.sizes["lon"] == (8 if kwargs.get("grid") and not kwargs.get("keep_cyclic") else 9)


def test_what_import_kept_comes_back_as_export_gives_it(tmp_path):
    lat = np.array([67.5, 22.5, -22.5, -67.5])
    src = xr.Dataset(
        {"ta": (("time", "plev", "lat", "lon"), np.random.default_rng(1).normal(250, 10, (3, 2, 4, 6)),
                {"units": "K", "standard_name": "air_temperature", "long_name": "Temperature"}),
         "hus": (("time", "plev", "lat", "lon"), np.random.default_rng(2).random((3, 2, 4, 6)), {"units": "1"})},
        coords={"time": ("time", [0.0, 6.0, 12.0], {"units": "hours since 2020-01-01", "calendar": "standard"}),
                "plev": ("plev", [85000.0, 50000.0], {"units": "Pa", "positive": "down"}),
                "lat": ("lat", lat, {"units": "degrees_north"}),
                "lon": ("lon", np.arange(6) * 60.0, {"units": "degrees_east"})})
    src.ta[1, 0, 1, 2] = np.nan
    nc = tmp_path / "src.nc"
    src.to_netcdf(nc)
    fld = tmp_path / "src.fld"
    run(FIELDFILE, "import", nc, fld, "--level-scale", "0.01")
    engine = xr.open_dataset(fld, engine="fieldfile")
    same(engine, exported(tmp_path, fld))
    assert str(engine.time.values[1])[:13] == "2020-01-01T06"
    assert engine.ta.attrs["standard_name"] == "air_temperature"
    picked = engine.ta.sel(plev=85000.0, lat=22.5, lon=120.0).values
    assert np.array_equal(picked, src.ta.sel(plev=85000.0, lat=22.5, lon=120.0).values, equal_nan=True)


@pytest.fixture
def columns(tmp_path):
    if PILLAR is None:
        pytest.skip("pillar is not built (set PILLAR)")
    out = tmp_path / "columns.fld"
    run(PILLAR, SAMPLE, out)
    return out


@pytest.mark.parametrize("cli,kwargs", OPTIONS[:3])
def test_a_column_file_opens_as_its_export(tmp_path, columns, cli, kwargs):
    engine = xr.open_dataset(columns, engine="fieldfile", **kwargs)
    same(engine, exported(tmp_path, columns, *cli))
    assert engine.TEMP.dims == ("time", "point", "lev")
    assert engine.lat.dims == ("point",) and "lat" in engine.coords
    grid = xr.open_dataset(SAMPLE, engine="fieldfile", **kwargs)
    # point k lies in row (k - 1) / ILG and column (k - 1) % ILG of the grid
    assert np.array_equal(engine.TEMP.isel(time=1, point=8 * 2 + 5).values, grid.TEMP.isel(time=1, lat=2, lon=5).values)


def test_a_selection_reads_only_the_pairs_it_needs(columns):
    ds = xr.open_dataset(SAMPLE, engine="fieldfile")
    before = pillar.pairs_read()
    assert ds.TEMP.shape == (2, 4, 4, 8)
    assert pillar.pairs_read() == before
    one = ds.TEMP.isel(time=1, lev=2).values
    assert pillar.pairs_read() == before + 1
    before = pillar.pairs_read()
    ds.U.isel(time=0).sel(lat=slice(1, 2)).values
    assert pillar.pairs_read() == before + 4
    assert np.array_equal(one, next(p.values for p in pillar.Reader(SAMPLE) if p.label.step == 1 and p.label.level == 500))
    col = xr.open_dataset(columns, engine="fieldfile")
    before = pillar.pairs_read()
    col.U.isel(time=0, point=[3, 7, 30]).values
    assert pillar.pairs_read() == before + 3


def test_chunks_are_whole_steps_and_time_1_keeps_them_whole():
    pytest.importorskip("dask")
    plain = xr.open_dataset(SAMPLE, engine="fieldfile").TEMP.values
    for chunks in ({}, {"time": 1}):
        with warnings.catch_warnings():
            warnings.simplefilter("error")
            ds = xr.open_dataset(SAMPLE, engine="fieldfile", chunks=chunks)
        assert ds.TEMP.chunks == ((1, 1), (4,), (4,), (8,)), chunks
        assert np.array_equal(ds.TEMP.values, plain)
    # One level a chunk, when asked for, reads the same values.
    ds = xr.open_dataset(SAMPLE, engine="fieldfile", chunks={"time": 1, "lev": 1})
    assert ds.TEMP.chunks[1] == (1, 1, 1, 1)
    assert np.array_equal(ds.TEMP.values, plain)


def test_a_step_larger_than_a_chunk_is_split_by_levels():
    from pillar.backend import _preferred_chunks

    era5 = _preferred_chunks(("time", "lev", "lat", "lon"), (24, 37, 721, 1440), False)
    assert era5 == {"time": 1, "lev": 16, "lat": 721, "lon": 1440}  # 16 x 8.3 MB
    assert _preferred_chunks(("time", "lev", "lat", "lon"), (12, 19, 96, 192), False)["lev"] == 19
    assert _preferred_chunks(("time", "point", "lev"), (5, 18432, 17), True) == {
        "time": 1, "point": 18432, "lev": 17}


def test_variables_kept_whole_are_chunked_by_whole_steps_too(tmp_path):
    """A file import wrote: chunks={} gives one step a chunk, in the variable's own dimension
    order, and the values of the original."""
    pytest.importorskip("dask")
    pytest.importorskip("netCDF4")
    import cf_cases
    from pillar.backend import _kept_chunks

    orig = cf_cases.cmip_monthly_plev(tmp_path)
    run(FIELDFILE, "import", orig, tmp_path / "x.fld")
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", xr.SerializationWarning)
        ds = xr.open_dataset(tmp_path / "x.fld", engine="fieldfile", chunks={})
        src = xr.open_dataset(orig)
    assert ds.ta.chunks == ((1, 1, 1, 1), (8,), (6,), (12,))
    assert np.array_equal(ds.ta.values, src.ta.values, equal_nan=True)
    # (lat, time, lon) with no level, and an ERA5-like step of 37 levels split by levels.
    assert _kept_chunks(("lat", "time", "lon"), (6, 4, 12), 1, -1) == {"lat": 6, "time": 1, "lon": 12}
    assert _kept_chunks(("time", "plev", "lat", "lon"), (24, 37, 721, 1440), 0, 1)["plev"] == 16


def test_guess_can_open_looks_at_the_framing_not_the_name(tmp_path):
    from pillar.backend import FieldFileBackendEntrypoint

    named_nc = tmp_path / "fields.nc"
    named_nc.write_bytes(open(SAMPLE, "rb").read())
    netcdf = tmp_path / "data.fld"
    run(FIELDFILE, "export", SAMPLE, netcdf)
    guess = FieldFileBackendEntrypoint().guess_can_open
    assert guess(named_nc) and guess(str(named_nc))
    assert not guess(netcdf)
    assert not guess(tmp_path / "missing")
    assert xr.open_dataset(named_nc).TEMP.shape == (2, 4, 4, 8)


def test_a_damaged_file_raises_on_open(tmp_path):
    cut = tmp_path / "cut.fld"
    cut.write_bytes(open(SAMPLE, "rb").read()[:1000])
    with pytest.raises(pillar.FieldFileError) as e:
        xr.open_dataset(cut, engine="fieldfile")
    assert (e.value.kind, e.value.offset, e.value.record) == ("framing", 744, 6)
    bad = tmp_path / "spectral.fld"
    with pillar.Writer(bad) as w:
        w.write(pillar.Label("SPEC", 0, "VORT", 1, 2, 1), np.zeros(4))
    with pytest.raises(pillar.FieldFileError) as e:
        xr.open_dataset(bad, engine="fieldfile")
    assert e.value.kind == "layout"
    assert e.value.message == f"{bad}: pair 1: a SPEC field (VORT) cannot be placed on a grid; export takes GRID and ZONL fields"


FILL = 9.969209968386869e36


@pytest.fixture
def holes(tmp_path):
    """NaN values, a value that is the fill value itself, a field next to it, and a name with no
    set at the second step; one of them an odd ILG whose repeated last column is dropped."""
    path = tmp_path / "holes.fld"
    with pillar.Writer(path) as w:
        for step in (0, 6):
            for level in (1, 2):
                v = np.arange(3 * 5, dtype=float).reshape(3, 5) - 4.0 * level + step
                v[1, 2] = np.nan
                v[2, 0] = FILL
                v[0, 4] = np.nextafter(FILL, 0)
                w.write(pillar.Label("GRID", step, "TEMP", level), v)
            for level in (1, 2):
                v = np.arange(4 * 9, dtype=float).reshape(4, 9) + level
                v[:, 8] = v[:, 0]
                v[3, 3] = np.nan
                v[0, 1] = FILL
                w.write(pillar.Label("GRID", step, "PS", level), v)
            if step == 0:
                w.write(pillar.Label("GRID", step, "U", 1), np.full((3, 5), 2.5))
    return path


DECODING = [{}, {"mask_and_scale": False}, {"decode_cf": False}, {"mask_and_scale": False, "decode_times": False},
            {"chunks": {}}]


@pytest.mark.parametrize("kwargs", DECODING)
@pytest.mark.parametrize("cli,choices", [OPTIONS[0], OPTIONS[1], OPTIONS[-1]])
def test_nan_fill_and_absent_fields_decode_as_export_gives_them(tmp_path, holes, kwargs, cli, choices):
    engine = xr.open_dataset(holes, engine="fieldfile", **choices, **kwargs)
    nc = tmp_path / "holes.nc"
    run(FIELDFILE, "export", holes, nc, *cli)
    same(engine, xr.open_dataset(nc, **kwargs))
    masked = not kwargs or "chunks" in kwargs
    assert (np.isnan(engine.U.values[1]).all() if masked else (engine.U.values[1] == FILL).all())
    netcdf = xr.open_dataset(nc, **kwargs)
    lat, lon = engine.PS.dims[2:]
    for name, where in (("TEMP", {"time": 1, "lev": 0, "lat": slice(1, 3)}), ("PS", {lon: [0, 3], lat: 3})):
        xr.testing.assert_identical(engine[name].isel(where), netcdf[name].isel(where))


@pytest.mark.parametrize("kwargs", DECODING)
def test_columns_with_nan_fill_and_absent_steps_decode_as_export_gives_them(tmp_path, holes, kwargs):
    if PILLAR is None:
        pytest.skip("pillar is not built (set PILLAR)")
    col = tmp_path / "holes.col"
    run(PILLAR, holes, col)
    engine = xr.open_dataset(col, engine="fieldfile", **kwargs)
    nc = tmp_path / "holes-col.nc"
    run(FIELDFILE, "export", col, nc)
    same(engine, xr.open_dataset(nc, **kwargs))
    assert engine.TEMP.dims == ("time", "point", "lev")
    # U has columns at the first step only.
    masked = not kwargs or "chunks" in kwargs
    assert (np.isnan(engine.U.values[1]).all() if masked else (engine.U.values[1] == FILL).all())


def test_loading_a_variable_allocates_its_values_once(tmp_path):
    import tracemalloc

    path = tmp_path / "big.fld"
    with pillar.Writer(path) as w:
        for step in range(4):
            for level in range(1, 9):
                w.write(pillar.Label("GRID", step, "TEMP", level), np.full((64, 128), float(level)))
    ds = xr.open_dataset(path, engine="fieldfile")
    nbytes = 4 * 8 * 64 * 128 * 8
    tracemalloc.start()
    try:
        values = ds.TEMP.values
        peak = tracemalloc.get_traced_memory()[1]
    finally:
        tracemalloc.stop()
    assert values.nbytes == nbytes
    assert peak < 1.2 * nbytes


@pytest.mark.parametrize("dtype", [np.float64, np.float32])
@pytest.mark.parametrize("mask", [True, False])
def test_the_array_reads_the_fill_as_its_type_gives_it(holes, dtype, mask):
    """A value is the fill when it equals the fill value in the array's type: in float32 a double
    next to the fill value is the fill too."""
    offsets = np.array([p.offset for p in pillar.Reader(holes, decode=False) if p.label.name == "TEMP"] + [-1])
    out = np.empty((offsets.size, 15), dtype=dtype)
    with pillar.Reader(holes) as reader:
        reader._read_into(offsets, out, fill=FILL, mask=mask)
    fill = np.nan if mask else dtype(FILL)
    first = out[0].reshape(3, 5)
    near = fill if dtype == np.float32 else np.nextafter(FILL, 0)
    expected = {(1, 2): fill, (2, 0): fill, (0, 4): near, (0, 0): -4.0}
    for (j, i), value in expected.items():
        assert np.array_equal(first[j, i], dtype(value), equal_nan=True), (j, i)
    assert np.array_equal(out[-1], np.full(15, fill, dtype=dtype), equal_nan=True)


def test_list_selections_give_what_the_netcdf_export_gives(tmp_path):
    ds = xr.open_dataset(SAMPLE, engine="fieldfile", grid="gaussian")
    nc = exported(tmp_path, SAMPLE, "--grid", "gaussian")
    for select in (dict(time=0, lev=0, lat=[0, 1], lon=[0, 1, 2]), dict(time=[1, 0], lev=[2, 0], lat=1, lon=[3, 1]),
                   dict(lat=[2, 0], lon=[7, 0, 3])):
        assert np.array_equal(ds.TEMP.isel(**select).values, nc.TEMP.isel(**select).values), select
    near = dict(lat=[30, 40], lon=[0, 90], method="nearest")
    assert np.array_equal(ds.TEMP.sel(**near).values, nc.TEMP.sel(**near).values)


@pytest.mark.parametrize("case, var", [("cmip_monthly_plev", "ta"), ("cordex_rotated", "tas"),
                                       ("era5_packed", "t2m")])
def test_columns_that_carry_their_metadata_need_no_grid_from(tmp_path, case, var):
    """pillar --metadata: the column file describes itself. Each point holds the original's values
    at its own latitude and longitude, and the engine and export give without grid_from what they
    give with it."""
    pytest.importorskip("netCDF4")
    import cf_cases

    orig = getattr(cf_cases, case)(tmp_path)
    run(FIELDFILE, "import", orig, tmp_path / "x.fld")
    run(PILLAR, "--metadata", tmp_path / "x.fld", tmp_path / "x.col")
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", xr.SerializationWarning)
        cols = xr.open_dataset(tmp_path / "x.col", engine="fieldfile")
        xr.testing.assert_identical(cols, xr.open_dataset(tmp_path / "x.col", engine="fieldfile", grid_from=orig))
        src = xr.open_dataset(orig)
    v, o = cols[var], src[var]
    ydim, xdim = [d for d in o.dims if d not in v.dims]
    lat, lon = ([n for n in o.coords if n in names][0] for names in (("lat", "latitude"), ("lon", "longitude")))
    lat2, lon2 = (o[c].broadcast_like(o.isel({d: 0 for d in o.dims if d not in (ydim, xdim)})).transpose(ydim, xdim)
                  for c in (lat, lon))
    for p in range(0, v.sizes["point"], 5):
        at = v.isel(point=p)
        j, i = (int(k[0]) for k in np.nonzero((lat2.values == float(at[lat])) & (lon2.values == float(at[lon]))))
        want = o.isel({ydim: j, xdim: i})
        want = want.transpose(*[d for d in at.dims if d in want.dims])
        assert np.array_equal(at.values.reshape(-1), want.values.reshape(-1), equal_nan=True), p
    # fieldfile info names the columns' variable, its units, levels and dates as xarray reads
    # them from the original.
    def iso(t):
        return t.isoformat() if hasattr(t, "isoformat") else np.datetime_as_string(t, unit="s")
    times = [iso(t) for t in src[[c for c in src.coords if src[c].dims == (o.dims[0],)][0]].values]
    for path in ("x.fld", "x.col"):
        line = run(FIELDFILE, "info", tmp_path / path).stdout.splitlines()[1].split()
        assert line[0] == var and line[-2] == o.attrs.get("units", "-"), line
        assert times[0] in line and times[-1] in line, (line, times)
    run(FIELDFILE, "export", tmp_path / "x.col", tmp_path / "self.nc")
    run(FIELDFILE, "export", tmp_path / "x.col", tmp_path / "from.nc", "--grid-from", orig)
    assert (tmp_path / "self.nc").read_bytes() == (tmp_path / "from.nc").read_bytes()
