"""Every CF case of cf_cases through every path a file takes here, each compared with what xarray
reads from the original netCDF file:

  import_export     fieldfile import, then fieldfile export (and cdo diffn of the two files)
  columns           pillar's columns exported with --grid-from orig.nc or x.fld, by coordinate value
  engine_field      x.fld opened with the engine
  engine_columns    x.col opened with the engine, grid_from orig.nc, by coordinate value
  to_fieldfile      the original Dataset written by to_fieldfile: the bytes of import's x.fld
  engine_round_trip x.fld through the engine, to_fieldfile and the engine again

The reference is always the original file: a value compares exactly, NaN with NaN, and a
coordinate, an attribute, a dtype or a dimension's place that a tool drops or changes is a
difference. Each failure lists every difference it found. cf_table.py prints the whole table.
"""

import functools
import re
import shutil
import subprocess
import warnings

import numpy as np
import pytest

_missing = [tool for tool in ("cdo", "ncks", "ncatted") if shutil.which(tool) is None]
try:
    import netCDF4  # noqa: F401
    import xarray as xr
except ImportError as e:
    _missing.append(f"{e.name} (python3-netcdf4, python3-xarray)")
from conftest import FIELDFILE, PILLAR, run  # noqa: E402

if FIELDFILE is None or PILLAR is None:
    _missing.append("fieldfile and pillar (set FIELDFILE and PILLAR)")
if _missing:
    pytest.skip(f"the CF table needs {', '.join(_missing)}", allow_module_level=True)

import pillar  # noqa: E402
from cf_cases import CASES  # noqa: E402

# Global attributes a tool may add to what it writes back; every other one must be the
# original's. `history` is left out of the comparison: tools append to it.
ALLOWED_EXTRA_GLOBAL = frozenset()

# What decides how a variable's stored values read back: its encoding under these keys.
ENCODING = ("dtype", "_FillValue", "missing_value", "scale_factor", "add_offset", "units", "calendar")

LAT_UNITS = {"degrees_north", "degree_north", "degrees_N", "degree_N", "degreesN", "degreeN"}
LON_UNITS = {"degrees_east", "degree_east", "degrees_E", "degree_E", "degreesE", "degreeE"}


class Unavailable(Exception):
    """A step failed, so the path has nothing to compare: the message says which and why."""


class Refused(Exception):
    """Import refused the case, as the registry says it must: the path has nothing to do."""


def first_line(text):
    lines = [line for line in str(text).splitlines() if line.strip()]
    return lines[0] if lines else ""


def attempt(what, fn, *args, **kwargs):
    try:
        return fn(*args, **kwargs)
    except Exception as e:  # noqa: BLE001 - any failure of the code under test is the finding
        raise Unavailable(f"{what} raised {type(e).__name__}: {first_line(e)}") from e


def opened(path, **kwargs):
    """The Dataset xarray reads, loaded, the file closed."""
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", xr.SerializationWarning)
        with xr.open_dataset(path, **kwargs) as ds:
            return ds.load()


def program(*args):
    """Runs a program; Unavailable with its first line of standard error when it fails."""
    p = run(*args, check=False)
    if p.returncode != 0:
        name = " ".join(str(a).rsplit("/", 1)[-1] for a in args[:2])
        raise Unavailable(f"{name} gave status {p.returncode}: {first_line(p.stderr)}")
    return p


# Comparing.

def show(value, width=120):
    text = repr(value) if isinstance(value, str) else f"{np.asarray(value).tolist()!r} ({np.asarray(value).dtype})"
    return text if len(text) <= width else f"{text[:width - 20]}... ({len(text)} characters)"


def same_value(x, y):
    """Attribute equality as netCDF has it: text equals text; numbers of one type, element by
    element (a scalar is an array of one), NaN equal to NaN."""
    if isinstance(x, str) or isinstance(y, str):
        return isinstance(x, str) and isinstance(y, str) and x == y
    x, y = np.asarray(x), np.asarray(y)
    if x.dtype != y.dtype or x.size != y.size:
        return False
    return bool(np.array_equal(x.ravel(), y.ravel(), equal_nan=x.dtype.kind in "fc"))


