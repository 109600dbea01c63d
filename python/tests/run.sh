#!/usr/bin/env bash
# Runs the Python tests with the interpreter the module was built for; status 77 (skipped) with a
# message where pytest or numpy is missing.
set -euo pipefail
python=${1:-/usr/bin/python3}
if ! "$python" -c 'import pytest, numpy' 2>/dev/null; then
  echo "pytest or numpy is missing for $python: the Python tests are skipped (install python3-pytest python3-numpy)"
  exit 77
fi
cd "$(dirname "$0")"
exec "$python" -m pytest -q -p no:cacheprovider -W error::pytest.PytestUnraisableExceptionWarning .
