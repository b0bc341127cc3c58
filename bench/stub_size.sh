#!/usr/bin/env bash
# Sizes of the extractor stubs against their goals, and where their bytes go.
#
#   bench/stub_size.sh [--no-build]
#
# Builds tavo-sfx in build/ (a release build, as scripts/test makes it) and,
# when the MinGW-w64 compiler is installed, tavo-sfx.exe in build-windows/;
# --no-build takes them as they are. For each stub it prints
#   - its size against the goal (tavo-sfx at most 24,000 bytes, static, with
#     no interpreter; tavo-sfx.exe at most 24,576 bytes);
#   - the parts of the file: headers, the part stored plain (the entry and
#     the decoder it unpacks the image with), the stub block, the packed image
#     (and its size unpacked), the section table and padding; on Windows also
#     the imports and the resources (behind the imports, in their section);
#   - the bytes of the unpacked image and of the plain part by the folder of
#     their source: code, read-only data, data; and the zeroed data, which
#     takes memory but no room in the file.
# The breakdown comes from the image's own link (tavo-sfx-image, which keeps
# its symbols and their source lines): of tavo-sfx from each symbol's size
# and source file (the link optimizes across files, so objects do not tell),
# bytes outside any symbol (strings, padding) as "unnamed"; of tavo-sfx.exe
# its code by source line the same way, the rest as data.
set -euo pipefail
cd "$(dirname "$0")/.."
build=1
[ "${1:-}" = "--no-build" ] && build=0
source_dir=$PWD

if [ "$build" = 1 ]; then
  cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build build -j "$(nproc)" --target tavo-sfx >/dev/null
  if command -v x86_64-w64-mingw32-g++-posix >/dev/null 2>&1 || command -v x86_64-w64-mingw32-g++ >/dev/null 2>&1; then
    cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build build-windows -j "$(nproc)" --target tavo-sfx >/dev/null
  fi
fi

# Hexadecimal, with or without 0x, as a number (mawk has no strtonum).
hex_awk='
function hex(s,   i, n) {
  sub(/^0x/, "", s); s = tolower(s); n = 0
  for (i = 1; i <= length(s); ++i) n = n * 16 + index("0123456789abcdef", substr(s, i, 1)) - 1
  return n
}'

