#!/usr/bin/env bash
# Runs the real `zelk preview` as a script would: a print body on standard input, a PNG picture on
# standard output or in --out FILE, left-out commands named once on standard error, refusals with
# a failure status. Given the Linux tool as well, checks that both builds draw the same pixels.
# Usage: preview_tool.sh <work folder> <Linux zelk, or ""> <command that runs zelk...>
set -euo pipefail
work=$1 linux_zelk=$2; shift 2
zelk=("$@")
here=$(dirname "$0")
rm -rf "$work"; mkdir -p "$work"

# shellcheck source=harness.sh
. "$here/harness.sh"
pixels() { python3 "$here/png_pixels.py" "$@"; }

example='{"shop":"Shop","rows":[{"name":"Tea 500g","barcode":"P-77","rate":120,"qty":2}]}'

# 1. The worked example on standard output: 944 x 200, nothing on standard error.
run example "$example" preview
[ "$status" -eq 0 ] || fail "example: status $status: $(cat "$work/example.err")"
[ ! -s "$work/example.err" ] || fail "example: wrote to standard error: $(cat "$work/example.err")"
[ "$(pixels size "$work/example.out")" = "944 200" ] || fail "example: size $(pixels size "$work/example.out")"

# 2. --out FILE holds the same picture; nothing on standard output.
run to_file "$example" preview --out "$work/example-file.png"
[ "$status" -eq 0 ] && [ ! -s "$work/to_file.out" ] || fail "--out: status $status"
cmp "$work/example.out" "$work/example-file.png" || fail "--out: other bytes than standard output"

# 3. The page's TSPL with commands the picture leaves out: named once, in one line.
run page '{"tspl":"SIZE 40 mm,20 mm\r\nSPEED 4\r\nCLS\r\nBOX 1,1,50,50,2\r\nSPEED 4\r\nTEXT 8,8,\"3\",0,1,1,\"Hi\"\r\nPRINT 1\r\n"}' preview
[ "$status" -eq 0 ] || fail "page: status $status"
[ "$(cat "$work/page.err")" = "zelk preview: left out of the picture: SPEED, BOX" ] \
  || fail "page: standard error was '$(cat "$work/page.err")'"
[ "$(pixels size "$work/page.out")" = "320 160" ] || fail "page: size $(pixels size "$work/page.out")"

# 4. Refusals as `zelk compose` gives them: the text on standard error, status 1, no picture.
check_refusal() {  # <name> <body> <error text>
  run "$1" "$2" preview
  refused "$1" "$3"
}
check_refusal nothing '{}' 'Need tspl or rows'
check_refusal empty '' 'EOF while parsing a value at line 1 column 0'
check_refusal missing_rate '{"rows":[{"name":"a","barcode":"b"}]}' 'missing field `rate` at line 1 column 35'
run bad_out "$example" preview --out "$work/no-such-folder/x.png"
[ "$status" -eq 1 ] && grep -q '^zelk preview: .*x.png: ' "$work/bad_out.err" || fail "unwritable --out: status $status"

status=0
printf '%s' "$example" | "${zelk[@]}" preview > /dev/full 2> "$work/full.err" || status=$?
[ "$status" -eq 1 ] && tr -d '\r' < "$work/full.err" | grep -q '^zelk preview: Cannot write standard output' \
  || fail "full standard output: status $status, error '$(cat "$work/full.err")'"

# 5. Usage.
for args in "--out" "--size 3" "now"; do
  # shellcheck disable=SC2086  # the arguments are split on purpose
  run usage "$example" preview $args
  [ "$status" -eq 2 ] || fail "preview $args: status $status"
done
run help '' --help
[ "$status" -eq 0 ] && grep -q '^  preview \[--out FILE\] ' "$work/help.out" || fail "help does not list preview"

# 6. The same pixels as the Linux build.
if [ -n "$linux_zelk" ]; then
  if [ ! -x "$linux_zelk" ]; then
    echo "SKIP: no Linux build at $linux_zelk to compare with (scripts/test.sh builds it first)"
    exit 77
  fi
  for name in example page; do
    case $name in
      example) body=$example ;;
      page) body='{"tspl":"SIZE 40 mm,20 mm\r\nCLS\r\nTEXT 300,150,\"5\",180,1,1,\"Caf\u00e9\"\r\nTEXT 8,8,\"1\",90,3,2,\"\u65e5\u00c9g\"\r\nBARCODE 100,40,\"128\",60,2,270,1,1,\"Ab-123456\"\r\nPRINT 1\r\n"}' ;;
    esac
    printf '%s' "$body" | "$linux_zelk" preview --out "$work/$name-linux.png"
    printf '%s' "$body" | "${zelk[@]}" preview --out "$work/$name-this.png"
    pixels same "$work/$name-linux.png" "$work/$name-this.png" || fail "$name: the pictures differ from the Linux build's"
  done
fi
echo "preview tool: all checks passed ($work/example.out)"
