#!/usr/bin/env bash
# Installs what is missing, builds and runs every test: the Linux build (with AddressSanitizer and
# UndefinedBehaviorSanitizer), then the Windows cross build under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh test
if [ -f tests/browser/package.json ]; then
  (cd tests/browser && npm ci --no-audit --no-fund --loglevel=error)
fi

jobs=$(nproc)

echo "== Linux (debug, sanitizers)"
cmake --preset linux-debug >/dev/null
cmake --build --preset linux-debug -j "$jobs"
ctest --preset linux-debug -j "$jobs"

echo "== Windows (mingw-w64 cross build, under Wine)"
cmake --preset windows >/dev/null
cmake --build --preset windows -j "$jobs"
scripts/wine-env.sh ctest --preset windows -j "$jobs"
