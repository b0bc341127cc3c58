#!/usr/bin/env bash
# Assembles the speed corpus from the files installed on this machine: four
# members of 6 MiB each, the kinds of file that archives for shipping
# software hold.
#   HEADERS.DAT   C headers from /usr/include
#   DOCS.DAT      documentation from /usr/share/doc (not the compressed files)
#   PROGRAMS.DAT  programs from /usr/bin
#   LIBS.DAT      shared libraries from /usr/lib
# Files are taken in path order, at most 512 KiB of each, so that every
# member mixes many files. The corpus is never committed: it goes to DIR,
# which should lie under a build directory or a temporary directory.
#   bench/corpus.sh DIR
set -euo pipefail
[ $# -eq 1 ] || { echo "usage: bench/corpus.sh DIR" >&2; exit 64; }
dir=$1
mkdir -p "$dir"
member_size=$((6 * 1024 * 1024))
per_file=$((512 * 1024))

# Concatenates the files named on standard input (one a line) into $1 until
# it holds member_size bytes.
fill() {
  local out=$1 have=0 size take f
  : >"$out"
  while IFS= read -r f; do
    [ -r "$f" ] || continue
    size=$(stat -L -c %s "$f")
    [ "$size" -gt 0 ] || continue
    take=$((size < per_file ? size : per_file))
    [ $((have + take)) -le "$member_size" ] || take=$((member_size - have))
    head -c "$take" "$f" >>"$out"
    have=$((have + take))
    [ "$have" -lt "$member_size" ] || break
  done
  if [ "$have" -lt "$member_size" ]; then
    echo "corpus: not enough files for $(basename "$out") ($have bytes)" >&2
    exit 1
  fi
}

export LC_ALL=C
# (Process substitution, so that stopping early is no failure of the pipe.)
fill "$dir/HEADERS.DAT" < <(find /usr/include -type f -name '*.h' | sort)
fill "$dir/DOCS.DAT" < <(find /usr/share/doc -type f ! -name '*.gz' ! -name '*.xz' ! -name '*.bz2' \
  ! -name '*.png' ! -name '*.jpg' | sort)
fill "$dir/PROGRAMS.DAT" < <(find /usr/bin -type f -size +1k | sort)
fill "$dir/LIBS.DAT" < <(find /usr/lib -type f -name '*.so*' | sort)
