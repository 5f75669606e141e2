#!/usr/bin/env bash
# Builds the release artefacts into dist/:
#   ZelkCounterSetup-<version>.exe    per-user Windows installer (NSIS)
#   zelk-<version>-windows-x64.zip    zelk.exe alone, for shops that only want label printing
# Both Windows downloads carry browser-policy.reg and its undo, and the Debian package a policy
# file for Chromium, Chrome and Edge: made by the build from the POS host and the shared hosting
# suffix, they let the POS pages reach the label agent from the shop's own browser.
#   zelk-counter_<version>_amd64.deb  Debian package
# The version and the package description come from the CMake configuration (the project's
# version, the configuration record). The Windows installer carries the window program
# (zelk-desktop.exe with WebView2Loader.dll) when the Windows build makes it; otherwise it carries
# the label agent (zelk.exe) alone, and both this script and the installer say so.
# Usage: scripts/package.sh
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh package
umask 022

jobs=$(nproc)
work=$PWD/build/package
dist=$PWD/dist
rm -rf "$work"
mkdir -p "$work" "$dist"
# Files in the packages carry the time of the last commit, so a package build can be repeated.
SOURCE_DATE_EPOCH=$(git log -1 --format=%ct 2>/dev/null || date +%s)
export SOURCE_DATE_EPOCH

say() { echo "package: $*"; }
die() { echo "package: $*" >&2; exit 1; }
product_value() { sed -n "s/^$2=//p" "$1/packaging/product.txt"; }
has_target() { ninja -C "$1" -t query "$2" >/dev/null 2>&1; }

echo "== Windows build (release, mingw-w64)"
win=build/windows
cmake --preset windows >/dev/null
with_desktop=0
has_target "$win" zelk-desktop && with_desktop=1
windows_targets=(zelk)
[ "$with_desktop" = 1 ] && windows_targets+=(zelk-desktop)
cmake --build --preset windows -j "$jobs" --target "${windows_targets[@]}"

echo "== Linux build (release, with Debian's hardening flags)"
lin=build/linux-package
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cmake -S . -B "$lin" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZELK_TESTS=OFF \
  -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)" \
  -DCMAKE_C_FLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CFLAGS)" \
  -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" >/dev/null
cmake --build "$lin" -j "$jobs" --target zelk zelk-desktop

version=$(product_value "$lin" version)
description=$(product_value "$lin" description)
for key in version pos_host shared_host_suffix; do
  [ -n "$(product_value "$lin" $key)" ] && [ "$(product_value "$lin" $key)" = "$(product_value "$win" $key)" ] ||
    die "the Linux and Windows builds disagree on $key ('$(product_value "$lin" $key)', '$(product_value "$win" $key)')"
done

echo "== Windows installer and portable zip"
stage=$work/windows
mkdir -p "$stage/licenses"
x86_64-w64-mingw32-strip -o "$stage/zelk.exe" "$win/zelk.exe"
cp icons/icon.ico "$stage/zelk.ico"
# zelk.exe is linked statically: the notices of the runtime parts built into it.
cp /usr/share/doc/mingw-w64-common/copyright "$stage/licenses/mingw-w64-runtime.txt"
cp /usr/share/doc/gcc-mingw-w64-base/copyright "$stage/licenses/gcc-runtime.txt"
# The label preview's typeface is compiled into both programs.
cp licenses/dejavu-fonts.txt "$stage/licenses/dejavu-fonts.txt"
cp "$win/packaging/browser-policy.reg" "$win/packaging/browser-policy-undo.reg" "$stage/"
nsis_defines=()
if [ "$with_desktop" = 1 ]; then
  # The build puts the WebView2 loader and its licence beside the executable.
  for f in WebView2Loader.dll WebView2-LICENSE.txt; do
    [ -f "$win/$f" ] || die "$win/$f is missing beside zelk-desktop.exe"
  done
  x86_64-w64-mingw32-strip -o "$stage/zelk-desktop.exe" "$win/zelk-desktop.exe"
  cp "$win/WebView2Loader.dll" "$stage/WebView2Loader.dll"
  cp "$win/WebView2-LICENSE.txt" "$stage/licenses/WebView2Loader.txt"
  nsis_defines+=(-DWITH_DESKTOP)
  say "the installer carries zelk-desktop.exe, WebView2Loader.dll and zelk.exe"
else
  say "NOTE: the Windows build has no zelk-desktop.exe; the installer carries the label agent (zelk.exe) alone and says so"
fi
installer=$dist/ZelkCounterSetup-$version.exe
makensis -V2 -WX -DVERSION="$version" -DSTAGE="$stage" -DOUTFILE="$installer" "${nsis_defines[@]}" \
  "$PWD/packaging/windows/installer.nsi"

