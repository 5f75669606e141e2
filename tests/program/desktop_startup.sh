#!/usr/bin/env bash
# Starts the real zelk-desktop (on a virtual display) and checks start-up as a user sees it:
# the agent's log line, its reply and the stored printer it loaded, the window, a second copy that cannot bind, and a run without
# a display. Usage: desktop_startup.sh <zelk-desktop> <work folder>
set -euo pipefail
program=$1
work=$2
rm -rf "$work"; mkdir -p "$work/home/Zelk"
printf '  TSC TE244 \r\n' > "$work/home/Zelk/label-printer.txt"
export HOME="$work/home"
unset LOCALAPPDATA XDG_STATE_HOME
# The window's page is not under test here: keep the web view off the network.
export ZELK_DESKTOP_URL="about:blank"

# shellcheck source=harness.sh
. "$(dirname "$0")/harness.sh"
windows_titled() { xwininfo -root -tree 2>/dev/null | grep -c '"Zelk Counter"' || true; }
at_least_windows() { [ "$(windows_titled)" -ge "$1" ]; }
pids=()
cleanup() { for p in "${pids[@]}"; do kill -9 "$p" 2>/dev/null || true; done; }
trap cleanup EXIT

# 1. Without a display the program stops with the fatal message and a failure status.
status=0
env -u DISPLAY -u WAYLAND_DISPLAY "$program" 2> "$work/nodisplay.err" || status=$?
[ "$status" -ne 0 ] || fail "no display: exit status 0"
grep -q '^Zelk desktop failed to start: ' "$work/nodisplay.err" || fail "no display: $(cat "$work/nodisplay.err")"

# 2. The first copy: the agent listens, answers, and the window opens.
"$program" 2> "$work/first.err" & pids+=($!)
wait_for 60 grep -q '^Zelk label agent listening on http://127.0.0.1:17890$' "$work/first.err" ||
  fail "no listening line: $(cat "$work/first.err")"
reply=$(curl -s -i http://127.0.0.1:17890/anything)
echo "$reply" | grep -q '^HTTP/1.1 404' || fail "agent reply: $reply"
echo "$reply" | tail -n 1 | grep -qx '{"error":"Not found","ok":false}' || fail "agent body: $reply"
status_reply=$(curl -s http://127.0.0.1:17890/health)
[ "$status_reply" = '{"ok":true,"service":"zelk-label","port":17890,"labelPrinter":"TSC TE244","platform":"linux","labels":true}' ] ||
  fail "status reply: $status_reply"
wait_for 60 at_least_windows 1 || fail "first window did not open"

# 3. A second copy cannot bind the port, says why, and its window opens all the same.
"$program" 2> "$work/second.err" & pids+=($!)
wait_for 60 grep -q '^Zelk label agent bind 127.0.0.1:17890: .* (os error [0-9]*)$' "$work/second.err" ||
  fail "no bind-failure line: $(cat "$work/second.err")"
wait_for 60 at_least_windows 2 || fail "second window did not open"
kill -0 "${pids[1]}" || fail "second copy ended"

# 4. The three runs write the one log file: their start-up lines, the fatal reason of the run
# without a display, the request served, the second copy's bind failure.
log="$work/home/.local/state/zelk/zelk.log"
wait_for 10 grep -q '\[error\] label agent cannot listen on 127.0.0.1:17890: .* (os error [0-9]*)$' "$log" ||
  fail "no bind failure in the log: $(cat "$log" 2>&1)"
[ "$(grep -Ec '\[zelk-desktop [0-9]+\] \[info\] start zelk-desktop 0\.1\.1 build 1 on .+' "$log")" -eq 3 ] ||
  fail "start-up lines: $(cat "$log")"
[ "$(grep -c "\[info\] POS address about:blank, label printer 'TSC TE244'$" "$log")" -eq 3 ] || fail "POS line: $(cat "$log")"
grep -q '\[error\] Zelk desktop failed to start: ' "$log" || fail "no fatal reason in the log: $(cat "$log")"
grep -Eq '\] GET /anything origin=- status=404 in=0 out=[0-9]+ time=[0-9.]+ms$' "$log" || fail "request line: $(cat "$log")"
echo "ok"
