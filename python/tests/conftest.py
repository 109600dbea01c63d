"""What the tests share: the programs they compare against, and field files made byte by byte
from the format, at any density."""

import math
import os
import shutil
import struct
import subprocess

import numpy as np
import pytest

FIELDFILE = os.environ.get("FIELDFILE") or shutil.which("fieldfile")
PILLAR = os.environ.get("PILLAR") or shutil.which("pillar")
EXAMPLES = os.path.join(os.path.dirname(__file__), "..", "..", "examples")
SAMPLE = os.path.abspath(os.path.join(EXAMPLES, "sample.fld"))


def run(*args, check=True):
    if FIELDFILE is None:
        pytest.skip("fieldfile is not built (set FIELDFILE)")
    p = subprocess.run([str(a) for a in args], capture_output=True, text=True)
    if check and p.returncode != 0:
        raise AssertionError(f"{args} gave status {p.returncode}: {p.stderr}")
    return p


def record(payload):
    n = struct.pack("<i", len(payload))
    return n + payload + n


def code(text):
    """A character word as it lies on disk in host order: its 8 characters reversed."""
    return text.ljust(8)[:8].encode("latin-1")[::-1]


def label_record(kind, step, name, level, ilg, jlat, word7, density):
    return record(code(kind) + struct.pack("<q", step) + code(name) + struct.pack("<5q", level, ilg, jlat, word7, density))


def packed(values_int, density, lo, hi):
    """The data record of quantized integers at `density`: the range words, then floor(64 / d)
    bits a value, right-aligned in two 32-bit groups a word, upper group and first value first."""
    nbits = 64 // density
    per_group = 32 // nbits
    groups = []
    for k in range(0, len(values_int), per_group):
        g = 0
        chunk = values_int[k:k + per_group]
        for v in chunk:
            g = (g << nbits) | v
        g <<= nbits * (per_group - len(chunk))
        groups.append(g)
    if len(groups) % 2:
        groups.append(0)
    words = b"".join(struct.pack("<Q", (groups[k] << 32) | groups[k + 1]) for k in range(0, len(groups), 2))
    return record(struct.pack("<dd", lo, hi) + words)


def field_pair(density, step=0, name="TEMP", level=1, ilg=5, jlat=3, kind="GRID", seed=0):
    n = ilg * jlat
    head = label_record(kind, step, name, level, ilg, jlat, 0, density)
    values = np.array([-3.25 + 0.75 * ((k * k + seed) % 11) for k in range(n)])
    if density == 0:
        return head + record(values.astype("<f8").tobytes())
    if density == 1:
        return head + record(values.astype("<f8").tobytes())
    top = (1 << (64 // density)) - 1 if 64 // density < 32 else (1 << 32) - 1
    ints = [(k * 7919 + seed) % (top + 1) for k in range(n)]
    return head + packed(ints, density, -3.0, 5.5)


def text_pair(kind, text, name="NOTE"):
    words = math.ceil(len(text) / 8) if kind == "CHAR" else 10
    body = text.ljust(8 * words)[:8 * words].encode("latin-1")
    data = b"".join(body[k:k + 8][::-1] for k in range(0, len(body), 8))
    return label_record(kind, 0, name, 0, words if kind == "CHAR" else 0, 1 if kind == "CHAR" else 0, 0, 1) + record(data)


def dumped(path):
    """fieldfile dump's pairs: (label words, values or text lines)."""
    out = run(FIELDFILE, "dump", path).stdout.splitlines()
    pairs = []
    for line in out:
        if line.startswith("pair "):
            words = line.split(": ", 1)[1].split()
            pairs.append((words, []))
        elif pairs:
            pairs[-1][1].append(line)
    return pairs
