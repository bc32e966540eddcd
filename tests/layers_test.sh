#!/bin/sh
# Every folder under src/ includes only itself and the folders below it:
# driver above phases above plan above makefile, process, status and deps.
# Usage: layers_test.sh SRC_DIR
cd "$1" || exit 2
allowed() {
  case $1 in
    driver) echo "driver phases plan makefile process status deps" ;;
    phases) echo "phases plan makefile process status deps" ;;
    plan) echo "plan makefile deps status process" ;;
    makefile) echo "makefile status" ;;
    process | status | deps) echo "$1" ;;
    *) echo "" ;;
  esac
}
status=0
for file in */*; do
  layer=${file%%/*}
  ok=$(allowed "$layer")
  [ -n "$ok" ] || { echo "$file: folder $layer has no place in the layers"; status=1; continue; }
  for used in $(sed -n 's/^#include "\([a-z_]*\)\/.*/\1/p' "$file" | sort -u); do
    case " $ok " in
      *" $used "*) ;;
      *) echo "$file includes $used/, which is not below $layer/"; status=1 ;;
    esac
  done
done
exit $status
