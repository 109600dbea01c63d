"""fieldfile select by date and by level value against cdo seldate and sellevel on the netCDF
file the field file was imported from, in each calendar CF names."""

import shutil
import subprocess

import numpy as np
import pytest

import pillar
from conftest import FIELDFILE, run

CALENDARS = ["standard", "proleptic_gregorian", "julian", "noleap", "365_day", "all_leap", "360_day"]


def original(path, calendar, units="hours since 2020-02-26 18:00:00"):
    """ta on three pressure levels in Pa and ps, twelve-hourly across the end of February, where
    the calendars part ways (February 29 and 30), written as netCDF4-python writes them."""
    netCDF4 = pytest.importorskip("netCDF4")
    with netCDF4.Dataset(path, "w") as d:
        d.createDimension("time", None)
        for name, size in (("plev", 3), ("lat", 4), ("lon", 8)):
            d.createDimension(name, size)
        t = d.createVariable("time", "f8", ("time",))
        t.units, t.calendar, t.standard_name, t.axis = units, calendar, "time", "T"
        t[:] = np.arange(6.0, 6.0 + 12 * 12, 12.0)
        p = d.createVariable("plev", "f8", ("plev",))
        p.units, p.standard_name, p.axis, p.positive = "Pa", "air_pressure", "Z", "down"
        p[:] = [100000.0, 85000.0, 50000.0]
        lat = d.createVariable("lat", "f8", ("lat",))
        lat.units, lat.standard_name = "degrees_north", "latitude"
        lat[:] = [-67.5, -22.5, 22.5, 67.5]
        lon = d.createVariable("lon", "f8", ("lon",))
        lon.units, lon.standard_name = "degrees_east", "longitude"
        lon[:] = np.arange(8) * 45.0
        ta = d.createVariable("ta", "f4", ("time", "plev", "lat", "lon"))
        ta.units = "K"
        ta[:] = 200.0 + np.arange(12 * 3 * 32, dtype="f4").reshape(12, 3, 4, 8) / 8
        ps = d.createVariable("ps", "f4", ("time", "lat", "lon"))
        ps.units = "Pa"
        ps[:] = 1e5 + np.arange(12 * 32, dtype="f4").reshape(12, 4, 8)


def need_cdo():
    pytest.importorskip("xarray")
    if shutil.which("cdo") is None:
        pytest.skip("cdo is not installed")


def cdo(operator, nc, out):
    subprocess.run(["cdo", "-s", operator, str(nc), str(out)], check=True, capture_output=True)


def chosen(path):
    """The fields of a field file by (name, step, level), as the reader gives them."""
    return {(p.label.name.strip(), p.label.step, p.label.level): p.values for p in pillar.Reader(path)
            if p.values is not None}


def expected(xr, nc):
    """What cdo wrote, by the same keys: import makes the steps of the time in hours and the level
    codes of the pressures in Pa."""
    d = xr.open_dataset(nc, decode_times=False)
    want = {}
    for t, hours in enumerate(d.time.values):
        for z, plev in enumerate(d.plev.values if "plev" in d else []):
            if "ta" in d:
                want[("TA", int(hours), int(plev))] = d.ta.values[t, z]
        if "ps" in d:
            want[("PS", int(hours), 1)] = d.ps.values[t]
    return want


def same_fields(got, want):
    assert sorted(got) == sorted(want)
    for key, values in want.items():
        assert np.array_equal(got[key], values), key


@pytest.mark.parametrize("calendar", CALENDARS)
def test_select_date_chooses_what_cdo_seldate_chooses(tmp_path, calendar):
    need_cdo()
    import xarray as xr

    nc, fld = tmp_path / "in.nc", tmp_path / "in.fld"
    original(nc, calendar)
    run(FIELDFILE, "import", nc, fld)
    # A list chooses what each of its entries chooses.
    ranges = [("2020-02-28/2020-03-01", ["seldate,2020-02-28,2020-03-01"]),
              ("2020-02-28", ["seldate,2020-02-28,2020-02-28"]),
              ("2020-02-27T06/2020-02-28T18", ["seldate,2020-02-27T06:00:00,2020-02-28T18:00:00"]),
              ("2020-03-01,2020-02-27", ["seldate,2020-02-27,2020-02-27", "seldate,2020-03-01,2020-03-01"])]
    for ours, theirs in ranges:
        want = {}
        for k, operator in enumerate(theirs):
            out = tmp_path / f"cdo{k}.nc"
            cdo(operator, nc, out)
            want.update(expected(xr, out))
        sel = tmp_path / "sel.fld"
        run(FIELDFILE, "select", fld, sel, "--date", ours, "--force")
        same_fields(chosen(sel), want)


