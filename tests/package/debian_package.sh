#!/usr/bin/env bash
# The Debian package as a user's machine gets it: its fields and contents, lintian, the desktop
# entries and the systemd user unit; then, unpacked with dpkg -x into a temporary root, zelk
# answers --help and --version, `zelk agent` answers /health, and zelk-desktop starts (on a
# display) with its label agent. Run it in a network namespace of its own: the window program's
# agent takes the fixed port.
# Usage: debian_package.sh <package.deb> <version> <work folder>
set -euo pipefail
deb=$(realpath "$1"); version=$2; work=$3
rm -rf "$work"; mkdir -p "$work"; work=$(realpath "$work")
# shellcheck source=../program/harness.sh
. "$(dirname "$0")/../program/harness.sh"
pids=()  # process groups
cleanup() { for p in "${pids[@]}"; do kill -- "-$p" 2>/dev/null || true; done; }
trap cleanup EXIT

step "1. fields"
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = zelk-counter ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version)"
[ "$(field Architecture)" = amd64 ] || fail "Architecture: $(field Architecture)"
[[ "$(field Description)" == "Zelk Counter desktop — prints to Epson printers on the shop's LAN"* ]] ||
  fail "Description: $(field Description)"
# Worked out from the binaries: the libraries they link, with versions.
for lib in libc6 libstdc++6 libcups2 libgtk-3-0 libwebkit2gtk-4.1-0 libicu72; do
  field Depends | tr ',' '\n' | grep "^ *$lib (>= " >/dev/null || fail "Depends lacks $lib: $(field Depends)"
done

step "2. contents"
dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $1, $2, $6}' | sort -k3 > "$work/contents"
cat > "$work/contents.expected" <<'EOF'
-rwxr-xr-x root/root ./usr/bin/zelk
-rwxr-xr-x root/root ./usr/bin/zelk-desktop
-rw-r--r-- root/root ./usr/lib/systemd/user/zelk-agent.service
-rw-r--r-- root/root ./usr/share/applications/zelk-counter.desktop
-rw-r--r-- root/root ./usr/share/doc/zelk-counter/changelog.gz
-rw-r--r-- root/root ./usr/share/doc/zelk-counter/copyright
-rw-r--r-- root/root ./usr/share/icons/hicolor/128x128/apps/zelk-counter.png
-rw-r--r-- root/root ./usr/share/icons/hicolor/256x256/apps/zelk-counter.png
-rw-r--r-- root/root ./usr/share/icons/hicolor/32x32/apps/zelk-counter.png
-rw-r--r-- root/root ./usr/share/man/man1/zelk-desktop.1.gz
-rw-r--r-- root/root ./usr/share/man/man1/zelk.1.gz
-rw-r--r-- root/root ./usr/share/zelk-counter/autostart/zelk-counter.desktop
-rw-r--r-- root/root ./usr/share/zelk-counter/browser-policy/zelk-counter.json
EOF
diff -u "$work/contents.expected" "$work/contents" || fail "contents differ"
root=$work/root
dpkg -x "$deb" "$root"
for program in zelk zelk-desktop; do
  ! readelf -S "$root/usr/bin/$program" | grep '\.symtab' >/dev/null || fail "$program is not stripped"
done
for size in 32 128 256; do  # the PNG header's width and height
  png=$root/usr/share/icons/hicolor/${size}x${size}/apps/zelk-counter.png
  [ "$(od -An -tu4 --endian=big -j16 -N8 "$png" | tr -s ' ')" = " $size $size" ] || fail "$png is not $size x $size"
done
changelog_head=$(zcat "$root/usr/share/doc/zelk-counter/changelog.gz" | sed -n 1p)
[[ "$changelog_head" == "zelk-counter ($version) "* ]] || fail "changelog: $changelog_head"

step "3. lintian"
lintian --tag-display-limit 0 "$deb" > "$work/lintian.txt" 2>&1 || true
cat "$work/lintian.txt"
! grep -q '^E: ' "$work/lintian.txt" || fail "lintian reports errors"
# Warnings that stay, each for a reason:
#   (none at present)
! grep -q '^W: ' "$work/lintian.txt" || fail "lintian reports warnings"

step "4. desktop entries and the user unit"
desktop-file-validate "$root/usr/share/applications/zelk-counter.desktop"
desktop-file-validate "$root/usr/share/zelk-counter/autostart/zelk-counter.desktop"
grep -qx 'Exec=zelk-desktop' "$root/usr/share/applications/zelk-counter.desktop" || fail "desktop entry: Exec"
grep -qx 'Icon=zelk-counter' "$root/usr/share/applications/zelk-counter.desktop" || fail "desktop entry: Icon"
unit=$root/usr/lib/systemd/user/zelk-agent.service
grep -qx 'ExecStart=/usr/bin/zelk agent' "$unit" || fail "unit: ExecStart"
grep -qx 'Restart=on-failure' "$unit" || fail "unit: Restart"
# systemd-analyze looks for the unit's program and manual page where the package installs them:
# show it the unpacked /usr/bin beside this machine's, in a mount namespace of its own.
unshare --mount -- sh -c "mount -t overlay overlay -o lowerdir='$root/usr/bin':/usr/bin /usr/bin &&
  MANPATH='$root/usr/share/man' systemd-analyze verify '$unit'" || fail "systemd-analyze verify refused the unit"

step "5. the unpacked programs"
export HOME=$work/home
unset LOCALAPPDATA
mkdir -p "$HOME"
"$root/usr/bin/zelk" --help > "$work/help.txt" || fail "zelk --help: exit status $?"
grep -q '^  agent ' "$work/help.txt" || fail "zelk --help does not list agent"
[ "$(LC_ALL=C "$root/usr/bin/zelk" --version)" = "$version" ] || fail "zelk --version"
port=17982
health() { curl -s -o "$work/health.json" "http://127.0.0.1:$1/health"; }
setsid "$root/usr/bin/zelk" agent --port "$port" 2> "$work/agent.err" & pids+=($!)
wait_for 30 health "$port" || fail "zelk agent does not answer: $(cat "$work/agent.err")"
grep -q '^{"ok":true,"service":"zelk-label",.*"platform":"linux"' "$work/health.json" ||
  fail "zelk agent health: $(cat "$work/health.json")"
kill -- "-${pids[0]}"
# The window program on a virtual display: its label agent, on the fixed port, answers and its
# window opens. The test command runs this after every other test, so nothing else holds the port.
ZELK_DESKTOP_URL=about:blank setsid xvfb-run -a sh -c '
  "$1" 2> "$2/desktop.err" &
  until xwininfo -root -tree 2>/dev/null | grep -q "\"Zelk Counter\""; do sleep 0.2; done
  touch "$2/window-open"
  wait' sh "$root/usr/bin/zelk-desktop" "$work" 9>&- &
pids+=($!)
wait_for 60 health 17890 || fail "zelk-desktop's agent does not answer: $(cat "$work/desktop.err")"
wait_for 60 test -e "$work/window-open" || fail "zelk-desktop's window did not open: $(cat "$work/desktop.err")"
grep -q '^{"ok":true,"service":"zelk-label",' "$work/health.json" || fail "zelk-desktop health: $(cat "$work/health.json")"
kill -- "-${pids[1]}"
echo "debian package: all checks passed"
