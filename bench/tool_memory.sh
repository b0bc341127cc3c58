#!/usr/bin/env bash
# Peak memory of tavo on large inputs: packing about 400 MB into a stored
# archive (15 members), listing an archive with a 200 MB comment (as text
# and as JSON), and testing that archive read from a pipe. Each figure is
# the peak resident set size that /usr/bin/time reports.
source "$(dirname "$0")/tool_prelude.sh"

peak() {  # peak RSS of a command, in MB
  /usr/bin/time -f %M -o rss "$@" >/dev/null 2>&1 || true
  awk '{printf "%.1f MB", $1/1024}' rss
}

for i in $(seq -w 1 15); do head -c 27000000 /dev/urandom > "PART$i.BIN"; done
echo "create, 15 members, 405 MB stored:      $(peak "$tavo" create --method 2 big.tav PART*.BIN)"
echo "create - (to a pipe), the same:         $(peak bash -c "'$tavo' create --method 2 - PART*.BIN | cat >/dev/null")"
rm PART*.BIN

printf 'small' > A.TXT
"$tavo" create c.tav A.TXT
# A comment record of 200,000,000 bytes: 0xFE, type 1, member 0, length.
printf '\xfe\x01\x00\x00\x00\xc2\xeb\x0b' >> c.tav
{ yes 'a line of a very long archive comment' || true; } | head -c 200000000 >> c.tav
echo "list, 200 MB comment:                   $(peak "$tavo" list c.tav)"
echo "list --json, 200 MB comment:            $(peak "$tavo" list --json c.tav)"
echo "test from a pipe, 200 MB archive:       $(peak bash -c "cat c.tav | '$tavo' test -")"

# Damage every few bytes: behind the end marker, a byte that is no record
# before each of 1,800,000 empty records (16 MB), each spot a warning and
# a "Skipped" line.
"$tavo" create d.tav A.TXT
printf 'x\376\002\000\000\000\000\000\000' > spot
for _ in $(seq 1 20); do cat spot spot spot spot spot spot spot spot spot spot; done > spots  # 200 spots
for _ in $(seq 1 9000); do cat spots; done >> d.tav
echo "extract, 16 MB of damage:               $(peak "$tavo" extract -o d.tav -d out)"
echo "list --json, the same:                  $(peak "$tavo" list --json d.tav)"

# Many members: 262,144 headers with no data behind them (7.6 MB). The
# commands walk the headers twice, as the extractor does, and keep none.
printf '\032\002M\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\041\132\000\140\000\000\000\000\000\000' > many.tav
for _ in $(seq 1 18); do cat many.tav many.tav > twice && mv twice many.tav; done
printf '\032\000' >> many.tav
echo "list --json, 262,144 members:           $(peak "$tavo" list --json many.tav)"
echo "test, 262,144 members:                  $(peak "$tavo" test -q many.tav)"
