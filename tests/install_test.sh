#!/bin/sh
# cmake --install into a fresh prefix, moved elsewhere afterwards: txmake-toolchain
# finds every installed toolchain from its own place, also through a link,
# and the wrappers find their shared helpers there. Then the quick start on a
# fresh clone of the repository, and the install after it.  Usage: install_test.sh BUILD_DIR CMAKE
set -eu
unset CDPATH
build=$1
cmake=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "install_test: $*" >&2; exit 1; }

"$cmake" --install "$build" --prefix "$scratch/prefix" >/dev/null
mv "$scratch/prefix" "$scratch/moved"
tc=$scratch/moved/bin/txmake-toolchain
share=$(cd "$scratch/moved/lib/txmake/toolchain" && pwd -P)

for name in "$share"/*/; do
  name=${name%/}
  name=${name##*/}
  [ "$name" = common ] && continue
  [ "$("$tc" "$name")" = "$share/$name" ] || fail "txmake-toolchain $name"
  # Each wrapper starts (cc65's source ../common/txtool.sh); a usage error
  # shows it did.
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
[ -x "$share/host/txcc" ] && [ -x "$share/host/txmake-compdb" ] || fail "no host toolchain installed"
[ ! -e "$share/host/txtool.c" ] || fail "the host toolchain's source installed"

ln -s "$tc" "$scratch/elsewhere"
[ "$("$scratch/elsewhere" cc65)" = "$share/cc65" ] || fail "txmake-toolchain through a link"
[ "$(cd "$scratch/moved/bin" && sh txmake-toolchain cc65)" = "$share/cc65" ] || fail "txmake-toolchain run as sh txmake-toolchain"
# Through a link to the bin folder at another depth, as /bin is on a merged
# /usr: the way up is the way up from where the link leads.
ln -s "$scratch/moved/bin" "$scratch/linked-bin"
[ "$("$scratch/linked-bin/txmake-toolchain" cc65)" = "$share/cc65" ] || fail "txmake-toolchain through a linked bin folder"
# An exported CDPATH that holds a tree of the same shape leads nowhere else.
mkdir -p "$scratch/decoy/bin" "$scratch/decoy/lib/txmake/toolchain/cc65"
for tool in txcc txasm txlink; do
  printf '#!/bin/sh
' > "$scratch/decoy/lib/txmake/toolchain/cc65/$tool"
  chmod +x "$scratch/decoy/lib/txmake/toolchain/cc65/$tool"
done
[ "$(cd "$scratch/moved" && CDPATH="$scratch/decoy" sh bin/txmake-toolchain cc65)" = "$share/cc65" ] ||
  fail "txmake-toolchain with CDPATH set"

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

# The examples: their own files, every one of them, and nothing that building
# one in place leaves. A copy of the source tree (what git tracks, or all of
# it but the build folders), its examples built in place, -k keeping the
# assembler files too, then configured and installed.
top=$(cd "$(dirname -- "$0")/.." && pwd)
tree=$scratch/tree
mkdir -p "$tree"
if git -C "$top" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  (cd "$top" && git ls-files -z --cached --others --exclude-standard | xargs -0 cp --parents -t "$tree" --)
else
  (cd "$top" && tar --exclude='./build*' -cf - .) | (cd "$tree" && tar -xf -)
fi
listing() { (cd "$1" && find . -type f | sort); }
listing "$tree/examples" | grep -v '^\./run\.sh$' > "$scratch/sources"
build=$(cd "$build" && pwd)
txmake=$build/txmake
(cd "$tree/examples/native" && PATH="$build/toolchain/host:$PATH" "$txmake" -k native >/dev/null) ||
  fail "examples/native does not build in place"
[ -x "$tree/examples/native/stats" ] || fail "examples/native built no stats"
if command -v cc65 >/dev/null 2>&1; then
  (cd "$tree/examples/hello" && PATH="$tree/toolchain/cc65:$PATH" "$txmake" -k hello >/dev/null) ||
    fail "examples/hello does not build in place"
  [ -f "$tree/examples/hello/hello.prg" ] || fail "examples/hello built no hello.prg"
