"""Prints, as a markdown table, what every path of test_cf_table makes of every CF case: kept,
refused (with import's message) or FAILED (with the first difference from the original).

    PYTHONPATH=build/python FIELDFILE=$PWD/build/fieldfile PILLAR=$PWD/build/pillar \\
        /usr/bin/python3 python/tests/cf_table.py
"""

import sys
import tempfile
from pathlib import Path

import pytest

try:
    from test_cf_table import CASES, PATHS, Works, outcome
except pytest.skip.Exception as e:
    print(f"cf_table: {e.msg}")
    sys.exit(0)


def main():
    counts = {}
    with tempfile.TemporaryDirectory(prefix="cf-table-") as root:
        works = Works(Path(root))
        print("| case | path | result |")
        print("|---|---|---|")
        for case in CASES:
            work = works(case)
            for name in PATHS:
                status, lines = outcome(name, work)
                counts[status] = counts.get(status, 0) + 1
                text = f"{status} ({lines[0].replace(root + '/', '')})" if lines else status
                print(f"| {case.id} | {name} | {text.replace('|', '/')} |")
    print()
    print(", ".join(f"{n} {status}" for status, n in sorted(counts.items())))


if __name__ == "__main__":
    main()
