#!/usr/bin/env bash
# The page's figures: the speed of its test (MB/s of expanded output, in
# headless chromium) beside `tavo test` on the same archives, how long a
# 100 MB archive takes to list, and the sizes of the module and the page.
# The page reads a file of up to 256 MiB into its worker's memory once it is
# listed, as `tavo test` finds the file in the system's page cache: its test
# is timed once that is done ("in memory", the goal's figure, the page's
# state a moment after the listing) and clicked the moment the listing
# shows ("cold", the reading included).
#
# The archives are the speed corpus (bench/corpus.sh, 24 MiB) packed with
# each method, and one of about 100 MB (the corpus four times over, method
# 11). Each archive is tested `rounds` times by each side; the medians are
# printed. Goals: the page at least half the native speed; the whole page
# under 300 KB before compression. The "module" column is the module's own
# share (bench/web_module.mjs: the same .wasm in Node, the file already in
# memory): what the page's test in memory takes beyond it is the worker's
# messages and the page's.
#
#   bench/web.sh [--rounds N] [METHOD...]
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=5
methods=()
while [ $# -gt 0 ]; do
  case $1 in
    --rounds) rounds=$2; shift 2 ;;
    *) methods+=("$1"); shift ;;
  esac
done
[ ${#methods[@]} -gt 0 ] || methods=(2 3 8 9 10 11)

scripts/setup --web
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j "$(nproc)" --target tavo tavo-sfx >/dev/null
scripts/web --build >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

bench/corpus.sh "$work/corpus"
files=(HEADERS.DAT DOCS.DAT PROGRAMS.DAT LIBS.DAT)
tool=$PWD/build/tavo
archives=()
for m in "${methods[@]}"; do
  (cd "$work/corpus" && "$tool" create -q --method "$m" "$work/m$m.tav" "${files[@]}" >/dev/null)
  archives+=("$work/m$m.tav")
done
# About 100 MB: every corpus file four times, under names of their own.
big=()
for i in 1 2 3 4; do
  for f in "${files[@]}"; do
    ln -s "$work/corpus/$f" "$work/corpus/${f%.DAT}.$i"
    big+=("${f%.DAT}.$i")
  done
done
(cd "$work/corpus" && "$tool" create -q --method 11 "$work/big.tav" "${big[@]}" >/dev/null)
archives+=("$work/big.tav")

median() { sort -n | awk '{v[NR]=$1} END{print (NR%2) ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2}'; }
native() {
  local t0 t1
  for ((r = 0; r < rounds; ++r)); do
    t0=$EPOCHREALTIME
    "$tool" test -q "$1" >/dev/null
    t1=$EPOCHREALTIME
    awk -v a="$t0" -v b="$t1" 'BEGIN{printf "%.6f\n", b - a}'
  done | median
}

node bench/web_page.mjs build-web/site "$rounds" "${archives[@]}" >"$work/page"
node bench/web_module.mjs build-web/site/tavo.wasm "$rounds" "${archives[@]}" >"$work/module"
echo "tavo test in headless chromium against build/tavo test (the file in the page cache), medians of $rounds rounds"
echo "  read:      the page reading the file into its worker's memory after the listing, in the background"
echo "  in memory: the test once that is done (the page's state a moment after the listing)"
echo "  cold:      the test clicked the moment the listing shows, the reading included"
echo "  module:    tavo.wasm alone in node, the file's bytes already in its memory"
printf '%-9s %9s %9s %7s %7s %18s %5s %18s %5s %18s %18s\n' archive packed expanded list read "in memory" "/tavo" "cold" "/tavo" "tavo test" "module"
while read -r path listed held warm cold expanded; do
  name=$(basename "$path" .tav)
  t=$(native "$path")
  m=$(awk -v a="$path" '$1 == a {print $2}' "$work/module")
  awk -v n="$name" -v p="$(stat -c %s "$path")" -v e="$expanded" -v l="$listed" -v h="$held" -v w="$warm" -v c="$cold" -v t="$t" -v m="$m" 'BEGIN{
    printf "%-9s %9d %9d %6.3fs %6.3fs %6.3fs %6.0f MB/s %5.2f %6.3fs %6.0f MB/s %5.2f %6.3fs %6.0f MB/s %6.3fs %6.0f MB/s\n",
      n, p, e, l, h, w, e/w/1e6, t/w, c, e/c/1e6, t/c, t, e/t/1e6, m, e/m/1e6 }'
done <"$work/page"
echo
wasm=$(stat -c %s build-web/site/tavo.wasm)
page=$(cat build-web/site/* | wc -c)
echo "tavo.wasm: $wasm bytes; the whole page (build-web/site, $(ls build-web/site | wc -l) files): $page bytes (goal: under 300000)"
