"""CF netCDF files of the kinds climate scientists hold, made from nothing with CDO, NCO and
netCDF4-python: each maker writes `orig.nc` into the directory it is given and returns its path.

CASES lists them: (id, maker, notes, cdo, refused). `cdo` says whether CDO reads the grid (so
that `cdo diffn` can judge a round trip); `refused` names the variable `fieldfile import` must
refuse, for a file whose data a field file cannot carry. The files are small (a few KB to a few
hundred KB) and the same on every run: the values come from seeded generators and CDO's own
topography.
"""

import functools
import subprocess
from pathlib import Path
from typing import Callable, NamedTuple, Optional

import numpy as np

try:
    import netCDF4
except ImportError:  # the test module skips itself then
    netCDF4 = None


class Case(NamedTuple):
    id: str
    make: Callable[[Path], Path]
    notes: str
    cdo: bool = True
    refused: Optional[str] = None


def _tool(directory, *args):
    p = subprocess.run([str(a) for a in args], cwd=directory, capture_output=True, text=True)
    if p.returncode != 0:
        raise RuntimeError(f"{' '.join(map(str, args))} gave status {p.returncode}: {p.stderr}")


def _cdo(directory, *args):
    _tool(directory, "cdo", "-s", *args)


class V(NamedTuple):
    """One netCDF variable: its values are written as they are stored (no scaling, no masking),
    and `_FillValue` among the attributes is given when the variable is made."""
    name: str
    dtype: str
    dims: tuple
    values: object
    attrs: dict = {}


def _write(path, fmt, dims, variables, attrs=None, zlib=False):
    with netCDF4.Dataset(path, "w", format=fmt) as nc:
        for name, size in dims.items():
            nc.createDimension(name, size)
        for v in variables:
            atts = dict(v.attrs)
            fill = atts.pop("_FillValue", None)
            var = nc.createVariable(v.name, v.dtype, v.dims, fill_value=fill, zlib=zlib and len(v.dims) > 1)
            var.set_auto_maskandscale(False)
            for key, value in atts.items():
                var.setncattr(key, value)
            if v.values is not None:
                var[...] = v.values
        for key, value in (attrs or {}).items():
            nc.setncattr(key, value)
    return path


# Coordinates as CF writes them.

def _lat(values, name="lat", dtype="f8"):
    return V(name, dtype, (name,), values, {"standard_name": "latitude", "long_name": "latitude",
                                           "units": "degrees_north", "axis": "Y"})


def _lon(values, name="lon", dtype="f8"):
    return V(name, dtype, (name,), values, {"standard_name": "longitude", "long_name": "longitude",
                                           "units": "degrees_east", "axis": "X"})


def _time(values, units, calendar="standard", dtype="f8", name="time", bounds=None):
    atts = {"standard_name": "time", "long_name": "time", "units": units, "calendar": calendar, "axis": "T"}
    if bounds:
        atts["bounds"] = bounds
    return V(name, dtype, (name,), values, atts)


def _plev_attrs(units="Pa"):
    return {"standard_name": "air_pressure", "long_name": "pressure", "units": units, "positive": "down", "axis": "Z"}


def _plev(values, units="Pa", name="plev", dtype="f8"):
    return V(name, dtype, (name,), values, _plev_attrs(units))


def _regular_lat(n, north_first=False):
    """n latitudes of equal spacing, poles excluded, as a model grid has them."""
    lat = -90 + (np.arange(n) + 0.5) * 180.0 / n
    return lat[::-1].copy() if north_first else lat


def _field(rng, shape, base=270.0, spread=20.0, decimals=3):
    """A smooth field with noise, rounded so that ncdump shows it plainly."""
    ramp = np.linspace(-1.0, 1.0, shape[-1] * shape[-2]).reshape(shape[-2:])
    return np.round(base + spread * ramp + rng.normal(0.0, spread / 10, shape), decimals)


def _holes(rng, values, fill, count):
    """`count` values at random places set to `fill`, as missing values in the file."""
    out = values.copy()
    flat = out.reshape(-1)
    flat[rng.choice(flat.size, count, replace=False)] = fill
    return out


# The makers.

