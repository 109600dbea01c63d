#!/usr/bin/env bash
# Configures the project with settings it must refuse and checks that each is refused, with its
# message, before anything is built. Prints what went otherwise and fails; silent and 0 when all
# are refused.
set -euo pipefail
source=$(cd "$(dirname "$0")/.." && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

status=0
# refused NAME MESSAGE SETTING...: configuring with the settings fails, saying MESSAGE (CMake
# folds its messages over lines, so they are compared as one line).
refused() {
  local name=$1 want=$2
  shift 2
  if cmake -S "$source" -B "$tmp/$name" -DBUILD_TESTING=OFF "$@" >"$tmp/$name.log" 2>&1; then
    echo "configured with $*, which must be refused"
    status=1
  elif ! tr -s ' \n' '  ' <"$tmp/$name.log" | grep -qF "$want"; then
    echo "configuring with $* failed otherwise:"
    cat "$tmp/$name.log"
    status=1
  fi
}

refused both "PILLAR_SANITIZE and PILLAR_TSAN cannot be built together" -DPILLAR_SANITIZE=ON -DPILLAR_TSAN=ON
refused earlier-name "FIELD_SANITIZE is now PILLAR_SANITIZE: configure with -DPILLAR_SANITIZE=ON -UFIELD_SANITIZE" -DFIELD_SANITIZE=ON
exit $status
