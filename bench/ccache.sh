#!/usr/bin/env bash
# A warm compile cache from a second clone: a C project (generated: sources
# over a few headers of their own and the standard ones; or, with --lua,
# Lua's interpreter) is built once through ccache to fill the cache, then, in alternating rounds, each build
# from a fresh copy of the sources at another path (no objects), with every
# compile a cache hit:
#   txmake         txmake -jN with the host toolchain, TXCC_CC="ccache cc"
#   ninja 2-step   ninja -jN running the two steps the host txcc ran before it
#                  compiled straight to the object: ccache cc -S, then cc -c
#   ninja 1-step   ninja -jN running ccache cc -c straight to the object
#   ninja txcc     ninja -jN running the host txcc (what txmake runs)
#   ninja sh       ninja -jN running the one step under one more shell,
#                  sh -c "ccache cc -c ...": a process more per source and
#                  nothing else, as txcc is a process more
# Each links the program too. Prints the medians and their ratios to ninja
# 1-step, and the cost of the host txcc itself beside the program it runs.
#
#   bench/ccache.sh TXMAKE [--sources N] [--lua LUA_SRC] [--jobs N] [--rounds R] [--dir DIR]
#
# LUA_SRC is the src folder of a Lua 5.4 source tree, as for bench/order.sh;
# it is copied and never written to.
#
# Needs ccache and ninja (apt-get install ccache ninja-build); ninja is only
# the baseline here.
set -euo pipefail
unset CDPATH
# shellcheck source=bench/main_source.sh
. "$(dirname -- "$0")/main_source.sh"

txmake=$(cd -P -- "$(dirname -- "$1")" && pwd)/$(basename -- "$1")
# The host toolchain built beside TXMAKE (toolchain/host of its build folder).
host=$(dirname -- "$txmake")/toolchain/host
[ -x "$host/txcc" ] || { echo "$0: no host toolchain at $host: build it (cmake --build)" >&2; exit 1; }
shift
sources=34
lua_src=
jobs=8
rounds=7
dir=${TMPDIR:-/tmp}/txmake-ccache-bench
while [ $# -gt 0 ]; do
  case $1 in
    --sources) sources=$2; shift 2 ;;
    --lua) lua_src=$(cd "$2" && pwd); shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    --dir) dir=$2; shift 2 ;;
    *) echo "ccache.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done
for need in ccache ninja cc; do
  command -v "$need" >/dev/null || { echo "ccache.sh: $need not found (apt-get install ccache ninja-build gcc)" >&2; exit 1; }
done

