# Shared by the txcc, txasm and txlink of the cc65 toolchain; sourced with
# $tool set to the tool's name and $usage to its usage text. (The host
# toolchain is a program of its own, toolchain/host/txtool.c.)
# The makefile reader lowers every option, so the tools' options are lower
# case. Each argument stays one argument: an option value with a blank in it
# (-i'my inc') reaches the program whole.
# Everything here runs inside the one shell, without a helper process, so
# that a wrapper costs little beside the program it runs: results come back
# in variables, not through $(...).

set -f  # option words are never file patterns

tx_usage() {
  printf '%s: %s\n%s\n' "$tool" "$1" "$usage" >&2
  exit 2
}

# tx_refuse MESSAGE: ends the tool with status 2 and MESSAGE, before it has
# run or written anything.
tx_refuse() {
  printf '%s: %s\n' "$tool" "$1" >&2
  exit 2
}

# tx_need PROGRAM WHAT-TO-INSTALL: exit 127 with a message when PROGRAM is
# not on PATH.
tx_need() {
  command -v "$1" >/dev/null 2>&1 && return 0
  printf '%s: %s not found: %s\n' "$tool" "$1" "$2" >&2
  exit 127
}

# tx_upper TEXT: TEXT with a to z in upper case, in $upper.
tx_upper() {
  case $1 in
    *[a-z]*) ;;
    *) upper=$1; return ;;
  esac
  upper=
  up_rest=$1
  while [ -n "$up_rest" ]; do
    up_c=${up_rest%"${up_rest#?}"}
    up_rest=${up_rest#?}
    case $up_c in
      a) up_c=A ;; b) up_c=B ;; c) up_c=C ;; d) up_c=D ;; e) up_c=E ;; f) up_c=F ;; g) up_c=G ;;
      h) up_c=H ;; i) up_c=I ;; j) up_c=J ;; k) up_c=K ;; l) up_c=L ;; m) up_c=M ;; n) up_c=N ;;
      o) up_c=O ;; p) up_c=P ;; q) up_c=Q ;; r) up_c=R ;; s) up_c=S ;; t) up_c=T ;; u) up_c=U ;;
      v) up_c=V ;; w) up_c=W ;; x) up_c=X ;; y) up_c=Y ;; z) up_c=Z ;;
    esac
    upper=$upper$up_c
  done
}

# tx_marks TEXT: TEXT in $marked, where a ^ before a character gives it in
# upper case (^^ gives ^, a ^ at the end stays), so that upper-case letters
# can be reached through txmake, which lowers every entry.
tx_marks() {
  marked=
  mark_rest=$1
  while :; do
    case $mark_rest in
      *^?*) ;;
      *) break ;;
    esac
    marked=$marked${mark_rest%%^*}
    mark_rest=${mark_rest#*^}
    tx_upper "${mark_rest%"${mark_rest#?}"}"
    marked=$marked$upper
    mark_rest=${mark_rest#?}
  done
  marked=$marked$mark_rest
}

# tx_quote WORD: WORD as the shell reads it back, in $quoted: as it is when
# it holds only characters the shell takes literally, else in single quotes.
tx_quote() {
  case $1 in
    '' | *[!A-Za-z0-9_@%+=:,./-]*) ;;
    *) quoted=$1; return ;;
  esac
  quoted=
  quote_rest=$1
  while :; do
    case $quote_rest in
      *\'*) quoted="$quoted${quote_rest%%\'*}'\\''"; quote_rest=${quote_rest#*\'} ;;
      *) break ;;
    esac
  done
  quoted="'$quoted$quote_rest'"
}

# tx_add WORD...: appends each WORD, quoted, to $opts, the list of the
# program's arguments that `eval "set -- $opts"` takes apart again.
tx_add() {
  for add_word do
    tx_quote "$add_word"
    opts="$opts $quoted"
  done
}

