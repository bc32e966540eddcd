#!/bin/sh
# cmake --install into a fresh prefix, moved elsewhere afterwards: txmake-toolchain
# finds every installed toolchain from its own place, also through a link,
# and the wrappers find their shared helpers there.  Usage: install_test.sh BUILD_DIR CMAKE
set -eu
build=$1
cmake=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "install_test: $*" >&2; exit 1; }

"$cmake" --install "$build" --prefix "$scratch/prefix" >/dev/null
mv "$scratch/prefix" "$scratch/moved"
tc=$scratch/moved/bin/txmake-toolchain
share=$(cd "$scratch/moved/share/txmake/toolchain" && pwd -P)

for name in "$share"/*/; do
  name=${name%/}
  name=${name##*/}
  [ "$name" = common ] && continue
  [ "$("$tc" "$name")" = "$share/$name" ] || fail "txmake-toolchain $name"
  # Each wrapper sources ../common/txtool.sh; a usage error shows it did.
  for tool in txcc txasm txlink; do
    set +e
    out=$("$share/$name/$tool" 2>&1)
    status=$?
    set -e
    [ "$status" -eq 2 ] || fail "$name/$tool without arguments: status $status: $out"
    case $out in *usage:*) ;; *) fail "$name/$tool without arguments: $out" ;; esac
  done
done
[ -x "$share/cc65/txcc" ] || fail "no cc65 toolchain installed"

ln -s "$tc" "$scratch/elsewhere"
[ "$("$scratch/elsewhere" cc65)" = "$share/cc65" ] || fail "txmake-toolchain through a link"
[ "$(cd "$scratch/moved/bin" && sh txmake-toolchain cc65)" = "$share/cc65" ] || fail "txmake-toolchain run as sh txmake-toolchain"

# name, expected status, what standard error must hold
check() {
  set +e
  out=$("$tc" "$1" 2>"$scratch/err")
  status=$?
  set -e
  [ "$status" -eq "$2" ] || fail "txmake-toolchain '$1': status $status"
  [ -z "$out" ] || fail "txmake-toolchain '$1' printed $out"
  grep -q "$3" "$scratch/err" || fail "txmake-toolchain '$1': $(cat "$scratch/err")"
}
check common 1 '^  cc65$'
check nosuch 1 'no toolchain nosuch'
check .. 2 '^usage: txmake-toolchain NAME'
check cc65/../cc65 2 '^usage'
check -x 2 '^usage'
set +e
"$tc" >/dev/null 2>"$scratch/err"
status=$?
set -e
[ "$status" -eq 2 ] && grep -q '^  cc65$' "$scratch/err" || fail "txmake-toolchain without a name"
"$tc" --help | grep -q '^installed toolchains:' || fail "txmake-toolchain --help"
echo "install_test: passed"
