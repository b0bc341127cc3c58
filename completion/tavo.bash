# bash completion for tavo
_tavo() {
  local cur prev words cword
  if declare -F _init_completion >/dev/null; then
    _init_completion || return
  else
    cur=${COMP_WORDS[COMP_CWORD]}
    prev=${COMP_WORDS[COMP_CWORD-1]}
    words=("${COMP_WORDS[@]}")
    cword=$COMP_CWORD
  fi
  local commands="list test extract cat sfx create help"
  if ((cword == 1)); then
    COMPREPLY=($(compgen -W "$commands --help --version" -- "$cur"))
    return
  fi
  local command=${words[1]}
  case $prev in
    -d)
      [[ $command == extract ]] && { COMPREPLY=($(compgen -d -- "$cur")); return; }
      ;;
    --overwrite)
      COMPREPLY=($(compgen -W "ask always never" -- "$cur"))
      return
      ;;
    --method)
      COMPREPLY=($(compgen -W "auto 2 3 8 9 10 11" -- "$cur"))
      return
      ;;
    --lzw-bits)
      COMPREPLY=($(compgen -W "9 10 11 12 13" -- "$cur"))
      return
      ;;
    --comment)
      return
      ;;
  esac
  local options
  case $command in
    list) options="--json --help" ;;
    test) options="--json -q -v --help" ;;
    extract) options="-d -o -n --overwrite --json -q -v --help" ;;
    cat) options="--help" ;;
    sfx) options="-o --stub --help" ;;
    create) options="--method --lzw-bits --comment --strict-names -q -v --help" ;;
    help)
      COMPREPLY=($(compgen -W "${commands% help}" -- "$cur"))
      return
      ;;
  esac
  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W "$options" -- "$cur"))
  else
    COMPREPLY=($(compgen -f -- "$cur"))
  fi
}
complete -o filenames -F _tavo tavo
