#!/usr/bin/env bash
# Every C++ source of the project is in .clang-format's shape: prints each file that is not, with
# what clang-format would change first, and fails; silent and 0 when all are. Exits 77 (skipped)
# where clang-format is missing. Usage: format.sh
set -uo pipefail
cd "$(dirname "$0")/.."
command -v clang-format >/dev/null 2>&1 || { echo "clang-format is missing: the format is not checked"; exit 77; }
if [[ -d .git ]] && command -v git >/dev/null 2>&1; then
  mapfile -t files < <(git ls-files '*.cpp' '*.h')
else
  mapfile -t files < <(find . -path ./build\* -prune -o \( -name '*.cpp' -o -name '*.h' \) -print | sort)
fi
bad=0
for f in "${files[@]}"; do
  if ! out=$(clang-format --dry-run --Werror "$f" 2>&1); then
    printf '%s is not in the shape of .clang-format (clang-format -i %s):\n%s\n' "$f" "$f" "$(head -3 <<<"$out")"
    bad=1
  fi
done
exit "$bad"
