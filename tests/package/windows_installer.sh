#!/usr/bin/env bash
# The Windows artefacts under Wine, in a fresh prefix, as a shop's computer gets them:
#  1. the installer's WebView2 runtime check (a probe built from the installer's own include);
#  2. a silent install: the files, the Start-menu shortcut, the uninstall entry, start at sign-in;
#  3. the installed zelk.exe prints the version, and its agent answers /health and stores the
#     label printer in the user's setting file; the installed window program, where carried,
#     reaches the installed WebView2 loader and says that the runtime is missing;
#  4. an install over a running program stops and changes nothing;
#  5. a second install over the first, with start at sign-in switched off, repairs the program,
#     turns start at sign-in off and keeps the setting;
#  6. a silent uninstall removes every trace of the program and keeps the user's data (the setting
#     file and the web view's data);
#  7. the portable zip: its files, and its zelk.exe runs;
#  8. an install into a folder of the user's that already has a licenses folder, an upgrade over
#     it and the uninstall leave the user's file there and take only the program's own.
# Usage: windows_installer.sh <dist folder> <version> <desktop|agent-only> <work folder>
#   desktop: the installer must carry zelk-desktop.exe and WebView2Loader.dll;
#   agent-only: it must carry zelk.exe alone.
set -euo pipefail
dist=$(realpath "$1"); version=$2; expect=$3; work=$4
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../program/harness.sh
. "$here/../program/harness.sh"
installer=$dist/ZelkCounterSetup-$version.exe
zip_file=$dist/zelk-$version-windows-x64.zip
[ -f "$installer" ] && [ -f "$zip_file" ] || fail "missing $installer or $zip_file"
rm -rf "$work"; mkdir -p "$work"; work=$(realpath "$work")

export WINEPREFIX=$work/prefix WINEARCH=win64 WINEDEBUG=-all
# winemenubuilder would copy the shortcut into this machine's own menus.
export WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree,mshtml="
agent_pid=
cleanup() {
  [ -z "$agent_pid" ] || kill "$agent_pid" 2>/dev/null || true
  wineserver -k >/dev/null 2>&1 || true
}
trap cleanup EXIT
win_text() { wine cmd /c "echo $1" | tr -d '\r'; }
# reg_value <key> <name>: the value's data, or a failure status when it does not exist.
reg_value() {
  local out
  out=$(wine reg query "$1" /v "$2" 2>/dev/null | tr -d '\r') || return 1
  sed -n "s/^    $2    REG_[A-Z_]*    //p" <<<"$out"
}
reg_absent() { ! wine reg query "$1" /v "$2" >/dev/null 2>&1; }
key_absent() { ! wine reg query "$1" >/dev/null 2>&1; }

wineboot -i >/dev/null 2>&1
wineserver -w
wineserver -p  # one server for every step below; stopped at the end
local_appdata=$(win_text '%LOCALAPPDATA%')
instdir_win="$local_appdata\\Programs\\Zelk Counter"
unix_path() { realpath -m "$(winepath -u "$1")"; }
instdir=$(unix_path "$instdir_win")
startmenu=$(unix_path "$(win_text '%APPDATA%')\\Microsoft\\Windows\\Start Menu\\Programs")
data=$(unix_path "$local_appdata\\Zelk")
uninstall_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\ZelkCounter'
run_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Run'
# Task Manager's "Disable" on a sign-in program, as Windows records it.
approved_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Explorer\StartupApproved\Run'
turn_off_in_task_manager() {
  wine reg add "$approved_key" /v "Zelk Counter" /t REG_BINARY /d 030000000000000000000000 /f >/dev/null
}
port=17981
if [ "$expect" = desktop ]; then
  programs=(zelk.exe zelk-desktop.exe WebView2Loader.dll)
  run_command="\"$instdir_win\\zelk-desktop.exe\""
  shortcut_target=zelk-desktop.exe
else
  programs=(zelk.exe)
  run_command="\"$instdir_win\\zelk.exe\" agent"
  shortcut_target=zelk.exe
fi

