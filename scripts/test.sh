#!/usr/bin/env bash
# Installs what is missing, builds and runs every test: the Linux build (with AddressSanitizer and
# UndefinedBehaviorSanitizer), then the Windows cross build under Wine, then the installers.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh test
if [ -f tests/browser/package.json ]; then
  (cd tests/browser && npm ci --no-audit --no-fund --loglevel=error)
fi

echo "== Page scripts (syntax)"
for script in ui/scripts/*.js; do node --check "$script"; done

echo "== Includes (one way down the rooms and folders)"
python3 scripts/check_includes.py

jobs=$(nproc)

echo "== Linux (debug, sanitizers)"
cmake --preset linux-debug >/dev/null
cmake --build --preset linux-debug -j "$jobs"
ctest --preset linux-debug -j "$jobs"

echo "== Windows (mingw-w64 cross build, under Wine)"
cmake --preset windows >/dev/null
cmake --build --preset windows -j "$jobs"
# Wine draws windows on an X display: a virtual one, large enough for the 1280 x 800 window.
tests/program/on_virtual_display.sh --screen 1600x1000x24 scripts/wine-env.sh ctest --preset windows -j "$jobs"

echo "== Packages (scripts/package.sh; the Windows ones under Wine, the Debian one unpacked)"
scripts/package.sh
product_value() { sed -n "s/^$1=//p" build/windows/packaging/product.txt; }
version=$(product_value version)
# The installer must carry the window program whenever the Windows build makes one.
windows_set=agent-only
ninja -C build/windows -t query zelk-desktop >/dev/null 2>&1 && windows_set=desktop
tests/program/in_private_network.sh tests/package/windows_installer.sh dist "$version" "$windows_set" build/package-tests/windows
# The browser policy files: the .reg files under Wine, the Debian package's in Debian's Chromium
# (that test makes network namespaces of its own).
pos_host=$(product_value pos_host)
shared_host_suffix=$(product_value shared_host_suffix)
tests/program/in_private_network.sh tests/package/windows_browser_policy.sh dist "$version" "$pos_host" \
  "$shared_host_suffix" build/package-tests/windows-policy
tests/package/chromium_policy.sh "dist/zelk-counter_${version}_amd64.deb" "$pos_host" "$shared_host_suffix" \
  build/package-tests/chromium-policy
tests/program/in_private_network.sh tests/package/debian_package.sh "dist/zelk-counter_${version}_amd64.deb" "$version" build/package-tests/debian
