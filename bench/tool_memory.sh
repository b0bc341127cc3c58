#!/usr/bin/env bash
# Peak memory of tavo on large inputs: packing about 400 MB into a stored
# archive (15 members) and with the default method, a member of the
# largest size packed with the default method and with method 11, listing an archive with a 200 MB comment (as text
# and as JSON), testing that archive read from a pipe, damage that repeats
# and damage that changes from spot to spot, and 262,144 and 4,194,304
# members. Each figure is the peak resident set size that /usr/bin/time
# reports, with the run's time. The commands that read archives are meant
# to stay within 64 MB whatever the input, and create within its largest
# member and 16 MB more (the manual page says so).
source "$(dirname "$0")/tool_prelude.sh"

peak() {  # peak RSS of a command, in MB, and its time
  /usr/bin/time -f '%M %e' -o rss "$@" >/dev/null 2>&1 || true
  awk 'END {printf "%.1f MB (%s s)", $1/1024, $2}' rss
}

for i in $(seq -w 1 15); do head -c 27000000 /dev/urandom > "PART$i.BIN"; done
echo "create, 15 members, 405 MB stored:      $(peak "$tavo" create --method 2 big.tav PART*.BIN)"
echo "create - (to a pipe), the same:         $(peak bash -c "'$tavo' create --method 2 - PART*.BIN | cat >/dev/null")"
# The default method, auto, runs every method over each file (the LZW ones
# left out where samples show method 11 clearly smaller) and keeps the
# smallest: noise, where every method runs in full and stored wins, and
# the largest member there is of headers, documentation, programs and
# libraries (bench/corpus.sh, five times over), where method 11 wins.
echo "create (auto), 15 members of noise:     $(peak "$tavo" create big.tav PART*.BIN)"
rm PART*.BIN
"$repo/bench/corpus.sh" corpus >/dev/null
for _ in 1 2 3 4 5; do cat corpus/*.DAT; done | head -c 30081023 > MIXED.BIN
rm -r corpus
echo "create (auto), a 30 MB member of files: $(peak "$tavo" create big.tav MIXED.BIN)"
echo "create --method 11, the same:           $(peak "$tavo" create --method 11 big.tav MIXED.BIN)"
rm MIXED.BIN big.tav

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

# Damage that changes from spot to spot: one bad byte, then two, before
# each of 3,400,000 empty records (64 MB). No two spots in a row give the
# same lines, so nothing can be kept as a count of repeats: the lines are
# shown as they are met, and a document walks the file again for them.
"$tavo" create a.tav A.TXT
printf 'x\376\002\000\000\000\000\000\000xy\376\002\000\000\000\000\000\000' > pair
for _ in $(seq 1 10); do cat pair pair pair pair pair pair pair pair pair pair; done > pairs  # 100 pairs
for _ in $(seq 1 10); do cat pairs pairs pairs pairs pairs pairs pairs pairs pairs pairs; done > pairs1k
for _ in $(seq 1 1700); do cat pairs1k; done >> a.tav
echo "test, 64 MB of changing damage:         $(peak "$tavo" test -q a.tav)"
echo "list --json, the same:                  $(peak "$tavo" list --json a.tav)"
echo "extract --json, the same:               $(peak "$tavo" extract --json -o a.tav -d out)"
rm a.tav pair pairs pairs1k

# Many members: 262,144 and 4,194,304 headers with no data behind them (7.6
# and 122 MB). The commands walk the headers twice, as the extractor does,
# and keep none.
printf '\032\002M\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\041\132\000\140\000\000\000\000\000\000' > many.tav
for _ in $(seq 1 18); do cat many.tav many.tav > twice && mv twice many.tav; done
cp many.tav more.tav
printf '\032\000' >> many.tav
echo "list --json, 262,144 members:           $(peak "$tavo" list --json many.tav)"
echo "test, 262,144 members:                  $(peak "$tavo" test -q many.tav)"
for _ in $(seq 1 4); do cat more.tav more.tav > twice && mv twice more.tav; done
printf '\032\000' >> more.tav
rm many.tav
echo "list, 4,194,304 members:                $(peak "$tavo" list more.tav)"
echo "list --json, the same:                  $(peak "$tavo" list --json more.tav)"
echo "test --json, the same:                  $(peak "$tavo" test --json more.tav)"
echo "extract --json, the same:               $(peak "$tavo" extract --json -n more.tav -d many)"
