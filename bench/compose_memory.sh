#!/usr/bin/env bash
# Peak memory and time of `zelk compose`, measured with /usr/bin/time:
#   example    the worked example;
#   largest    the largest job it makes (100,000 labels with 48-character names of three bytes a
#              character, about 34 MB of TSPL);
#   oversized  the 2 MB body that asks for 4,363,440 labels (refused);
#   images     the largest job in setup.nonAsciiText "image" with a distinct Cyrillic name on every
#              row (each name drawn once as a picture);
#   image2mb   the largest body the agent takes (2,000,000 bytes) in "image" mode, a distinct
#              Cyrillic name on each of its rows, four labels a row;
#   drawings   a 2,000,000-byte "image" body of the most distinct texts: short rows, each with a
#              name and a shop name of its own, one label a row;
#   cjk        the same with Chinese names and shop names of four characters each, from 3,000
#              characters (every glyph is drawn too, and the font caches grow with them).
# Usage: bench/compose_memory.sh [zelk]   (default: build/linux-bench/zelk)
set -euo pipefail
cd "$(dirname "$0")/.."
zelk=${1:-build/linux-bench/zelk}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

printf '%s' '{"shop":"Shop","rows":[{"name":"Tea 500g","barcode":"P-77","rate":120,"qty":2}]}' > "$work/example.json"
python3 - "$work" <<'PY'
import sys
work = sys.argv[1]
name = "\\u0f40" * 48
rows = ('{"name":"%s","barcode":"890%d","rate":12.5,"qty":%d}' % (name, i, min(48, 100_000 - i)) for i in range(0, 100_000, 48))
open(f"{work}/largest.json", "w").write('{"shop":"Zelk Mart","rows":[' + ",".join(rows) + "]}")
open(f"{work}/oversized.json", "w").write('{"setup":{"pageWmm":1e308,"pageHmm":1e308,"cols":1},"rows":[' +
                                          ",".join(['["","",1e308,48,null]'] * 90_905) + "]}")
rows = ('{"name":"Пельмени %d","barcode":"1","rate":1,"qty":%d}' % (100000 + i, min(48, 100_000 - i)) for i in range(0, 100_000, 48))
open(f"{work}/images.json", "w").write('{"setup":{"nonAsciiText":"image"},"rows":[' + ",".join(rows) + "]}")

# As many rows as a 2,000,000-byte body holds.
def body_of_rows(head, row, limit=2_000_000):
    out, size, i = [], len(head) + 2, 0
    while size + len((next_row := row(i)).encode()) + 1 <= limit:
        out.append(next_row)
        size += len(next_row.encode()) + 1
        i += 1
    return (head + ",".join(out) + "]}").encode()
image2mb = body_of_rows('{"shop":"Zelk Mart","setup":{"nonAsciiText":"image"},"rows":[',
                        lambda i: '{"name":"Пельмени домашние %d","barcode":"460%07d","rate":12.5,"qty":4}' % (i, i))
drawings = body_of_rows('{"setup":{"nonAsciiText":"image"},"rows":[', lambda i: '["Ж%d","",1,1,"Ы%d"]' % (i, i))
import random
pick = random.Random(20)
hanzi = lambda: "".join(chr(0x4E00 + pick.randrange(3000)) for _ in range(4))
cjk = body_of_rows('{"setup":{"nonAsciiText":"image"},"rows":[', lambda i: '["%s","",1,1,"%s"]' % (hanzi(), hanzi()))
for name, body in (("image2mb", image2mb), ("drawings", drawings), ("cjk", cjk)):
    assert len(body) <= 2_000_000
    open(f"{work}/{name}.json", "wb").write(body)
PY

for body in example largest oversized images image2mb drawings cjk; do
  /usr/bin/time -v "$zelk" compose < "$work/$body.json" 2> "$work/$body.time" | wc -c > "$work/$body.bytes" || true
  awk -v name="$body" -v bytes="$(cat "$work/$body.bytes")" -F': ' '
    /Maximum resident set size/ { rss = $2 }
    /Elapsed \(wall clock\)/ { wall = $2 }
    /User time/ { user = $2 }
    /System time/ { sys = $2 }
    END { printf "%-8s job %11d bytes  peak RSS %7.1f MiB  wall %s  user %ss  system %ss\n",
                 name, bytes, rss / 1024, wall, user, sys }' "$work/$body.time"
done