# The folder a source file counts under.
folder_awk='
function folder(path,   base) {
  sub("^" src "/", "", path)
  sub(/^.*\.dir\//, "", path)
  # A member of the objects archive the Windows link takes them through.
  if (path ~ /objects\.a\(.*\.obj\)$/) {
    base = path; sub(/^.*objects\.a\(/, "", base); sub(/\.obj\)$/, "", base)
    if (!sources_read) { while ((getline line < sources) > 0) { b = line; sub(/^.*\//, "", b); source_of[b] = line }; sources_read = 1 }
    if (base in source_of) path = source_of[base]
  }
  # A file named without its directory (compiled outside the link'"'"'s
  # optimization): the source of that name.
  if (path !~ /\//) {
    if (!sources_read) { while ((getline line < sources) > 0) { b = line; sub(/^.*\//, "", b); source_of[b] = line }; sources_read = 1 }
    if (path in source_of) path = source_of[path]
  }
  if (path ~ /^src\/platform\/posix_/) return "src/platform (POSIX layer)"
  if (path ~ /^src\/platform\/win32_/) return "src/platform (Win32 layer)"
  if (path ~ /^sfx\/runtime\//) return "sfx/runtime (own C library, start, entry)"
  if (path ~ /^(src\/[a-z]+|sfx)\//) { n = split(path, p, "/"); return (p[1] == "sfx") ? "sfx (the program)" : p[1] "/" p[2] }
  if (path ~ /libgcc/) return "compiler runtime (libgcc)"
  if (path ~ /^\/usr\/(lib\/gcc|include|x86_64|aarch64)/ && path !~ /\.a\(/) return "library headers (inlined)"
  if (path ~ /libkernel32|libmsvcrt|lib[a-z0-9]+\.a\(/) return "calls into the DLLs"
  return "other"
}'

# Prints a table from lines "PLACE FOLDER KIND BYTES" (PLACE plain or image,
# KIND code, rodata, data or zero).
table() {
  awk -F'\t' '
    { key = $1 "\t" $2; sum[key, $3] += $4; keys[key] = 1; total[$1, $3] += $4 }
    END {
      printf "  %-6s %-44s %8s %8s %8s %9s\n", "", "", "code", "rodata", "data", "(zeroed)"
      for (place = 1; place <= 2; ++place) {
        p = place == 1 ? "image" : "plain"
        n = 0
        for (k in keys) { split(k, f, "\t"); if (f[1] == p) rows[++n] = k }
        # by size, largest first
        for (i = 1; i <= n; ++i) for (j = i + 1; j <= n; ++j) {
          a = sum[rows[i], "code"] + sum[rows[i], "rodata"] + sum[rows[i], "data"]
          b = sum[rows[j], "code"] + sum[rows[j], "rodata"] + sum[rows[j], "data"]
          if (b > a) { t = rows[i]; rows[i] = rows[j]; rows[j] = t }
        }
        for (i = 1; i <= n; ++i) {
          split(rows[i], f, "\t")
          printf "  %-6s %-44s %8d %8d %8d %9d\n", p, f[2], sum[rows[i], "code"], sum[rows[i], "rodata"],
                 sum[rows[i], "data"], sum[rows[i], "zero"]
        }
        printf "  %-6s %-44s %8d %8d %8d %9d\n", p, "(all)", total[p, "code"], total[p, "rodata"], total[p, "data"],
               total[p, "zero"]
        delete rows
      }
    }'
}

sources=$(mktemp)
trap 'rm -f "$sources"' EXIT
find src sfx -name '*.cpp' -o -name '*.c' | sort >"$sources"

verdict() {  # size goal
  if [ "$1" -le "$2" ]; then echo "within the goal of $2"; else echo "$(( $1 - $2 )) bytes over the goal of $2"; fi
}

# ---- tavo-sfx ------------------------------------------------------------------
if [ -f build/tavo-sfx ]; then
  sfx=build/tavo-sfx
  size=$(stat -c %s "$sfx")
  interp=$(readelf -lW "$sfx" | grep -c INTERP || true)
  dynamic=$(readelf -lW "$sfx" | grep -c DYNAMIC || true)
  static=yes
  [ "$interp$dynamic" = "00" ] || static=no
  echo "tavo-sfx ($(readelf -hW "$sfx" | awk -F: '/Machine/ {gsub(/^ +/, "", $2); print $2}')): $size bytes," \
    "$(verdict "$size" 24000); static with no interpreter: $static"
  if [ -f build/tavo-sfx-image ] && [ -f build/tavo-sfx-packed.c ]; then
    packed=$(sed -n 's/.*tavo_packed\[\([0-9]*\)\].*/\1/p' build/tavo-sfx-packed.c)
    # The file's one segment: the headers, the stub block, the entry (from
    # the stub block's end to the packed image, as the image's link places
    # them), the packed image; the section table behind it. The image's link has the image's code and
    # data in its second and third segments.
    stub=$(nm -S build/tavo-sfx-image | awk "$hex_awk"'$4 == "tavoStub" {print hex($1) + hex($2)}')
    entry_end=$(nm build/tavo-sfx-image | awk "$hex_awk"'$3 == "tavo_packed_start" {print hex($1)}')
    readelf -lW "$sfx" | awk -v size="$size" -v packed="$packed" -v stub="$stub" -v entry_end="$entry_end" "$hex_awk"'
      /^  LOAD/ { ++n; vaddr[n] = hex($3); filesz[n] = hex($5) }
      /There are [0-9]+ program headers/ { phnum = $3 }
      END {
        headers = 64 + 56 * phnum
        entry = entry_end - stub
        printf "  headers (ELF and %d program headers)      %6d\n", phnum, headers
        printf "  plain: the entry and its decoder         %6d\n", entry
        printf "  stub block                               %6d\n", filesz[1] - headers - entry - packed
        printf "  packed image                             %6d\n", packed
        printf "  section table, padding                   %6d\n", size - filesz[1]
      }' 2>/dev/null || true
    image=$(readelf -lW build/tavo-sfx-image | awk "$hex_awk"'/^  LOAD/ && ++n == 2 {print hex($3), hex($5)}')
    image_start=${image% *}
    data_line=$(readelf -lW build/tavo-sfx-image | awk "$hex_awk"'/^  LOAD/ && ++n == 3 {print hex($3), hex($5)}')
    image_end=$(( ${data_line% *} + ${data_line#* } ))
    echo "  the packed image unpacks to $(( image_end - image_start )) bytes" \
      "($(awk -v a="$packed" -v b="$(( image_end - image_start ))" 'BEGIN{printf "%.0f%%", 100 * a / b}') of it)"
    echo
    # Every byte of the image's link: its source line's file (code, inlined
    # or not, counts where its source is), else the file of the variable
    # that holds it, else unnamed (strings, padding). The link's sections
    # tell plain from image, code from data.
    elf=build/tavo-sfx-image
    work=$(mktemp -d)
    readelf -SW "$elf" | awk "$hex_awk"'
      /^ *\[ *[0-9]+\]/ {
        sub(/^ *\[ *[0-9]+\] */, "")
        if ($0 !~ / A/ && $0 !~ /WA/) next
        print $1, hex($3), hex($5), $2
      }' >"$work/sections"
    nm -l -f sysv --defined-only "$elf" | awk -F'|' "$hex_awk"'
      $4 ~ /OBJECT/ { file = $6; gsub(/^ +| +$/, "", file); sub(/:[0-9]+$/, "", file); print hex($2), hex($5), file }' \
      >"$work/objects"
    awk '$4 == "PROGBITS" { for (a = $2; a < $2 + $3; ++a) printf "%d\n", a }' "$work/sections" >"$work/addresses"
    awk '{ printf "0x%x\n", $1 }' "$work/addresses" | addr2line -e "$elf" | sed 's/:.*//' >"$work/lines"
    paste "$work/addresses" "$work/lines" | awk -v src="$source_dir" -v stub_end="$stub" "$folder_awk"'
      FILENAME == ARGV[1] { name[++ns] = $1; at[ns] = $2; size[ns] = $3; type[ns] = $4; next }
      FILENAME == ARGV[2] { ++no; oat[no] = $1; osize[no] = $2; ofile[no] = $3; next }
      {
        a = $1 + 0; file = $2
        for (s = 1; s <= ns; ++s) if (a >= at[s] && a < at[s] + size[s]) break
        place = name[s] ~ /^\.(entry|stub)$/ ? "plain" : "image"
        # The stub block, at the start of .entry, then the entry, written
        # out by hand in good part: no source lines.
        if (name[s] == ".entry" && a < stub_end) { count["plain\t(tables and texts)\tdata"]++; next }
        if (name[s] == ".entry") { count["plain\tsfx/runtime (the entry, its decoder)\tcode"]++; next }
        if (file != "??" && file != "") { count[place "\t" folder(file) "\tcode"]++; next }
        kind = name[s] ~ /text|entry/ ? "rodata" : "data"
        owner = "(unnamed: strings, padding)"
        for (o = 1; o <= no; ++o) if (a >= oat[o] && a < oat[o] + osize[o]) { owner = "(tables and texts)"; break }
        count[place "\t" owner "\t" kind]++
      }
      END {
        for (k in count) print k "\t" count[k]
        # The zeroed data, by the variables in it.
        for (s = 1; s <= ns; ++s) if (type[s] == "NOBITS") {
          named = 0
          for (o = 1; o <= no; ++o) if (oat[o] >= at[s] && oat[o] < at[s] + size[s]) {
            print "image\t(tables and texts)\tzero\t" osize[o]
            named += osize[o]
          }
          if (size[s] > named) print "image\t(unnamed: strings, padding)\tzero\t" size[s] - named
        }
      }' "$work/sections" "$work/objects" - | table
    echo "  the largest tables and texts (read-only data and data, plain or in the image):"
    nm -f sysv --defined-only -C "$elf" | awk -F'|' "$hex_awk"'
      $4 ~ /OBJECT/ && $7 !~ /bss/ { name = $1; gsub(/ +$/, "", name); print hex($5), name }' | sort -rn | head -8 |
      awk '{ size = $1; $1 = ""; printf "    %6d %s\n", size, $0 }'
    rm -rf "$work"
  fi
  echo
fi

# ---- tavo-sfx.exe --------------------------------------------------------------
if [ -f build-windows/tavo-sfx.exe ]; then
  exe=build-windows/tavo-sfx.exe
  size=$(stat -c %s "$exe")
  dlls=$(x86_64-w64-mingw32-objdump -p "$exe" 2>/dev/null | awk '/DLL Name:/ {printf "%s ", $3}')
  echo "tavo-sfx.exe: $size bytes, $(verdict "$size" 24576); imports from: ${dlls:-?}"
  if [ -f build-windows/tavo-sfx-packed.c ]; then
    packed=$(sed -n 's/.*tavo_packed\[\([0-9]*\)\].*/\1/p' build-windows/tavo-sfx-packed.c)
    entry_object=$(find build-windows/CMakeFiles -name 'win32_entry.cpp.obj' | head -1)
    entry=$(x86_64-w64-mingw32-objdump -h "$entry_object" | awk "$hex_awk"'$2 == ".text" {print hex($3)}')
    # The resources: the table data directory entry 2 gives, at the end of
    # .idata.
    resources=$(x86_64-w64-mingw32-objdump -p "$exe" | awk "$hex_awk"'$1 == "Entry" && $2 == "2" {print hex($4)}')
    # The sections in the file: the headers up to the first, each padded
    # to the file's alignment (512 bytes).
    x86_64-w64-mingw32-objdump -h "$exe" | awk -v size="$size" -v packed="$packed" -v entry="$entry" \
      -v resources="${resources:-0}" "$hex_awk"'
      $1 ~ /^[0-9]+$/ { used = hex($3); at = hex($6); getline flags; if (flags !~ /CONTENTS/) next
                        if (first == 0 || at < first) first = at
                        name[++n] = $2; bytes[n] = used; padded += int((used + 511) / 512) * 512 - used }
      END {
        printf "  headers (DOS, PE, section table)         %6d\n", first
        for (i = 1; i <= n; ++i) {
          if (name[i] == ".idata") {
            printf "  .idata  imports, the stub block          %6d\n", bytes[i] - entry - packed - resources
            printf "          plain: the entry and its decoder %6d\n", entry
            printf "          the packed image                 %6d\n", packed
            if (resources > 0) printf "          manifest, version information    %6d\n", resources
          } else if (name[i] == ".rsrc") {
            printf "  .rsrc   manifest, version information    %6d\n", bytes[i]
          } else {
            printf "  %-40s %6d\n", name[i], bytes[i]
          }
        }
        printf "  padding of the sections to 512 bytes     %6d\n", padded
      }'
    image=build-windows/tavo-sfx-image.exe
    read -r image_start image_size < <(x86_64-w64-mingw32-objdump -h "$image" | awk "$hex_awk"'$2 == ".image" {print hex($4), hex($3)}')
    echo "  the packed image unpacks to $image_size bytes" \
      "($(awk -v a="$packed" -v b="$image_size" 'BEGIN{printf "%.0f%%", 100 * a / b}') of it)"
    echo
    # Every byte of the image: code (the input sections .text of the link's
    # map) by its source line's file, as the link optimizes across files;
    # read-only data (.rdata) and data as such.
    work=$(mktemp -d)
    map=build-windows/tavo-sfx-image.map
    if [ ! "$map" -nt "$image" ]; then
      # The link leaves no map unless asked: link the image once more for it.
      (cd build-windows && eval "$(sed -e 's| -o tavo-sfx-image.exe| -o tavo-sfx-image-map.exe -Wl,-Map,tavo-sfx-image.map|' \
        CMakeFiles/tavo-sfx-image.dir/link.txt)" >/dev/null 2>&1 && rm -f tavo-sfx-image-map.exe) || true
    fi
    awk "$hex_awk"'
      /^Linker script and memory map/ { on = 1; next }
      !on { next }
      /^\.[a-z]/ { out = $1; next }
      /^ \.[^ ]+$/ { pending = $1; next }
      {
        if ($1 ~ /^\./ && $2 ~ /^0x/ && $3 ~ /^0x/) { name = $1; at = hex($2); bytes = hex($3) }
        else if (pending != "" && $1 ~ /^0x/ && $2 ~ /^0x/) { name = pending; at = hex($1); bytes = hex($2) }
        else { pending = ""; next }
        pending = ""
        if (out != ".image" || bytes == 0) next
        print (name ~ /^\.text/ ? "code" : name ~ /^\.rdata/ ? "rodata" : "data"), at, bytes
      }' "$map" 2>/dev/null >"$work/ranges" || true
    awk -v a="$image_start" -v n="$image_size" 'BEGIN { for (i = 0; i < n; ++i) printf "0x%x\n", a + i }' |
      x86_64-w64-mingw32-addr2line -e "$image" 2>/dev/null | sed 's/:.*//' |
      awk -v a="$image_start" -v src="$source_dir" -v sources="$sources" "$folder_awk"'
        FILENAME == ARGV[1] { kind[++nr] = $1; from[nr] = $2; to[nr] = $2 + $3; next }
        {
          address = a + FNR - 1; k = "data"
          for (r = 1; r <= nr; ++r) if (address >= from[r] && address < to[r]) { k = kind[r]; break }
          if (k == "code" && $0 != "??" && $0 != "") count["image\t" folder($0) "\tcode"]++
          else if (k == "code") count["image\t(code of no source line)\tcode"]++
          else count["image\t(strings, tables, padding)\t" k]++
        }
        END { for (key in count) print key "\t" count[key] }' "$work/ranges" - >"$work/image"
    # The zeroed data, and the plain part: the entry, the imports.
    x86_64-w64-mingw32-objdump -h "$image" | awk -v entry="$entry" -v packed="$packed" "$hex_awk"'
      $2 == ".bss" { print "image\t(zeroed data)\tzero\t" hex($3) }
      END { print "plain\tsfx/runtime (the entry, its decoder)\tcode\t" entry }' >>"$work/image"
    table <"$work/image"
    rm -rf "$work"
  fi
fi
