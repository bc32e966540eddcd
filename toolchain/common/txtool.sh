# Shared by the txcc, txasm and txlink of every toolchain; sourced with $tool
# set to the tool's name and $usage to its usage text.
# The makefile reader lowers every option, so the tools' options are lower
# case; values may not hold blanks (txmake splits the command line on them).

set -f  # option words are never file patterns

tx_usage() {
  printf '%s: %s\n%s\n' "$tool" "$1" "$usage" >&2
  exit 2
}

# tx_need PROGRAM WHAT-TO-INSTALL: exit 127 with a message when PROGRAM is
# not on PATH.
tx_need() {
  command -v "$1" >/dev/null 2>&1 && return 0
  printf '%s: %s not found: %s\n' "$tool" "$1" "$2" >&2
  exit 127
}

# tx_need_cc VARIABLE COMMAND: tx_need for each program that the compiler
# command COMMAND (from VARIABLE) starts with, every word before the first
# option: "distcc cc" needs both.
tx_need_cc() {
  for word in $2; do
    case $word in
      -*) break ;;
      distcc) tx_need "$word" 'install the distcc package (apt-get install distcc)' ;;
      ccache) tx_need "$word" 'install the ccache package (apt-get install ccache)' ;;
      *) tx_need "$word" "install a C compiler (apt-get install gcc), or name one in $1" ;;
    esac
  done
}

# A ^ before a character gives it in upper case (^^ gives ^), so that
# upper-case letters can be reached through txmake, which lowers every entry.
tx_upper_marks() {
  case $1 in
    *^*) printf '%s\n' "$1" | awk '{
        out = ""
        for (i = 1; i <= length($0); i++) {
          c = substr($0, i, 1)
          if (c == "^" && i < length($0)) { i++; c = toupper(substr($0, i, 1)) }
          out = out c
        }
        printf "%s", out
      }' ;;
    *) printf '%s' "$1" ;;
  esac
}

# -dname[=value] as the compilers take it: -DNAME[=value], the whole name in
# upper case; ^ marks in the value give upper-case letters there.
tx_define() {
  name=${1%%=*}
  [ -n "$name" ] || tx_usage "empty macro name in -d$1"
  name=$(tx_upper_name "$name")
  case $1 in
    *=*) printf -- '-D%s=%s' "$name" "$(tx_upper_marks "${1#*=}")" ;;
    *) printf -- '-D%s' "$name" ;;
  esac
}

# tx_unknown_option OPTION COMPILER: the note for an option that is in no
# table: it goes to COMPILER as it is.
tx_unknown_option() {
  printf '%s: note: %s is not in the option table: given to %s as it is (a ^ before a letter gives it in upper case)\n' \
    "$tool" "$1" "$2" >&2
}

# tx_upper_name NAME: NAME in upper case, for macro names.
tx_upper_name() {
  printf '%s' "$1" | tr '[:lower:]' '[:upper:]'
}

# tx_gcc_option OPTION: the lowered form of a gcc option as gcc takes it, in
# $mapped (one word, or -I and its folder). The table of the host toolchain;
# an option with a ^ mark is taken as spelled, marks resolved; any other
# option goes to the compiler as it is, after a note on standard error. Each
# wrapper handles -o, which is an option of txcc's own, itself.
tx_gcc_option() {
  case $1 in
    -o0 | -o1 | -o2 | -o3 | -os | -og | -oz | -ofast) mapped=-O${1#-o} ;;
    -w) mapped=-w ;;
    -w?*) mapped=-W$(tx_upper_marks "${1#-w}") ;;
    -g | -g?* | -f?* | -m?* | -std=?* | -pedantic | -pedantic-errors | -pthread | -pipe)
      mapped=$(tx_upper_marks "$1") ;;
    -d?*) mapped=$(tx_define "${1#-d}") || exit 2 ;;
    -u?*) mapped=-U$(tx_upper_name "${1#-u}") ;;
    -i?*) mapped="-I $(tx_upper_marks "${1#-i}")" ;;
    *^*) mapped=$(tx_upper_marks "$1") ;;
    --print-command) tx_usage "--print-command comes before every other argument" ;;
    *) mapped=$1; tx_unknown_option "$1" "the compiler" ;;
  esac
}

# tx_long_option OPTION: a long option of cc65 or ca65 in $mapped, where
# --name=value becomes --name value: txmake splits an entry at its blanks, so
# the value cannot follow as a word of its own. ^ marks are resolved.
tx_long_option() {
  case $1 in
    --?*=*) mapped="$(tx_upper_marks "${1%%=*}") $(tx_upper_marks "${1#*=}")" ;;
    *) mapped=$(tx_upper_marks "$1") ;;
  esac
}

