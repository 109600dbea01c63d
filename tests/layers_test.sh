#!/usr/bin/env bash
# tests/layers.sh against graphs edited to break it: an include its folder's library does not
# link, and links that go round. Usage: layers_test.sh GRAPH (the graph configuring wrote).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

status=0
# expect NAME SED WANT: layers.sh on the graph edited by SED fails and prints a line with WANT.
expect() {
  sed -E "$2" "$1" >"$tmp/$3.graph"
  if out=$(bash "$here/layers.sh" "$tmp/$3.graph"); then
    echo "$3: layers.sh passed"
    status=1
  elif ! grep -qF "$4" <<<"$out"; then
    echo "$3: layers.sh said otherwise:"$'\n'"$out"
    status=1
  fi
}
expect "$1" 's/^sets: (.*) runtime$/sets: \1/' unlinked "but the library of sets/ does not link runtime/"
expect "$1" 's/^runtime:$/runtime: fieldio/' circle "go round in a circle"
bash "$here/layers.sh" "$1" || { echo "layers.sh fails on the graph as configured"; status=1; }
exit $status