portable=$work/portable
mkdir -p "$portable/licenses"
cp "$stage/zelk.exe" "$stage/browser-policy.reg" "$stage/browser-policy-undo.reg" "$portable/"
cp "$stage/licenses/mingw-w64-runtime.txt" "$stage/licenses/gcc-runtime.txt" "$stage/licenses/dejavu-fonts.txt" \
  "$portable/licenses/"
sed 's/$/\r/' packaging/windows/README-agent.txt > "$portable/README.txt"
find "$portable" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
zip_file=$dist/zelk-$version-windows-x64.zip
rm -f "$zip_file"
(cd "$portable" && zip -q -X -r "$zip_file" zelk.exe README.txt browser-policy.reg browser-policy-undo.reg licenses)

echo "== Debian package"
# The package's tree sits where Debian's tools expect it: debian/<package> beside debian/control.
root=$work/debian/zelk-counter
doc=$root/usr/share/doc/zelk-counter
for program in zelk zelk-desktop; do
  install -D -m 0755 "$lin/$program" "$root/usr/bin/$program"
  strip --strip-unneeded --remove-section=.comment --remove-section=.note "$root/usr/bin/$program"
  install -d "$root/usr/share/man/man1"
  gzip -9n < "packaging/linux/$program.1" > "$root/usr/share/man/man1/$program.1.gz"
done
install -D -m 0644 packaging/linux/zelk-counter.desktop "$root/usr/share/applications/zelk-counter.desktop"
# The same entry, for users to copy into ~/.config/autostart to start the program at sign-in.
install -D -m 0644 packaging/linux/zelk-counter.desktop "$root/usr/share/zelk-counter/autostart/zelk-counter.desktop"
# The browser policy, for the administrator to copy into a browser's managed policy folder.
install -D -m 0644 "$lin/packaging/browser-policy.json" "$root/usr/share/zelk-counter/browser-policy/zelk-counter.json"
install -D -m 0644 icons/32x32.png "$root/usr/share/icons/hicolor/32x32/apps/zelk-counter.png"
install -D -m 0644 icons/128x128.png "$root/usr/share/icons/hicolor/128x128/apps/zelk-counter.png"
install -D -m 0644 icons/128x128@2x.png "$root/usr/share/icons/hicolor/256x256/apps/zelk-counter.png"
install -D -m 0644 packaging/linux/zelk-agent.service "$root/usr/lib/systemd/user/zelk-agent.service"
install -D -m 0644 packaging/linux/copyright "$doc/copyright"
sed -e "s/@VERSION@/$version/g" -e "s/@DATE@/$(date -u -R -d "@$SOURCE_DATE_EPOCH")/" packaging/linux/changelog.in |
  gzip -9n > "$doc/changelog.gz"

# Dependencies from the libraries the binaries link (DEBIAN marks the package's root for the tool):
# Pango and Cairo among them, which draw label text as pictures; a bold sans font for those, and
# Noto for the other scripts, come beside them.
mkdir -p "$root/DEBIAN"
printf 'Source: zelk-counter\n\nPackage: zelk-counter\nArchitecture: amd64\n' > "$work/debian/control"
depends=$(cd "$work" && dpkg-shlibdeps -O -edebian/zelk-counter/usr/bin/zelk -edebian/zelk-counter/usr/bin/zelk-desktop |
          sed -n 's/^shlibs:Depends=//p')
[ -n "$depends" ] || die "dpkg-shlibdeps found no dependencies"
(cd "$root" && find usr -type f -print0 | sort -z | xargs -0 md5sum) > "$root/DEBIAN/md5sums"
cat > "$root/DEBIAN/control" <<EOF
Package: zelk-counter
Version: $version
Architecture: amd64
Maintainer: Zelk <packages@zelk.app>
Installed-Size: $(du -s -k "$root" | cut -f1)
Depends: $depends, fonts-dejavu-core
Recommends: fonts-noto-core
Section: misc
Priority: optional
Description: $description
 Zelk Counter opens the shop's hosted point-of-sale page in a window of its
 own and lets that page send receipts to printers on the shop's network. It
 also runs the label agent, a small HTTP service on 127.0.0.1:17890 that the
 point-of-sale page calls to list printers, choose the label printer and print
 barcode and price labels through CUPS.
 .
 The zelk tool runs the label agent alone (the systemd user unit
 zelk-agent.service runs it as a service) and offers label composing and
 printing to scripts.
EOF
find "$root" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
deb=$dist/zelk-counter_${version}_amd64.deb
dpkg-deb --root-owner-group -Zxz --build "$root" "$deb" >/dev/null

echo "== Artefacts"
for f in "$installer" "$zip_file" "$deb"; do
  printf '%10d bytes  %s\n' "$(stat -c %s "$f")" "${f#"$PWD"/}"
done