@pytest.mark.parametrize("calendar", ["standard", "noleap", "360_day"])
def test_select_date_of_an_hour_is_what_xarray_selects(tmp_path, calendar):
    """An hour, a day and a month are periods, as xarray's partial dates are."""
    pytest.importorskip("cftime")
    xr = pytest.importorskip("xarray")
    nc, fld = tmp_path / "in.nc", tmp_path / "in.fld"
    original(nc, calendar, units="days since 2020-02-26 18:00")
    # Values in days: the twelve-hourly steps as halves of a day.
    import netCDF4

    with netCDF4.Dataset(nc, "a") as d:
        d["time"][:] = np.arange(0.25, 0.25 + 6, 0.5)
    run(FIELDFILE, "import", nc, fld, "--step-from", "index")
    d = xr.open_dataset(nc, use_cftime=True)
    for period in ["2020-02-28T06", "2020-02-28", "2020-02", "2020-03"]:
        sel = tmp_path / "sel.fld"
        r = run(FIELDFILE, "select", fld, sel, "--date", period, "--force", check=False)
        want = [int(k) for k in np.flatnonzero(d.time.to_index().isin(d.sel(time=period).time.to_index()))]
        steps = sorted({key[1] for key in chosen(sel)}) if r.returncode == 0 else []
        assert steps == want, period


def test_select_level_chooses_what_cdo_sellevel_chooses(tmp_path):
    need_cdo()
    import xarray as xr

    nc, fld = tmp_path / "in.nc", tmp_path / "in.fld"
    original(nc, "standard")
    run(FIELDFILE, "import", nc, fld)
    for ours, theirs in [("85000", "sellevel,85000"), ("850hPa", "sellevel,85000"),
                         ("1000hPa,500hPa", "sellevel,100000,50000"), ("850mbar", "sellevel,85000")]:
        out, sel = tmp_path / "cdo.nc", tmp_path / "sel.fld"
        cdo(theirs, nc, out)
        r = run(FIELDFILE, "select", fld, sel, "--level", ours, "--force")
        assert r.stderr == ""
        same_fields(chosen(sel), expected(xr, out))


