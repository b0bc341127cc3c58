#!/usr/bin/env bash
# Speed figures on real files: whole-process extraction by a self-extractor
# for each method, and `tavo test`, against gzip on the same bytes.
#
# The corpus (bench/corpus.sh: 24 MiB of headers, documentation, programs
# and libraries from this machine) is packed once per method into a
# self-extractor, and once with gzip -9. Each round then runs, interleaved,
#   cp            the four files into a fresh directory
#   gzip -dc      the gzip file into a fresh file
#   gzip -t       the gzip file
#   sfx M         the self-extractor of method M into a fresh directory
#   test M        tavo test on the archive of method M
# and, in the first three rounds, `tavo create` (method auto) against
# gzip -9. The medians over the rounds are printed with their ratios:
# extraction against gzip -dc (and stored also against cp), tavo test
# against gzip -t, packing against gzip -9.
# The range beside a ratio is that of the ratios within single rounds.
#
#   bench/run.sh [--rounds N] [--decoders] [METHOD...]
#     --rounds N    rounds to run (default 7)
#     --decoders    also run each decoder's throughput benchmark
#     METHOD...     methods to time (default: every method that `tavo help
#                   methods` marks as expanded by the self-extractor and
#                   written by create)
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=7
decoders=0
methods=()
while [ $# -gt 0 ]; do
  case $1 in
    --rounds) rounds=$2; shift 2 ;;
    --decoders) decoders=1; shift ;;
    *) methods+=("$1"); shift ;;
  esac
done

scripts/setup --bench
dir=build-bench
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release -DTAVO_BENCH=ON -DTAVO_TESTS=OFF >/dev/null
cmake --build "$dir" -j "$(nproc)" >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

bench/corpus.sh "$work/corpus"
files=(HEADERS.DAT DOCS.DAT PROGRAMS.DAT LIBS.DAT)
size=0
for f in "${files[@]}"; do size=$((size + $(stat -c %s "$work/corpus/$f"))); done
(cd "$work/corpus" && cat "${files[@]}") >"$work/ALL.DAT"
gzip -9 -c "$work/ALL.DAT" >"$work/all.gz"
tool=$PWD/$dir/tavo
[ ${#methods[@]} -gt 0 ] ||
  mapfile -t methods < <("$tool" help methods | awk '$1 ~ /^[0-9]+$/ && / sfx/ && / create$/ {print $1}')
for m in "${methods[@]}"; do
  (cd "$work/corpus" && "$tool" create --method "$m" "$work/m$m.tav" "${files[@]}" >/dev/null)
  "$tool" sfx "$work/m$m.tav" -o "$work/m$m-sfx" >/dev/null
done

# Seconds that one run of a command takes, its output dropped.
elapsed() {
  local t0=$EPOCHREALTIME
  "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; exit 1; }
  local t1=$EPOCHREALTIME
  awk -v a="$t0" -v b="$t1" 'BEGIN{printf "%.6f\n", b - a}'
}
fresh() { rm -rf "$work/out"; mkdir "$work/out"; }
run_cp() { cp "$work"/corpus/*.DAT "$work/out/"; }
run_gunzip() { gzip -dc "$work/all.gz" >"$work/out/ALL.DAT"; }
run_sfx() { (cd "$work/out" && "$work/m$1-sfx" /W); }

# times/NAME holds one line per round.
mkdir "$work/times"
for ((r = 1; r <= rounds; ++r)); do
  fresh; elapsed run_cp >>"$work/times/cp"
  fresh; elapsed run_gunzip >>"$work/times/gunzip"
  cmp -s "$work/ALL.DAT" "$work/out/ALL.DAT" || { echo "gzip -dc: output differs" >&2; exit 1; }
  elapsed gzip -t "$work/all.gz" >>"$work/times/gztest"
  for m in "${methods[@]}"; do
    fresh; elapsed run_sfx "$m" >>"$work/times/sfx$m"
    for f in "${files[@]}"; do
      cmp -s "$work/corpus/$f" "$work/out/$f" || { echo "method $m: $f differs" >&2; exit 1; }
    done
    elapsed "$tool" test "$work/m$m.tav" >>"$work/times/test$m"
  done
  if [ "$r" -le 3 ]; then
    elapsed gzip -9 -c "$work/ALL.DAT" >>"$work/times/gzip9"
    (cd "$work/corpus" && elapsed "$tool" create "$work/auto.tav" "${files[@]}") >>"$work/times/create"
  fi
done

median() { sort -n "$1" | awk '{v[NR]=$1} END{print (NR%2) ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2}'; }
# Median and range of the per-round ratios of two time files.
ratio() {
  paste "$1" "$2" | awk '{print $1/$2}' >"$work/ratio"
  local lo hi
  lo=$(sort -g "$work/ratio" | head -1)
  hi=$(sort -g "$work/ratio" | tail -1)
  awk -v m="$(median "$work/ratio")" -v lo="$lo" -v hi="$hi" 'BEGIN{printf "%.2f (%.2f-%.2f)", m, lo, hi}'
}
rate() { awk -v s="$size" -v t="$1" 'BEGIN{printf "%.0f MB/s", s/t/1e6}'; }

echo "corpus: $size bytes in ${#files[@]} files; gzip -9: $(stat -c %s "$work/all.gz") bytes; $rounds rounds"
printf '%-10s %9s %11s %s\n' "" "median" "output" ""
for name in cp gunzip gztest; do
  t=$(median "$work/times/$name")
  label=$name
  [ "$name" = gunzip ] && label="gzip -dc"
  [ "$name" = gztest ] && label="gzip -t"
  printf '%-10s %8.3fs %11s\n' "$label" "$t" "$(rate "$t")"
done
echo
printf '%-7s %10s %9s %11s %18s %9s %18s\n' method packed sfx output "sfx / gzip -dc" test "test / gzip -t"
for m in "${methods[@]}"; do
  t=$(median "$work/times/sfx$m")
  tt=$(median "$work/times/test$m")
  printf '%-7s %10s %8.3fs %11s %18s %8.3fs %18s\n' "$m" "$(stat -c %s "$work/m$m.tav")" "$t" "$(rate "$t")" \
    "$(ratio "$work/times/sfx$m" "$work/times/gunzip")" "$tt" "$(ratio "$work/times/test$m" "$work/times/gztest")"
  [ "$m" = 2 ] && printf '%-7s %s\n' "" "stored / cp: $(ratio "$work/times/sfx$m" "$work/times/cp")"
done

echo
echo "tavo create (auto): $(median "$work/times/create")s, $(stat -c %s "$work/auto.tav") bytes;" \
  "gzip -9: $(median "$work/times/gzip9")s; ratio $(ratio "$work/times/create" "$work/times/gzip9")"
"$tool" list "$work/auto.tav" | awk 'NR > 2 && NF > 5 {print "  " $1 ": method " $2}'

if [ "$decoders" = 1 ]; then
  for b in "$dir"/*_bench; do
    [ -x "$b" ] || continue
    echo "== $(basename "$b")"
    TAVO_BENCH_FILE=$work/ALL.DAT "$b" --benchmark_min_time=1 2>/dev/null | grep -E '^[A-Za-z]'
  done
fi
