#!/usr/bin/env bash
# The extractor built for another processor, run under an emulator: a
# self-extractor of every storage method expands its members byte for byte
# with their dates (in a zone with daylight saving: summer, winter, the
# hour the clocks show twice, a summer after 2038 that only the zone's rule
# tells), asks before it replaces a file and takes the answer from a pipe,
# and alone it finds no archive. Made by the native tool, as a user would.
#   tests/cross/sfx_under_emulator.sh TAVO TAVO_SFX EMULATOR
set -euo pipefail
[ $# -eq 3 ] || { echo "usage: $0 TAVO TAVO_SFX EMULATOR" >&2; exit 64; }
tavo=$(realpath "$1")
stub=$(realpath "$2")
emulator=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
failures=0
fail() { echo "FAILED: $*" >&2; failures=$((failures + 1)); }

# The members: text, a run the run-length stage packs, and bytes of this
# machine's programs; dated in Berlin's summer and winter, in the hour its
# clocks show twice (the first time), and in a summer after 2038.
mkdir in
seq 1 20000 >in/NUMBERS.TXT
head -c 70000 /dev/zero | tr '\0' 'a' >in/RUN.DAT
head -c 300000 "$(command -v bash)" >in/PROGRAM.BIN
printf 'repeated\n' >in/REPEATED.TXT
printf 'later\n' >in/LATER.TXT
export TZ=Europe/Berlin
touch -d '2024-07-15 13:45:58' in/NUMBERS.TXT
touch -d '2024-01-15 08:00:00' in/RUN.DAT in/PROGRAM.BIN  # DOS times count every other second
touch -d '2024-10-27 02:30:00 CEST' in/REPEATED.TXT
touch -d '2100-07-01 12:00:00' in/LATER.TXT
files=(NUMBERS.TXT RUN.DAT PROGRAM.BIN REPEATED.TXT LATER.TXT)

for method in 2 3 8 9 10 11; do
  (cd in && "$tavo" create -q --method "$method" "$work/m$method.tav" "${files[@]}")
  "$tavo" sfx "m$method.tav" -o "app$method" --stub "$stub" >/dev/null
  rm -rf out && mkdir out
  if ! (cd out && "$emulator" "../app$method" >../said 2>&1); then
    fail "method $method: status $? ($(head -c 200 said))"
    continue
  fi
  for f in "${files[@]}"; do
    cmp -s "in/$f" "out/$f" || fail "method $method: $f differs"
    [ "$(stat -c %Y "in/$f")" = "$(stat -c %Y "out/$f")" ] || fail "method $method: the date of $f"
  done
done

# An existing file: the question, answered N from a pipe, then /W.
echo old >out/NUMBERS.TXT
(cd out && printf 'n' | "$emulator" ../app2 >../said 2>&1) || true
grep -q 'NUMBERS.TXT exists.  Overwrite it? \[Y/N\]:n' said || fail "the question: $(head -c 200 said)"
[ "$(cat out/NUMBERS.TXT)" = old ] || fail "a file answered N was replaced"
(cd out && "$emulator" ../app2 /W >/dev/null 2>&1) || fail "/W: status $?"
cmp -s in/NUMBERS.TXT out/NUMBERS.TXT || fail "/W did not replace the file"

# The extractor alone.
status=0
"$emulator" "$stub" >said 2>&1 || status=$?
[ "$status" = 1 ] && [ "$(cat said)" = 'Warning!  Encountered bad archive header!' ] ||
  fail "the extractor alone: status $status, $(head -c 200 said)"

if [ "$failures" -ne 0 ]; then
  echo "$failures failures" >&2
  exit 1
fi
echo "the extractor under $emulator: every method, dates, the question, alone: passed"