# Object, error and dependency file names: the source cut after its first
# dot (src/main.c gives src/main.o, src/main.err and src/main.d).
tx_base() {
  case $1 in
    *.*) printf '%s' "${1%%.*}" ;;
    *) printf '%s' "$1" ;;
  esac
}

# tx_names SOURCE: sets asm (the source with its last character replaced by
# s), obj, err and dep. A source that would be its own dependency file (x.d)
# gets none: dep is then empty.
tx_names() {
  asm=${1%?}s
  base=$(tx_base "$1")
  obj=$base.o
  err=$base.err
  dep=$base.d
  [ "$dep" != "$1" ] || dep=
}

# Shows a command on standard output, then runs it.
tx_run() {
  tx_no_print
  echo "$*"
  "$@"
}

# Whether standard output and standard error are one file (txmake -d on a
# terminal): then what goes to standard error is on standard output already.
# Standard error is compared as descriptor 3, so that a shell whose test has
# no -ef says nothing (and the answer is no).
tx_one_output() {
  # shellcheck disable=SC3013  # -ef: dash, bash and busybox have it
  { [ /dev/stdout -ef /dev/fd/3 ]; } 3>&2 2>/dev/null
}

# tx_step ERRFILE COMMAND...: shows and runs one step of a translation. Its
# diagnostics are added to ERRFILE and also go to standard error, which txmake
# leaves on the console. When the step fails, the whole ERRFILE goes to
# standard output too (txmake's log), and the tool ends with status 1.
tx_step() {
  tx_no_print
  step_err=$1
  shift
  before=$(wc -c < "$step_err")
  tx_run "$@" 2>> "$step_err"
  step_status=$?
  tail -c +$((before + 1)) "$step_err" >&2
  [ "$step_status" -eq 0 ] && return 0
  tx_one_output || cat "$step_err"
  exit 1
}

# tx_read_link_file FILE: reads the linker's arguments as txmake writes them,
#   [options] objects... [-l libraries...] -o output
# into map (yes when -m was given), objs, libs (^ marks resolved) and out.
tx_read_link_file() {
  [ -r "$1" ] || { printf '%s: cannot read %s\n' "$tool" "$1" >&2; exit 1; }
  map=
  objs=
  libs=
  out=
  part=objects
  for word in $(cat -- "$1"); do
    case $part,$word in
      objects,-l) part=libraries ;;
      objects,-o | libraries,-o) part=output ;;
      objects,-m) [ -z "$objs" ] || tx_usage "option -m after the objects"; map=yes ;;
      objects,-* | libraries,-*) tx_usage "unknown option $word" ;;
      objects,*) objs="$objs $word" ;;
      libraries,*) libs="$libs $(tx_upper_marks "$word")" ;;
      output,*) out=$word; part=done ;;
      done,*) tx_usage "unexpected $word after the output name" ;;
    esac
  done
  [ -n "$out" ] || tx_usage "no output name after -o in $1"
  [ -n "$objs" ] || tx_usage "no object files in $1"
}


# tx_quote WORD: WORD as the shell reads it back: as it is when it holds only
# characters the shell takes literally, else in single quotes.
tx_quote() {
  case $1 in
    '' | *[!A-Za-z0-9_@%+=:,./-]*) ;;
    *) printf '%s' "$1"; return ;;
  esac
  quote_rest=$1
  printf "'"
  while :; do
    case $quote_rest in
      *\'*) printf "%s'\\\\''" "${quote_rest%%\'*}"; quote_rest=${quote_rest#*\'} ;;
      *) break ;;
    esac
  done
  printf "%s'" "$quote_rest"
}

# --print-command as a tool's first argument: instead of translating, it
# prints the one compiler command that stands for the translation, as an
# editor's parser (clangd) wants it (txmake-compdb asks for it). The command
# is printed shell-quoted on one line, without a leading distcc or ccache;
# nothing is run or written.
tx_print=
if [ "${1-}" = --print-command ]; then
  tx_print=yes
  shift
fi

# A tool that comes to run or write something with --print-command given
# has no print mode: it says so instead.
tx_no_print() {
  [ -z "$tx_print" ] || tx_usage "--print-command: $tool of this toolchain has no command to print"
}

# tx_print_command COMMAND...: with --print-command, prints COMMAND and ends
# the tool with status 0; otherwise does nothing.
tx_print_command() {
  [ -n "$tx_print" ] || return 0
  while [ $# -gt 1 ]; do
    case $1 in
      distcc | ccache) shift ;;
      *) break ;;
    esac
  done
  print_separator=
  for word do
    printf '%s' "$print_separator"
    tx_quote "$word"
    print_separator=' '
  done
  printf '\n'
  exit 0
}
