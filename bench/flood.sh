#!/bin/sh
# Peak memory of txmake when one tool prints 100 MB, serially and under -j4,
# and whether the log holds every byte. Prints figures; tests nothing.
# Usage: bench/flood.sh TXMAKE [MEGABYTES]
set -eu
unset CDPATH
txmake=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
mb=${2:-100}
here=$(cd "$(dirname "$0")/.." && pwd)
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
mkdir "$dir/bin" "$dir/work"
for tool in txcc txasm txlink; do ln -s "$here/tests/standin/tool.sh" "$dir/bin/$tool"; done
cd "$dir/work"
printf '[compile]\na.c\nb.c\nc.c\nd.c\n' > p.m
touch a.c b.c c.c d.c
bytes=$((mb * 1024 * 1024))
export PATH="$dir/bin:$PATH" STANDIN_CALLS="$dir/calls" STANDIN_FLOOD="txcc:a.c=$bytes"
for jobs in -j1 -j4; do
  rm -f ./*.o txmakecomp.log
  /usr/bin/time -o "$dir/time" -f '%M' "$txmake" -c "$jobs" p > /dev/null 2> "$dir/err" || cat "$dir/err"
  kb=$(cat "$dir/time")
  size=$(wc -c < txmakecomp.log)
  printf '%s  peak RSS %6s KB  log %s bytes\n' "$jobs" "$kb" "$size"
done
# Under -j4 the log holds every run's output after its announcement, a line
# feed added to a.c's zeros: 100 MB and 13 + 20 + 1 bytes for a.c, 33 bytes
# for each of the three others.
echo "-j4 log expected: $((bytes + 34 + 3 * 33)) bytes"
