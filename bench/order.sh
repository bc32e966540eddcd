#!/usr/bin/env bash
# Largest source first under -jN, on a real program: builds Lua's interpreter
# from scratch with txmake -jN and with ninja -jN running the very same
# txcc and txlink command lines (toolchain/host over the system's cc), in
# rounds that alternate the builders, and prints the medians and the ratios.
# For comparison it also times ninja with lvm.c, Lua's longest compile,
# moved to the top of its list.
#
#   bench/order.sh TXMAKE LUA_SRC [--jobs "4 8"] [--rounds R] [--dir DIR]
#
# LUA_SRC is the src folder of a Lua 5.4 source tree (lua.org's tarball or
# Debian's lua5.4 .orig.tar.gz; Debian's unpacked package needs its
# multiarch header). It is copied into DIR and never written to. The sources
# keep the order of Lua's own makefile (CORE_O, LIB_O, then lua.o), where
# lvm.c is 19th of 33. Needs ninja and cc.
set -euo pipefail
unset CDPATH

[ $# -ge 2 ] || { echo "usage: bench/order.sh TXMAKE LUA_SRC [--jobs \"4 8\"] [--rounds R] [--dir DIR]" >&2; exit 2; }
txmake=$(cd "$(dirname -- "$1")" && pwd)/$(basename -- "$1")
# The host toolchain built beside TXMAKE (toolchain/host of its build folder).
host=$(dirname -- "$txmake")/toolchain/host
[ -x "$host/txcc" ] || { echo "$0: no host toolchain at $host: build it (cmake --build)" >&2; exit 1; }
lua_src=$(cd "$2" && pwd)
shift 2
jobs_list="4 8"
rounds=7
dir=${TMPDIR:-/tmp}/txmake-order-bench
while [ $# -gt 0 ]; do
  case $1 in
    --jobs) jobs_list=$2; shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    --dir) dir=$2; shift 2 ;;
    *) echo "order.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done
for need in ninja cc; do
  command -v "$need" >/dev/null || { echo "order.sh: $need not found (apt-get install ninja-build gcc)" >&2; exit 1; }
done
if [ ! -f "$lua_src/lvm.c" ] || [ ! -f "$lua_src/lua.c" ]; then echo "order.sh: $lua_src holds no Lua sources" >&2; exit 1; fi

# The sources in the order of Lua's makefile; alphabetical (without luac.c)
# when it has none.
names=
if [ -f "$lua_src/Makefile" ]; then
  names=$(sed -n -e 's/^\(CORE_O\|LIB_O\|LUA_O\)=[[:space:]]*//p' "$lua_src/Makefile" | tr -s ' \t' '\n' | sed -n 's/\.o$//p')
fi
if [ -z "$names" ]; then
  for f in "$lua_src"/*.c; do
    f=${f##*/}
    [ "$f" = luac.c ] || names="$names ${f%.c}"
  done
fi
# shellcheck disable=SC2206
names=($names)
lvm_first=(lvm)
for n in "${names[@]}"; do [ "$n" = lvm ] || lvm_first+=("$n"); done

rm -rf "$dir"
mkdir -p "$dir"
cp -R "$lua_src" "$dir/src"
find "$dir/src" \( -name '*.o' -o -name '*.s' -o -name '*.d' -o -name '*.err' \) -delete

# Lua's own flags for its linux target: -O2 -DLUA_COMPAT_5_3 -DLUA_USE_LINUX,
# linked with -lm -ldl. The makefile reader lowers everything; txcc
# upper-cases macro names again.
copts='-o -dlua_compat_5_3 -dlua_use_linux'
{
  printf '[globalcompile]\n%s\n[compile]\n' "$copts"
  for n in "${names[@]}"; do printf 'src/%s.c\n' "$n"; done
  printf '[link]\n'
  for n in "${names[@]}"; do printf 'src/%s.o\n' "$n"; done
  printf '[linklibraries]\nm\ndl\n[output]\nlua\n'
} > "$dir/lua.mak"

