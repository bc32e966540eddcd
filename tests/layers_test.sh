#!/bin/sh
# Every folder under src/ includes only itself and the folders below it:
# driver above phases above report above jobs above plan above makefile
# above status above process; plan also above deps, which is above files,
# the disk; watch (for driver) above process. process and files are the
# bottom: makefile, status and watch reach the disk through files.
# Usage: layers_test.sh SRC_DIR
cd "$1" || exit 2
allowed() {
  case $1 in
    driver) echo "driver phases report jobs plan makefile status watch process deps files" ;;
    phases) echo "phases report jobs plan makefile status process deps files" ;;
    report) echo "report jobs plan makefile status process deps files" ;;
    jobs) echo "jobs plan makefile status process deps files" ;;
    plan) echo "plan makefile status process deps files" ;;
    makefile) echo "makefile status process files" ;;
    status) echo "status process files" ;;
    watch) echo "watch process files" ;;
    deps) echo "deps files" ;;
    process | files) echo "$1" ;;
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
