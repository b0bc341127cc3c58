#!/usr/bin/env bash
# signed_sfx.sh WINE BUILD-DIR: a self-extractor signed as shippers sign one.
# A throw-away key and self-signed certificate (openssl) sign a
# self-extractor made by tavo.exe (osslsigncode); under wine the signed
# program extracts with status 0 and no warning, tavo.exe test passes it,
# the signature verifies against that certificate, and one changed archive
# byte is caught by the verify. A stub signed before its archive was
# appended with cat behaves as the same bytes without a signature do.
set -euo pipefail
wine=$1
build=$(cd "$2" && pwd)
work="$build/signed-sfx"
rm -rf "$work"
mkdir -p "$work"
cd "$work"

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# The security directory (data directory entry 4) of a PE32+ image: behind
# the PE signature, the COFF header and 112 bytes of the optional header,
# 4 entries of 8 bytes.
security_entry() {
  local pe
  pe=$(od -An -t u4 -j 60 -N 4 "$1" | tr -d ' ')
  echo $((pe + 4 + 20 + 112 + 4 * 8))
}

# A copy of $1 with an empty security directory: the file as a reader that
# knows nothing of signatures sees it.
without_signature() {
  cp "$1" "$2"
  dd if=/dev/zero of="$2" bs=1 seek="$(security_entry "$1")" count=8 conv=notrunc status=none
}

# Runs the self-extractor $1 with /W in a fresh directory $2; its text in
# $2.log, its status echoed.
run_sfx() {
  rm -rf "$2"
  mkdir "$2"
  local status=0
  (cd "$2" && "$wine" "$work/$1" /W >"$work/$2.log" 2>&1) || status=$?
  echo "$status"
}

openssl req -x509 -newkey rsa:2048 -nodes -keyout key.pem -out cert.pem -days 2 \
  -subj "/CN=tavo throw-away test signer" >/dev/null 2>&1 || fail "openssl could not make the certificate"

printf 'alpha\r\n' >A.TXT
for i in $(seq 1 300); do printf 'line %d of a file that packs well\r\n' "$i"; done >B.TXT
"$wine" "$build/tavo.exe" create app.tav A.TXT B.TXT --comment "About this archive" >/dev/null
"$wine" "$build/tavo.exe" sfx app.tav -o app.exe >/dev/null
osslsigncode sign -certs cert.pem -key key.pem -n "tavo test" -in app.exe -out app-signed.exe >/dev/null
[ "$(wc -c <app-signed.exe)" -gt "$(wc -c <app.exe)" ] || fail "signing appended nothing"

# Signed as a whole: extracted whole and quiet.
status=$(run_sfx app-signed.exe run)
[ "$status" = 0 ] || fail "the signed self-extractor ended with $status: $(cat run.log)"
grep -q "Warning\|Skipped" run.log && fail "the signed self-extractor warned: $(cat run.log)"
grep -q "About this archive" run.log || fail "no archive comment: $(cat run.log)"
cmp -s A.TXT run/A.TXT && cmp -s B.TXT run/B.TXT || fail "the extracted files differ"
tested=0
"$wine" "$build/tavo.exe" test app-signed.exe >test.log 2>&1 || tested=$?
[ "$tested" = 0 ] || fail "tavo.exe test ended with $tested: $(cat test.log)"
grep -q "Warning\|Skipped" test.log && fail "tavo.exe test warned: $(cat test.log)"

# The signature holds, and covers the archive.
osslsigncode verify -CAfile cert.pem -in app-signed.exe >verify.log 2>&1 || fail "verify: $(cat verify.log)"
cp app-signed.exe changed.exe
archive_byte=$(($(wc -c <"$build/tavo-sfx.exe") + 40))
printf 'X' | dd of=changed.exe bs=1 seek="$archive_byte" count=1 conv=notrunc status=none
cmp -s app-signed.exe changed.exe && fail "the byte was not changed"
osslsigncode verify -CAfile cert.pem -in changed.exe >changed.log 2>&1 && fail "a changed archive byte verified"

# Without the signature's place the table is damage: the case above is the
# one that needs it.
without_signature app-signed.exe unaware.exe
status=$(run_sfx unaware.exe unaware)
[ "$status" = 1 ] && grep -q "Warning!  Encountered bad archive header!" unaware.log ||
  fail "the table read as trailing records gave $status: $(cat unaware.log)"

# A stub signed before cat joined the archive to it: read as before.
osslsigncode sign -certs cert.pem -key key.pem -in "$build/tavo-sfx.exe" -out stub-signed.exe >/dev/null
cat stub-signed.exe app.tav >joined.exe
without_signature joined.exe joined-plain.exe
joined=$(run_sfx joined.exe joined)
plain=$(run_sfx joined-plain.exe joined-plain)
[ "$joined" = "$plain" ] || fail "status $joined, without the signature $plain"
cmp -s joined.log joined-plain.log || fail "the text differs: $(diff joined.log joined-plain.log)"
diff -r joined joined-plain >/dev/null || fail "the extracted files differ from those without the signature"
echo "signed self-extractors: all checks passed"