step "1. WebView2 runtime check"
makensis -V2 -WX -DOUTFILE="$work/probe.exe" -DPACKAGING="$here/../../packaging/windows" "$here/webview2_probe.nsi" >/dev/null
# One batch file runs every case (each Wine process start is slow): <registry change>|<expected>.
cases=(
  "rem nothing installed|[]"
  "reg add \"HKLM\\%K%\" /v pv /d 120.0.2210.91 /f /reg:32|[120.0.2210.91]"
  "reg add \"HKLM\\%K%\" /v pv /d 0.0.0.0 /f /reg:32|[]"
  "reg add \"HKCU\\%K%\" /v pv /d 121.0.1 /f|[121.0.1]"
  "reg delete \"HKLM\\%K%\" /f /reg:32|[121.0.1]"
  "reg add \"HKCU\\%K%\" /v pv /d \"\" /f|[]"
  "reg add \"HKLM\\%K%\" /v pv /d 122.0.1 /f /reg:64|[]"
  "reg delete \"HKLM\\%K%\" /f /reg:64|[]"
  "reg delete \"HKCU\\%K%\" /f|[]"
)
probe_exe=$(winepath -w "$work/probe.exe")
{
  echo '@echo off'
  echo 'set K=SOFTWARE\Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}'
  for i in "${!cases[@]}"; do
    echo "${cases[$i]%|*} >nul"
    echo "start /wait \"\" \"$probe_exe\" C:\\webview2-probe-$i.txt"
  done
} | sed 's/$/\r/' > "$work/probe.bat"
wine cmd /c "$(winepath -w "$work/probe.bat")"
for i in "${!cases[@]}"; do
  found=$(cat "$WINEPREFIX/drive_c/webview2-probe-$i.txt" 2>/dev/null || echo "no result")
  [ "$found" = "${cases[$i]##*|}" ] || fail "WebView2 check after '${cases[$i]%|*}': $found, expected ${cases[$i]##*|}"
done

step "2. silent install"
turn_off_in_task_manager  # left from an earlier installation: choosing start at sign-in overrides it
wine "$installer" /S || fail "install: exit status $?"
for f in "${programs[@]}" zelk.ico uninstall.exe licenses/mingw-w64-runtime.txt licenses/gcc-runtime.txt \
         licenses/dejavu-fonts.txt browser-policy.reg browser-policy-undo.reg; do
  [ -f "$instdir/$f" ] || fail "install: $f missing"
done
if [ "$expect" = desktop ]; then
  [ -s "$instdir/licenses/WebView2Loader.txt" ] || fail "install: WebView2Loader licence missing"
  # The window program keeps its resources through packaging; the loader is the real one.
  strings -a -el "$instdir/zelk-desktop.exe" | grep -A1 -x FileVersion | grep -x "$version" >/dev/null ||
    fail "install: zelk-desktop.exe has no file version $version"
  strings -a "$instdir/WebView2Loader.dll" | grep -x CreateCoreWebView2EnvironmentWithOptions >/dev/null ||
    fail "install: WebView2Loader.dll does not export CreateCoreWebView2EnvironmentWithOptions"
else
  for f in zelk-desktop.exe WebView2Loader.dll; do [ ! -e "$instdir/$f" ] || fail "install: $f present"; done
fi
shortcut="$startmenu/Zelk Counter.lnk"
[ -f "$shortcut" ] || fail "install: no Start-menu shortcut"
strings -a "$shortcut" | grep -F "$instdir_win\\$shortcut_target" >/dev/null || fail "install: the shortcut does not start $shortcut_target"
if [ "$expect" = agent-only ]; then
  strings -a -el "$shortcut" | grep -x agent >/dev/null || fail "install: the shortcut does not run the agent"