def test_select_level_in_hpa_codes_says_what_a_number_is(tmp_path):
    """With level codes in hPa (import --level-scale 0.01) on an axis in Pa, 850 is the code and
    85000 the value: both choose what cdo sellevel,85000 chooses, and the code is told."""
    need_cdo()
    import xarray as xr

    nc, fld = tmp_path / "in.nc", tmp_path / "in.fld"
    original(nc, "standard")
    run(FIELDFILE, "import", nc, fld, "--level-scale", "0.01")
    out = tmp_path / "cdo.nc"
    cdo("sellevel,85000", nc, out)
    want = {(k[0], k[1], k[2] // 100 if k[0] == "TA" else k[2]): v for k, v in expected(xr, out).items()}
    for level in ("850", "85000", "850hPa"):
        sel = tmp_path / "sel.fld"
        r = run(FIELDFILE, "select", fld, sel, "--level", level, "--force")
        same_fields(chosen(sel), want)
        if level == "850":
            assert r.stderr == ("fieldfile: select: --level 850 is taken as level code 850 of TA (ta), "
                                "which is 85000 Pa (plev); for a level of value 850 Pa, give --level 850Pa\n")
        else:
            assert r.stderr == ""


def test_diff_finds_what_cdo_diffn_finds_and_places_it(tmp_path):
    """A value changed in the netCDF file: diff of the imported files finds the record cdo diffn
    finds, with its largest difference, at the latitude and longitude where xarray finds it; the
    same again when the other file holds its variables in another order, which cdo refuses."""
    need_cdo()
    import netCDF4
    import xarray as xr

    a_nc, b_nc, turned = tmp_path / "a.nc", tmp_path / "b.nc", tmp_path / "turned.nc"
    original(a_nc, "standard")
    original(b_nc, "standard")
    with netCDF4.Dataset(b_nc, "a") as d:
        d["ta"][3, 1, 2, 5] = 7.0
    subprocess.run(["cdo", "-s", "merge", "-selvar,ps", str(b_nc), "-selvar,ta", str(b_nc), str(turned)],
                   check=True, capture_output=True)
    cdo = subprocess.run(["cdo", "diffn", str(a_nc), str(b_nc)], capture_output=True, text=True)
    assert cdo.returncode == 1
    record = [line for line in cdo.stdout.splitlines() if line.rstrip().endswith(": ta")][0].split()
    date, time, level, differing, largest = record[2], record[3], record[4], record[7], record[11]
    records = [line for line in cdo.stdout.splitlines() if "records differ" in line][0].split()
    a, b = xr.open_dataset(a_nc), xr.open_dataset(b_nc)
    where = (a.ta != b.ta).values.nonzero()
    t, z, y, x = (int(k[0]) for k in where)
    assert str(a.time.values[t])[:19] == f"{date}T{time}" and a.plev.values[z] == float(level)
    for other in (b_nc, turned):
        fields = [tmp_path / "a.fld", tmp_path / "b.fld"]
        for nc, fld in zip((a_nc, other), fields):
            run(FIELDFILE, "import", nc, fld, "--force")
        r = run(FIELDFILE, "diff", *fields, check=False)
        assert r.returncode == 1
        # cdo's merge leaves its history in the metadata: a text difference, apart from the data
        lines = [line for line in r.stdout.splitlines() if not line.startswith("text: the metadata")]
        assert len(lines) == 2
        hours = int((a.time.values[t] - np.datetime64("2020-02-26T18:00")) / np.timedelta64(1, "h"))
        assert lines[0].endswith(
            f": TA   step {hours} level {level} row {y + 1} column {x + 1} "
            f"(lat {a.lat.values[y]:g}, lon {a.lon.values[x]:g}): {a.ta.values[t, z, y, x]:g} and 7")
        summary = lines[1]
        assert summary.startswith(f"{records[2]} pairs compared, {records[0]} differs ({differing} value)")
        # cdo prints its largest difference to two decimals
        ours = float(summary.split("largest absolute difference ")[1].split(",")[0])
        assert abs(ours - float(largest)) <= 0.005


def test_select_date_keeps_a_field_without_time_as_cdo_seldate_does(tmp_path):
    """orog has no time: cdo seldate writes it with the steps it chooses, and chooses nothing
    (status 1) when no step is on the dates, and so does select."""
    need_cdo()
    import netCDF4
    import xarray as xr

    nc, fld = tmp_path / "in.nc", tmp_path / "in.fld"
    with netCDF4.Dataset(nc, "w") as d:
        d.createDimension("time", None)
        d.createDimension("lat", 2)
        d.createDimension("lon", 3)
        t = d.createVariable("time", "f8", ("time",))
        t.units, t.calendar = "days since 2000-01-01", "noleap"
        t[:] = [58, 59, 60]
        d.createVariable("orog", "f4", ("lat", "lon"))[:] = np.arange(6.0).reshape(2, 3)
        d.createVariable("tas", "f4", ("time", "lat", "lon"))[:] = np.arange(18.0).reshape(3, 2, 3)
    run(FIELDFILE, "import", nc, fld)
    out, sel = tmp_path / "cdo.nc", tmp_path / "sel.fld"
    cdo("seldate,2000-03-01,2000-03-01", nc, out)
    r = run(FIELDFILE, "select", fld, sel, "--date", "2000-03-01")
    d = xr.open_dataset(out, decode_times=False)
    got = chosen(sel)
    assert sorted(got) == [("OROG", 0, 1), ("TAS", int(d.time.values[0]), 1)]
    assert np.array_equal(got[("OROG", 0, 1)], d.orog.values.reshape(2, 3))
    assert np.array_equal(got[("TAS", 59, 1)], d.tas.values[0])
    none = subprocess.run(["cdo", "-s", "seldate,2001-01-01,2001-01-01", str(nc), str(tmp_path / "n.nc")],
                          capture_output=True)
    r = run(FIELDFILE, "select", fld, tmp_path / "n.fld", "--date", "2001-01-01", check=False)
    assert none.returncode == r.returncode == 1
    assert not (tmp_path / "n.fld").exists()


@pytest.mark.parametrize("calendar", ["standard", "360_day"])
def test_a_selection_exports_as_cdo_writes_its_own(tmp_path, calendar):
    """The metadata is narrowed to the steps, levels and names chosen: the export of a selection
    holds the times, levels and variables cdo's selection of the original holds, with its values."""
    need_cdo()
    import xarray as xr

    nc, fld = tmp_path / "in.nc", tmp_path / "in.fld"
    original(nc, calendar)
    run(FIELDFILE, "import", nc, fld)
    choices = [(["--date", "2020-02-28/2020-03-01"], ["seldate,2020-02-28,2020-03-01"]),
               (["--level", "85000,50000", "--date", "2020-02-28"],
                ["sellevel,85000,50000", "-seldate,2020-02-28,2020-02-28"]),
               (["--name", "ta", "--timestep", "2,4-5"], ["selname,ta", "-seltimestep,2,4/5"])]
    for k, (ours, theirs) in enumerate(choices):
        sel, exported, cdo_out = tmp_path / "sel.fld", tmp_path / "sel.nc", tmp_path / f"cdo{k}.nc"
        run(FIELDFILE, "select", fld, sel, *ours, "--force")
        run(FIELDFILE, "export", sel, exported, "--force")
        subprocess.run(["cdo", "-s", *theirs, str(nc), str(cdo_out)], check=True, capture_output=True)
        diffn = subprocess.run(["cdo", "-s", "diffn", str(exported), str(cdo_out)], capture_output=True, text=True)
        assert diffn.returncode == 0, (ours, diffn.stdout, diffn.stderr[-400:])
        a, b = xr.open_dataset(exported), xr.open_dataset(cdo_out)
        assert sorted(a.data_vars) == sorted(b.data_vars), ours
        assert list(a.time.values) == list(b.time.values), ours
        for name in b.data_vars:
            assert np.array_equal(a[name].values, b[name].values), (ours, name)
            if "plev" in b[name].dims:
                assert list(a.plev.values) == list(b.plev.values)


def test_a_long_selection_narrows_bounds_and_metadata_of_many_pairs(tmp_path):
    """4000 steps keep their metadata in several pairs; a few days of them, with the bounds of
    time, export as cdo seldate writes them."""
    need_cdo()
    import netCDF4
    import xarray as xr

    nc, fld = tmp_path / "in.nc", tmp_path / "in.fld"
    hours = np.arange(4000) * 6.0
    with netCDF4.Dataset(nc, "w") as d:
        for name, size in (("time", None), ("bnds", 2), ("lat", 2), ("lon", 3)):
            d.createDimension(name, size)
        t = d.createVariable("time", "f8", ("time",))
        t.units, t.calendar, t.bounds = "hours since 2000-01-01", "360_day", "time_bnds"
        t[:] = hours
        d.createVariable("time_bnds", "f8", ("time", "bnds"))[:] = np.stack([hours - 3, hours + 3], 1)
        d.createVariable("tas", "f4", ("time", "lat", "lon"))[:] = np.arange(4000 * 6.0).reshape(4000, 2, 3)
    run(FIELDFILE, "import", nc, fld)
    assert len([p for p in pillar.Reader(fld) if p.label.kind == "CHAR"]) > 1
    sel, exported, theirs = tmp_path / "sel.fld", tmp_path / "sel.nc", tmp_path / "cdo.nc"
    run(FIELDFILE, "select", fld, sel, "--date", "2000-02-30/2000-03-01")
    run(FIELDFILE, "export", sel, exported)
    cdo("seldate,2000-02-30,2000-03-01", nc, theirs)
    assert subprocess.run(["cdo", "-s", "diffn", str(exported), str(theirs)], capture_output=True).returncode == 0
    a, b = xr.open_dataset(exported, decode_times=False), xr.open_dataset(theirs, decode_times=False)
    assert len(a.time) == 8 and np.array_equal(a.time.values, b.time.values)
    assert np.array_equal(a.time_bnds.values, b.time_bnds.values)
