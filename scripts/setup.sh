#!/usr/bin/env bash
# Installs the Debian packages the project needs, only those still missing.
# Usage: scripts/setup.sh [run|test|bench|package]...   (default: test)
set -euo pipefail

profiles=("$@")
[ ${#profiles[@]} -eq 0 ] && profiles=(test)

common=(build-essential cmake ninja-build pkg-config libboost-dev libcups2-dev
        libgtk-3-dev libwebkit2gtk-4.1-dev libicu-dev xvfb xauth x11-utils curl
        libstb-dev fonts-dejavu-core libpango1.0-dev libcairo2-dev libfontconfig-dev libspdlog-dev libfmt-dev)
want=("${common[@]}")
# Installers and their checks (scripts/package.sh); the test run builds and checks them too.
package=(nsis zip unzip dpkg-dev lintian desktop-file-utils systemd g++-mingw-w64-x86-64-posix)
for p in "${profiles[@]}"; do
  case "$p" in
    run) ;;
    test) want+=(googletest libgtest-dev libgmock-dev cups-daemon cups-client cups
                 g++-mingw-w64-x86-64-posix wine wine64 iproute2 util-linux
                 chromium nodejs npm matchbox-window-manager xdotool python3 openssl ca-certificates poppler-utils
                 libzint-dev zbar-tools "${package[@]}"
                 # Label text pictures read back by OCR: small fonts for the scripts tested (the
                 # Droid fallback font for CJK, far lighter than Noto CJK) and the language packs.
                 fonts-noto-core fonts-droid-fallback tesseract-ocr tesseract-ocr-eng tesseract-ocr-fra
                 tesseract-ocr-rus tesseract-ocr-ell tesseract-ocr-ara tesseract-ocr-jpn) ;;
    package) want+=("${package[@]}") ;;
    bench) want+=(libbenchmark-dev nlohmann-json3-dev libsimdjson-dev wrk nginx-light clang-19 libclang-rt-19-dev) ;;
    *) echo "unknown profile: $p" >&2; exit 2 ;;
  esac
done

missing=()
for pkg in "${want[@]}"; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
done
# node and npm may come from elsewhere on a developer machine; only install them if absent.
if command -v node >/dev/null 2>&1 && command -v npm >/dev/null 2>&1; then
  filtered=(); for pkg in "${missing[@]}"; do case "$pkg" in nodejs|npm) ;; *) filtered+=("$pkg");; esac; done
  missing=("${filtered[@]+"${filtered[@]}"}")
fi

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
