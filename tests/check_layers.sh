#!/usr/bin/env bash
# Each folder of src includes only the folders below it (docs/ARCHITECTURE.md), and only
# the platform layer includes <iconv.h> and <dlfcn.h>.
set -euo pipefail
src="$1"
declare -A allowed=(
  [base]="base"
  [os]="os base"
  [text]="text os base"
  [config]="config os base"
  [task]="task os base"
  [account]="account task config text os base"
  [engine]="engine account task config text os base"
  [api]="api engine account task config text os base"
)
bad=0
for folder in "${!allowed[@]}"; do
  [ -d "$src/$folder" ] || continue
  while IFS= read -r line; do
    file=${line%%:*}
    used=$(sed -E 's/.*#include "([a-z]+)\/.*/\1/' <<< "$line")
    case " ${allowed[$folder]} " in
      *" $used "*) ;;
      *) echo "${file#"$src"/} includes $used/, above $folder/"; bad=1 ;;
    esac
  done < <(grep -HE '^#include "[a-z]+/' "$src/$folder"/* || true)
done
for folder in $(ls "$src"); do
  [ -n "${allowed[$folder]+set}" ] || { echo "src/$folder/ has no place in the layers"; bad=1; }
done
for header in iconv dlfcn; do
  if grep -lE "#include <$header\.h>" -r "$src" | grep -v "^$src/os/"; then
    echo "<$header.h> outside src/os"; bad=1
  fi
done
[ "$bad" -eq 0 ] && echo "layers ok"
exit "$bad"