def era5_packed(d):
    """As ERA5 came from the CDS as netCDF-3: latitude 90 ... -90 with both poles, int16 packed
    with scale_factor and add_offset, int32 hours since 1900, float32 coordinates."""
    rng = np.random.default_rng(1)
    lat = np.linspace(90.0, -90.0, 37).astype("f4")
    lon = (np.arange(72) * 5.0).astype("f4")
    hours = (1078200 + 6 * np.arange(4)).astype("i4")
    variables = [V("longitude", "f4", ("longitude",), lon, {"units": "degrees_east", "long_name": "longitude"}),
                 V("latitude", "f4", ("latitude",), lat, {"units": "degrees_north", "long_name": "latitude"}),
                 V("time", "i4", ("time",), hours, {"units": "hours since 1900-01-01 00:00:00.0",
                                                    "long_name": "time", "calendar": "gregorian"})]
    for name, base, spread, units, long_name, holes in (("t2m", 275.0, 30.0, "K", "2 metre temperature", 5),
                                                        ("msl", 101000.0, 1500.0, "Pa", "Mean sea level pressure", 0)):
        real = _field(rng, (4, 37, 72), base, spread)
        offset = (real.max() + real.min()) / 2
        scale = (real.max() - real.min()) / 65533
        packed = _holes(rng, np.round((real - offset) / scale).astype("i2"), np.int16(-32767), holes)
        variables.append(V(name, "i2", ("time", "latitude", "longitude"), packed,
                           {"scale_factor": scale, "add_offset": offset, "_FillValue": np.int16(-32767),
                            "missing_value": np.int16(-32767), "units": units, "long_name": long_name}))
    return _write(d / "orig.nc", "NETCDF3_64BIT_OFFSET", {"longitude": 72, "latitude": 37, "time": None}, variables,
                  {"Conventions": "CF-1.6",
                   "history": "2024-05-01 10:00:00 GMT by grib_to_netcdf-2.28.1: /opt/ecmwf/mars-client/bin/"
                              "grib_to_netcdf -S param -o /cache/data.nc /cache/tmp/data.grib"})


def cdo_r36x19(d):
    """CDO's regular grid with both poles, south first, as `cdo -f nc topo,r360x181` but small."""
    _cdo(d, "-f", "nc1", "-settaxis,2000-01-01,00:00:00,6hour", "-setattribute,tas@units=K",
         "-setattribute,tas@standard_name=air_temperature", "-expr,tas=273.15-topo*0.0065+ctimestep()",
         "-duplicate,3", "-topo,r36x19", "orig.nc")
    return d / "orig.nc"


def _cdo_levels(d):
    (d / "plev.txt").write_text("zaxistype = pressure\nsize = 3\nlevels = 100000 85000 50000\n")
    return ["-setzaxis,plev.txt", "-merge", "-setlevel,1", "-expr,ta=288-topo*0.0065", "-topo,r72x36",
            "-setlevel,2", "-expr,ta=276-topo*0.005", "-topo,r72x36", "-setlevel,3", "-expr,ta=252-topo*0.003",
            "-topo,r72x36"]


def cdo_regional_box(d):
    """A box cut with sellonlatbox: longitudes -20 ... 40, not a whole circle, on 3 levels."""
    _cdo(d, "-f", "nc2", "-sellonlatbox,-20,40,30,70", "-settaxis,2021-07-01,00:00:00,1day",
         "-setattribute,ta@units=K", "-expr,ta=ta+ctimestep()", "-duplicate,2", *_cdo_levels(d), "orig.nc")
    return d / "orig.nc"


def cdo_lon_pm180(d):
    """Longitudes -180 ... 175, as `sellonlatbox,-180,180,-90,90` turns a 0 ... 355 grid."""
    _cdo(d, "-f", "nc1", "-sellonlatbox,-180,180,-90,90", "-settaxis,2021-07-01,00:00:00,12hour",
         "-setattribute,ta@units=K", "-expr,ta=ta-ctimestep()", "-duplicate,2", *_cdo_levels(d), "orig.nc")
    return d / "orig.nc"


def cdo_gaussian_n16(d):
    """CDO's Gaussian grid n16 (64 x 32), rows north first, float32 values, netCDF-4."""
    _cdo(d, "-f", "nc4", "-b", "F32", "-settaxis,1990-01-01,12:00:00,1day", "-setattribute,ts@units=K",
         "-expr,ts=288-topo*0.0065+ctimestep()*0.5", "-duplicate,2", "-topo,n16", "orig.nc")
    return d / "orig.nc"


def cdo_pure_2d(d):
    """One field of (lat, lon): no time, no level."""
    _cdo(d, "-f", "nc1", "-setname,orog", "-topo,r48x24", "orig.nc")
    return d / "orig.nc"


def _rotated(rlat, rlon, pole_lat, pole_lon):
    """Geographic latitudes and longitudes of a rotated-pole grid's points."""
    y, x = np.meshgrid(np.radians(rlat), np.radians(rlon), indexing="ij")
    p = np.radians(pole_lat)
    lat = np.arcsin(np.sin(y) * np.sin(p) + np.cos(y) * np.cos(x) * np.cos(p))
    lon = np.radians(pole_lon) - np.pi + np.arctan2(np.cos(y) * np.sin(x),
                                                    np.sin(p) * np.cos(y) * np.cos(x) - np.cos(p) * np.sin(y))
    return np.degrees(lat), (np.degrees(lon) + 180.0) % 360.0 - 180.0