def compare_attrs(prefix, orig, other, ignore=(), extra_ok=()):
    out = []
    for key, value in orig.items():
        if key in ignore:
            continue
        if key not in other:
            out.append(f"{prefix} {key!r} missing")
        elif not same_value(value, other[key]):
            out.append(f"{prefix} {key!r} {show(value)} != {show(other[key])}")
    out += [f"{prefix} {key!r} = {show(value)} not in the original" for key, value in other.items()
            if key not in orig and key not in ignore and key not in extra_ok]
    return out


def unequal(x, y):
    """Where two arrays of one shape differ; NaN matches NaN and NaT matches NaT."""
    if x.dtype.kind in "fciub" and y.dtype.kind in "fciub":
        both = np.isnan(x.astype(float)) & np.isnan(y.astype(float))
        return (x != y) & ~both
    if x.dtype.kind == "M" and y.dtype.kind == "M":
        return (x != y) & ~(np.isnat(x) & np.isnat(y))
    if "M" in (x.dtype.kind, y.dtype.kind):  # dates against numbers or cftime dates
        return np.ones(x.shape, dtype=bool)

    def differ(p, q):
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            try:
                return not bool(p == q)
            except TypeError:  # cftime dates of two calendars, a date against a number
                return True
    return np.array([differ(p, q) for p, q in zip(x.ravel(), y.ravel())], dtype=bool).reshape(x.shape)


def compare_values(name, x, y, where=None):
    bad = unequal(x, y)
    if not bad.any():
        return []
    first = tuple(int(k) for k in np.argwhere(bad)[0])
    place = where(first) if where else f"index {first}"
    return [f"{name}: values differ at {int(bad.sum())} of {bad.size} (first at {place}: {x[first]!r} != {y[first]!r})"]


def compare_variable(name, a, b):
    """The differences of xarray Variable b from the original's a."""
    out = []
    if a.dims != b.dims:
        out.append(f"{name}: dims {a.dims} != {b.dims}")
    if a.shape != b.shape:
        out.append(f"{name}: shape {a.shape} != {b.shape}")
    if a.dtype != b.dtype:
        out.append(f"{name}: dtype {a.dtype} != {b.dtype}")
    if a.shape == b.shape:
        out += compare_values(name, a.values, b.values)
    out += compare_attrs(f"{name}: attribute", a.attrs, b.attrs)
    for key in ENCODING:
        x, y = a.encoding.get(key), b.encoding.get(key)
        if x is None and y is None:
            continue
        if x is None or y is None:
            out.append(f"{name}: encoding {key!r} {'missing' if y is None else 'not in the original: ' + show(y)}")
        elif key == "dtype":
            if np.dtype(x) != np.dtype(y):
                out.append(f"{name}: encoding 'dtype' {np.dtype(x)} != {np.dtype(y)}")
        elif not same_value(x, y):
            out.append(f"{name}: encoding {key!r} {show(x)} != {show(y)}")
    return out


def compare(orig, other):
    """Every difference of Dataset `other` from the original: the names of its data variables and
    coordinates, then each variable (dims, shape, dtype, values, attributes, encoding), then the
    global attributes. Each line reads original != other."""
    out = []
    for kind, a, b in (("data variable", orig.data_vars, other.data_vars), ("coordinate", orig.coords, other.coords)):
        missing, extra = sorted(set(a) - set(b)), sorted(set(b) - set(a))
        if missing:
            out.append(f"{kind}s missing: {', '.join(missing)}")
        if extra:
            out.append(f"{kind}s not in the original: {', '.join(extra)}")
    for name, variable in orig.variables.items():
        if name in other.variables:
            out += compare_variable(name, variable, other.variables[name])
    out += compare_attrs("global attribute", orig.attrs, other.attrs, ignore={"history"},
                         extra_ok=ALLOWED_EXTRA_GLOBAL)
    return out


# Columns, placed by their coordinates.

def _is(variable, name, standard_name, units):
    return variable.attrs.get("standard_name") == standard_name or variable.attrs.get("units") in units or (
        name in (standard_name[:3], standard_name) and "standard_name" not in variable.attrs)