# tx_define NAME[=VALUE]: -DNAME[=VALUE] as the compilers take it, the whole
# name in upper case, ^ marks in the value resolved, added to $opts as one
# argument.
tx_define() {
  case $1 in
    =* | '') tx_usage "empty macro name in -d$1" ;;
  esac
  tx_upper "${1%%=*}"
  case $1 in
    *=*) define_name=$upper; tx_marks "${1#*=}"; tx_add "-D$define_name=$marked" ;;
    *) tx_add "-D$upper" ;;
  esac
}

# tx_unknown_option OPTION PROGRAM: the note for an option that is in no
# table: it goes to PROGRAM as it is.
tx_unknown_option() {
  printf '%s: note: %s is not in the option table: given to %s as it is (a ^ before a letter gives it in upper case)\n' \
    "$tool" "$1" "$2" >&2
}

# tx_long_option OPTION: adds a long option of cc65 or ca65 to $opts, where
# --name=value becomes --name and value, two arguments, as they take it. ^
# marks are resolved.
tx_long_option() {
  case $1 in
    --?*=*)
      tx_marks "${1%%=*}"
      long_name=$marked
      tx_marks "${1#*=}"
      tx_add "$long_name" "$marked" ;;
    *) tx_marks "$1"; tx_add "$marked" ;;
  esac
}

