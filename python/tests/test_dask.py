"""Many files on a cluster of worker processes: the same values as a serial read."""

import numpy as np
import pytest

xr = pytest.importorskip("xarray")
pytest.importorskip("dask")
distributed = pytest.importorskip("distributed")

import pillar  # noqa: E402


def test_open_mfdataset_on_three_worker_processes_matches_the_serial_read(tmp_path):
    files = []
    for k in range(6):
        path = tmp_path / f"run{k}.fld"
        with pillar.Writer(path) as w:
            for step in (2 * k, 2 * k + 1):
                for name in ("TEMP", "U"):
                    for level in (1000, 500, 250):
                        v = np.sin(np.arange(12 * 6).reshape(6, 12) * 0.1 + step + level / 1000.0)
                        w.write(pillar.Label("GRID", step, name, level), v * (2.0 if name == "U" else 1.0))
        files.append(path)
    serial = xr.concat([xr.open_dataset(f, engine="fieldfile") for f in files], dim="time").load()
    with distributed.LocalCluster(n_workers=3, threads_per_worker=1, processes=True, dashboard_address=None) as cluster, \
            distributed.Client(cluster) as client:
        assert len(client.scheduler_info()["workers"]) == 3
        ds = xr.open_mfdataset(files, engine="fieldfile", parallel=True, combine="nested", concat_dim="time")
        assert ds.TEMP.chunks[0] == (1,) * 12
        mean = ds.TEMP.mean(dim=("lat", "lon")).compute()
        loaded = ds.load()
    xr.testing.assert_identical(loaded, serial)
    assert np.allclose(mean.values, serial.TEMP.mean(dim=("lat", "lon")).values, rtol=0, atol=1e-15)
