"""to_fieldfile: a Dataset the engine read writes back, byte for byte at density 1."""

import numpy as np
import pytest

xr = pytest.importorskip("xarray")

import pillar  # noqa: E402
from conftest import FIELDFILE, SAMPLE, run  # noqa: E402


def test_a_density_1_file_writes_back_byte_for_byte(tmp_path):
    out = tmp_path / "back.fld"
    pillar.to_fieldfile(xr.open_dataset(SAMPLE, engine="fieldfile"), out)
    assert out.read_bytes() == open(SAMPLE, "rb").read()


def test_levels_and_times_with_units_go_back_to_their_codes(tmp_path):
    made = tmp_path / "made.fld"
    run(FIELDFILE, "make", made, "--kind", "GRID", "--dims", "6", "3", "--levels", "1000,500", "--steps", "3",
        "--name", "TA", "--density", "1")
    ds = xr.open_dataset(made, engine="fieldfile", time_units="hours since 2000-01-01", level_scale=10.0,
                         level_units="hPa")
    assert ds.lev.values.tolist() == [100.0, 50.0] and np.issubdtype(ds.time.dtype, np.datetime64)
    out = tmp_path / "back.fld"
    pillar.to_fieldfile(ds, out)
    # As import gives the export with the same options: the codes again, and a metadata pair with
    # what the options told.
    nc, imported = tmp_path / "made.nc", tmp_path / "imported.fld"
    run(FIELDFILE, "export", made, nc, "--time-units", "hours since 2000-01-01", "--level-scale", "10",
        "--level-units", "hPa")
    run(FIELDFILE, "import", nc, imported)
    assert out.read_bytes() == imported.read_bytes()
    fields = [p for p in pillar.Reader(out) if p.label.kind != "CHAR"]
    assert [p.label for p in fields] == [p.label for p in pillar.Reader(made)]


@pytest.mark.parametrize("density", [2, 3, 4])
def test_denser_packing_keeps_every_value_within_half_a_step(tmp_path, density):
    ds = xr.open_dataset(SAMPLE, engine="fieldfile")
    out = tmp_path / f"d{density}.fld"
    pillar.to_fieldfile(ds, out, density=density)
    back = xr.open_dataset(out, engine="fieldfile")
    labels = [p.label for p in pillar.Reader(out, decode=False)]
    assert [lab._replace(density=1) for lab in labels] == [p.label for p in pillar.Reader(SAMPLE, decode=False)]
    assert {lab.density for lab in labels} == {density}
    for name in ("TEMP", "U"):
        a, b = ds[name].values, back[name].values
        lo, hi = a.min(axis=(2, 3), keepdims=True), a.max(axis=(2, 3), keepdims=True)
        half = (hi - lo) / ((1 << min(64 // density, 31)) - 1) / 2
        assert (np.abs(a - b) <= half * (1 + 1e-9) + 1e-12).all()


def test_a_name_missing_at_a_step_is_left_out_again(tmp_path):
    path = tmp_path / "gap.fld"
    with pillar.Writer(path) as w:
        w.write(pillar.Label("GRID", 0, "A", 1), np.ones((2, 3)))
        w.write(pillar.Label("GRID", 0, "B", 1), np.zeros((2, 3)))
        w.write(pillar.Label("GRID", 1, "A", 1), np.full((2, 3), 2.0))
    ds = xr.open_dataset(path, engine="fieldfile")
    assert np.isnan(ds.B.isel(time=1)).all()
    out = tmp_path / "back.fld"
    pillar.to_fieldfile(ds, out)
    assert out.read_bytes() == path.read_bytes()
