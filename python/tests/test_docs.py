"""The Python examples of docs/python.md run as written, each block in a fresh interpreter, in a
directory holding the files they name: run.fld (the sample), run.col (its columns) and runs/."""

import os
import re
import shutil
import subprocess
import sys

import pytest

from conftest import PILLAR, SAMPLE, run

DOC = os.path.join(os.path.dirname(__file__), "..", "..", "docs", "python.md")


def _blocks():
    text = open(DOC).read()
    return re.findall(r"```python\n(.*?)```", text, re.S)


@pytest.mark.parametrize("block", range(len(_blocks())))
def test_the_examples_run_as_written(tmp_path, block):
    pytest.importorskip("xarray")
    code = _blocks()[block]
    if "dask.distributed" in code:
        pytest.importorskip("dask.distributed")
    if ".plot(" in code:
        pytest.importorskip("matplotlib")
    shutil.copy(SAMPLE, tmp_path / "run.fld")
    run(PILLAR, tmp_path / "run.fld", tmp_path / "run.col")
    (tmp_path / "runs").mkdir()
    for k in range(2):
        shutil.copy(SAMPLE, tmp_path / "runs" / f"r{k}.fld")
    env = dict(os.environ, MPLBACKEND="Agg")
    p = subprocess.run([sys.executable, "-c", code], cwd=tmp_path, env=env, capture_output=True,
                       text=True, timeout=300)
    assert p.returncode == 0, p.stderr
