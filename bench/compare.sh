#!/usr/bin/env bash
# Compares builds of one decoder benchmark on a shared, noisy machine, where
# medians of whole runs move by a tenth or more from run to run. Each round
# takes one short sample of every program in turn, all on the same core, so
# that slow spells of the machine hit them alike; the low end of the samples
# (the minimum and the 20th percentile) is what the programs can do, and the
# ratio of the 20th percentiles is the figure to compare. Two builds of the
# same code agree within about 3 % this way.
#
#   bench/compare.sh [--rounds N] [--core C] [--filter REGEX] FILE PROGRAM...
#     FILE      the data to decode (TAVO_BENCH_FILE), e.g. a member made by
#               bench/corpus.sh
#     PROGRAM   benchmark programs built from the trees to compare, e.g.
#               copies of build-bench/lzw_reuse_bench
#     --rounds  samples of each program (default 20)
#     --core    the core to run on (default 1)
#     --filter  the benchmarks to run (default Decode)
set -euo pipefail
rounds=20
core=1
filter=Decode
while [ $# -gt 0 ]; do
  case $1 in
    --rounds) rounds=$2; shift 2 ;;
    --core) core=$2; shift 2 ;;
    --filter) filter=$2; shift 2 ;;
    *) break ;;
  esac
done
[ $# -ge 2 ] || { sed -n '10,17p' "$0" >&2; exit 64; }
file=$1
shift
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
pin=()
command -v taskset >/dev/null && pin=(taskset -c "$core")

for ((r = 0; r < rounds; ++r)); do
  i=0
  for p in "$@"; do
    TAVO_BENCH_FILE=$file "${pin[@]}" "$p" --benchmark_filter="$filter" --benchmark_repetitions=1 \
      --benchmark_min_time=0.1 2>/dev/null |
      awk '/^BM_/ && $2 ~ /^[0-9.]+$/ {print $2; exit}' >>"$work/$i"
    i=$((i + 1))
  done
done

# The k-th of the sorted samples for a fraction f.
at() { sort -g "$1" | awk -v f="$2" '{v[NR] = $1} END {i = int(NR * f) + 1; if (i > NR) i = NR; print v[i]}'; }
base=$(at "$work/0" 0.2)
printf '%-40s %9s %9s %9s %8s\n' program min p20 median "p20 / first"
i=0
for p in "$@"; do
  p20=$(at "$work/$i" 0.2)
  printf '%-40s %9s %9s %9s %8s\n' "$p" "$(at "$work/$i" 0)" "$p20" "$(at "$work/$i" 0.5)" \
    "$(awk -v a="$p20" -v b="$base" 'BEGIN {printf "%.3f", a / b}')"
  i=$((i + 1))
done
echo "(times in ms, $rounds samples each)"