def cordex_rotated(d):
    """A CORDEX-style rotated-pole grid: rlat, rlon, 2-D lat and lon, a char `rotated_pole`,
    daily means stamped at noon with bounds, and the scalar 2 m height."""
    rng = np.random.default_rng(5)
    rlat = np.round(-8.8 + 0.44 * np.arange(12), 2)
    rlon = np.round(-9.9 + 0.44 * np.arange(14), 2)
    lat, lon = _rotated(rlat, rlon, 39.25, -162.0)
    time = 18262.5 + np.arange(3)
    variables = [
        V("rlat", "f8", ("rlat",), rlat, {"standard_name": "grid_latitude", "units": "degrees", "axis": "Y",
                                         "long_name": "latitude in rotated pole grid"}),
        V("rlon", "f8", ("rlon",), rlon, {"standard_name": "grid_longitude", "units": "degrees", "axis": "X",
                                         "long_name": "longitude in rotated pole grid"}),
        V("lat", "f8", ("rlat", "rlon"), lat, {"standard_name": "latitude", "long_name": "latitude",
                                              "units": "degrees_north"}),
        V("lon", "f8", ("rlat", "rlon"), lon, {"standard_name": "longitude", "long_name": "longitude",
                                              "units": "degrees_east"}),
        V("rotated_pole", "S1", (), None, {"grid_mapping_name": "rotated_latitude_longitude",
                                           "grid_north_pole_latitude": 39.25, "grid_north_pole_longitude": -162.0}),
        _time(time, "days since 1949-12-01 00:00:00", bounds="time_bnds"),
        V("time_bnds", "f8", ("time", "bnds"), np.stack([time - 0.5, time + 0.5], axis=1)),
        V("height", "f8", (), 2.0, {"standard_name": "height", "long_name": "height", "units": "m",
                                    "positive": "up", "axis": "Z"}),
        V("tas", "f4", ("time", "rlat", "rlon"), _holes(rng, _field(rng, (3, 12, 14), 285.0), np.float32(1e20), 2),
          {"_FillValue": np.float32(1e20), "missing_value": np.float32(1e20), "standard_name": "air_temperature",
           "long_name": "Near-Surface Air Temperature", "units": "K", "grid_mapping": "rotated_pole",
           "coordinates": "height lat lon", "cell_methods": "time: mean"})]
    return _write(d / "orig.nc", "NETCDF4_CLASSIC", {"rlat": 12, "rlon": 14, "time": None, "bnds": 2}, variables,
                  {"Conventions": "CF-1.4", "project_id": "CORDEX", "CORDEX_domain": "EUR-44",
                   "frequency": "day", "driving_model_id": "ECMWF-ERAINT"}, zlib=True)


def ocean_curvilinear(d):
    """An ocean model's curvilinear grid: dims y and x without coordinates of their own, 2-D
    lat and lon with 4 vertices each, depth levels in m (positive down), land masked at 1e20."""
    rng = np.random.default_rng(6)
    ny, nx = 9, 11
    j, i = np.meshgrid(np.arange(ny), np.arange(nx), indexing="ij")
    lat = -40.0 + 8.0 * j + 1.5 * np.sin(i / 2.0)
    lon = (20.0 + 9.0 * i + 2.0 * j) % 360.0
    corner = np.array([[-1, -1], [-1, 1], [1, 1], [1, -1]], dtype=float)
    lat_bnds = lat[..., None] + 4.0 * corner[:, 0]
    lon_bnds = lon[..., None] + 4.5 * corner[:, 1]
    lev = np.array([5.0, 15.0, 25.5])
    land = (j + i) % 7 == 0
    thetao = _field(rng, (2, 3, ny, nx), 12.0, 6.0).astype("f4")
    for k in range(3):
        thetao[:, k][:, land | ((i > nx - 1 - k) & (j < 2))] = np.float32(1e20)
    variables = [
        V("lat", "f8", ("y", "x"), lat, {"standard_name": "latitude", "long_name": "latitude",
                                        "units": "degrees_north", "bounds": "lat_bnds"}),
        V("lon", "f8", ("y", "x"), lon, {"standard_name": "longitude", "long_name": "longitude",
                                        "units": "degrees_east", "bounds": "lon_bnds"}),
        V("lat_bnds", "f8", ("y", "x", "vertices"), lat_bnds),
        V("lon_bnds", "f8", ("y", "x", "vertices"), lon_bnds),
        V("lev", "f8", ("lev",), lev, {"standard_name": "depth", "long_name": "ocean depth coordinate",
                                      "units": "m", "positive": "down", "axis": "Z", "bounds": "lev_bnds"}),
        V("lev_bnds", "f8", ("lev", "bnds"), np.array([[0.0, 10.0], [10.0, 20.0], [20.0, 31.0]])),
        _time([15.5, 45.0], "days since 1850-01-01", "noleap"),
        V("thetao", "f4", ("time", "lev", "y", "x"), thetao,
          {"_FillValue": np.float32(1e20), "missing_value": np.float32(1e20),
           "standard_name": "sea_water_potential_temperature", "long_name": "Sea Water Potential Temperature",
           "units": "degC", "coordinates": "lat lon", "cell_methods": "area: mean where sea time: mean"})]
    return _write(d / "orig.nc", "NETCDF4", {"y": ny, "x": nx, "vertices": 4, "lev": 3, "bnds": 2, "time": None},
                  variables, {"Conventions": "CF-1.7 CMIP-6.2", "realm": "ocean", "grid": "native curvilinear"})


