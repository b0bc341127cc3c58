#!/usr/bin/env bash
# bash_complete.sh SCRIPT LINE...: what bash's completion offers at the end
# of each LINE, typed into an interactive bash on a pseudo-terminal (so that
# readline quotes and unquotes words as it does for a person), with the
# completion SCRIPT loaded (and bash-completion before it when
# BASH_COMPLETION names its file). For each LINE: one line per word
# offered, then "options:" and the options compopt gives the completion
# (filenames, when readline is to quote the words as file names), then "--".
set -euo pipefail
script=$1
shift
rc=$(mktemp)
trap 'rm -f "$rc"' EXIT
cat >"$rc" <<RC
PS1= PS2=
bind 'set bell-style none'
bind 'set enable-bracketed-paste off'
${BASH_COMPLETION:+. $(printf %q "$BASH_COMPLETION")}
. $(printf %q "$script")
# The completion as it is, then what it offers, each on a line of its own,
# and nothing for readline to insert.
_tavo_capture() {
  _tavo "\$@"
  local options
  options=\$(compopt 2>/dev/null)
  printf '\nword:%s' "\${COMPREPLY[@]}"
  printf '\noptions:%s\n@@end@@\n' "\$options"
  COMPREPLY=()
}
complete -F _tavo_capture tavo
echo @@ready@@
RC
coproc TERMINAL { script -qfec "bash --rcfile $(printf %q "$rc") -i" /dev/null; }
in=${TERMINAL[1]} out=${TERMINAL[0]}
wait_for() {
  local line
  while IFS= read -r -t 20 -u "$out" line; do
    line=${line%$'\r'}
    case $line in
      *"$1"*) return 0 ;;
      *word:*) printf '%s\n' "${line#*word:}" ;;
      *options:*) printf 'options:%s\n' "${line#*options:}" ;;
    esac
  done
  echo "bash_complete.sh: no $1 from the terminal" >&2
  exit 1
}
wait_for @@ready@@
for line in "$@"; do
  printf '%s\t' "$line" >&"$in"
  wait_for @@end@@
  echo --
  printf '\001\013' >&"$in"  # C-a C-k: the line is emptied for the next
done
printf 'exit\n' >&"$in"
wait "$TERMINAL_PID" || true
