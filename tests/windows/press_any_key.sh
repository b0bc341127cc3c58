#!/usr/bin/env bash
# press_any_key.sh WINE BUILD-DIR: the self-extractor as the first program
# of a console made for it alone, as Explorer starts it. Under wine the
# first Windows program on a terminal gets such a console: the
# self-extractor ends its text with "Press any key to close." and waits
# until a key comes; with its text redirected it ends at once.
set -euo pipefail
wine=$1
build=$(cd "$2" && pwd)
work="$build/press-any-key"
rm -rf "$work"
mkdir -p "$work/run"
cd "$work"

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

printf 'alpha\r\n' >A.TXT
"$wine" "$build/tavo.exe" create app.tav A.TXT >/dev/null
"$wine" "$build/tavo.exe" sfx app.tav -o app.exe >/dev/null

# With its text redirected, even alone on a console: no question, no wait.
status=0
(cd run && script -qefc "$(printf '%q ' "$wine" "$work/app.exe" /W) >../redirected.log" /dev/null </dev/null >/dev/null) ||
  status=$?
[ "$status" = 0 ] || fail "redirected: status $status"
grep -q "Press any key" redirected.log && fail "redirected output asked for a key: $(cat redirected.log)"
grep -q "Expanding A.TXT" redirected.log || fail "redirected: $(cat redirected.log)"

# On the console: the question, then the wait, which one key ends.
rm -rf run && mkdir run
fifo="$work/keys"
mkfifo "$fifo"
exec 3<>"$fifo"
(cd run && script -qefc "$(printf '%q ' "$wine" "$work/app.exe" /W)" /dev/null <&3 >../console.log 2>&1) &
child=$!
asked=no
for _ in $(seq 1 300); do
  if grep -q "Press any key to close." console.log 2>/dev/null; then
    asked=yes
    break
  fi
  sleep 0.1
done
[ "$asked" = yes ] || {
  kill "$child" 2>/dev/null || true
  fail "no question on the console: $(cat console.log)"
}
# Still waiting after a while: the question is not just printed.
sleep 1
kill -0 "$child" 2>/dev/null || fail "ended without a key"
printf 'x' >&3
status=0
for _ in $(seq 1 100); do
  kill -0 "$child" 2>/dev/null || break
  sleep 0.1
done
if kill -0 "$child" 2>/dev/null; then
  kill "$child" 2>/dev/null || true
  fail "a key did not end the wait"
fi
wait "$child" || status=$?
[ "$status" = 0 ] || fail "status $status after the key"
cmp -s A.TXT run/A.TXT || fail "A.TXT not extracted"
echo "press any key: all checks passed"
