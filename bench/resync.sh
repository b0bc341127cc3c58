#!/usr/bin/env bash
# Speed of the resynchronisation over a damaged stretch where every byte is a
# candidate: 4 MiB of 0x1A between two members (member headers), and 4 MiB
# of 0xFE behind the end marker (trailing records). Prints MB/s of the
# stretch for a whole run of the self-extractor.
#   bench/resync.sh [SIZE_IN_MIB]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup --bench
dir=build-bench
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$dir" -j "$(nproc)" --target tavo tavo-sfx >/dev/null
tavo="$PWD/$dir/tavo"
sfx="$PWD/$dir/tavo-sfx"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
mib=${1:-4}
bytes=$((mib * 1024 * 1024))
printf 'alpha' > A.TXT
printf 'bravo' > B.TXT
"$tavo" create --method 2 a.tav A.TXT >/dev/null
"$tavo" create --method 2 b.tav B.TXT >/dev/null
stretch() { head -c "$bytes" /dev/zero | tr '\0' "$1"; }

# Member headers: A (its end marker dropped), the stretch, then B.
{ head -c -2 a.tav; stretch '\032'; cat b.tav; } > headers.tav
# Trailing records: a whole archive, a byte that is no record, the stretch.
{ cat a.tav; printf 'x'; stretch '\376'; } > records.tav

for kind in headers records; do
  cat "$sfx" "$kind.tav" > "$kind-app" && chmod +x "$kind-app"
  rm -rf out && mkdir out
  best=""
  for _ in 1 2 3; do
    t0=$(date +%s.%N)
    "./$kind-app" out /W >/dev/null || true
    t1=$(date +%s.%N)
    best=$(echo "$t0 $t1 $best" | awk '{t=$2-$1; if ($3=="" || t<$3) print t; else print $3}')
  done
  printf '%-8s %d MiB of candidates: %7.3f s  %8.1f MB/s\n' "$kind" "$mib" "$best" \
    "$(awk -v b="$bytes" -v t="$best" 'BEGIN{print b/t/1e6}')"
done
