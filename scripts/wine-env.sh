#!/usr/bin/env bash
# Runs a command with a private, warmed-up Wine prefix under build/windows, then stops its server.
set -euo pipefail
cd "$(dirname "$0")/.."
export WINEPREFIX="$PWD/build/windows/wineprefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINEARCH=win64
mkdir -p "$WINEPREFIX"
# wineboot leaves its server running for a while: wait for it to end before starting our own.
[ -f "$WINEPREFIX/system.reg" ] || { wineboot -i >/dev/null 2>&1; wineserver -w; }
# A persistent server; one that is already running for this prefix serves as well.
wineserver -p 2>/dev/null || true
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
# The first process start in a prefix is slow; pay it once, before the tests.
wine cmd /c exit >/dev/null 2>&1
"$@"
