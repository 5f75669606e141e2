#!/usr/bin/env bash
# The Windows downloads' browser policy files (browser-policy.reg and browser-policy-undo.reg, from
# the portable zip; windows_installer.sh checks that the installer puts the same files in place),
# imported with the registry editor into a fresh Wine prefix and read back:
#  1. both are registry files Windows' editor takes (header, CR LF);
#  2. importing browser-policy.reg adds exactly the POS origin and the shared hosting domain's
#     pages to Chrome's and Edge's LocalNetworkAccessAllowedForUrls, machine-wide, and nothing else;
#  3. importing the undo takes exactly that away again.
# Usage: windows_browser_policy.sh <dist folder> <version> <POS host> <shared hosting suffix> <work folder>
set -euo pipefail
dist=$(realpath "$1"); version=$2; pos_host=$3; suffix=$4; work=$5
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../program/harness.sh
. "$here/../program/harness.sh"
zip_file=$dist/zelk-$version-windows-x64.zip
rm -rf "$work"; mkdir -p "$work"; work=$(realpath "$work")
unzip -q "$zip_file" browser-policy.reg browser-policy-undo.reg -d "$work" || fail "the zip lacks the .reg files"

export WINEPREFIX=$work/prefix WINEARCH=win64 WINEDEBUG=-all
export WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree,mshtml="
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
wineboot -i >/dev/null 2>&1
wineserver -w
wineserver -p

step "1. registry files"
for f in browser-policy.reg browser-policy-undo.reg; do
  [ "$(head -n1 "$work/$f")" = $'Windows Registry Editor Version 5.00\r' ] || fail "$f: header"
  [ "$(grep -c $'\r$' "$work/$f")" = "$(wc -l < "$work/$f")" ] || fail "$f: not CR LF throughout"
done

# Every policy the registry holds, for the machine and for the user, one line a value.
policies() {
  for root in HKLM HKCU; do
    { wine reg query "$root\\Software\\Policies" /s 2>/dev/null || true; } | tr -d '\r' |
      awk -v root="$root" '/^HKEY_/ {key = $0} /^    / {print root " " key $0}'
  done | sort
}
import() { wine regedit /S "$(winepath -w "$work/$1")"; }

step "2. browser-policy.reg"
policies > "$work/before.txt"
import browser-policy.reg
policies > "$work/after.txt"
{
  for browser in 'Google\Chrome' 'Microsoft\Edge'; do
    key="HKLM HKEY_LOCAL_MACHINE\\Software\\Policies\\$browser\\LocalNetworkAccessAllowedForUrls"
    printf '%s    1    REG_SZ    https://%s\n' "$key" "$pos_host"
    printf '%s    2    REG_SZ    https://[*.]%s\n' "$key" "${suffix#.}"
  done
} | sort > "$work/added.expected"
comm -13 "$work/before.txt" "$work/after.txt" > "$work/added.txt"
comm -23 "$work/before.txt" "$work/after.txt" > "$work/removed.txt"
diff -u "$work/added.expected" "$work/added.txt" || fail "browser-policy.reg added other values than expected"
[ ! -s "$work/removed.txt" ] || fail "browser-policy.reg removed: $(cat "$work/removed.txt")"

step "3. browser-policy-undo.reg"
import browser-policy-undo.reg
policies > "$work/undone.txt"
diff -u "$work/before.txt" "$work/undone.txt" || fail "browser-policy-undo.reg did not restore the registry"
for browser in 'Google\Chrome' 'Microsoft\Edge'; do
  ! wine reg query "HKLM\\Software\\Policies\\$browser\\LocalNetworkAccessAllowedForUrls" >/dev/null 2>&1 ||
    fail "the undo left $browser's list"
done
echo "windows browser policy: all checks passed"