_MONTHS = np.array([0.0, 31.0, 59.0, 90.0, 120.0])


def _cmip_grid(nlat=6, nlon=12):
    lat = _regular_lat(nlat)
    lon = np.arange(nlon) * 360.0 / nlon
    step = 90.0 / nlat, 180.0 / nlon
    return lat, lon, [
        _lat(lat)._replace(attrs={**_lat(lat).attrs, "bounds": "lat_bnds"}),
        _lon(lon)._replace(attrs={**_lon(lon).attrs, "bounds": "lon_bnds"}),
        V("lat_bnds", "f8", ("lat", "bnds"), np.stack([lat - step[0], lat + step[0]], axis=1)),
        V("lon_bnds", "f8", ("lon", "bnds"), np.stack([lon - step[1], lon + step[1]], axis=1))]


def _cmip_attrs(table, variable):
    return {"Conventions": "CF-1.7 CMIP-6.2", "activity_id": "CMIP", "experiment_id": "historical",
            "source_id": "TOY-1-0", "table_id": table, "variable_id": variable, "variant_label": "r1i1p1f1",
            "realization_index": np.int32(1), "initialization_index": np.int32(1),
            "branch_time_in_parent": 0.0, "parent_time_units": "days since 1850-01-01"}


def cmip_monthly_plev(d):
    """CMIP monthly means: noleap days since 1850 at mid-month (15.5, 45.0, 74.5, 105.0) with
    bounds, pressure levels in Pa from 100000 to 100, float32 masked below the ground."""
    rng = np.random.default_rng(7)
    lat, lon, grid = _cmip_grid()
    plev = np.array([100000.0, 85000.0, 70000.0, 50000.0, 25000.0, 10000.0, 1000.0, 100.0])
    mid = (_MONTHS[:-1] + _MONTHS[1:]) / 2
    ta = _field(rng, (4, 8, 6, 12), 250.0, 25.0).astype("f4")
    ta[:, 0, 2:4, 3:6] = np.float32(1e20)
    variables = grid + [
        _time(mid, "days since 1850-01-01", "noleap", bounds="time_bnds"),
        V("time_bnds", "f8", ("time", "bnds"), np.stack([_MONTHS[:-1], _MONTHS[1:]], axis=1)),
        _plev(plev),
        V("ta", "f4", ("time", "plev", "lat", "lon"), ta,
          {"_FillValue": np.float32(1e20), "missing_value": np.float32(1e20), "standard_name": "air_temperature",
           "long_name": "Air Temperature", "units": "K", "cell_methods": "time: mean",
           "cell_measures": "area: areacella"})]
    return _write(d / "orig.nc", "NETCDF4_CLASSIC", {"time": None, "plev": 8, "lat": 6, "lon": 12, "bnds": 2},
                  variables, {**_cmip_attrs("Amon", "ta"), "external_variables": "areacella"}, zlib=True)


