#!/usr/bin/env python3
"""Speed of the Python module on a large field file, against numpy reading the same bytes.

    PYTHONPATH=build/python /usr/bin/python3 bench/python_bench.py [SIZE_MB] [FIELDFILE]

Makes a t63-like density-1 file of SIZE_MB (default 1000) with fieldfile make, then times, in
ROUNDS (default 5) that interleave them and rotate which comes first: fieldfile check on it;
opening it with the xarray engine; loading every value through the engine and through
pillar.Reader; np.fromfile of its bytes. It prints the median of each, the load average, the
fastest round of each, the peak resident set of a fresh process that opens the file and reads one
field, and the three ratios the module is held to: open / check at most 3, load / np.fromfile at
most 2 (of the medians and of the fastest rounds), one field under 100 MB.
"""

import os
import statistics
import subprocess
import sys
import tempfile
import time

import numpy as np

size_mb = int(sys.argv[1]) if len(sys.argv) > 1 else 1000
fieldfile = sys.argv[2] if len(sys.argv) > 2 else "build/fieldfile"
rounds = int(os.environ.get("ROUNDS", "5"))


def interleaved(cases):
    """The seconds of each case in every round: rounds take every case once, each starting one
    case later, so that none always runs on memory or a cache another just left."""
    times = {name: [] for name in cases}
    names = list(cases)
    for r in range(rounds):
        for name in names[r % len(names):] + names[:r % len(names)]:
            t = time.perf_counter()
            cases[name]()
            times[name].append(time.perf_counter() - t)
    return times


with tempfile.TemporaryDirectory() as tmp:
    path = os.path.join(tmp, "t63.fld")
    pair = 128 * 64 * 8 + 8 * 8 + 16
    steps = max(1, size_mb * 1000000 // (pair * 35 * 2))
    subprocess.run([fieldfile, "make", path, "--kind", "GRID", "--dims", "128", "64", "--levels",
                    ",".join(str(k) for k in range(1, 36)), "--steps", str(steps), "--name", "TEMP,U",
                    "--density", "1"], check=True, capture_output=True)
    mb = os.path.getsize(path) / 1e6
    import pillar
    import xarray as xr

    times = interleaved({
        "check": lambda: subprocess.run([fieldfile, "check", path], check=True, capture_output=True),
        "open": lambda: xr.open_dataset(path, engine="fieldfile"),
        "load": lambda: xr.open_dataset(path, engine="fieldfile").load(),
        "reader": lambda: [p.values for p in pillar.Reader(path)],
        "fromfile": lambda: np.fromfile(path, dtype=np.uint8),
    })
    check, opened, load, reader, fromfile = (statistics.median(times[k]) for k in
                                             ("check", "open", "load", "reader", "fromfile"))
    busy = os.getloadavg()
    one = subprocess.run([sys.executable, "-c",
                          "import resource, sys, xarray as xr\n"
                          "before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss\n"
                          "ds = xr.open_dataset(sys.argv[1], engine='fieldfile')\n"
                          "ds.TEMP.isel(time=0, lev=0).values\n"
                          "print(before, resource.getrusage(resource.RUSAGE_SELF).ru_maxrss)", path],
                         check=True, capture_output=True, text=True, env=os.environ).stdout.split()
    added = (int(one[1]) - int(one[0])) / 1024
    print(f"file: {mb:.0f} MB, {steps} steps of 2 x 35 fields of 128 x 64; medians of {rounds} rounds; "
          f"load average {busy[0]:.1f} on {os.cpu_count()} CPUs")
    print(f"fieldfile check        {check:8.3f} s")
    print(f"open (engine)          {opened:8.3f} s   {opened / check:5.2f} x check   (at most 3)   "
          f"{'ok' if opened <= 3 * check else 'OVER'}")
    print(f"load all (engine)      {load:8.3f} s   {load / fromfile:5.2f} x fromfile (at most 2) "
          f"{'ok' if load <= 2 * fromfile else 'OVER'}")
    print(f"pillar.Reader values   {reader:8.3f} s   {reader / fromfile:5.2f} x fromfile")
    print(f"np.fromfile            {fromfile:8.3f} s   {mb / fromfile:7.0f} MB/s")
    print("fastest rounds         " + ", ".join(f"{name} {min(ts):.3f} s" for name, ts in times.items()))
    # A round of np.fromfile now and then takes seconds on a shared machine, which flatters the
    # ratio of medians; the fastest rounds of both are the stricter comparison.
    fastest = min(times["load"]) / min(times["fromfile"])
    print(f"load / fromfile, fastest rounds  {fastest:5.2f} x (at most 2)   {'ok' if fastest <= 2 else 'OVER'}")
    print(f"open + one field adds  {added:8.1f} MB to the peak resident set (under 100)   "
          f"{'ok' if added < 100 else 'OVER'}")
