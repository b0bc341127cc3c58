# bash completion for tavo
#
# Commands, their options and the options' values; file names, quoted as the
# shell needs them (through bash-completion's _filedir where it is loaded);
# the members of the archive already on the line for the PATTERNs of list,
# extract and cat; and the methods create --method takes, as tavo itself lists them.

# The word as the command will get it: quotes and backslashes taken away,
# nothing expanded (a word being typed is never run). Sets REPLY.
_tavo_dequote() {
  local word=$1 c quote='' i
  REPLY=
  for ((i = 0; i < ${#word}; i++)); do
    c=${word:i:1}
    if [[ $quote == "'" ]]; then
      [[ $c == "'" ]] && quote= || REPLY+=$c
    elif [[ $quote == '"' ]]; then
      if [[ $c == '"' ]]; then
        quote=
      elif [[ $c == '\' && ${word:i+1:1} == [\"\\\$\`] ]]; then
        REPLY+=${word:i+1:1}
        ((i++))
      else
        REPLY+=$c
      fi
    elif [[ $c == "'" || $c == '"' ]]; then
      quote=$c
    elif [[ $c == '\' ]]; then
      REPLY+=${word:i+1:1}
      ((i++))
    else
      REPLY+=$c
    fi
  done
}

# Files (or with -d, directories) that begin with the word being completed.
_tavo_files() {
  compopt -o filenames 2>/dev/null
  if declare -F _filedir >/dev/null; then
    local cur=$_tavo_raw  # as bash-completion's own functions have it
    _filedir "$@"
    return
  fi
  # Where readline runs the completion, compgen takes the word quoted as on
  # the line and removes the quotes itself; elsewhere it takes it as it is.
  local word=$_tavo_cur
  [[ -o emacs || -o vi ]] && word=$_tavo_raw
  if [[ ${1-} == -d ]]; then
    mapfile -t COMPREPLY < <(compgen -d -- "$word")
  else
    mapfile -t COMPREPLY < <(compgen -f -- "$word")
  fi
}

# The tool on this command line, as a path or a command name.
_tavo_tool() {
  _tavo_dequote "${COMP_WORDS[0]}"
  [[ $REPLY == "~/"* ]] && REPLY=$HOME/${REPLY#"~/"}
  command -v -- "$REPLY" >/dev/null 2>&1 || REPLY=tavo
}

# The members of archive $1 that begin with the word being completed (in
# any case, as patterns match), added to COMPREPLY. The names come from
# `tavo list --json`: in it every "name" field is a member's, and a name
# holding a control byte (an escape other than \" \\ \/) is left out, as no
# one types it.
_tavo_members() {
  local archive=$1 field name c i typed=${_tavo_cur,,} tool
  [[ $archive == "~/"* ]] && archive=$HOME/${archive#"~/"}
  [[ -f $archive ]] || return  # not -: standard input is not ours to read
  _tavo_tool
  tool=$REPLY
  while IFS= read -r field; do
    field=${field#'"name":"'}
    field=${field%'"'}
    name=
    for ((i = 0; i < ${#field}; i++)); do
      c=${field:i:1}
      if [[ $c == '\' ]]; then
        ((i++))
        c=${field:i:1}
        [[ $c == [\"\\/] ]] || continue 2
      fi
      name+=$c
    done
    [[ ${name,,} == "$typed"* ]] && COMPREPLY+=("$name")
  done < <("$tool" list --json -- "$archive" 2>/dev/null | grep -oE '"name":"([^"\\]|\\.)*"')
  compopt -o filenames 2>/dev/null
}

# The values create --method takes: the list its usage gives.
_tavo_methods() {
  _tavo_tool
  local methods
  methods=$("$REPLY" help create 2>/dev/null | grep -oE -- '--method [^] ]+' | head -n 1)
  methods=${methods#--method }
  [[ -n $methods ]] || methods="auto|2|3|4|8|9|10|11"
  mapfile -t COMPREPLY < <(compgen -W "${methods//|/ }" -- "$_tavo_cur")
}

# The options of each command: those without a value, and those with one.
_tavo_options() {
  case $1 in
    list) flags="--json" valued="" ;;
    test) flags="--json -q -v" valued="" ;;
    extract) flags="-o -n -j --flat --json -q -v --keep-damaged" valued="-d --overwrite" ;;
    cat) flags="--keep-damaged" valued="" ;;
    convert) flags="--keep-damaged -q -v" valued="--format" ;;
    sfx) flags="--dos --temp" valued="-o --stub --run" ;;
    create) flags="--strict-names -q -v" valued="--method --lzw-bits --comment" ;;
  esac
}

# The option that word $1 names, as the tool reads it: a long one by its
# beginning, the last of a bundle of short ones. Sets option to it when it
# takes a value that is not in the word itself, and takes to 1 then.
_tavo_option_of() {
  local word=$1 o letters
  option='' takes=''
  if [[ $word == --?* ]]; then
    [[ $word == *=* ]] && return
    for o in $valued; do
      [[ $o == "$word"* ]] && option=$o takes=1
    done
    return
  fi
  letters=${word#-}
  while [[ -n $letters ]]; do
    for o in $valued; do
      if [[ $o == "-${letters:0:1}" ]]; then
        # The rest of the bundle is its value, or else the next word is.
        [[ ${#letters} -eq 1 ]] && option=$o takes=1
        return
      fi
    done
    letters=${letters:1}
  done
}

# The values an option takes.
_tavo_value() {
  case $1 in
    -d) _tavo_files -d ;;
    --overwrite) mapfile -t COMPREPLY < <(compgen -W "ask always never" -- "$_tavo_cur") ;;
    --format) mapfile -t COMPREPLY < <(compgen -W "zip tar tar.gz tar.xz 7z" -- "$_tavo_cur") ;;
    --method) _tavo_methods ;;
    --lzw-bits) mapfile -t COMPREPLY < <(compgen -W "9 10 11 12 13" -- "$_tavo_cur") ;;
    --comment) COMPREPLY=() ;;
    *) _tavo_files ;;
  esac
}

_tavo() {
  local cword=$COMP_CWORD _tavo_raw=${COMP_WORDS[COMP_CWORD]} _tavo_cur REPLY
  local command flags valued option takes i word operands=() ended=
  COMPREPLY=()
  _tavo_dequote "$_tavo_raw"
  _tavo_cur=$REPLY
  local commands="list test extract cat convert sfx create help"
  if ((cword == 1)); then
    mapfile -t COMPREPLY < <(compgen -W "$commands --help --version" -- "$_tavo_cur")
    return
  fi
  command=${COMP_WORDS[1]}
  case $command in
    l) command=list ;;
    t) command=test ;;
    x) command=extract ;;
    help)
      ((cword == 2)) && mapfile -t COMPREPLY < <(compgen -W "${commands% help}" -- "$_tavo_cur")
      return
      ;;
  esac
  _tavo_options "$command"

  # The words before this one: options with their values, and operands.
  for ((i = 2; i < cword; i++)); do
    word=${COMP_WORDS[i]}
    if [[ -n $ended || $word != -?* ]]; then
      _tavo_dequote "$word"
      operands+=("$REPLY")
    elif [[ $word == -- ]]; then
      ended=1
    elif [[ $word == --?* && ${COMP_WORDS[i + 1]} == = ]]; then
      # --NAME=VALUE, which the shell splits at =: NAME, =, VALUE.
      _tavo_option_of "$word"
      if ((cword <= i + 2)); then
        ((cword == i + 1)) && _tavo_cur='' _tavo_raw=''
        [[ -n $option ]] && _tavo_value "$option"
        return
      fi
      ((i += 2))
    else
      _tavo_option_of "$word"
      if [[ -n $takes ]]; then
        ((i + 1 == cword)) && { _tavo_value "$option"; return; }
        ((i++))
      fi
    fi
  done

  if [[ -z $ended && $_tavo_cur == --?*=* ]]; then
    # --NAME=VALUE in one word (where = does not break words): the value.
    _tavo_option_of "${_tavo_cur%%=*}"
    [[ -n $option ]] || return
    local prefix=${_tavo_cur%%=*}=
    _tavo_cur=${_tavo_cur#*=} _tavo_raw=${_tavo_raw#*=}
    _tavo_value "$option"
    COMPREPLY=("${COMPREPLY[@]/#/$prefix}")
    return
  fi
  if [[ -z $ended && $_tavo_cur == -* ]]; then
    mapfile -t COMPREPLY < <(compgen -W "$flags $valued --help" -- "$_tavo_cur")
    return
  fi
  case $command in
    cat)
      if ((${#operands[@]} == 0)); then _tavo_files; else _tavo_members "${operands[0]}"; fi
      ;;
    extract | list)
      # After the first FILE: more archives, or the first one's members.
      _tavo_files
      ((${#operands[@]} > 0)) && _tavo_members "${operands[0]}"
      ;;
    test | convert | sfx | create) _tavo_files ;;
  esac
}
complete -F _tavo tavo
