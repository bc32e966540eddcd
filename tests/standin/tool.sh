#!/bin/sh
# Stand-in for txcc, txasm and txlink in the end-to-end tests, installed
# under those three names. It appends to $STANDIN_CALLS the command line that
# txmake handed to the shell, byte for byte (txlink also the bytes of its -f
# file between ": " and "|"), prints one line of output,
# and acts as these lists of "tool:source[=value]" items say ("txlink[=value]"
# for the linker):
#   STANDIN_STATUS  exit with value (a failing txcc writes a non-empty .err)
#   STANDIN_ERR     txcc writes a non-empty .err although it succeeds
#   STANDIN_SILENT  write no file at all
#   STANDIN_FLOOD   also print value bytes of zeros
#   STANDIN_SIGNAL  kill itself with signal value; ALL-sig kills the shell
#                   that started it first; GROUP-sig sends sig to txmake's
#                   process group, as Ctrl-C on a terminal does; DRIVER-sig
#                   sends it to txmake alone. After GROUP- and DRIVER- it
#                   waits in a child process (its pid added to
#                   $STANDIN_CALLS.pids, with its start time) for txmake to
#                   end them both; TOOL-sig sends sig to its own process
#                   group, as the terminal does to its foreground job, and
#                   goes on once continued;
#                   WAIT only waits so; DEAF waits so with SIGTERM
#                   ignored, which only SIGKILL ends
#   STANDIN_STDERR  also print a line to standard error
#   STANDIN_COLOUR  also print a line in colour to standard output and one to
#                   standard error, with escape codes: always with value
#                   "always", otherwise only when CLICOLOR_FORCE asks
#   STANDIN_PROMPT  ask "Password: " on /dev/tty and note the answer in
#                   $STANDIN_CALLS.answer (its pid noted as for WAIT)
#   STANDIN_TOUCH   after its run, set the time of file value to now
#                   (creating it), as a tool that writes a header would
#   STANDIN_HALF    write half an object before anything else the items do
#                   (a signal, a failing status)
#   STANDIN_SAME    after its run, give the object the source's very time
#   STANDIN_SAVE    before it writes its object, rename the file value
#                   (NAME.new) over NAME, as an editor saves while it runs
#   STANDIN_WHOLE   after its run, date the object at the whole second value
#                   (since the epoch), as a file system of whole seconds does
# For the parallel mode, with STANDIN_TRACK set, every run notes how many
# runs are going on when it starts (in $STANDIN_CALLS.peak) and reports a run
# for the same object going on at the same time; and
#   STANDIN_GATHER  wait until value runs are going on at once
#   STANDIN_AFTER   wait until the run for source value has ended
# Waits that time out after 20 s say so in $STANDIN_CALLS.
set -f
tool=${0##*/}
src=
for arg; do src=$arg; done
key="$tool:$src"
[ "$tool" = txlink ] && key=txlink

# The source's name up to its first dot, passing over leading ./ and ../
# parts, as txmake derives the object's name.
stem_of() {
  rest=$1 lead=
  while :; do
    case $rest in
      ./*) lead=$lead./ rest=${rest#./} ;;
      ../*) lead=$lead../ rest=${rest#../} ;;
      *) break ;;
    esac
    while [ "${rest#/}" != "$rest" ]; do lead=$lead/ rest=${rest#/}; done
  done
  printf '%s%s' "$lead" "${rest%%.*}"
}

lookup() {
  for item in $1; do
    case $item in
      "$key") echo yes; return ;;
      "$key="*) echo "${item#*=}"; return ;;
    esac
  done
}

# The shell that txmake started is our parent: sh -c LINE.
if ! tr '\0' '\n' < "/proc/$PPID/cmdline" | { IFS= read -r shell && IFS= read -r _ && IFS= read -r line &&
    [ "$shell" = sh ] && printf '%s\n' "$line" >> "$STANDIN_CALLS"; }; then
  printf 'not started through sh -c: %s %s\n' "$tool" "$*" >> "$STANDIN_CALLS"
fi
if [ "$tool" = txlink ]; then
  { printf '  %s: ' "$2"; cat "$2"; printf '|\n'; } >> "$STANDIN_CALLS"
fi
if [ -n "$STANDIN_TRACK" ]; then
  running=$STANDIN_CALLS.running
  mkdir -p "$running" "$STANDIN_CALLS.done"
  stem=$(stem_of "$src" | sed 's|//*|/|g; s|^\(\./\)*||' | tr '/' '_')
  if ! mkdir "$running/object-$stem" 2>/dev/null; then
    echo "overlap: $key" >> "$STANDIN_CALLS"
  fi
  count_running() { (set +f; set -- "$running"/[0-9]*; [ -e "$1" ] || set --; echo $#); }
  : > "$running/$$"
  count_running >> "$STANDIN_CALLS.peak"
  finish() {
    rm -f "$running/$$"
    rmdir "$running/object-$stem" 2>/dev/null
    : > "$STANDIN_CALLS.done/$(printf '%s' "$src" | tr '/' '_')"
  }
  trap finish EXIT
  wait_for() {  # $1: a test, $2: what for
    tries=0
    until eval "$1"; do
      tries=$((tries + 1))
      if [ $tries -gt 2000 ]; then echo "timed out waiting for $2: $key" >> "$STANDIN_CALLS"; return; fi
      sleep 0.01
    done
  }
  gather=$(lookup "$STANDIN_GATHER")
  # Once K runs have been seen at once, that is enough for every run waiting for K.
  gathered() { [ -e "$running/gathered-$gather" ] || { [ "$(count_running)" -ge "$gather" ] && : > "$running/gathered-$gather"; }; }
  [ -n "$gather" ] && wait_for gathered "$gather runs"
  after=$(lookup "$STANDIN_AFTER")
  [ -n "$after" ] && wait_for '[ -e "$STANDIN_CALLS.done/$(printf "%s" "$after" | tr "/" "_")" ]' "$after"
fi

echo "$tool output for $src"
if [ -n "$(lookup "$STANDIN_PROMPT")" ]; then
  cut -d" " -f1,22 /proc/$$/stat >> "$STANDIN_CALLS.pids"
  printf 'Password: ' > /dev/tty
  IFS= read -r answer < /dev/tty
  echo "$key: $answer" >> "$STANDIN_CALLS.answer"
fi
[ -n "$(lookup "$STANDIN_STDERR")" ] && echo "$tool diagnostics for $src" >&2
colour=$(lookup "$STANDIN_COLOUR")
if [ "$colour" = always ] || { [ -n "$colour" ] && [ -n "${CLICOLOR_FORCE-}" ]; }; then
  printf '\033[01;32m%s colour for %s\033[m\n' "$tool" "$src"
  printf '\033[01;31m%s colour on standard error for %s\033[m\033[K\n' "$tool" "$src" >&2
fi
flood=$(lookup "$STANDIN_FLOOD")
[ -n "$flood" ] && head -c "$flood" /dev/zero

[ -n "$(lookup "$STANDIN_HALF")" ] && echo "half an object of $src" > "$(stem_of "$src").o"
save=$(lookup "$STANDIN_SAVE")
[ -n "$save" ] && mv "$save" "${save%.new}"

signal=$(lookup "$STANDIN_SIGNAL")
# Becomes a process that waits to be ended (its pid noted), so that a signal
# arriving at any moment finds it. With TERM or HUP it also leaves a child in
# the background (which a shell starts with SIGINT and SIGQUIT ignored).
wait_to_be_ended() {
  case $1 in
    TERM | HUP) sh -c 'cut -d" " -f1,22 /proc/$$/stat >> "$STANDIN_CALLS.pids"; exec sleep 30' & ;;
  esac
  exec sh -c 'cut -d" " -f1,22 /proc/$$/stat >> "$STANDIN_CALLS.pids"; sleep 30; echo "$0 was not ended" >> "$STANDIN_CALLS"' "$key"
}
case $signal in
  ALL-*) kill -s "${signal#ALL-}" "$PPID"; kill -s "${signal#ALL-}" $$ ;;
  GROUP-*)
    read -r _ _ _ driver _ < "/proc/$PPID/stat"
    read -r _ _ _ _ group _ < "/proc/$driver/stat"
    kill -s "${signal#GROUP-}" -- "-$group"
    wait_to_be_ended "${signal#GROUP-}" ;;
  DRIVER-*)
    read -r _ _ _ driver _ < "/proc/$PPID/stat"
    kill -s "${signal#DRIVER-}" "$driver"
    wait_to_be_ended "${signal#DRIVER-}" ;;
  TOOL-*) kill -s "${signal#TOOL-}" 0 ;;
  WAIT) wait_to_be_ended ;;
  DEAF) trap '' TERM; wait_to_be_ended ;;
  ?*) kill -s "$signal" $$ ;;
esac

status=$(lookup "$STANDIN_STATUS")
status=${status:-0}
if [ -z "$(lookup "$STANDIN_SILENT")" ]; then
  case $tool in
    txlink)
      out= prev=
      for word in $(cat "$2"); do
        [ "$prev" = -o ] && out=$word
        prev=$word
      done
      if [ "$status" = 0 ]; then echo "linked" > "$out" || exit 1; fi
      ;;
    *)
      base=$(stem_of "$src")
      if [ "$status" = 0 ]; then
        echo "object of $src" > "$base.o"
      fi
      if [ "$tool" = txcc ]; then
        echo "assembler of $src" > "${src%?}s"
        if [ "$status" != 0 ] || [ -n "$(lookup "$STANDIN_ERR")" ]; then
          echo "diagnostics for $src" > "$base.err"
        else
          : > "$base.err"
        fi
      fi
      ;;
  esac
fi
[ -n "$(lookup "$STANDIN_SAME")" ] && touch -r "$src" "$(stem_of "$src").o"
whole=$(lookup "$STANDIN_WHOLE")
[ -n "$whole" ] && touch -d "@$whole" "$(stem_of "$src").o"
touch=$(lookup "$STANDIN_TOUCH")
[ -n "$touch" ] && touch "$touch"
exit "$status"