fi
strings -a -el "$shortcut" | grep -F 'zelk.ico' >/dev/null || fail "install: the shortcut has no icon"
[ "$(reg_value "$uninstall_key" DisplayName)" = "Zelk Counter" ] || fail "uninstall entry: DisplayName"
[ "$(reg_value "$uninstall_key" DisplayVersion)" = "$version" ] || fail "uninstall entry: DisplayVersion"
[ "$(reg_value "$uninstall_key" Publisher)" = "Zelk" ] || fail "uninstall entry: Publisher"
[ "$(reg_value "$uninstall_key" DisplayIcon)" = "$instdir_win\\zelk.ico" ] || fail "uninstall entry: DisplayIcon"
[ "$(reg_value "$uninstall_key" UninstallString)" = "\"$instdir_win\\uninstall.exe\"" ] || fail "uninstall entry: UninstallString"
[ "$(reg_value "$uninstall_key" QuietUninstallString)" = "\"$instdir_win\\uninstall.exe\" /S" ] || fail "uninstall entry: QuietUninstallString"
[ "$(reg_value "$run_key" "Zelk Counter")" = "$run_command" ] || fail "start at sign-in: Run value is '$(reg_value "$run_key" "Zelk Counter")'"
reg_absent "$approved_key" "Zelk Counter" || fail "start at sign-in: still turned off for Windows"

step "3. the installed zelk.exe and its agent"
[ "$(wine "$instdir_win\\zelk.exe" --version | tr -d '\r')" = "$version" ] || fail "zelk.exe --version"
health_answers() { curl -s -o "$work/health.json" "http://127.0.0.1:$port/health"; }
start_agent() {
  wine "$instdir_win\\zelk.exe" agent --port "$port" 2>"$work/agent.err" &
  agent_pid=$!
  wait_for 60 health_answers || fail "the agent does not answer: $(cat "$work/agent.err")"
}
stop_agent() { kill "$agent_pid"; wait "$agent_pid" 2>/dev/null || true; agent_pid=; }
if [ "$expect" = desktop ]; then
  # The installed window program loads the installed WebView2 loader, which finds no runtime here
  # (Wine has none): it says so and stops. Without a display no message box waits for a click.
  status=0
  env -u DISPLAY wine "$instdir_win\\zelk-desktop.exe" 2> "$work/desktop.err" || status=$?
  [ "$status" = 1 ] && grep -q 'WebView2 Runtime is not installed' "$work/desktop.err" ||
    fail "zelk-desktop.exe without the runtime: status $status, $(cat "$work/desktop.err")"
fi
start_agent
grep -q '^{"ok":true,"service":"zelk-label",.*"platform":"windows"' "$work/health.json" || fail "health: $(cat "$work/health.json")"
chosen=$(curl -s -X PUT --data '{"name":"Counter TSC"}' "http://127.0.0.1:$port/label-printer")
[ "$chosen" = '{"name":"Counter TSC","ok":true}' ] || fail "choosing the label printer: $chosen"
[ "$(cat "$data/label-printer.txt")" = "Counter TSC" ] || fail "setting file: $(cat "$data/label-printer.txt")"
# The web view keeps the point-of-sale login here.
mkdir -p "$data/WebView2/EBWebView/Default"
printf 'session' > "$data/WebView2/EBWebView/Default/Cookies"

step "4. install over the running program"
status=0; wine "$installer" /S || status=$?
[ "$status" = 2 ] || fail "install over a running agent: exit status $status, expected 2"
[ -n "$(reg_value "$run_key" "Zelk Counter")" ] || fail "install over a running agent changed start at sign-in"
stop_agent

step "5. second install over the first, start at sign-in off"
printf 'damaged' > "$instdir/zelk.exe"
rm -r "$instdir/licenses"
wine "$installer" /S /NOAUTOSTART || fail "second install: exit status $?"
[ "$(wine "$instdir_win\\zelk.exe" --version | tr -d '\r')" = "$version" ] || fail "second install: zelk.exe not repaired"
[ -f "$instdir/licenses/mingw-w64-runtime.txt" ] || fail "second install: licences not repaired"
reg_absent "$run_key" "Zelk Counter" || fail "second install with /NOAUTOSTART: Run value still there"
[ "$(reg_value "$uninstall_key" DisplayVersion)" = "$version" ] || fail "second install: uninstall entry"
[ -f "$shortcut" ] || fail "second install: no shortcut"
start_agent
grep -q '"labelPrinter":"Counter TSC"' "$work/health.json" || fail "setting lost by the second install: $(cat "$work/health.json")"
stop_agent

