# zsh -f zsh_complete.zsh DIR LINE...: what zsh's completion system offers
# at the end of each LINE, with the completion functions of DIR first on
# fpath: an interactive zsh on a pseudo-terminal gets the LINE and a Tab,
# and compadd, wrapped, shows each word it is given (quoted as it would be
# inserted) instead of adding it. For each LINE: one line per word, then
# "--".
zmodload zsh/zpty || exit 99
local dir=$1 init=${TMPDIR:-/tmp}/zsh-complete-$$
shift
cat >$init <<INIT
PS1= PROMPT= RPROMPT=
unset zle_bracketed_paste
bindkey -e
fpath=(${(q)dir} \$fpath)
autoload -Uz compinit && compinit -u -D
bindkey '^I' complete-word
zstyle ':completion:*' insert-tab false
compadd() {
  # The completion system's own calls that only filter go through as they are.
  if [[ \${@[1,(i)--]} == *-[OAD]* ]]; then
    builtin compadd "\$@"
    return
  fi
  local -a words
  builtin compadd -A words "\$@"
  local w
  for w in \$words; do print -r -- "word:\$w"; done
}
# Called once after a completion, and so named again each time.
completion-end() {
  print -r -- "@@end@@"
  comppostfuncs=(completion-end)
}
comppostfuncs=(completion-end)
print -r -- "@@ready@@"
INIT
zpty terminal zsh -f -i
wait-for() {
  local line
  while zpty -r terminal line; do
    line=${line%$'\n'}
    line=${line%$'\r'}
    [[ $line == *$1* ]] && return 0
    [[ $line == *word:* ]] && print -r -- ${line#*word:}
  done
  print -u2 "zsh_complete.zsh: no $1 from the terminal"
  exit 1
}
zpty -w terminal ". ${(q)init}"
wait-for @@ready@@
local line
for line in "$@"; do
  zpty -n -w terminal "$line"$'\t'
  wait-for @@end@@
  print -- --
  zpty -n -w terminal $'\C-a\C-k'
done
zpty -d terminal
rm -f $init
