# bash completion of txmake: its options, and the makefiles of a folder
# under the names txmake finds them by (NAME for NAME.m, NAME.mak or
# NAME.make, as it tries them). After --watch ... --, the command to run
# after each build and its arguments.

_txmake_options='-a -c -d -f -i -k -l -j -n --explain --compdb --trace --watch --clean --help --version'

_txmake() {
  local cur=${COMP_WORDS[COMP_CWORD]}
  local prev=
  ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
  COMPREPLY=()
  local i watch='' command_at=''
  for ((i = 1; i < COMP_CWORD; i++)); do
    case ${COMP_WORDS[i]} in
      --watch) watch=1 ;;
      --) if [[ -n $watch ]]; then command_at=$((i + 1)); break; fi ;;
    esac
  done
  if [[ -n $command_at ]]; then
    if ((COMP_CWORD == command_at)); then
      mapfile -t COMPREPLY < <(compgen -c -- "$cur" | sort -u)
    else
      compopt -o filenames 2>/dev/null
      mapfile -t COMPREPLY < <(compgen -f -- "$cur")
    fi
    return 0
  fi
  if [[ $prev == --trace ]]; then
    compopt -o filenames 2>/dev/null
    mapfile -t COMPREPLY < <(compgen -f -- "$cur")
    return 0
  fi
  if [[ $cur == -* ]]; then
    mapfile -t COMPREPLY < <(compgen -W "$_txmake_options" -- "$cur")
    return 0
  fi
  # Makefiles by the name txmake takes, and folders to look into.
  local restore name stem
  restore=$(shopt -p nullglob)
  shopt -s nullglob
  local -A seen=()
  for name in "$cur"*.m "$cur"*.mak "$cur"*.make; do
    [[ -f $name ]] || continue
    stem=${name%.make}
    [[ $stem == "$name" ]] && stem=${name%.mak}
    [[ $stem == "$name" ]] && stem=${name%.m}
    [[ -n ${seen[$stem]} ]] && continue
    seen[$stem]=1
    COMPREPLY+=("$stem")
  done
  for name in "$cur"*/; do
    COMPREPLY+=("${name%/}")
  done
  eval "$restore"
  compopt -o filenames 2>/dev/null
  return 0
}

complete -F _txmake txmake