def cmip_hybrid(d):
    """CMIP hybrid sigma-pressure levels with a, b, p0, ps and bounds of each; 0.9925 and 0.9723
    both round to 1, and 0.0036 and 0.01 to 0. Deflated to netCDF-4 classic by ncks."""
    rng = np.random.default_rng(8)
    lat, lon, grid = _cmip_grid(4, 8)
    b = np.array([0.9925, 0.9723, 0.8, 0.45, 0.1, 0.0, 0.0])
    a = np.array([0.0, 0.0, 0.0, 0.05, 0.1, 0.01, 0.0036])
    lev = a + b
    edges = np.concatenate([[1.0], (lev[:-1] + lev[1:]) / 2, [0.0]])
    a_edges = np.concatenate([[0.0], (a[:-1] + a[1:]) / 2, [0.0]])
    b_edges = edges - a_edges
    mid = (_MONTHS[:3] + _MONTHS[1:4]) / 2
    ps = _field(rng, (3, 4, 8), 98000.0, 3000.0, 1)
    ta = _field(rng, (3, 7, 4, 8), 240.0, 30.0).astype("f4")
    pairs = lambda e: np.stack([e[:-1], e[1:]], axis=1)  # noqa: E731
    variables = grid + [
        _time(mid, "days since 1850-01-01", "noleap", bounds="time_bnds"),
        V("time_bnds", "f8", ("time", "bnds"), pairs(_MONTHS[:4])),
        V("lev", "f8", ("lev",), lev, {"standard_name": "atmosphere_hybrid_sigma_pressure_coordinate",
                                      "long_name": "hybrid sigma pressure coordinate", "units": "1",
                                      "positive": "down", "axis": "Z", "bounds": "lev_bnds",
                                      "formula": "p = a*p0 + b*ps", "formula_terms": "p0: p0 a: a b: b ps: ps"}),
        V("lev_bnds", "f8", ("lev", "bnds"), pairs(edges),
          {"formula_terms": "p0: p0 a: a_bnds b: b_bnds ps: ps"}),
        V("a", "f8", ("lev",), a, {"long_name": "vertical coordinate formula term: a(k)", "bounds": "a_bnds"}),
        V("b", "f8", ("lev",), b, {"long_name": "vertical coordinate formula term: b(k)", "bounds": "b_bnds"}),
        V("a_bnds", "f8", ("lev", "bnds"), pairs(a_edges)),
        V("b_bnds", "f8", ("lev", "bnds"), pairs(b_edges)),
        V("p0", "f8", (), 100000.0, {"long_name": "vertical coordinate formula term: reference pressure",
                                     "units": "Pa"}),
        V("ps", "f4", ("time", "lat", "lon"), ps.astype("f4"), {"_FillValue": np.float32(1e20),
                                                                "standard_name": "surface_air_pressure",
                                                                "units": "Pa", "cell_methods": "time: mean"}),
        V("ta", "f4", ("time", "lev", "lat", "lon"), ta, {"_FillValue": np.float32(1e20),
                                                          "standard_name": "air_temperature", "units": "K",
                                                          "cell_methods": "time: mean"})]
    raw = _write(d / "raw.nc", "NETCDF3_64BIT_OFFSET", {"time": None, "lev": 7, "lat": 4, "lon": 8, "bnds": 2},
                 variables, _cmip_attrs("CFmon", "ta"))
    _tool(d, "ncks", "-O", "-7", "-L", "1", raw.name, "orig.nc")
    raw.unlink()
    return d / "orig.nc"


def height_mixed(d):
    """Height levels in m (positive up) beside pressure levels, a 2-D variable beside 3-D ones,
    and an orography without time beside variables with it."""
    rng = np.random.default_rng(9)
    lat, lon = _regular_lat(6), np.arange(10) * 36.0
    height = np.array([10.0, 50.5, 100.0])
    variables = [_lat(lat), _lon(lon), _time([0.0, 6.0, 12.0], "hours since 2010-06-01 00:00:00"),
                 V("height", "f8", ("height",), height, {"standard_name": "height", "long_name": "height above ground",
                                                        "units": "m", "positive": "up", "axis": "Z"}),
                 _plev([85000.0, 50000.0]),
                 V("ua", "f4", ("time", "height", "lat", "lon"), _field(rng, (3, 3, 6, 10), 5.0, 8.0),
                   {"standard_name": "eastward_wind", "units": "m s-1"}),
                 V("ta", "f4", ("time", "plev", "lat", "lon"), _field(rng, (3, 2, 6, 10), 260.0),
                   {"standard_name": "air_temperature", "units": "K"}),
                 V("tas", "f4", ("time", "lat", "lon"), _field(rng, (3, 6, 10), 288.0),
                   {"standard_name": "air_temperature", "units": "K"}),
                 V("orog", "f4", ("lat", "lon"), np.abs(_field(rng, (6, 10), 500.0, 400.0, 1)),
                   {"standard_name": "surface_altitude", "units": "m"})]
    return _write(d / "orig.nc", "NETCDF4", {"time": None, "height": 3, "plev": 2, "lat": 6, "lon": 10}, variables,
                  {"Conventions": "CF-1.8", "title": "heights, pressures and a surface"})


_CANONICAL = ("time", "lev", "lat", "lon")


