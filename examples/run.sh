#!/bin/sh
# Builds a fresh copy of the hello example with txmake and the cc65 toolchain
# and runs the program under sim65.  Usage: run.sh TXMAKE WORKDIR [TOOLCHAIN]
# TOOLCHAIN is the folder of the cc65 txcc, txasm and txlink (by default
# toolchain/cc65 beside examples/).
set -eu
unset CDPATH
txmake=$1
# txmake runs from the copy of the example, so a relative name is made whole.
case $txmake in
  /*) ;;
  */*) txmake=$PWD/$txmake ;;
esac
work=$2
top=$(cd "$(dirname -- "$0")/.." && pwd)
toolchain=$(cd "${3:-$top/toolchain/cc65}" && pwd)
for need in cc65 ca65 ld65 sim65; do
  command -v "$need" >/dev/null 2>&1 || { echo "run.sh: $need not found: install the cc65 package" >&2; exit 1; }
done
rm -rf "$work"
mkdir -p "$work"
cp -R "$top/examples/hello" "$work/hello"
cd "$work/hello"
PATH="$toolchain:$PATH" "$txmake" hello
echo "--- sim65 hello.prg"
sim65 hello.prg