fi
: > "$tree/examples/native/txmake.tmp"
"$cmake" -S "$tree" -B "$tree/build" -DTXMAKE_TESTS=OFF -DTXMAKE_BENCH=OFF >/dev/null ||
  fail "the copy of the tree does not configure"
cp "$txmake" "$tree/build/txmake"
cp -R "$build/toolchain/host/." "$tree/build/toolchain/host/"
"$cmake" --build "$tree/build" --target man_pages >/dev/null 2>&1 || true  # when gzip is there
"$cmake" --install "$tree/build" --prefix "$scratch/from-built-tree" >/dev/null || fail "install from the copy"
listing "$scratch/from-built-tree/share/txmake/examples" > "$scratch/installed"
diff "$scratch/sources" "$scratch/installed" >"$scratch/diff" ||
  fail "installed examples differ from their sources (< only in the sources, > a build product):
$(cat "$scratch/diff")"
# The quick start on a fresh clone, by its own command, and then what the
# README says next: the native example with the build folder's host
# toolchain, and an install of the build folder, from which the example
# builds as well. Without cc65 (which the example needs) the preset's
# configure and the programs it builds stand in for it, unless CI asks for
# the real toolchain.
grep -q '^cmake --workflow --preset example ' "$top/README.md" ||
  fail "the README's quick start is no longer cmake --workflow --preset example: follow it here"
clone=$scratch/clone
if git -C "$top" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  git clone -q "$top" "$clone"
else
  mkdir -p "$clone"
  (cd "$top" && tar --exclude='./build*' -cf - .) | (cd "$clone" && tar -xf -)
fi
if command -v cc65 >/dev/null 2>&1 && command -v sim65 >/dev/null 2>&1; then
  (cd "$clone" && "$cmake" --workflow --preset example >"$scratch/quick.log" 2>&1) ||
    fail "cmake --workflow --preset example on a fresh clone failed:
$(tail -n 20 "$scratch/quick.log")"
  grep -q 'Hello from a 6502 built by txmake!' "$scratch/quick.log" || fail "the quick start ran no example"
elif [ -n "${TXMAKE_REQUIRE_TOOLCHAIN:-}" ]; then
  fail "cc65 is not installed"
else
  (cd "$clone" && "$cmake" --preset default >"$scratch/quick.log" 2>&1 &&
    "$cmake" --build build -j8 --target programs >>"$scratch/quick.log" 2>&1) ||
    fail "the quick start's build on a fresh clone failed:
$(tail -n 20 "$scratch/quick.log")"
fi
for program in txmake toolchain/host/txcc toolchain/host/txasm toolchain/host/txlink toolchain/host/txmake-compdb; do
  [ -x "$clone/build/$program" ] || fail "no build/$program after the quick start"
done
cp -R "$clone/examples/native" "$scratch/native-from-build"
(cd "$scratch/native-from-build" && PATH="$clone/build/toolchain/host:$PATH" "$clone/build/txmake" native >/dev/null &&
  ./stats | grep -qx 'sum_pair(20, 22) = 42') || fail "examples/native with the build folder's host toolchain"
"$cmake" --install "$clone/build" --prefix "$scratch/quick" >"$scratch/quick-install.log" 2>&1 ||
  fail "cmake --install build after the quick start failed: $(tail -n 5 "$scratch/quick-install.log")"
for file in bin/txmake bin/txmake-toolchain lib/txmake/toolchain/host/txcc lib/txmake/toolchain/host/txlink \
  lib/txmake/toolchain/cc65/txcc share/txmake/examples/native/native.mak; do
  [ -e "$scratch/quick/$file" ] || fail "no $file installed after the quick start"
done
cp -R "$scratch/quick/share/txmake/examples/native" "$scratch/native-installed"
(cd "$scratch/native-installed" &&
  PATH="$("$scratch/quick/bin/txmake-toolchain" host):$PATH" "$scratch/quick/bin/txmake" native >/dev/null &&
  ./stats | grep -qx 'sum_pair(20, 22) = 42') || fail "the installed examples/native with the installed host toolchain"

echo "install_test: passed"
