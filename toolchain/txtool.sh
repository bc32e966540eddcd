# Shared by txcc, txasm and txlink; sourced with $tool set to the tool's name.
# The makefile reader lowers every option, so the tools' options are lower
# case; values may not hold blanks (txmake splits the command line on them).

set -f  # option words are never file patterns

tx_usage() {
  printf '%s: %s\n%s\n' "$tool" "$1" "$usage" >&2
  exit 2
}

tx_need() {
  command -v "$1" >/dev/null 2>&1 && return 0
  printf '%s: %s not found: install the cc65 package (apt-get install cc65)\n' "$tool" "$1" >&2
  exit 127
}

# -dname[=value] as cc65 and ca65 take it: -DNAME[=value].
tx_define() {
  name=${1%%=*}
  [ -n "$name" ] || tx_usage "empty macro name in -d$1"
  name=$(printf '%s' "$name" | tr '[:lower:]' '[:upper:]')
  case $1 in
    *=*) printf -- '-D%s=%s' "$name" "${1#*=}" ;;
    *) printf -- '-D%s' "$name" ;;
  esac
}

# Object and error file names: the source cut after its first dot
# (src/main.c gives src/main.o and src/main.err).
tx_base() {
  case $1 in
    *.*) printf '%s' "${1%%.*}" ;;
    *) printf '%s' "$1" ;;
  esac
}

# Shows a command on standard output, then runs it.
tx_run() {
  echo "$*"
  "$@"
}