# tx_base SOURCE: the name that object, error and dependency file names are
# made of, in $base, as txmake derives it: the source cut before its first
# dot, passing over leading ./ and ../ parts, each with the slashes after it
# (src/main.c gives src/main, ../zlib/crc32.c gives ../zlib/crc32, ./a.c
# gives ./a, src.old/main.c gives src); a name without a dot is taken whole.
tx_base() {
  base_lead=
  base_rest=$1
  while :; do
    case $base_rest in
      ./*) base_lead=$base_lead./; base_rest=${base_rest#./} ;;
      ../*) base_lead=$base_lead../; base_rest=${base_rest#../} ;;
      *) break ;;
    esac
    while :; do
      case $base_rest in
        /*) base_lead=$base_lead/; base_rest=${base_rest#/} ;;
        *) break ;;
      esac
    done
  done
  case $base_rest in
    *.*) base=$base_lead${base_rest%%.*} ;;
    *) base=$1 ;;
  esac
}

# tx_names SOURCE: sets asm (the source with its last character replaced by
# s), obj, err and dep. A source that would be its own dependency file (x.d)
# gets none: dep is then empty. A source that its own object would be
# written over is refused; so is one that would be its own error file when
# the tool writes one (tx_names SOURCE err).
tx_names() {
  asm=${1%?}s
  tx_base "$1"
  obj=$base.o
  err=$base.err
  dep=$base.d
  [ "$dep" != "$1" ] || dep=
  [ "$obj" != "$1" ] || tx_refuse "$1 would be its own object file: rename it"
  [ "${2-}" != err ] || [ "$err" != "$1" ] || tx_refuse "$1 would be its own error file: rename it"
}

# tx_file NAME: NAME in $file as a program takes it among its arguments: a
# name that starts with - gets ./ before it, so that it is not an option.
tx_file() {
  case $1 in
    -*) file=./$1 ;;
    *) file=$1 ;;
  esac
}

# tx_args ARGUMENT...: takes the wrapper's arguments: every one but the
# source goes to tx_option (the wrapper's own), the source into $src. The
# source is the argument that does not start with -, or, when there is no
# such argument, the last one whatever it starts with, as txmake gives it
# last: a source named -x.c is built.
tx_args() {
  src=
  while [ $# -gt 0 ]; do
    case $1 in
      -*) if [ $# -eq 1 ] && [ -z "$src" ]; then src=$1; else tx_option "$1"; fi ;;
      *) [ -z "$src" ] || tx_usage "more than one source: $src $1"; src=$1 ;;
    esac
    shift
  done
  [ -n "$src" ] || tx_usage "no source file"
  [ -r "$src" ] || { printf '%s: cannot read %s\n' "$tool" "$src" >&2; exit 1; }
}

# Shows a command on standard output, then runs it.
tx_run() {
  tx_no_print
  printf '%s\n' "$*"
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
  if [ -s "$step_err" ]; then
    # An earlier step said something: only what this one adds is shown.
    step_before=$(wc -c < "$step_err")
    tx_run "$@" 2>> "$step_err"
    step_status=$?
    tail -c +$((step_before + 1)) < "$step_err" >&2
  else
    tx_run "$@" 2>> "$step_err"
    step_status=$?
    [ ! -s "$step_err" ] || cat < "$step_err" >&2
  fi
  tx_plain_error_file "$step_err"
  [ "$step_status" -eq 0 ] && return 0
  tx_one_output || cat < "$step_err"
  exit 1
}

# tx_plain_error_file ERRFILE: when txmake asked the tools for colour
# (CLICOLOR_FORCE, unless NO_COLOR), the colour went to the console; the
# error file keeps the text without its escape codes.
tx_plain_error_file() {
  case ${CLICOLOR_FORCE-}:${NO_COLOR-} in
    :* | 0:*) return 0 ;;
    *:) ;;
    *) return 0 ;;
  esac
  [ -s "$1" ] || return 0
  plain_esc=$(printf '\033')
  plain_text=$(sed "s/${plain_esc}\[[0-9;]*[A-Za-z]//g" < "$1") && printf '%s\n' "$plain_text" > "$1"
}

# tx_read_link_file FILE: reads the linker's arguments as txmake writes them,
#   [options] objects... [-l libraries...] -o output
# calling tx_link_option for each option, and sets objs and libs (lists for
# eval "set -- ...", ^ marks resolved in libraries) and out. One awk run
# takes the file apart and prints each word quoted, never building a string
# an object at a time, so that a link of many thousands of objects costs
# about what the file's length does (the shell's read takes a byte a call,
# and its loops copy a growing list once a word).
tx_read_link_file() {
  [ -r "$1" ] || { printf '%s: cannot read %s\n' "$tool" "$1" >&2; exit 1; }
  link_file_name=$1
  link_code=$(LC_ALL=C awk '
    # q: the word in single quotes for the shell; dq: text for inside "...".
    function q(word) { gsub(/\047/, "\047\\\047\047", word); return "\047" word "\047" }
    function dq(text) { gsub(/[\\"$`]/, "\\\\&", text); return text }
    function fail(message) { printf "tx_usage %s\n", q(message); exit }
    { for (i = 1; i <= NF; i++) words[++count] = $i }
    END {
      part = "objects"
      objects = 0
      for (i = 1; i <= count; i++) {
        word = words[i]
        if (part == "objects" && word == "-l") part = "libraries"
        else if ((part == "objects" || part == "libraries") && word == "-o") part = "output"
        else if (part == "objects" && word ~ /^-/) {
          if (objects) fail("option " word " after the objects")
          kind[i] = "option"
        }
        else if (part == "libraries" && word ~ /^-/) fail("unknown option " word)
        else if (part == "objects") { kind[i] = "object"; objects++ }
        else if (part == "libraries") kind[i] = "library"
        else if (part == "output") { output = i; part = "done" }
        else fail("unexpected " word " after the output name")
      }
      if (!output) { print "tx_usage \"no output name after -o in $link_file_name\""; exit }
      if (!objects) { print "tx_usage \"no object files in $link_file_name\""; exit }
      printf "set --"
      for (i = 1; i <= count; i++) if (kind[i] == "option") printf " %s", q(words[i])
      printf "; objs=\""
      for (i = 1; i <= count; i++) if (kind[i] == "object") printf " %s", dq(q(words[i]))
      printf "\"; link_libs=\""
      for (i = 1; i <= count; i++) if (kind[i] == "library") printf " %s", dq(q(words[i]))
      printf "\"; out=%s\n", q(words[output])
    }' < "$1") || exit 1
  eval "$link_code"
  for word do
    tx_link_option "$word"
  done
  libs=
  eval "set -- $link_libs"
  for word do
    tx_marks "$word"
    tx_quote "$marked"
    libs="$libs $quoted"
  done
}

# --print-command as a tool's first argument asks for the one compiler
# command that stands for the translation (txmake-compdb asks the host
# toolchain for it); the tools of this toolchain have none to print.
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
