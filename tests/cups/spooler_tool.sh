#!/usr/bin/env bash
# Runs the real `zelk printers` and `zelk print` against the private CUPS server, as a script
# would: the printer list on standard output; the composed job delivered byte for byte to the
# queue's loopback printer; errors on standard error with status 1.
# Usage: spooler_tool.sh <CUPS fixture folder> <work folder> <command that runs zelk...>
set -euo pipefail
fixture=$1 work=$2; shift 2
zelk=("$@")
rm -rf "$work"; mkdir -p "$work"

# shellcheck source=../program/harness.sh
. "$(dirname "$0")/../program/harness.sh"
port_of() { awk -v name="$1" '$1 == name { print $2 }' "$fixture/queues.txt"; }

# The printer behind a queue: takes one connection on the queue's port and keeps its bytes in
# <file> once the spooler has closed it. Ready once <file>.ready exists.
printer_pid=
start_printer() {  # <queue> <file>
  rm -f "$2" "$2.ready"
  timeout 120 perl -MIO::Socket::INET -e '
    my ($port, $file) = @ARGV;
    my $server = IO::Socket::INET->new(Listen => 1, LocalAddr => "127.0.0.1", LocalPort => $port, ReuseAddr => 1)
      or die "listen on $port: $!";
    open(my $ready, ">", "$file.ready") or die; close $ready;
    my $conn = $server->accept or die "accept: $!";
    binmode $conn; local $/; my $bytes = <$conn> // "";
    open(my $out, ">", "$file.part") or die; binmode $out; print $out $bytes; close $out;
    rename "$file.part", $file or die;' "$(port_of "$1")" "$2" &
  printer_pid=$!
  for _ in $(seq 600); do [ -e "$2.ready" ] && return 0; kill -0 "$printer_pid" 2>/dev/null || break; sleep 0.05; done
  fail "the printer for $1 did not start listening"
}
wait_printer() { wait "$printer_pid" || fail "the printer got no job"; }

sock=$fixture/cups.sock
body=$work/body.json
printf '%s' '{"shop":"Caf\u00e9 \u65e5\u672c","rows":[{"name":"Tea 500g","barcode":"P-77","rate":120,"qty":2},{"name":"Rice","barcode":"","rate":9.5}]}' > "$body"
: > "$work/empty"

# 1. The printer list: every queue, sorted by bytes, one per line.
CUPS_SERVER=$sock run_from printers "$work/empty" printers
[ "$status" -eq 0 ] || fail "printers: status $status: $(cat "$work/printers.err")"
awk '{ print $1 }' "$fixture/queues.txt" | LC_ALL=C sort -u > "$work/printers.expected"
cmp "$work/printers.out" "$work/printers.expected" || fail "printers: list differs: $(cat "$work/printers.out")"

# 2. A server without queues, and no server at all: the empty list, no error.
CUPS_SERVER=$fixture/empty/cups.sock run_from no_queues "$work/empty" printers
[ "$status" -eq 0 ] && [ ! -s "$work/no_queues.out" ] || fail "no queues: status $status, output '$(cat "$work/no_queues.out")'"
CUPS_SERVER=$work/no-server.sock run_from no_server "$work/empty" printers
[ "$status" -eq 0 ] && [ ! -s "$work/no_server.out" ] || fail "no server: status $status, output '$(cat "$work/no_server.out")'"

# 3. zelk print --printer: the printer receives exactly what `zelk compose` writes.
run_from compose "$body" compose
[ "$status" -eq 0 ] && [ -s "$work/compose.out" ] || fail "compose: status $status"
start_printer zelk-tool "$work/job.bin"
CUPS_SERVER=$sock run_from print "$body" print --printer zelk-tool
[ "$status" -eq 0 ] || fail "print: status $status: $(cat "$work/print.err")"
wait_printer
cmp "$work/job.bin" "$work/compose.out" || fail "print: the printer received other bytes"

# 4. Refusals: the text on standard error, status 1, nothing on standard output.
check_refusal() {  # <name> <stdin file> <error text> <args...>
  local name=$1 input=$2 expected=$3; shift 3
  CUPS_SERVER=$sock run_from "$name" "$input" "$@"
  refused "$name" "$expected"
}
not_set='Label printer not set — pick the TVS / barcode printer in Label Design'
check_refusal unknown "$body" 'OpenPrinter zelk-no-such-queue: ?*' print --printer zelk-no-such-queue
check_refusal blank "$body" "$not_set" print --printer '   '
check_refusal no_rows <(printf '{}') 'Need tspl or rows' print --printer zelk-tool
check_refusal bad_body <(printf '{"rows":[{"name":"a"}]}') 'missing field `barcode`*' print --printer zelk-tool
python3 -c 'print("{\"rows\":[" + ",".join(["{\"name\":\"a\",\"barcode\":\"1\",\"rate\":1,\"qty\":48}"] * 2084) + "]}", end="")' > "$work/too_large.json"
check_refusal too_large "$work/too_large.json" 'Label job too large: 100032 labels, at most 100000' print --printer zelk-tool
CUPS_SERVER=$sock run_from usage "$body" print --printer
[ "$status" -eq 2 ] && [[ "$(cat "$work/usage.err")" == "Usage: zelk print "* ]] || fail "usage: status $status"
CUPS_SERVER=$sock run_from usage_printers "$work/empty" printers now
[ "$status" -eq 2 ] || fail "printers with an argument: status $status"

# 5. Without --printer, the stored label printer: none stored yet, then zelk-tool.
if [ "${zelk[0]}" = wine ]; then
  # Wine sets LOCALAPPDATA itself, inside its prefix.
  appdata=$(winepath -u "$(wine cmd /c echo %LOCALAPPDATA% | tr -d '\r')")
else
  appdata=$work/appdata
  export LOCALAPPDATA=$appdata
fi
rm -rf "$appdata/Zelk"
check_refusal unset "$body" "$not_set" print
mkdir -p "$appdata/Zelk"
printf ' zelk-tool \n' > "$appdata/Zelk/label-printer.txt"
start_printer zelk-tool "$work/stored.bin"
CUPS_SERVER=$sock run_from stored "$body" print
[ "$status" -eq 0 ] || fail "stored printer: status $status: $(cat "$work/stored.err")"
wait_printer
cmp "$work/stored.bin" "$work/compose.out" || fail "stored printer: the printer received other bytes"
rm -rf "$appdata/Zelk"

echo "spooler tool: all checks passed"
