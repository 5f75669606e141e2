#!/usr/bin/env bash
# Peak memory and time of `zelk compose` for the worked example and for the largest body the
# agent accepts (2,000,000 bytes: 44,444 rows of qty 48, about 360 MB of TSPL), and for a body of
# that size whose rows have distinct Cyrillic names in setup.nonAsciiText "image" (each name drawn
# once as a picture, every label a BITMAP), measured with /usr/bin/time. Usage: bench/compose_memory.sh [zelk]   (default: build/linux-bench/zelk)
set -euo pipefail
cd "$(dirname "$0")/.."
zelk=${1:-build/linux-bench/zelk}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

printf '%s' '{"shop":"Shop","rows":[{"name":"Tea 500g","barcode":"P-77","rate":120,"qty":2}]}' > "$work/example.json"
{
  printf '{"rows":['
  for ((i = 0; i < 44444; i++)); do
    [ $i -eq 0 ] || printf ','
    printf '{"name":"A","barcode":"1","rate":1,"qty":48}'
  done
  printf ']}'
} > "$work/largest.json"
printf '%*s' $((2000000 - $(stat -c %s "$work/largest.json"))) '' >> "$work/largest.json"
{
  printf '{"setup":{"nonAsciiText":"image"},"rows":['
  for ((i = 0; i < 29300; i++)); do  # 68 bytes a row
    [ $i -eq 0 ] || printf ','
    printf '{"name":"Пельмени %d","barcode":"1","rate":1,"qty":48}' $((100000 + i))
  done
  printf ']}'
} > "$work/images.json"
printf '%*s' $((2000000 - $(stat -c %s "$work/images.json"))) '' >> "$work/images.json"

for body in example largest images; do
  /usr/bin/time -v "$zelk" compose < "$work/$body.json" 2> "$work/$body.time" | wc -c > "$work/$body.bytes"
  awk -v name="$body" -v bytes="$(cat "$work/$body.bytes")" -F': ' '
    /Maximum resident set size/ { rss = $2 }
    /Elapsed \(wall clock\)/ { wall = $2 }
    /User time/ { user = $2 }
    /System time/ { sys = $2 }
    END { printf "%-8s job %11d bytes  peak RSS %7.1f MiB  wall %s  user %ss  system %ss\n",
                 name, bytes, rss / 1024, wall, user, sys }' "$work/$body.time"
done
