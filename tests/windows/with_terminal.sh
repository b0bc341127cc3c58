#!/usr/bin/env bash
# with_terminal.sh WINE PROGRAM ARGS...: runs a Windows program under wine on
# a terminal of its own, where wine gives it a console. The terminal's input
# is a pipe that stays open and empty, so the session lasts until the program
# ends; its status is the program's.
set -euo pipefail
wine=$1
shift
fifo=$(mktemp -u)
mkfifo "$fifo"
exec 3<>"$fifo"
rm -f "$fifo"
command=$(printf '%q ' "$wine" "$@")
# The console reaches the terminal as cursor moves and colours: only the text
# is kept for the log.
set +e
script -qefc "$command" /dev/null <&3 | sed -u 's/\x1b\[[0-9]*C/ /g; s/\x1b\[[0-9;?]*[a-zA-Z]//g; s/\r//g'
exit "${PIPESTATUS[0]}"
