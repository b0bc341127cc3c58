#!/usr/bin/env bash
# Time of `tavo create` naming many files whose names all become numbered
# DOS names (IMG_2023_00001.jpeg ... as IMG~1.JPE, IMG~2.JPE, ...): the
# files are empty, so the figure is the naming and the archive's headers.
source "$(dirname "$0")/tool_prelude.sh"

for count in 1000 10000 30000; do
  mkdir "files$count"
  (cd "files$count" && for i in $(seq -w 1 "$count"); do : > "IMG_2023_$i.jpeg"; done)
  start=$(date +%s.%N)
  "$tavo" create -q "names$count.tav" "files$count"/*
  end=$(date +%s.%N)
  awk -v n="$count" -v s="$start" -v e="$end" 'BEGIN { printf "create, %5d numbered names: %6.2f s\n", n, e - s }'
done