def _simple(d, *, seed, fmt="NETCDF3_CLASSIC", nlat=5, nlon=8, north_first=False, lon=None,
            time=("hours since 2020-01-01 00:00:00", "standard", [0.0, 6.0, 12.0], "f8"),
            level=None, fields=(("ta", ("time", "lev", "lat", "lon")),), dtype="f4", coord_dtype="f8", fill=None):
    """One grid, one time axis and one level axis, as many cases share them: `time` is (units,
    calendar, values, dtype) or None, `level` (name, values, attributes) or None, and each field
    (name, dims) names its dimensions in any order, with `lev` for the level."""
    rng = np.random.default_rng(seed)
    lat = _regular_lat(nlat, north_first).astype(coord_dtype)
    lon = (np.arange(nlon) * 360.0 / nlon if lon is None else np.asarray(lon)).astype(coord_dtype)
    dims = {"time": None} if time else {}
    variables = []
    if time:
        units, calendar, values, tdtype = time
        variables.append(_time(np.asarray(values).astype(tdtype), units, calendar, tdtype))
    lev_name = "lev"
    if level:
        lev_name, values, attrs = level
        dims[lev_name] = len(values)
        variables.append(V(lev_name, coord_dtype, (lev_name,), np.asarray(values, dtype=coord_dtype), attrs))
    dims.update(lat=nlat, lon=nlon)
    variables += [_lat(lat, dtype=coord_dtype), _lon(lon, dtype=coord_dtype)]
    sizes = {"time": len(time[2]) if time else 0, "lev": len(level[1]) if level else 0, "lat": nlat, "lon": nlon}
    for k, (name, order) in enumerate(fields):
        canonical = [dim for dim in _CANONICAL if dim in order]
        values = _field(rng, tuple(sizes[dim] for dim in canonical), 250.0 + 10 * k).astype(dtype)
        attrs = {"long_name": f"field {name}", "units": "K"}
        if fill is not None:
            values = _holes(rng, values, np.asarray(fill, dtype=dtype), 3)
            attrs = {"_FillValue": np.asarray(fill, dtype=dtype)[()], **attrs}
        values = values.transpose([canonical.index(dim) for dim in order])
        variables.append(V(name, dtype, tuple(lev_name if dim == "lev" else dim for dim in order), values, attrs))
    return _write(d / "orig.nc", fmt, dims, variables, {"Conventions": "CF-1.8", "title": f"the case {d.name}"})


def attribute_types(d, names=("air_temperature_at_2m", "tas", "tasmax")):
    """Attributes of every netCDF-3 type, global and per variable, put on by ncatted; a long
    variable name; tasmax beside tas, whose first 4 characters differ."""
    rng = np.random.default_rng(12)
    lat, lon = _regular_lat(4), np.arange(6) * 60.0
    bases = {"air_temperature_at_2m": 285.0, "tas": 286.0, "tasmax": 290.0, "tasmin": 280.0}
    fields = [V(name, "f8", ("time", "lat", "lon"), _field(rng, (2, 4, 6), bases[name]), {"units": "K"})
              for name in names]
    _write(d / "raw.nc", "NETCDF3_CLASSIC", {"time": None, "lat": 4, "lon": 6},
           [_time([0.0, 1.0], "days since 2000-01-01"), _lat(lat), _lon(lon)] + fields)
    edits = ["-a", "title,global,o,c,attribute types", "-a", "realization,global,o,l,3",
             "-a", "weights,global,o,f,0.25,0.5,0.25", "-a", "levels_used,global,o,s,1,2,3",
             "-a", "offsets,global,o,d,1.5,-2.25", "-a", "flag,global,o,b,1",
             "-a", "history,global,o,c,made by hand for a test",
             "-a", "valid_range,tas,o,s,150,350", "-a", "ensemble_member,tas,o,l,7",
             "-a", "coefficients,tas,o,d,0.1,0.2,0.3", "-a", "comment,tas,o,c,air temperature near the ground",
             "-a", "scale_hint,tasmax,o,f,0.5", "-a", "flag_values,tasmax,o,b,0,1,2",
             "-a", "flag_meanings,tasmax,o,c,low mid high"]
    if "air_temperature_at_2m" in names:
        edits += ["-a", "standard_name,air_temperature_at_2m,o,c,air_temperature"]
    _tool(d, "ncatted", "-h", "-O", *edits, "raw.nc", "orig.nc")
    (d / "raw.nc").unlink()
    return d / "orig.nc"


