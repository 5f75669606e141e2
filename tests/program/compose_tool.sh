#!/usr/bin/env bash
# Runs the real `zelk compose` as a script would: print bodies on standard input, job bytes on
# standard output, errors on standard error with a failure status.
# Usage: compose_tool.sh <work folder> <command that runs zelk...>
set -euo pipefail
work=$1; shift
zelk=("$@")
rm -rf "$work"; mkdir -p "$work"
# shellcheck source=harness.sh
. "$(dirname "$0")/harness.sh"

# 1. The worked example: fifteen lines, CR LF, byte for byte.
run example '{"shop":"Shop","rows":[{"name":"Tea 500g","barcode":"P-77","rate":120,"qty":2}]}' compose
[ "$status" -eq 0 ] || fail "example: status $status: $(cat "$work/example.err")"
printf '%s\r\n' 'SIZE 118 mm,25 mm' 'GAP 2 mm,0' 'DIRECTION 1' 'CLS' \
  'TEXT 16,8,"2",0,1,1,"Shop"' 'TEXT 16,24,"2",0,1,1,"Tea 500g"' 'TEXT 16,40,"2",0,1,1,"Nu 120"' \
  'BARCODE 12,58,"128",56,0,0,2,2,"P-77"' 'TEXT 16,122,"1",0,1,1,"P-77"' \
  'TEXT 336,8,"2",0,1,1,"Shop"' 'TEXT 336,24,"2",0,1,1,"Tea 500g"' 'TEXT 336,40,"2",0,1,1,"Nu 120"' \
  'BARCODE 332,58,"128",56,0,0,2,2,"P-77"' 'TEXT 336,122,"1",0,1,1,"P-77"' 'PRINT 1,1' > "$work/example.expected"
cmp "$work/example.out" "$work/example.expected" || fail "example: output differs"

# 2. The page's own TSPL passes unchanged, LF line ends and non-ASCII included.
run tspl '{"tspl":"SIZE 50 mm,25 mm\nTEXT 1,1,\"2\",0,1,1,\"Caf\u00e9\"\n","rows":[]}' compose
[ "$status" -eq 0 ] || fail "tspl: status $status"
printf 'SIZE 50 mm,25 mm\nTEXT 1,1,"2",0,1,1,"Caf\xc3\xa9"\n' | cmp - "$work/tspl.out" || fail "tspl: output differs"

# 3. Refusals: the text on standard error, status 1, nothing on standard output.
check_refusal() {  # <name> <body> <error text>
  run "$1" "$2" compose
  refused "$1" "$3"
}
check_refusal nothing '{}' 'Need tspl or rows'
check_refusal blank '{"tspl":" \r\n","rows":[]}' 'Need tspl or rows'
check_refusal empty '' 'EOF while parsing a value at line 1 column 0'
check_refusal missing_rate '{"rows":[{"name":"a","barcode":"b"}]}' 'missing field `rate` at line 1 column 35'
# A 2 MB body asking for 4,363,440 labels on strips sized with 309 digits: refused before any is made.
oversized=$(python3 -c 'print("{\"setup\":{\"pageWmm\":1e308,\"pageHmm\":1e308,\"cols\":1},\"rows\":[" + ",".join(["[\"\",\"\",1e308,48,null]"] * 90905) + "]}", end="")')
check_refusal too_large "$oversized" 'Label job too large: 4363440 labels, at most 100000'

# 4. Usage: no arguments taken; the help lists the command.
run extra '{}' compose now
[ "$status" -eq 2 ] || fail "extra argument: status $status"
run help '' --help
[ "$status" -eq 0 ] && grep -q '^  compose ' "$work/help.out" || fail "help does not list compose"
# 5. Standard output that cannot take the job (a full disk): a failure, never a success.
status=0
printf '%s' '{"rows":[{"name":"Tea","barcode":"1","rate":1}]}' | "${zelk[@]}" compose > /dev/full 2> "$work/full.err" || status=$?
[ "$status" -eq 1 ] && tr -d '\r' < "$work/full.err" | grep -q '^Cannot write standard output' \
  || fail "full standard output: status $status, error '$(cat "$work/full.err")'"
echo "compose tool: all checks passed"
