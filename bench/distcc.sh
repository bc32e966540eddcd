#!/usr/bin/env bash
# What distcc costs and gains on one machine: builds a generated C project
# with txmake and the host toolchain, all compiles forced (-f), locally with
# -jN and through three distccd servers on loopback addresses (127.0.0.2 to
# 127.0.0.4) with the same -jN, in alternating rounds, and prints the medians
# as ratios to the local -jN build (and to a local serial one).
#
#   bench/distcc.sh TXMAKE [--sources N] [--jobs N] [--rounds R] [--dir DIR]
#
# Needs distcc (apt-get install distcc). The servers are stopped by their
# pids when the script ends, however it ends; nothing leaves loopback.
set -euo pipefail
unset CDPATH
# shellcheck source=bench/main_source.sh
. "$(dirname -- "$0")/main_source.sh"

txmake=$(cd "$(dirname -- "$1")" && pwd)/$(basename -- "$1")
# The host toolchain built beside TXMAKE (toolchain/host of its build folder).
host=$(dirname -- "$txmake")/toolchain/host
[ -x "$host/txcc" ] || { echo "$0: no host toolchain at $host: build it (cmake --build)" >&2; exit 1; }
shift
sources=240
jobs=$(nproc)
rounds=5
dir=${TMPDIR:-/tmp}/txmake-distcc-bench
while [ $# -gt 0 ]; do
  case $1 in
    --sources) sources=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    --dir) dir=$2; shift 2 ;;
    *) echo "distcc.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done
for need in distcc distccd cc; do
  command -v "$need" >/dev/null || { echo "distcc.sh: $need not found (apt-get install distcc gcc)" >&2; exit 1; }
done

# The project: N sources of a few functions each over the standard headers,
# so that a compile costs about what a small real one does.
rm -rf "$dir"
mkdir -p "$dir/src"
{
  printf '[globalcompile]\n-o\n[compile]\nsrc/main.c\n'
  for ((i = 0; i < sources; i++)); do printf 'src/f%04d.c\n' "$i"; done
  printf '[link]\nsrc/main.o\n'
  for ((i = 0; i < sources; i++)); do printf 'src/f%04d.o\n' "$i"; done
  printf '[output]\nmany\n'
} > "$dir/project.mak"
for ((i = 0; i < sources; i++)); do
  cat > "$dir/src/f$(printf %04d "$i").c" <<EOF
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

struct item { char name[32]; long weight; };

static int by_weight(const void* a, const void* b) {
  long x = ((const struct item*)a)->weight, y = ((const struct item*)b)->weight;
  return (x > y) - (x < y);
}

static long mix(long x) {
  for (int round = 0; round < 4; ++round) x = (x * 6364136223846793005L + 1442695040888963407L) ^ (x >> 29);
  return x;
}

long f$i(int n) {
  struct item items[16];
  for (int k = 0; k < 16; ++k) {
    snprintf(items[k].name, sizeof items[k].name, "item-%d-%d", $i, k);
    items[k].weight = mix(k * $((i + 1)) + n) % 1000;
  }
  qsort(items, 16, sizeof items[0], by_weight);
  long sum = 0;
  for (int k = 0; k < 16; ++k) sum += items[k].weight * (long)strlen(items[k].name);
  return sum % 100000;
}
EOF
done
main_source "$sources" > "$dir/src/main.c"

# Three servers, each allowed jobs/3 compiles at once (at least 1), in a
# folder that the user distccd drops to (when started as root) can write.
servers=$(mktemp -d /tmp/txmake-distcc-servers-XXXXXX)
chmod 755 "$servers"
if [ "$(id -u)" -eq 0 ] && id distccd >/dev/null 2>&1; then chown distccd "$servers"; fi
per_server=$(( (jobs + 2) / 3 ))
pids=()
stop_servers() {
  for pid in "${pids[@]}"; do kill -TERM -- "-$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$servers"
}
trap stop_servers EXIT
hosts=
for n in 2 3 4; do
  for _ in 1 2 3 4 5; do
    port=$((20000 + RANDOM % 30000))
    rm -f "$servers/server-$n.log"
    setsid distccd --daemon --no-detach --listen "127.0.0.$n" --port "$port" --allow 127.0.0.0/8 \
      --jobs "$per_server" --lifetime 3600 --log-file "$servers/server-$n.log" --log-level info \
      --pid-file "$servers/server-$n.pid" </dev/null >/dev/null 2>&1 &
    pid=$!
    for _ in $(seq 100); do
      grep -q 'listening on' "$servers/server-$n.log" 2>/dev/null && break
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.05
    done
    if kill -0 "$pid" 2>/dev/null && grep -q 'listening on' "$servers/server-$n.log" &&
      [ "$(cat "$servers/server-$n.pid" 2>/dev/null)" = "$pid" ]; then
      pids+=("$pid")
      hosts="$hosts 127.0.0.$n:$port/$per_server"
      break
    fi
    wait "$pid" 2>/dev/null || true
  done
done
[ ${#pids[@]} -eq 3 ] || { echo "distcc.sh: could not start three servers" >&2; exit 1; }
mkdir -p "$dir/.distcc"

# One forced build; its wall time in seconds.
build() {
  local start end
  start=$EPOCHREALTIME
  (cd "$dir" && env "$@" PATH="$host:$PATH" "$txmake" -f "$jobs_flag" project >/dev/null) ||
    { echo "distcc.sh: a build failed; see $dir/txmakecomp.log" >&2; exit 1; }
  end=$EPOCHREALTIME
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f\n", b - a }'
}
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

local_j=() distcc_j=() serial=()
jobs_flag=-j$jobs build TXCC_CC=cc >/dev/null  # warm-up: headers and compiler in the page cache
for ((r = 0; r < rounds; r++)); do
  jobs_flag=-j$jobs; local_j+=("$(build TXCC_CC=cc)")
  jobs_flag=-j$jobs; distcc_j+=("$(build TXCC_CC='distcc cc' DISTCC_HOSTS="${hosts# }" DISTCC_DIR="$dir/.distcc" DISTCC_FALLBACK=0)")
  jobs_flag=-j1; serial+=("$(build TXCC_CC=cc)")
done
expected=$(cd "$dir" && ./many)

l=$(printf '%s\n' "${local_j[@]}" | median)
d=$(printf '%s\n' "${distcc_j[@]}" | median)
s=$(printf '%s\n' "${serial[@]}" | median)
printf 'project: %d sources + main.c, every compile forced (-f); %d rounds, medians; %d processors\n' \
  "$sources" "$rounds" "$(nproc)"
printf 'servers: %s\n' "${hosts# }"
printf '%-44s %8s %10s\n' "build" "seconds" "vs local"
printf '%-44s %8.2f %10.2f\n' "local txmake -j$jobs" "$l" 1
printf '%-44s %8.2f %10.2f\n' "distcc, 3 loopback servers, txmake -j$jobs" "$d" "$(awk -v a="$d" -v b="$l" 'BEGIN { print a / b }')"
printf '%-44s %8.2f %10.2f\n' "local txmake -j1" "$s" "$(awk -v a="$s" -v b="$l" 'BEGIN { print a / b }')"
for n in 2 3 4; do
  printf 'server 127.0.0.%d: %d COMPILE_OK\n' "$n" "$(grep -c COMPILE_OK "$servers/server-$n.log" || true)"
done
printf 'program output: %s\n' "$expected"
