"""The Reader and the Writer against the command-line tools: values at every density, text,
read_at, faults and pipes."""

import os
import subprocess
import threading

import numpy as np
import pytest

import pillar
from conftest import FIELDFILE, SAMPLE, dumped, field_pair, run, text_pair


@pytest.fixture
def every_density(tmp_path):
    path = tmp_path / "all.fld"
    path.write_bytes(b"".join(field_pair(d, level=d + 1, seed=d) for d in range(33)))
    return path


def test_values_at_every_density_are_those_fieldfile_dump_prints(every_density):
    expected = dumped(every_density)
    pairs = list(pillar.Reader(every_density))
    assert len(pairs) == len(expected) == 33
    for density, (pair, (words, lines)) in enumerate(zip(pairs, expected)):
        assert pair.label == pillar.Label("GRID", 0, "TEMP", density + 1, 5, 3, 0, density)
        assert words == ["GRID", "0", "TEMP", str(density + 1), "5", "3", "0", str(density)]
        assert pair.values.shape == (3, 5)
        assert pair.values.dtype == np.float64
        # dump prints the shortest form that reads back as the same bits
        assert pair.values.reshape(-1).tolist() == [float(v) for v in lines], density
        assert pair.text is None


def test_offsets_sets_and_read_at_give_the_pairs_read_in_order(every_density, tmp_path):
    path = tmp_path / "mixed.fld"
    pairs = [field_pair(1, level=1), field_pair(1, level=2), text_pair("LABL", "a run of the model"),
             field_pair(4, level=1, seed=3), text_pair("CHAR", "twelve chars and more")]
    path.write_bytes(b"".join(pairs))
    read = list(pillar.Reader(path))
    starts = np.cumsum([0] + [len(p) for p in pairs])[:-1].tolist()
    assert [p.offset for p in read] == starts
    assert [p.set for p in read] == [1, 1, 1, 2, 2]
    assert read[2].text.rstrip() == "a run of the model" and read[2].values is None
    assert read[4].text.rstrip() == "twelve chars and more"
    assert read[4].label.kind == "CHAR" and read[4].label.name == "NOTE"
    r = pillar.Reader(path)
    for k in (4, 0, 3, 2, 1):
        p = r.read_at(starts[k])
        assert p.offset == starts[k]
        assert p.text == read[k].text
        if p.values is not None:
            assert np.array_equal(p.values, read[k].values)
    assert next(r).offset == starts[2]


def test_a_damaged_file_raises_with_the_offset(tmp_path):
    good = field_pair(1, level=1) + field_pair(1, level=2)
    path = tmp_path / "cut.fld"
    path.write_bytes(good[:-12])
    r = pillar.Reader(path)
    first = next(r)
    with pytest.raises(pillar.FieldFileError) as e:
        next(r)
    err = e.value
    assert isinstance(err, OSError)
    assert err.file == str(path)
    assert err.record == 4
    assert err.offset == len(field_pair(1)) + 72
    assert err.kind == "framing"
    assert f"record 4 at byte offset {err.offset}" in err.message
    assert str(err) == err.message
    # the tools say the same of it
    assert f"byte offset {err.offset}" in run(FIELDFILE, "check", path, check=False).stderr
    assert first.offset == 0
    with pytest.raises(pillar.FieldFileError) as e:
        r.read_at(8)
    assert e.value.offset == 8
    with pytest.raises(pillar.FieldFileError) as e:
        pillar.Reader(tmp_path / "missing.fld")
    assert e.value.kind == "open" and "No such file or directory" in e.value.message


def test_a_pipe_reads_as_the_file(tmp_path):
    data = open(SAMPLE, "rb").read()
    read_fd, write_fd = os.pipe()

    def feed():
        with os.fdopen(write_fd, "wb") as f:
            f.write(data)

    t = threading.Thread(target=feed)
    t.start()
    piped = list(pillar.Reader(read_fd))
    t.join()
    direct = list(pillar.Reader(SAMPLE))
    assert len(piped) == len(direct) == 16
    for a, b in zip(piped, direct):
        assert a.label == b.label and a.offset == b.offset and np.array_equal(a.values, b.values)