def horizontal(ds):
    """The original's horizontal dims (rows, columns) and every coordinate over them, broadcast to
    (rows, columns): 1-D latitude and longitude, or 2-D auxiliary ones beside the 1-D coordinates
    of their dims (rlat, rlon)."""
    lat = next(v for name, v in ds.variables.items() if _is(v, name, "latitude", LAT_UNITS))
    lon = next(v for name, v in ds.variables.items() if _is(v, name, "longitude", LON_UNITS))
    dims = lat.dims if lat.ndim == 2 else lat.dims + lon.dims
    shape = tuple(ds.sizes[d] for d in dims)
    keys = {}
    for name, v in ds.coords.items():
        if v.ndim and set(v.dims) <= set(dims):
            keys[name] = np.broadcast_to(v.transpose(*[d for d in dims if d in v.dims]).values.reshape(
                [ds.sizes[d] if d in v.dims else 1 for d in dims]), shape)
    return dims, keys


def is_time(ds, dim):
    v = ds.variables.get(dim)
    return v is not None and (v.dtype.kind in "MO" or v.attrs.get("axis") == "T"
                              or v.attrs.get("standard_name") == "time")


def place_points(orig, col):
    """The cell (flat index over rows x columns) of each point of `col`, found by the values of the
    original's horizontal coordinates that `col` gives its points; -1 where none is found."""
    dims, keys = horizontal(orig)
    given = [name for name in keys if name in col.variables and col[name].dims == ("point",)]
    if not given:
        raise Unavailable(f"the points have none of the original's coordinates {', '.join(keys)} as NAME(point)")
    cells = {}
    for cell, key in enumerate(zip(*(keys[name].reshape(-1).tolist() for name in given))):
        cells.setdefault(key, []).append(cell)
    points = list(zip(*(col[name].values.astype(float).tolist() for name in given)))
    where = np.array([cells[key][0] if len(cells.get(key, ())) == 1 else -1 for key in points], dtype=int)
    out = []
    ncells = int(np.prod([orig.sizes[d] for d in dims]))
    if len(points) != ncells:
        out.append(f"{len(points)} points for the original's {ncells} cells ({' x '.join(dims)})")
    lost = np.flatnonzero(where < 0)
    if lost.size:
        k = int(lost[0])
        out.append(f"{lost.size} of {len(points)} points have no single cell of the original at their "
                   f"{', '.join(given)} (first: point {k} at {points[k]})")
    placed = where[where >= 0]
    if placed.size != np.unique(placed).size:
        out.append(f"{placed.size - np.unique(placed).size} cells of the original are the place of two points")
    return dims, where, out


def compare_columns(orig, col):
    """Column variables NAME(time, point, level) against the original's cells at their
    coordinates: every field of the original is there by name, its values equal at each
    point on every level and time, the time and level coordinates equal the original's. A
    field without a level is a column of one level."""
    dims, where, out = place_points(orig, col)
    placed = np.flatnonzero(where >= 0)
    bounds = {v.attrs.get("bounds", v.encoding.get("bounds")) for v in orig.variables.values()}
    for name, var in orig.data_vars.items():
        if not set(dims) <= set(var.dims) or name in bounds:  # cell bounds are no field
            continue
        if name not in col.data_vars:
            out.append(f"{name}: no column variable")
            continue
        times = [d for d in var.dims if d not in dims and is_time(orig, d)]
        levels = [d for d in var.dims if d not in dims and d not in times]
        expected = times + ["point"] + levels
        c = col[name]
        spare = [d for d in c.dims if d not in expected and c.sizes[d] == 1]
        if [d for d in c.dims if d not in spare] != expected:
            out.append(f"{name}: dims {c.dims} != ({', '.join(expected)}) (a dimension of length 1 may be added)")
            continue
        got = np.take(c.isel({d: 0 for d in spare}).transpose(*expected).values, placed, axis=len(times))
        want = var.transpose(*times, *levels, *dims).values
        want = np.moveaxis(want.reshape(want.shape[:-2] + (-1,))[..., where[placed]], -1, len(times))
        if got.shape != want.shape:
            out.append(f"{name}: the columns' shape {got.shape} != the original's {want.shape}")
        else:
            def at(index, times=times, levels=levels):
                named = list(zip(times, index)) + [("point", placed[index[len(times)]])] + list(
                    zip(levels, index[len(times) + 1:]))
                return ", ".join(f"{d} {k}" for d, k in named)
            out += compare_values(name, want.astype(float), got.astype(float), at)
        for key in ("units", "standard_name", "long_name"):
            if key in var.attrs and not same_value(var.attrs[key], c.attrs.get(key)):
                out.append(f"{name}: attribute {key!r} {show(var.attrs[key])} != {show(c.attrs.get(key))}"
                           if key in c.attrs else f"{name}: attribute {key!r} missing")
        for d in times + levels:
            if d in orig.coords:
                out += (compare_variable(d, orig[d].variable, col[d].variable) if d in col.coords
                        else [f"coordinate {d} missing"])
    return sorted(set(out), key=out.index)


