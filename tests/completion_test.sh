#!/bin/sh
# The bash completion, loaded into bash as bash-completion loads it: from
# where cmake --install puts it, and through bash-completion's own loader
# when that is installed. Usage: completion_test.sh BUILD_DIR CMAKE TXMAKE
set -eu
unset CDPATH
build=$1
cmake=$2
txmake=$3
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "completion_test: $*" >&2; exit 1; }

"$cmake" --install "$build" --prefix "$scratch/prefix" >/dev/null
script=$scratch/prefix/share/bash-completion/completions/txmake
[ -f "$script" ] || fail "not installed as share/bash-completion/completions/txmake"

# A folder of makefiles and other files.
work=$scratch/work
mkdir -p "$work/sub dir" "$work/src"
for f in hello.mak hello.m demo.make "sub dir/inner.mak" proj.txt.mak notes.txt main.c "my proj.mak"; do
  : > "$work/$f"
done

# complete WORDS...: what the completion offers for the last word, one a
# line, sorted.
complete_words() {
  (cd "$work" && bash --norc --noprofile -c '
    . "$0"
    COMP_WORDS=("$@")
    COMP_CWORD=$(($# - 1))
    _txmake
    printf "%s\n" "${COMPREPLY[@]}"' "$script" "$@") | sort
}

expect() {  # expect EXPECTED WORDS...
  expected=$1
  shift
  got=$(complete_words "$@")
  [ "$got" = "$(printf '%s' "$expected" | sort)" ] || fail "for '$*': got
$got
expected
$expected"
}

expect 'demo
hello
my proj
proj.txt
src
sub dir' txmake ''
expect 'hello' txmake -c he
expect 'sub dir/inner' txmake 'sub dir/'
expect '--watch' txmake --wa
expect '--clean
--compdb' txmake --c
expect '-a
-c
-d
-f
-i
-j
-k
-l
-n
--explain
--compdb
--trace
--watch
--clean
--help
--version' txmake -
expect 'notes.txt' txmake --trace no
# After --watch ... -- a command, then its arguments as files.
expect 'sha1sum' txmake --watch hello -- sha1s
expect 'main.c' txmake --watch hello -- sh ma
# Without --watch, -- is no separator.
expect 'hello' txmake -- he

# Every option of --help, and no other.
offered=$(complete_words txmake -)
listed=$("$txmake" --help | sed -n 's/^[A-Za-z :]* \(-[a-z-]*\).*/\1/p; s/^ *\(-[a-z-]*\).*/\1/p' | sed 's/^-jN$/-j/' | sort -u)
[ "$(printf '%s\n' "$offered" | sort -u)" = "$listed" ] || fail "options offered:
$offered
listed by --help:
$listed"

# Through bash-completion's loader, which finds it by the command's name
# under XDG_DATA_DIRS.
loader=/usr/share/bash-completion/bash_completion
if [ -f "$loader" ]; then
  got=$(cd "$work" && XDG_DATA_DIRS="$scratch/prefix/share" bash --norc --noprofile -c '
    . "$0"
    _comp_load txmake 2>/dev/null || __load_completion txmake
    complete -p txmake' "$loader")
  case $got in *"-F _txmake txmake"*) ;; *) fail "bash-completion does not load it: $got" ;; esac
elif [ -n "${TXMAKE_REQUIRE_TOOLCHAIN:-}" ]; then
  fail "bash-completion is not installed"
else
  echo "completion_test: bash-completion is not installed; its loader is not tried"
fi
echo "completion_test: passed"
