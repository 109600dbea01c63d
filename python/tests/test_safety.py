"""The module under the ways scientists' scripts use it: objects shared by threads, a Dataset
written over the file it reads, files replaced under an open dataset, faults raised in worker
processes, codes and names of any bytes."""

import concurrent.futures
import contextlib
import os
import pickle
import re
import shutil
import signal
import subprocess
import sys
import textwrap
import threading

import numpy as np
import pytest

import pillar
from conftest import FIELDFILE, SAMPLE, code, label_record, record, run

xr = pytest.importorskip("xarray")


def many_pairs(path, n=400):
    with pillar.Writer(path) as w:
        for k in range(n):
            w.write(pillar.Label("GRID", k // 4, "T", k % 4 + 1), np.full((3, 5), float(k)))


def test_one_reader_shared_by_threads_gives_each_pair_once(tmp_path):
    path = tmp_path / "many.fld"
    many_pairs(path)
    for _ in range(5):
        reader = pillar.Reader(path)
        seen, lock = [], threading.Lock()

        def drain():
            for pair in reader:
                with lock:
                    seen.append((pair.offset, float(pair.values[0, 0]), float(pair.values[-1, -1])))

        threads = [threading.Thread(target=drain) for _ in range(8)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        reader.close()
        assert len(seen) == 400
        assert sorted(v for _, v, _ in seen) == [float(k) for k in range(400)]
        assert all(first == last for _, first, last in seen)


def test_read_at_from_threads_gives_each_pair_its_own_values(tmp_path):
    path = tmp_path / "many.fld"
    many_pairs(path)
    offsets = [p.offset for p in pillar.Reader(path, decode=False)]
    reader = pillar.Reader(path)

    def read(k):
        return float(reader.read_at(offsets[k]).values.mean())

    with concurrent.futures.ThreadPoolExecutor(8) as pool:
        got = list(pool.map(read, [k % 400 for k in range(2000)]))
    assert got == [float(k % 400) for k in range(2000)]


def test_one_writer_shared_by_threads_writes_every_pair_whole(tmp_path):
    path = tmp_path / "shared.fld"
    with pillar.Writer(path) as w:
        def write(t):
            for k in range(100):
                w.write(pillar.Label("GRID", t, "W", k + 1), np.full((4, 6), t * 1000.0 + k))

        threads = [threading.Thread(target=write, args=(t,)) for t in range(4)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
    assert run(FIELDFILE, "check", path).returncode == 0
    got = sorted((p.label.step, p.label.level, float(p.values.min()), float(p.values.max())) for p in pillar.Reader(path))
    assert got == sorted((t, k + 1, t * 1000.0 + k, t * 1000.0 + k) for t in range(4) for k in range(100))


def test_to_fieldfile_keeps_the_old_file_when_it_fails(tmp_path):
    out = tmp_path / "out.fld"
    out.write_bytes(b"the old file")
    ds = xr.open_dataset(SAMPLE, engine="fieldfile").load()
    ds["TEMP"][1, 2, 0, 0] = np.nan
    # At density 2 a missing value cannot be written: the run fails after the first pairs.
    with pytest.raises(ValueError, match="cannot hold them"):
        pillar.to_fieldfile(ds, out, density=2)
    assert out.read_bytes() == b"the old file"
    assert sorted(os.listdir(tmp_path)) == ["out.fld"]


def test_to_fieldfile_on_sigterm_leaves_the_old_file_and_no_other(tmp_path):
    out = tmp_path / "out.fld"
    out.write_bytes(b"the old file")
    script = textwrap.dedent(f"""
        import os, signal, xarray as xr, pillar
        from pillar import _core
        write = _core.Writer.write
        def killed(self, label, values):
            write(self, label, values)
            os.kill(os.getpid(), signal.SIGTERM)
        _core.Writer.write = killed
        pillar.to_fieldfile(xr.open_dataset({str(SAMPLE)!r}, engine="fieldfile"), {str(out)!r})
    """)
    p = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, env=os.environ)
    assert p.returncode == 128 + signal.SIGTERM, p.stderr
    assert out.read_bytes() == b"the old file"
    assert sorted(os.listdir(tmp_path)) == ["out.fld"]


def test_to_fieldfile_into_a_directory_it_cannot_write_says_why_and_what_to_do():
    """A writable file in a directory the user cannot write: the new file is made whole beside it,
    so that cannot be done; the refusal says why, and the old file stays."""
    import tempfile
    top = tempfile.mkdtemp()
    try:
        os.chmod(top, 0o755)
        shutil.copy(SAMPLE, os.path.join(top, "in.fld"))
        out = os.path.join(top, "out.fld")
        with open(out, "wb") as f:
            f.write(b"the old file")
        os.chmod(out, 0o666)
        os.chmod(top, 0o555)
        script = ("import xarray as xr, pillar\n"
                  f"pillar.to_fieldfile(xr.open_dataset({os.path.join(top, 'in.fld')!r}, engine='fieldfile').load(), {out!r})\n")
        argv = [sys.executable, "-c", script]
        if os.geteuid() == 0:
            if not os.access("/usr/bin/setpriv", os.X_OK):
                pytest.skip("setpriv is missing")
            argv = ["/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"] + argv
        p = subprocess.run(argv, capture_output=True, text=True, env=os.environ, cwd="/")
        assert p.returncode == 1, p.stderr
        last = p.stderr.strip().splitlines()[-1]
        assert last.startswith(f"PermissionError: [Errno 13] {out}: cannot create {out}.part-"), last
        assert last.endswith(" beside it: Permission denied; the file is written whole under a temporary name in "
                             "its directory: write it into a directory you can write, then move it"), last
        assert open(out, "rb").read() == b"the old file"
        assert sorted(os.listdir(top)) == ["in.fld", "out.fld"]
    finally:
        os.chmod(top, 0o755)
        shutil.rmtree(top)


def test_to_fieldfile_refuses_the_file_the_dataset_reads(tmp_path):
    src = tmp_path / "in.fld"
    src.write_bytes(open(SAMPLE, "rb").read())
    os.symlink(src, tmp_path / "link.fld")
    os.link(src, tmp_path / "hard.fld")
    ds = xr.open_dataset(src, engine="fieldfile")
    for target in (src, tmp_path / "link.fld", tmp_path / "hard.fld", f"{tmp_path}/./in.fld"):
        with pytest.raises(ValueError, match="is the file the Dataset reads from"):
            pillar.to_fieldfile(ds, target)
    assert src.read_bytes() == open(SAMPLE, "rb").read()
    # Through a symbolic link to another file, that file is replaced and the link kept.
    other = tmp_path / "other.fld"
    other.write_bytes(b"old")
    os.symlink(other, tmp_path / "to-other.fld")
    pillar.to_fieldfile(ds, tmp_path / "to-other.fld")
    assert os.path.islink(tmp_path / "to-other.fld")
    assert other.read_bytes() == open(SAMPLE, "rb").read()


def test_the_engine_refuses_a_file_replaced_or_cut_under_it(tmp_path):
    path = tmp_path / "f.fld"
    path.write_bytes(open(SAMPLE, "rb").read())
    ds = xr.open_dataset(path, engine="fieldfile")
    # Another file of the same size in its place: its values are not the dataset's.
    other = tmp_path / "other.fld"
    run(FIELDFILE, "make", other, "--kind", "GRID", "--dims", "8", "4", "--levels", "1000,850,500,250", "--steps",
        "2", "--name", "TEMP,U", "--density", "1", "--seed", "7")
    assert other.stat().st_size == path.stat().st_size
    os.replace(other, path)
    with pytest.raises(pillar.FieldFileError) as e:
        ds.TEMP.values
    assert e.value.kind == "changed" and "replaced or changed" in e.value.message
    # Cut: the dataset opened after the cut reads what is there, and says where it ends.
    path.write_bytes(open(SAMPLE, "rb").read())
    ds = xr.open_dataset(path, engine="fieldfile")
    with open(path, "r+b") as f:
        f.truncate(path.stat().st_size // 2)
    with pytest.raises(pillar.FieldFileError) as e:
        ds.U.values
    assert e.value.kind and e.value.message


def test_the_engine_refuses_a_fifo_at_open(tmp_path):
    fifo = tmp_path / "fifo.fld"
    os.mkfifo(fifo)
    with pytest.raises(pillar.FieldFileError, match="is no regular file"):
        xr.open_dataset(fifo, engine="fieldfile")


def _fault_in_a_worker(path):
    return list(pillar.Reader(path))


def test_a_fault_pickles_and_reaches_the_caller_of_a_process_pool(tmp_path):
    cut = tmp_path / "cut.fld"
    cut.write_bytes(open(SAMPLE, "rb").read()[:500])
    with pytest.raises(pillar.FieldFileError) as direct:
        _fault_in_a_worker(cut)
    back = pickle.loads(pickle.dumps(direct.value))
    for name in ("file", "record", "offset", "kind", "message", "what", "about"):
        assert getattr(back, name) == getattr(direct.value, name)
    with concurrent.futures.ProcessPoolExecutor(2) as pool:
        with pytest.raises(pillar.FieldFileError) as remote:
            pool.submit(_fault_in_a_worker, cut).result()
    assert remote.value.message == direct.value.message


def test_codes_of_any_bytes_read_and_write_back(tmp_path):
    path = tmp_path / "latin.fld"
    values = np.arange(3.0)
    path.write_bytes(label_record("GRID", 0, "T\xe9\xff", 1, 3, 1, 0, 1) + record(values.tobytes()))
    pair = next(iter(pillar.Reader(path)))
    assert pair.label.name == "T\xe9\xff"
    back = tmp_path / "back.fld"
    with pillar.Writer(back) as w:
        w.write(pair.label, pair.values)
    assert back.read_bytes() == path.read_bytes()
    assert code("T\xe9\xff") in back.read_bytes()


def test_a_nul_in_a_file_name_is_refused(tmp_path):
    name = str(tmp_path / "nul\0.fld")
    for call in (lambda: pillar.Reader(name), lambda: pillar.Writer(name),
                 lambda: xr.open_dataset(name, engine="fieldfile"),
                 lambda: pillar.to_fieldfile(xr.open_dataset(SAMPLE, engine="fieldfile"), name)):
        with pytest.raises(ValueError, match="null byte"):
            call()
    assert os.listdir(tmp_path) == []


def test_a_reader_opens_its_file_for_reading_alone(tmp_path):
    path = tmp_path / "in.fld"
    path.write_bytes(open(SAMPLE, "rb").read())
    reader = pillar.Reader(path)
    flags = []
    for fd in os.listdir("/proc/self/fd"):
        with contextlib.suppress(OSError):
            if os.readlink(f"/proc/self/fd/{fd}") == str(path):
                info = open(f"/proc/self/fdinfo/{fd}").read()
                flags.append(int(info.split("flags:")[1].split()[0], 8) & os.O_ACCMODE)
    reader.close()
    assert flags == [os.O_RDONLY]


def test_a_step_of_the_most_negative_word_is_refused_in_one_line(tmp_path):
    path = tmp_path / "step.fld"
    path.write_bytes(label_record("GRID", -2**63, "T", 1, 3, 1, 0, 1) + record(np.arange(3.0).tobytes()))
    with pytest.raises(pillar.FieldFileError, match="is beyond what a netCDF double holds exactly"):
        xr.open_dataset(path, engine="fieldfile")


def _kept_file(path, lat_values, pieces=1):
    """A field file whose metadata keeps ta(lat, lon) and its latitudes, written by hand; its
    label word 7 says in how many pairs it comes."""
    text = ("fieldfile-metadata 2\nvariable=ta\naxes=-1,-1,0,1\ndim/lat=3\ndim/lon=2\nvar/ta=float64:lat,lon\n"
            f"var/lat=float64:lat\nval/lat={lat_values}\nvar/lon=float64:lon\nval/lon=0,180\n")
    text += " " * (-len(text) % 8)
    with pillar.Writer(path) as w:
        w.write_text(pillar.Label("CHAR", 0, "TA", 1, len(text) // 8, 1, pieces, 1), text)
        w.write(pillar.Label("GRID", 0, "TA", 1), np.arange(6.0).reshape(3, 2))


def test_metadata_that_does_not_add_up_is_refused_in_one_line(tmp_path):
    _kept_file(tmp_path / "good.fld", "-30,0,30")
    ds = xr.open_dataset(tmp_path / "good.fld", engine="fieldfile")
    assert ds.ta.dims == ("lat", "lon") and ds.lat.values.tolist() == [-30.0, 0.0, 30.0]
    _kept_file(tmp_path / "short.fld", "-30,0")
    with pytest.raises(pillar.FieldFileError, match="the metadata keeps 2 values of lat, whose dimensions hold 3"):
        xr.open_dataset(tmp_path / "short.fld", engine="fieldfile")
    # Its pairs counted in label word 7: one of two there, or a count no metadata has.
    for pieces, says in ((2, "the metadata of TA is not whole: 1 of its 2 pairs are there"),
                         (0, "the metadata of TA gives 0 as the number of its pairs (label word 7)")):
        _kept_file(tmp_path / "cut.fld", "-30,0,30", pieces)
        with pytest.raises(pillar.FieldFileError, match=re.escape(says)):
            xr.open_dataset(tmp_path / "cut.fld", engine="fieldfile")


def test_the_modules_own_faults_are_worded_as_the_librarys(tmp_path):
    xr = pytest.importorskip("xarray")
    path = tmp_path / "one.fld"
    with pillar.Writer(path) as w:
        w.write(pillar.Label("GRID", 0, "TEMP", 1000, 2, 1), np.array([1.0, 2.0]))
    size = os.path.getsize(path)
    # The library's own fault of a place, and the module's: one form.
    with pytest.raises(pillar.FieldFileError) as library:
        pillar.Reader(path).read_at(-8)
    assert library.value.message == f"{path}: byte offset -8: a byte offset is never negative"
    with pytest.raises(pillar.FieldFileError) as module:
        pillar.Reader(path).read_at(size)
    assert module.value.message == f"{path}: byte offset {size}: no pair begins here: the file ends there"
    assert module.value.kind == "position" and module.value.offset == size
    # A file that cannot be opened has no place in it.
    missing = tmp_path / "missing.fld"
    with pytest.raises(pillar.FieldFileError) as opened:
        xr.open_dataset(missing, engine="fieldfile")
    assert opened.value.message == f"{missing}: cannot open: No such file or directory"