def cdo_diffn(orig, back):
    """What `cdo diffn` reports between the two files, less what it says reading the original
    against itself (warnings about the original's own attributes)."""
    def diffn(a, b):
        p = subprocess.run(["cdo", "-s", "diffn", str(a), str(b)], capture_output=True, text=True)
        return p.returncode, p.stdout.splitlines() + p.stderr.splitlines()
    known = set(diffn(orig, orig)[1])
    status, lines = diffn(orig, back)
    new = [line.strip() for line in lines if line not in known and line.strip()]
    out = [f"cdo diffn gave status {status}"] if status else []
    if new:
        out.append(f"cdo diffn: {' | '.join(new[:4])}{' ...' if len(new) > 4 else ''}")
    return out


# The files of a case, each made once, and the paths.

class Work:
    """One case's directory: orig.nc, then x.fld by import and x.col by pillar, made when first
    asked for."""

    def __init__(self, case, root):
        self.case = case
        self.dir = root / case.id
        self.dir.mkdir()
        self.orig = case.make(self.dir)
        self.original = opened(self.orig)

    def __truediv__(self, name):
        return self.dir / name

    @functools.cached_property
    def imported(self):
        return run(FIELDFILE, "import", self.orig, self / "x.fld", check=False)

    def fld(self):
        p = self.imported
        if self.case.refused and p.returncode == 1:
            raise Refused(first_line(p.stderr))
        if p.returncode != 0:
            raise Unavailable(f"fieldfile import gave status {p.returncode}: {first_line(p.stderr)}")
        return self / "x.fld"

    @functools.cached_property
    def _columns(self):
        try:
            program(PILLAR, self.fld(), self / "x.col")
            return self / "x.col", None
        except (Unavailable, Refused) as e:
            return None, e

    def col(self):
        path, failure = self._columns
        if failure:
            raise failure
        return path


class Works:
    """The cases made so far under one root, each once a session."""

    def __init__(self, root):
        self.root = root
        self.made = {}

    def __call__(self, case):
        if case.id not in self.made:
            self.made[case.id] = Work(case, self.root)
        return self.made[case.id]


def refusal(work):
    """The differences from a refusal of the case's variable: status 1, a line naming it, no file."""
    p, name = work.imported, work.case.refused
    out = [] if p.returncode == 1 else [f"fieldfile import gave status {p.returncode}, not 1"]
    if not any(re.search(rf"(?<![\w']){re.escape(name)}(?![\w'])", line) for line in p.stderr.splitlines()):
        out.append(f"no line of standard error names {name}: {first_line(p.stderr)!r}")
    if (work / "x.fld").exists():
        out.append("x.fld was left behind")
    return out


def import_export(work):
    if work.case.refused:
        return refusal(work)
    back = work / "back.nc"
    program(FIELDFILE, "export", work.fld(), back)
    out = compare(work.original, attempt("opening back.nc", opened, back))
    return out + (cdo_diffn(work.orig, back) if work.case.cdo else [])


def columns(work, origin):
    exported = work / f"columns-from-{origin.split('.')[1]}.nc"
    program(FIELDFILE, "export", work.col(), exported, "--grid-from", work.orig if origin == "orig.nc" else work.fld())
    return compare_columns(work.original, attempt(f"opening {exported.name}", opened, exported))


def engine_field(work):
    return compare(work.original, attempt("the engine on x.fld", opened, work.fld(), engine="fieldfile"))


def engine_columns(work):
    return compare_columns(work.original, attempt("the engine on x.col", opened, work.col(), engine="fieldfile",
                                                  grid_from=str(work.orig)))