def era5_cds_netcdf4(d):
    """As the new CDS writes ERA5: netCDF-4, deflated, valid_time as int64 seconds since 1970,
    pressure_level in hPa, latitude 90 ... -90, NaN as _FillValue, a scalar `number` and a string
    `expver` per time as coordinates, GRIB_ attributes."""
    rng = np.random.default_rng(13)
    lat, lon = np.linspace(90.0, -90.0, 10), np.arange(18) * 20.0
    seconds = np.array([1704067200, 1704088800, 1704110400], dtype="i8")
    t = _holes(rng, _field(rng, (3, 3, 10, 18), 250.0, 30.0).astype("f4"), np.float32(np.nan), 4)
    variables = [V("number", "i8", (), 0, {"long_name": "ensemble member numerical id", "units": "1",
                                           "standard_name": "realization"}),
                 V("valid_time", "i8", ("valid_time",), seconds, {"long_name": "time", "standard_name": "time",
                                                                  "units": "seconds since 1970-01-01",
                                                                  "calendar": "proleptic_gregorian"}),
                 V("pressure_level", "f8", ("pressure_level",), [1000.0, 850.0, 500.0],
                   {"long_name": "pressure", "units": "hPa", "positive": "down", "stored_direction": "decreasing",
                    "standard_name": "air_pressure"}),
                 V("latitude", "f8", ("latitude",), lat, {"units": "degrees_north", "standard_name": "latitude",
                                                         "long_name": "latitude", "stored_direction": "decreasing"}),
                 V("longitude", "f8", ("longitude",), lon, {"units": "degrees_east", "standard_name": "longitude",
                                                           "long_name": "longitude"}),
                 V("expver", str, ("valid_time",), np.array(["0001", "0001", "0005"], dtype=object),
                   {"long_name": "Experiment version"}),
                 V("t", "f4", ("valid_time", "pressure_level", "latitude", "longitude"), t,
                   {"_FillValue": np.float32(np.nan), "GRIB_paramId": np.int64(130), "GRIB_shortName": "t",
                    "GRIB_units": "K", "long_name": "Temperature", "units": "K",
                    "standard_name": "air_temperature", "coordinates": "number expver"})]
    return _write(d / "orig.nc", "NETCDF4", {"valid_time": 3, "pressure_level": 3, "latitude": 10, "longitude": 18},
                  variables, {"GRIB_centre": "ecmf", "Conventions": "CF-1.7", "institution": "ECMWF",
                              "history": "2024-09-01T10:00 GRIB to CDM+CF via cfgrib-0.9.14"}, zlib=True)


def _timed(units, calendar, values, dtype="f8", fmt="NETCDF3_CLASSIC", seed=20):
    return functools.partial(_simple, seed=seed, fmt=fmt, time=(units, calendar, values, dtype),
                             fields=(("pr", ("time", "lat", "lon")),))


def _ordered(*fields, seed=30, level=("plev", [85000.0, 50000.0], _plev_attrs())):
    return functools.partial(_simple, seed=seed, fmt="NETCDF4", level=level, fields=fields)


DAYS = [0, 1, 3, 7, 30]

