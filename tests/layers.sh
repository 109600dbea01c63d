#!/usr/bin/env bash
# The folders are layers, lowest first; a file may include headers of its own layer and of the
# layers below it, never above. The two programs sit side by side at the top and do not use each
# other. Prints every include that breaks this and fails; silent and 0 when there is none.
set -euo pipefail
cd "$(dirname "$0")/.."

layers=(runtime packing units fieldio sets api binding driver fieldfile)
rank() {
  local i
  for i in "${!layers[@]}"; do [[ ${layers[$i]} == "$1" ]] && { echo "$i"; return; }; done
  echo -1
}

status=0
for folder in "${layers[@]}"; do
  own=$(rank "$folder")
  for file in "$folder"/*.cpp "$folder"/*.h; do
    [[ -e $file ]] || continue
    while IFS= read -r header; do
      layer=${header%%/*}
      r=$(rank "$layer")
      if (( r < 0 || r > own )); then
        echo "$file includes $header, of a layer above its own ($folder)"
        status=1
      elif [[ $folder == fieldfile && $layer == driver ]]; then
        echo "$file includes $header: the programs do not use each other"
        status=1
      fi
    done < <(sed -n 's/^#include "\([^"]*\)".*/\1/p' "$file")
  done
done
exit $status