step "6. silent uninstall"
turn_off_in_task_manager
wine "$instdir_win\\uninstall.exe" /S || fail "uninstall: exit status $?"
# The uninstaller runs from a copy of itself in the temporary folder and returns at once.
wait_for 60 key_absent "$uninstall_key" || fail "uninstall: the uninstall entry is still there"
wait_for 30 test ! -e "$instdir" || fail "uninstall: left $(find "$instdir")"
[ ! -e "$shortcut" ] || fail "uninstall: shortcut left"
reg_absent "$run_key" "Zelk Counter" || fail "uninstall: Run value left"
reg_absent "$approved_key" "Zelk Counter" || fail "uninstall: Windows' start-up record left"
[ "$(cat "$data/label-printer.txt")" = "Counter TSC" ] || fail "uninstall: setting file lost"
[ "$(cat "$data/WebView2/EBWebView/Default/Cookies")" = session ] || fail "uninstall: web view data lost"
# Nothing else named for the program anywhere on the drive or in the registry.
wineserver -k; wineserver -w  # writes the registry files
leftovers=$(cd "$WINEPREFIX" && find drive_c -iname '*zelk*' ! -path "${data#"$WINEPREFIX"/}" ! -path "${data#"$WINEPREFIX"/}/*")
[ -z "$leftovers" ] || fail "uninstall left: $leftovers"
! grep -i -n zelk "$WINEPREFIX"/*.reg || fail "uninstall left registry entries"

step "7. portable zip"
listing=$(unzip -Z1 "$zip_file" | sort | tr '\n' ' ')
[ "$listing" = "README.txt browser-policy-undo.reg browser-policy.reg licenses/ licenses/dejavu-fonts.txt licenses/gcc-runtime.txt licenses/mingw-w64-runtime.txt zelk.exe " ] ||
  fail "zip holds: $listing"
mkdir -p "$work/portable"
unzip -q "$zip_file" -d "$work/portable"
grep -q 'zelk.exe agent' "$work/portable/README.txt" || fail "zip: README.txt does not explain zelk agent"
[ "$(wine "$work/portable/zelk.exe" --version | tr -d '\r')" = "$version" ] || fail "zip: zelk.exe --version"

step "8. a folder of the user's own"
tools=$WINEPREFIX/drive_c/Tools
mkdir -p "$tools/licenses"
printf 'mine' > "$tools/licenses/keep.txt"
ours=(mingw-w64-runtime.txt gcc-runtime.txt dejavu-fonts.txt)
[ "$expect" = desktop ] && ours+=(WebView2Loader.txt)
for round in install upgrade; do
  wine "$installer" /S '/D=C:\Tools' || fail "$round into C:\Tools: exit status $?"
  for f in "${ours[@]}"; do [ -f "$tools/licenses/$f" ] || fail "$round into C:\Tools: licenses/$f missing"; done
  [ "$(cat "$tools/licenses/keep.txt" 2>/dev/null)" = mine ] || fail "$round into C:\Tools: the user's licenses\keep.txt is gone"
done
wine 'C:\Tools\uninstall.exe' /S || fail "uninstall from C:\Tools: exit status $?"
wait_for 60 test ! -e "$tools/uninstall.exe" || fail "uninstall from C:\Tools: uninstall.exe left"
wait_for 30 key_absent "$uninstall_key" || fail "uninstall from C:\Tools: the uninstall entry is still there"
left=$(cd "$tools" && find . -mindepth 1 | sort | tr '\n' ' ')
[ "$left" = "./licenses ./licenses/keep.txt " ] || fail "uninstall from C:\Tools left: $left"
[ "$(cat "$tools/licenses/keep.txt")" = mine ] || fail "uninstall from C:\Tools: keep.txt changed"
echo "windows installer: all checks passed ($expect)"