CASES = [
    Case("era5_packed", era5_packed, "ERA5 from the CDS as netCDF-3 64-bit offset: latitude/longitude named so, "
         "90 ... -90 with poles, int16 with scale_factor/add_offset/_FillValue/missing_value and 5 missing, int32 "
         "hours since 1900-01-01 00:00:00.0, float32 coordinates"),
    Case("era5_cds_netcdf4", era5_cds_netcdf4, "ERA5 from the new CDS: netCDF-4 deflated, int64 valid_time in "
         "seconds, pressure_level in hPa, 90 ... -90, NaN _FillValue, scalar int64 `number` and string `expver`"),
    Case("cdo_r36x19", cdo_r36x19, "CDO regular grid with both poles, south first, 6-hourly, netCDF classic (CDF-1)"),
    Case("cdo_regional_box", cdo_regional_box, "CDO sellonlatbox -20 ... 40 x 30 ... 70: longitudes not a whole "
         "circle, pressure levels in Pa, daily, 64-bit offset"),
    Case("cdo_lon_pm180", cdo_lon_pm180, "CDO sellonlatbox -180 ... 180: longitudes -180 ... 175, 3 levels, "
         "12-hourly, CDF-1"),
    Case("cdo_gaussian_n16", cdo_gaussian_n16, "CDO Gaussian n16 (64 x 32), north first, float32, daily at noon, "
         "netCDF-4"),
    Case("cdo_pure_2d", cdo_pure_2d, "one (lat, lon) field: no time, no level, CDF-1"),
    Case("cordex_rotated", cordex_rotated, "CORDEX rotated pole: rlat/rlon, 2-D lat/lon, char rotated_pole, "
         "grid_mapping and coordinates attributes, days at noon (18262.5 since 1949-12-01) with time_bnds, "
         "cell_methods, scalar height 2 m, fill 1e20, netCDF-4 classic deflated"),
    Case("ocean_curvilinear", ocean_curvilinear, "ocean curvilinear grid: dims y, x without coordinate "
         "variables, 2-D lat/lon with 4-vertex bounds, depth 5, 15, 25.5 m positive down with bounds, float32 "
         "thetao with land at 1e20, noleap, netCDF-4"),
    Case("cmip_monthly_plev", cmip_monthly_plev, "CMIP Amon: noleap days since 1850 at mid-month with time_bnds, "
         "plev 100000 ... 100 Pa, lat/lon bounds, cell_methods, float32 fill 1e20 below ground, netCDF-4 classic"),
    Case("cmip_hybrid", cmip_hybrid, "CMIP hybrid sigma-pressure: lev 0.9925 ... 0.0036 (two pairs that round to "
         "one integer), formula_terms, a, b, p0, ps, lev_bnds, a_bnds, b_bnds; netCDF-4 classic by ncks -7 -L 1"),
    Case("plev_hpa_fractional", functools.partial(
        _simple, seed=40, level=("plev", [1000.0, 850.0, 500.0, 100.0, 10.0, 5.0, 2.0, 1.0, 0.5],
                                 _plev_attrs("hPa"))),
         "pressure levels in hPa down to 2, 1 and 0.5 beside each other, CDF-1"),
    Case("height_mixed", height_mixed, "height levels in m (positive up) and plev in Pa side by side, tas(time, "
         "lat, lon) beside 3-D variables, orog(lat, lon) without time, netCDF-4"),
    Case("cal_360_day", _timed("days since 2000-01-01 00:00:00", "360_day", [0.0, 30.0, 59.0, 359.0]),
         "360_day calendar (2000-02-30 among the times), CDF-1"),
    Case("cal_proleptic_1500", _timed("days since 1500-01-01", "proleptic_gregorian", [0.0, 31.0, 59.0, 60.0]),
         "proleptic_gregorian before 1582 (decoded as cftime), CDF-1"),
    Case("cal_julian", _timed("days since 1800-01-01", "julian", [0.0, 59.0, 60.0, 366.0]),
         "julian calendar with 1800-02-29, CDF-1 (CDO warns that it does not know julian and "
         "reads the times as standard)"),
    Case("cal_366_day_seconds", _timed("seconds since 2001-01-01 00:00:00", "366_day",
                                       [86400.0 * n for n in DAYS], fmt="NETCDF4"),
         "366_day calendar, uneven steps of 0, 1, 3, 7, 30 days in seconds, netCDF-4"),
    Case("cal_all_leap_minutes", _timed("minutes since 1979-02-27 00:00:00", "all_leap",
                                        [1440 * n for n in DAYS], dtype="i4"),
         "all_leap calendar, uneven steps in int32 minutes across 02-29, CDF-1"),
    Case("six_hourly_days", _timed("days since 1800-01-01 00:00:00", "standard", [62456.25, 62456.5, 62456.75,
                                                                                 62457.0], fmt="NETCDF4"),
         "six-hourly times as fractional days (62456.25, 62456.5, ...), netCDF-4"),
    Case("float32_everything", functools.partial(
        _simple, seed=50, coord_dtype="f4", nlat=6, nlon=9, time=("hours since 2020-01-01", "standard",
                                                                  [0.0, 6.0, 12.0], "f4"),
        level=("plev", [850.0, 500.0, 250.0], _plev_attrs("hPa")), fill=-999.0),
         "float32 values, time, plev, lat and lon, _FillValue -999 with 3 missing, CDF-1"),
    Case("order_time_plev_lon_lat", _ordered(("ta", ("time", "lev", "lon", "lat"))),
         "ta(time, plev, lon, lat), netCDF-4"),
    Case("order_lat_lon_time", _ordered(("pr", ("lat", "lon", "time")), level=None),
         "pr(lat, lon, time), netCDF-4; CDO reads no variable whose first dimension is not time, so "
         "cdo diffn is not asked", cdo=False),
    Case("order_mixed", _ordered(("orog", ("lon", "lat")), ("ua", ("lev", "time", "lat", "lon")),
                                 ("ta", ("time", "lev", "lat", "lon"))),
         "orog(lon, lat) and ua(plev, time, lat, lon) beside ta(time, plev, lat, lon), netCDF-4; CDO skips ua "
         "(time not first), so cdo diffn judges orog and ta"),
    Case("lon_descending", functools.partial(_simple, seed=60, lon=357.5 - 15.0 * np.arange(24), nlon=24,
                                             north_first=True, level=("plev", [50000.0], _plev_attrs())),
         "longitudes 357.5 ... 12.5 descending, latitudes north first, one pressure level, CDF-1"),
    Case("attribute_types", attribute_types, "global attributes of text, int, float, short, double and byte, "
         "history; variable attributes short, int, double, float, byte arrays and text; air_temperature_at_2m "
         "beside tas and tasmax; CDF-1 by ncatted"),
    Case("names_clash", functools.partial(attribute_types, names=("tas", "tasmax", "tasmin")),
         "tasmax and tasmin both give the field name TASM: refused, naming both, until --name tells them apart",
         refused="tasmin"),
]