def pair_at(path, byte):
    """The pair of a field file that holds the byte, as words of its label."""
    if byte >= path.stat().st_size:
        return "the end"
    last = None
    for pair in pillar.Reader(path, decode=False):
        if pair.offset > byte:
            break
        last = pair
    if last is None:
        return "no pair"
    label = last.label
    return f"pair at {last.offset} ({label.kind} {label.name} step {label.step} level {label.level})"


def to_fieldfile(work):
    y = work / "y.fld"
    if work.case.refused:
        try:
            pillar.to_fieldfile(opened(work.orig), y)
        except Exception as e:  # noqa: BLE001
            if not re.search(rf"(?<![\w']){re.escape(work.case.refused)}(?![\w'])", str(e)):
                return [f"to_fieldfile refused it without naming {work.case.refused}: {first_line(e)}"]
            return ["y.fld was left behind"] if y.exists() else []
        return [f"to_fieldfile wrote what import refuses ({work.case.refused})"]
    attempt("to_fieldfile", pillar.to_fieldfile, opened(work.orig), y)
    out = []
    try:
        x, mine = work.fld().read_bytes(), y.read_bytes()
        if x != mine:
            at = next((k for k, (p, q) in enumerate(zip(x, mine)) if p != q), min(len(x), len(mine)))
            out.append(f"y.fld ({len(mine)} bytes) is not import's x.fld ({len(x)} bytes): they part at byte {at}, "
                       f"in {pair_at(work / 'x.fld', at)} of x.fld and {pair_at(y, at)} of y.fld")
    except Unavailable as e:
        out.append(f"no x.fld to compare y.fld with: {e}")
    return out + compare(work.original, attempt("the engine on y.fld", opened, y, engine="fieldfile"))


def engine_round_trip(work):
    """What the engine reads from x.fld, written by to_fieldfile and read again, is the same
    Dataset: the one path judged against the engine itself, so that a fault of the writer shows
    apart from the engine's own (engine_field judges that against the original)."""
    first = attempt("the engine on x.fld", opened, work.fld(), engine="fieldfile")
    z = work / "z.fld"
    attempt("to_fieldfile", pillar.to_fieldfile, first, z)
    return compare(first, attempt("the engine on z.fld", opened, z, engine="fieldfile"))


PATHS = {"import_export": import_export,
         "columns --grid-from orig.nc": functools.partial(columns, origin="orig.nc"),
         "columns --grid-from x.fld": functools.partial(columns, origin="x.fld"),
         "engine_field": engine_field,
         "engine_columns": engine_columns,
         "to_fieldfile": to_fieldfile,
         "engine_round_trip": engine_round_trip}


def outcome(name, work):
    """('kept' | 'refused' | 'FAILED', lines): what the path made of the case."""
    try:
        out = PATHS[name](work)
    except Refused as e:
        return "refused", [str(e)]
    except Unavailable as e:
        return "FAILED", [str(e)]
    if out:
        return "FAILED", out
    return ("refused", [first_line(work.imported.stderr)]) if work.case.refused else ("kept", [])


# The tests: one function a path, one case a parameter, so that pytest's report is the table.

@pytest.fixture(scope="session")
def works(tmp_path_factory):
    return Works(tmp_path_factory.mktemp("cf"))


def judge(name, case, works):
    status, lines = outcome(name, works(case))
    if status == "refused" and name != "import_export":
        pytest.skip(f"import refuses {case.refused}: {lines[0]}")
    if status == "FAILED":
        pytest.fail(f"{case.id} through {name}: {len(lines)} difference(s), original != result:\n  "
                    + "\n  ".join(lines), pytrace=False)


each_case = pytest.mark.parametrize("case", CASES, ids=[case.id for case in CASES])


@each_case
def test_import_export(works, case):
    judge("import_export", case, works)


@each_case
@pytest.mark.parametrize("origin", ["orig.nc", "x.fld"])
def test_columns(works, case, origin):
    judge(f"columns --grid-from {origin}", case, works)


@each_case
def test_engine_field(works, case):
    judge("engine_field", case, works)


@each_case
def test_engine_columns(works, case):
    judge("engine_columns", case, works)


@each_case
def test_to_fieldfile(works, case):
    judge("to_fieldfile", case, works)


@each_case
def test_engine_round_trip(works, case):
    judge("engine_round_trip", case, works)
