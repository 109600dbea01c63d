"""A map of one level and a profile of one column, drawn with matplotlib from what the engine
gives; the figures hold the field's data."""

import numpy as np
import pytest

xr = pytest.importorskip("xarray")
matplotlib = pytest.importorskip("matplotlib")
matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402

from conftest import PILLAR, SAMPLE, run  # noqa: E402


def test_a_map_and_a_profile_saved_to_png(tmp_path):
    if PILLAR is None:
        pytest.skip("pillar is not built (set PILLAR)")
    columns = tmp_path / "columns.fld"
    run(PILLAR, SAMPLE, columns)
    grid = xr.open_dataset(SAMPLE, engine="fieldfile", grid="gaussian")
    col = xr.open_dataset(columns, engine="fieldfile", grid="gaussian")

    level = grid.TEMP.sel(lev=500).isel(time=1)
    fig, ax = plt.subplots()
    mesh = level.plot(ax=ax)
    fig.savefig(tmp_path / "map.png")
    assert np.array_equal(np.asarray(mesh.get_array()).reshape(level.shape), level.values)
    assert np.array_equal(ax.get_ylim(), [level.lat.values.min() - (level.lat.values[1] - level.lat.values[0]) / 2,
                                          level.lat.values.max() + (level.lat.values[-1] - level.lat.values[-2]) / 2])
    plt.close(fig)

    point = 8 * 3 + 2  # the northernmost row, third column
    profile = col.TEMP.isel(time=1, point=point)
    fig, ax = plt.subplots()
    (line,) = profile.plot(ax=ax, y="lev")
    fig.savefig(tmp_path / "profile.png")
    assert np.array_equal(line.get_xdata(), grid.TEMP.isel(time=1, lat=3, lon=2).values)
    assert np.array_equal(line.get_ydata(), [1.0, 2.0, 3.0, 4.0])
    assert float(profile.lat) == grid.lat.values[3] == grid.lat.values.max()
    plt.close(fig)
    for name in ("map.png", "profile.png"):
        data = (tmp_path / name).read_bytes()
        assert data[:8] == b"\x89PNG\r\n\x1a\n" and len(data) > 1000