rm -rf "$dir"
mkdir -p "$dir/origin/src" "$dir/origin/include"
origin=$dir/origin
if [ -n "$lua_src" ]; then
  # Lua's interpreter with the flags of its own linux target, linked with
  # -lm -ldl; the sources in the order of its makefile.
  [ -f "$lua_src/lvm.c" ] && [ -f "$lua_src/lua.c" ] || { echo "ccache.sh: $lua_src holds no Lua sources" >&2; exit 1; }
  names=($(sed -n -e 's/^\(CORE_O\|LIB_O\|LUA_O\)=[[:space:]]*//p' "$lua_src/Makefile" | tr -s ' \t' '\n' | sed -n 's/\.o$//p'))
  cp "$lua_src"/*.c "$lua_src"/*.h "$origin/src/"
  txcc_options='-o -dlua_compat_5_3 -dlua_use_linux'
  cc_options='-O2 -DLUA_COMPAT_5_3 -DLUA_USE_LINUX'
  libraries=(m dl)
  check=(-e 'print(6 * 7)')
else
  # The project: N sources of some hundred lines over four headers of its own,
  # each compiled with -O2, about what a small library's file costs.
  for h in 0 1 2 3; do
    {
      printf '#ifndef PART%d_H\n#define PART%d_H\n#include <stddef.h>\n' "$h" "$h"
      for ((k = 0; k < 40; k++)); do printf 'static inline long part%d_%d(long x) { return x * %d + %d; }\n' "$h" "$k" "$((k + 3))" "$h"; done
      printf '#endif\n'
    } > "$origin/include/part$h.h"
  done
  for ((i = 0; i < sources; i++)); do
    {
      printf '#include <stdio.h>\n#include <stdlib.h>\n#include <string.h>\n#include <math.h>\n'
      printf '#include "part%d.h"\n#include "part%d.h"\n' "$((i % 4))" "$(((i + 1) % 4))"
      for ((k = 0; k < 12; k++)); do
        cat <<EOF
static long step${k}(long x, const char* name) {
  char buffer[64];
  snprintf(buffer, sizeof buffer, "%s-%ld-$k", name, x);
  long sum = (long)strlen(buffer);
  for (int r = 0; r < 8; ++r) sum = (sum * 6364136223846793005L + 1442695040888963407L) ^ (sum >> 29);
  return part$((i % 4))_$((k % 40))(sum % 1000) + (long)sqrt((double)(sum & 0xffff));
}
EOF
      done
      printf 'long f%d(int n) {\n  long sum = 0;\n' "$i"
      for ((k = 0; k < 12; k++)); do printf '  sum += step%d(n + %d, "f%d");\n' "$k" "$k" "$i"; done
      printf '  return sum %% 100000;\n}\n'
    } > "$origin/src/f$i.c"
  done
  main_source "$sources" > "$origin/src/main.c"
  names=(main)
  for ((i = 0; i < sources; i++)); do names+=("f$i"); done
  txcc_options='-o -iinclude'
  cc_options='-O2 -I include'
  libraries=(m)
  check=()
fi

{
  printf '[globalcompile]\n%s\n[compile]\n' "$txcc_options"
  for n in "${names[@]}"; do printf 'src/%s.c\n' "$n"; done
  printf '[link]\n'
  for n in "${names[@]}"; do printf 'src/%s.o\n' "$n"; done
  printf '[linklibraries]\n'
  printf '%s\n' "${libraries[@]}"
  printf '[output]\nprog\n'
} > "$origin/project.mak"
# shellcheck disable=SC2016  # $in, $out and $asm are ninja's
ninja_file() {  # ninja_file one|two|txcc|sh
  printf 'rule cc1\n  command = ccache cc %s -MMD -MF $out.d -MT $out -c -o $out $in\n  depfile = $out.d\n' "$cc_options"
  printf 'rule cc2\n  command = ccache cc %s -S -MMD -MF $out.d -MT $out -o $asm $in && cc -c -o $out $asm\n  depfile = $out.d\n' "$cc_options"
  printf 'rule txcc\n  command = txcc %s $in\n  depfile = $out.d\n' "$txcc_options"
  printf 'rule sh\n  command = sh -c "ccache cc %s -MMD -MF $out.d -MT $out -c -o $out $in"\n  depfile = $out.d\n' "$cc_options"
  printf 'rule link\n  command = cc -o $out $in'
  printf ' -l%s' "${libraries[@]}"
  printf '\n'
  for n in "${names[@]}"; do
    case $1 in
      one) printf 'build src/%s.o: cc1 src/%s.c\n' "$n" "$n" ;;
      two) printf 'build src/%s.o: cc2 src/%s.c\n  asm = src/%s.s\n' "$n" "$n" "$n" ;;
      *) printf 'build src/%s.o: %s src/%s.c\n' "$n" "$1" "$n" ;;
    esac
  done
  printf 'build prog: link'
  for n in "${names[@]}"; do printf ' src/%s.o' "$n"; done
  printf '\n'
}
ninja_file one > "$origin/one.ninja"
ninja_file two > "$origin/two.ninja"
ninja_file txcc > "$origin/txcc.ninja"
ninja_file sh > "$origin/sh.ninja"

export CCACHE_DIR=$dir/cache
unset CCACHE_PREFIX CCACHE_REMOTE_STORAGE CCACHE_NODIRECT CCACHE_DISABLE CCACHE_RECACHE
ccache -C >/dev/null 2>&1 || true

clone=0
# fresh: a new copy of the sources at a path of its own, in $copy.
fresh() {
  clone=$((clone + 1))
  copy=$dir/clone-$clone
  cp -R "$origin" "$copy"
}
# run KIND: one build of a fresh copy; its wall time in seconds.
run() {
  fresh
  local start end status=0
  start=$EPOCHREALTIME
  case $1 in
    txmake) (cd "$copy" && PATH="$host:$PATH" TXCC_CC="ccache cc" "$txmake" "-j$jobs" project >/dev/null) || status=$? ;;
    one) (cd "$copy" && ninja -f one.ninja "-j$jobs" >/dev/null) || status=$? ;;
    two) (cd "$copy" && ninja -f two.ninja "-j$jobs" >/dev/null) || status=$? ;;
    txcc) (cd "$copy" && PATH="$host:$PATH" TXCC_CC="ccache cc" ninja -f txcc.ninja "-j$jobs" >/dev/null) || status=$? ;;
    sh) (cd "$copy" && ninja -f sh.ninja "-j$jobs" >/dev/null) || status=$? ;;
  esac
  end=$EPOCHREALTIME
  [ "$status" -eq 0 ] || { echo "ccache.sh: the $1 build in $copy failed" >&2; exit 1; }
  [ "$("$copy/prog" "${check[@]}")" = "$expected" ] || { echo "ccache.sh: the $1 build made another program" >&2; exit 1; }
  rm -rf "$copy"
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.4f\n", b - a }'
}
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# The cache filled by one build of each kind; the program they all make.
fresh
(cd "$copy" && PATH="$host:$PATH" TXCC_CC="ccache cc" "$txmake" "-j$jobs" project >/dev/null)
expected=$("$copy/prog" "${check[@]}")
rm -rf "$copy"
run one >/dev/null
run two >/dev/null
ccache -z >/dev/null

# Each round runs the three in another order, so that none always comes
# first after the copies of the round before.
t=() one=() two=() nt=() ns=()
kinds=(txmake one two txcc sh)
for ((r = 0; r < rounds; r++)); do
  for ((k = 0; k < ${#kinds[@]}; k++)); do
    kind=${kinds[(k + r) % ${#kinds[@]}]}
    case $kind in
      txmake) t+=("$(run txmake)") ;;
      one) one+=("$(run one)") ;;
      two) two+=("$(run two)") ;;
      txcc) nt+=("$(run txcc)") ;;
      sh) ns+=("$(run sh)") ;;
    esac
  done
done
stats=$(ccache --print-stats)
hits=$(printf '%s\n' "$stats" | awk -F'\t' '$1 == "direct_cache_hit" || $1 == "preprocessed_cache_hit" { n += $2 } END { print n + 0 }')
misses=$(printf '%s\n' "$stats" | awk -F'\t' '$1 == "cache_miss" { print $2 }')

# The host txcc's own cost: txcc with a compiler that does nothing, against
# that compiler alone, 200 runs each.
wrapper_ms() {
  local start end
  mkdir -p "$dir/wrapper"
  printf 'int a;\n' > "$dir/wrapper/a.c"
  start=$EPOCHREALTIME
  for ((k = 0; k < 200; k++)); do
    if [ "$1" = txcc ]; then
      (cd "$dir/wrapper" && TXCC_CC=/bin/true "$host/txcc" -o -wall -dx=1 -iinclude a.c >/dev/null)
    else
      (cd "$dir/wrapper" && /bin/true -O2 -Wall -DX=1 -I include -MMD -MF a.d -MT a.o -c -o a.o a.c >/dev/null)
    fi
  done
  end=$EPOCHREALTIME
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.2f\n", (b - a) * 1000 / 200 }'
}
w=$(wrapper_ms txcc)
s=$(wrapper_ms shell)

tm=$(printf '%s\n' "${t[@]}" | median)
om=$(printf '%s\n' "${one[@]}" | median)
wm=$(printf '%s\n' "${two[@]}" | median)
ntm=$(printf '%s\n' "${nt[@]}" | median)
nsm=$(printf '%s\n' "${ns[@]}" | median)
if [ -n "$lua_src" ]; then
  project="Lua 5.4's interpreter, ${#names[@]} sources, $cc_options, linked"
else
  project="$sources sources + main.c over 4 headers, -O2, linked"
fi
printf 'project: %s; a fresh copy at a new path each build; -j%d; %d rounds, medians; %d processors\n' \
  "$project" "$jobs" "$rounds" "$(nproc)"
printf 'ccache over the rounds: %d hits, %d misses\n' "$hits" "$misses"
printf '%-44s %8s %12s\n' "warm build from a second clone" "seconds" "vs ninja 1-step"
printf '%-44s %8.3f %12.2f\n' "txmake -j$jobs, TXCC_CC=\"ccache cc\"" "$tm" "$(awk -v a="$tm" -v b="$om" 'BEGIN { print a / b }')"
printf '%-44s %8.3f %12.2f\n' "ninja -j$jobs, ccache cc -S then cc -c" "$wm" "$(awk -v a="$wm" -v b="$om" 'BEGIN { print a / b }')"
printf '%-44s %8.3f %12.2f\n' "ninja -j$jobs, ccache cc -c" "$om" 1
printf '%-44s %8.3f %12.2f\n' "ninja -j$jobs, txcc (TXCC_CC=\"ccache cc\")" "$ntm" "$(awk -v a="$ntm" -v b="$om" 'BEGIN { print a / b }')"
printf '%-44s %8.3f %12.2f\n' "ninja -j$jobs, sh -c \"ccache cc -c ...\"" "$nsm" "$(awk -v a="$nsm" -v b="$om" 'BEGIN { print a / b }')"
printf 'host txcc over a compiler that does nothing: %s ms a run; that compiler alone: %s ms\n' "$w" "$s"
rm -rf "$dir"