# The same command lines for ninja: txcc per source, and txlink over a
# response file holding what txmake writes to its link file.
# shellcheck disable=SC2016  # $in, $out and $dep are ninja's
write_ninja() {
  local n objs=
  printf 'rule cc\n  command = txcc %s $in\n  depfile = $dep\n' "$copts"
  printf 'rule link\n  command = txlink -f $out.rsp\n  rspfile = $out.rsp\n  rspfile_content = $in -l m dl -o $out\n'
  for n in "$@"; do
    printf 'build src/%s.o: cc src/%s.c\n  dep = src/%s.d\n' "$n" "$n" "$n"
  done
  for n in "${names[@]}"; do objs="$objs src/$n.o"; done
  printf 'build lua: link%s\n' "$objs"
}
mkdir -p "$dir/ninja" "$dir/ninja-lvm-first"
write_ninja "${names[@]}" > "$dir/ninja/build.ninja"
write_ninja "${lvm_first[@]}" > "$dir/ninja-lvm-first/build.ninja"
ln -s ../src "$dir/ninja/src"
ln -s ../src "$dir/ninja-lvm-first/src"

export PATH="$host:$PATH"
clean() {
  find "$dir/src" \( -name '*.o' -o -name '*.s' -o -name '*.d' -o -name '*.err' \) -delete
  rm -f "$dir/lua" "$dir/ninja/lua" "$dir/ninja-lvm-first/lua" \
    "$dir"/ninja*/.ninja_log "$dir"/ninja*/.ninja_deps
}
# One clean build (BUILDER JOBS); its wall time in seconds. The built
# interpreter must run.
build() {
  local start end out
  clean
  case $1 in
    txmake) start=$EPOCHREALTIME
      (cd "$dir" && "$txmake" "-j$2" lua >/dev/null 2>"$dir/last.err") ||
        { echo "order.sh: txmake failed; see $dir/last.err" >&2; exit 1; }
      end=$EPOCHREALTIME; out=$dir/lua ;;
    ninja | ninja-lvm-first) start=$EPOCHREALTIME
      ninja -C "$dir/$1" "-j$2" >"$dir/last.err" 2>&1 ||
        { echo "order.sh: ninja failed; see $dir/last.err" >&2; exit 1; }
      end=$EPOCHREALTIME; out=$dir/$1/lua ;;
  esac
  [ "$("$out" -e 'io.write(6 * 7)')" = 42 ] || { echo "order.sh: $1 built no working lua" >&2; exit 1; }
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f\n", b - a }'
}
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

build txmake 8 >/dev/null  # warm-up: headers and compiler in the page cache
build ninja 8 >/dev/null
printf 'Lua: %d sources in its makefile order (lvm.c %s of them), clean builds; %d rounds, medians; %d processors\n' \
  "${#names[@]}" "$(for i in "${!names[@]}"; do [ "${names[$i]}" = lvm ] && echo "$((i + 1))th"; done)" "$rounds" "$(nproc)"
printf '%-6s %10s %10s %12s %16s %12s\n' jobs "txmake s" "ninja s" "txmake/ninja" "ninja lvm first" "txmake/that"
for j in $jobs_list; do
  t=() n=() f=()
  for ((r = 0; r < rounds; r++)); do
    t+=("$(build txmake "$j")")
    n+=("$(build ninja "$j")")
    f+=("$(build ninja-lvm-first "$j")")
  done
  tm=$(printf '%s\n' "${t[@]}" | median)
  nm=$(printf '%s\n' "${n[@]}" | median)
  fm=$(printf '%s\n' "${f[@]}" | median)
  printf '%-6s %10.2f %10.2f %12s %16.2f %12s\n' "-j$j" "$tm" "$nm" "$(ratio "$tm" "$nm")" "$fm" "$(ratio "$tm" "$fm")"
  printf '  rounds: txmake %s | ninja %s | ninja lvm first %s\n' "${t[*]}" "${n[*]}" "${f[*]}"
done
clean
