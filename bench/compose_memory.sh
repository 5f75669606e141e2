#!/usr/bin/env bash
# Peak memory and time of `zelk compose` for the worked example, for the largest job it makes
# (100,000 labels with 48-character names of three bytes a character, about 40 MB of TSPL) and
# for the 2 MB body that asks for 4,363,440 labels (refused), and for the largest job in setup.nonAsciiText "image" with a distinct
# Cyrillic name on every row (each name drawn once as a picture), measured with /usr/bin/time.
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
PY

for body in example largest oversized images; do
  /usr/bin/time -v "$zelk" compose < "$work/$body.json" 2> "$work/$body.time" | wc -c > "$work/$body.bytes" || true
  awk -v name="$body" -v bytes="$(cat "$work/$body.bytes")" -F': ' '
    /Maximum resident set size/ { rss = $2 }
    /Elapsed \(wall clock\)/ { wall = $2 }
    /User time/ { user = $2 }
    /System time/ { sys = $2 }
    END { printf "%-8s job %11d bytes  peak RSS %7.1f MiB  wall %s  user %ss  system %ss\n",
                 name, bytes, rss / 1024, wall, user, sys }' "$work/$body.time"
done
