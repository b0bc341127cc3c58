#!/usr/bin/env bash
# Speed figures: each decoder's throughput (Google Benchmark), and whole
# self-extractor runs against cp and gzip -d on the same 25 MiB of mixed
# text and binary data.
#   bench/run.sh [METHOD...]     methods to time end to end (default: all)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup
dir=build-bench
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release -DTAVO_BENCH=ON -DTAVO_TESTS=OFF >/dev/null
cmake --build "$dir" -j "$(nproc)" >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$dir/tavo-bench-data" "$work/DATA.BIN"
size=$(stat -c %s "$work/DATA.BIN")

# Best of five wall-clock runs of a command, in seconds.
best() {
  local best=""
  for _ in 1 2 3 4 5; do
    local t0 t1
    t0=$(date +%s.%N)
    "$@" >/dev/null 2>&1
    t1=$(date +%s.%N)
    best=$(echo "$t0 $t1 $best" | awk '{t=$2-$1; if ($3=="" || t<$3) print t; else print $3}')
  done
  echo "$best"
}
mbps() { awk -v s="$size" -v t="$1" 'BEGIN{printf "%.0f MB/s", s/t/1e6}'; }

mkdir -p "$work/out"
t_cp=$(best cp "$work/DATA.BIN" "$work/out/COPY.BIN")
gzip -9 -c "$work/DATA.BIN" > "$work/DATA.GZ"
cp "$work/DATA.GZ" "$work/out/GZIP.BIN.gz"
t_gz=$(best gzip -d -k -f "$work/out/GZIP.BIN.gz")
printf '%-28s %8.3f s  %s\n' "cp" "$t_cp" "$(mbps "$t_cp")"
printf '%-28s %8.3f s  %s  (%s bytes packed)\n' "gzip -d (gzip -9)" "$t_gz" "$(mbps "$t_gz")" "$(stat -c %s "$work/DATA.GZ")"

methods=("$@")
[ ${#methods[@]} -gt 0 ] || methods=(2 3 8 9 10 11)
for m in "${methods[@]}"; do
  "$dir/tavo" create --method "$m" "$work/m$m.arc" "$work/DATA.BIN" >/dev/null
  "$dir/tavo" sfx "$work/m$m.arc" -o "$work/m$m-sfx" >/dev/null
  # The destination is relative: a word that starts with / is a switch.
  t=$(cd "$work" && best "./m$m-sfx" out /W)
  cmp -s "$work/DATA.BIN" "$work/out/DATA.BIN" || { echo "method $m: extracted data differs"; exit 1; }
  extra=""
  [ "$m" = 2 ] && extra=$(awk -v a="$t_cp" -v b="$t" 'BEGIN{printf "  %.2f of cp'"'"'s speed", a/b}')
  [ "$m" = 2 ] || extra=$(awk -v a="$t_gz" -v b="$t" 'BEGIN{printf "  %.2f of gzip -d'"'"'s speed", a/b}')
  printf '%-28s %8.3f s  %s  (%s bytes packed)%s\n' "self-extractor, method $m" "$t" "$(mbps "$t")" \
    "$(stat -c %s "$work/m$m.arc")" "$extra"
done

for b in "$dir"/*_bench; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  "$b" --benchmark_min_time=1 2>/dev/null | grep -E '^[A-Za-z]'
done
