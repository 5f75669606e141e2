#!/usr/bin/env bash
# Installs what is missing, builds Zelk Counter desktop (release) and starts it. On a machine
# without a display it runs under a virtual X server.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh run
cmake --preset linux-release >/dev/null
cmake --build --preset linux-release -j "$(nproc)"
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  exec build/linux-release/zelk-desktop
else
  exec xvfb-run -a build/linux-release/zelk-desktop
fi
