#!/usr/bin/env bash
# Runs a command on a virtual X display of its own. Xvfb picks a free display number itself and
# writes it once it accepts connections (-displayfd), so runs never race for a number; when the
# command ends the server is stopped and waited for, so none of it outlives the run and its socket
# is gone before the next run starts. Xvfb's own words go to the file in ZELK_XVFB_LOG, if set.
# The display takes local connections only (no TCP). It is a test's, so it needs no cookie.
# Usage: on_virtual_display.sh [--screen WIDTHxHEIGHTxDEPTH] <command> [args...]
set -euo pipefail
screen=1280x1024x24
if [ "${1:-}" = --screen ]; then
  screen=$2
  shift 2
fi
folder=$(mktemp -d)
xvfb=
finish() {
  if [ -n "$xvfb" ]; then
    kill "$xvfb" 2>/dev/null || true
    wait "$xvfb" 2>/dev/null || true
  fi
  rm -rf "$folder"
}
trap finish EXIT
Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp 3>"$folder/display" 2>"${ZELK_XVFB_LOG:-/dev/null}" &
xvfb=$!
# The number arrives, ended by a newline, once the server is ready; a server that ends first
# could not start.
until [ "$(wc -l < "$folder/display")" -ge 1 ]; do
  if ! kill -0 "$xvfb" 2>/dev/null; then
    echo "on_virtual_display.sh: Xvfb could not start${ZELK_XVFB_LOG:+ (see $ZELK_XVFB_LOG)}" >&2
    exit 1
  fi
  sleep 0.02
done
DISPLAY=":$(head -n 1 "$folder/display")"
export DISPLAY
unset XAUTHORITY WAYLAND_DISPLAY
status=0
"$@" || status=$?
exit "$status"