def test_the_writer_writes_what_fieldfile_make_writes(tmp_path):
    path = tmp_path / "copy.fld"
    with pillar.Writer(path) as w:
        for p in pillar.Reader(SAMPLE):
            w.write(p.label._replace(ilg=0, jlat=0), p.values)
    assert path.read_bytes() == open(SAMPLE, "rb").read()


@pytest.mark.parametrize("density", [0, 1, 2, 3, 4])
def test_the_writer_writes_each_density_and_text_and_refuses_what_it_cannot(tmp_path, density):
    path = tmp_path / "w.fld"
    values = np.linspace(-2.0, 7.0, 12).reshape(3, 4)
    with pillar.Writer(path) as w:
        w.write_text(pillar.Label("LABL", name="NOTE"), "made by a test")
        w.write(pillar.Label("GRID", 5, "Q", 500, density=density), values)
        if density >= 2:
            with pytest.raises(pillar.FieldFileError) as e:
                w.write(pillar.Label("GRID", 5, "Q", 250, density=density), np.array([[1.0, np.inf]]))
            assert e.value.kind == "values" and "inf" in e.value.message
    text, field = list(pillar.Reader(path))
    assert text.text.rstrip() == "made by a test"
    assert field.label == pillar.Label("GRID", 5, "Q", 500, 4, 3, 0, density)
    # the largest integer of a field is 2^min(bits, 31) - 1
    step = (7.0 + 2.0) / ((1 << min(64 // max(density, 1), 31)) - 1) if density >= 2 else 0.0
    assert np.abs(field.values - values).max() <= step / 2 + 1e-12
    assert dumped(path)[1][0] == ["GRID", "5", "Q", "500", "4", "3", "0", str(density)]


def test_dump_csv_reads_back_exactly_as_the_docs_read_it(tmp_path):
    pd = pytest.importorskip("pandas")
    rng = np.random.default_rng(7)
    field = np.concatenate([rng.normal(280.0, 20.0, 2000), rng.lognormal(0.0, 10.0, 2000)])
    path = tmp_path / "t.fld"
    with pillar.Writer(path) as w:
        w.write(pillar.Label("GRID", 0, "TEMP", 1000, 4000, 1), field)
    csv = tmp_path / "dump.csv"
    csv.write_text(run(FIELDFILE, "dump", path, "--csv").stdout)
    values = pd.read_csv(csv, float_precision="round_trip")
    assert list(values["index"]) == list(range(1, 4001))
    assert np.array_equal(values["value"].to_numpy(), field)


def test_select_timestep_chooses_what_cdo_seltimestep_chooses(tmp_path):
    import shutil

    xr = pytest.importorskip("xarray")
    if shutil.which("cdo") is None:
        pytest.skip("cdo is not installed")
    path = tmp_path / "m.fld"
    with pillar.Writer(path) as w:
        for step in (0, 6, 12, 18, 24):
            for name in ("TEMP", "U"):
                for level in (1000, 500):
                    v = np.arange(8.0) + step + level / 1000 + (name == "U")
                    w.write(pillar.Label("GRID", step, name, level, 4, 2), v)
    nc = tmp_path / "m.nc"
    run(FIELDFILE, "export", path, nc, "--time-units", "hours since 2000-01-01")
    cdo = tmp_path / "cdo.nc"
    subprocess.run(["cdo", "-s", "seltimestep,2,4/5", str(nc), str(cdo)], check=True, capture_output=True)
    chosen = tmp_path / "s.fld"
    run(FIELDFILE, "select", path, chosen, "--timestep", "2,4-5")
    ours = tmp_path / "s.nc"
    run(FIELDFILE, "export", chosen, ours, "--time-units", "hours since 2000-01-01")
    a, b = xr.open_dataset(cdo), xr.open_dataset(ours)
    assert len(b.time) == 3 and list(a.time.values) == list(b.time.values)
    for name in ("TEMP", "U"):
        assert np.array_equal(a[name].values, b[name].values)
