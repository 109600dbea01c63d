#!/usr/bin/env bash
# The folders are layers. A file may include headers of its own folder and of the folders whose
# libraries its folder's target links, as CMake links them: the graph GRAPH that configuring
# writes (build/layers.graph, one line a folder, "folder: linked folders"). The links must not
# go round in a circle, and the layer drawing under "## Layout" in README.md (or a page of docs/)
# must show every folder below each one that links it. Prints every include, circle and drawing
# that breaks this and fails; silent and 0 when there is none. Usage: layers.sh GRAPH
set -euo pipefail
graph=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
cd "$(dirname "$0")/.."

declare -A links
folders=()
while IFS= read -r line; do
  folder=${line%%:*}
  folders+=("$folder")
  links[$folder]=" ${line#*:} "
done <"$graph"
known() { [[ " ${folders[*]} " == *" $1 "* ]]; }

status=0
for folder in "${folders[@]}"; do
  for file in "$folder"/*.cpp "$folder"/*.h; do
    [[ -e $file ]] || continue
    while IFS= read -r header; do
      layer=${header%%/*}
      if [[ $layer == "$header" || $layer == "$folder" ]]; then
        continue
      elif ! known "$layer"; then
        echo "$file includes $header, of no layer"
        status=1
      elif [[ ${links[$folder]} != *" $layer "* ]]; then
        echo "$file includes $header, but the library of $folder/ does not link $layer/"
        status=1
      fi
    done < <(sed -n 's/^#include "\([^"]*\)".*/\1/p' "$file")
  done
done

# No circle: folders are placed lowest first, each once all those it links are placed.
declare -A placed
left=("${folders[@]}")
while ((${#left[@]} > 0)); do
  rest=()
  for folder in "${left[@]}"; do
    ready=1
    for linked in ${links[$folder]}; do
      [[ -n ${placed[$linked]+set} ]] || ready=0
    done
    if ((ready)); then placed[$folder]=1; else rest+=("$folder"); fi
  done
  if ((${#rest[@]} == ${#left[@]})); then
    echo "the links of ${rest[*]} go round in a circle"
    exit 1
  fi
  left=("${rest[@]+"${rest[@]}"}")
done

# The drawing: the first fenced block after the heading, a folder's row the line it first shows on.
drawing=$(awk 'FNR == 1 { heading = 0 } /^## Layout/ { heading = 1; next }
               heading && /^```/ { if (inside) exit; inside = 1; next }
               inside { print }' README.md docs/*.md 2>/dev/null || true)
if [[ -z $drawing ]]; then
  echo "no layer drawing under '## Layout' in README.md or docs/"
  exit 1
fi
row() { grep -nE "(^|[^a-z/])$1/" <<<"$drawing" | head -1 | cut -d: -f1; }
for folder in "${folders[@]}"; do
  at=$(row "$folder")
  if [[ -z $at ]]; then
    echo "the layer drawing does not show $folder/"
    status=1
    continue
  fi
  for linked in ${links[$folder]}; do
    below=$(row "$linked")
    if [[ -n $below ]] && ((below <= at)); then
      echo "the layer drawing shows $linked/ beside or above $folder/, whose library links it"
      status=1
    fi
  done
done
exit $status
