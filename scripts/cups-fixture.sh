#!/usr/bin/env bash
# A private CUPS server for the spooler tests, in a folder of its own, reached only through its own
# local socket (CUPS_SERVER=<folder>/cups.sock); it never listens on a network port.
#
#   scripts/cups-fixture.sh start FOLDER [--wine PREFIX]
#       starts two servers: FOLDER with the test queues, and FOLDER/empty with none, and writes
#       FOLDER/queues.txt. With --wine it also readies the Wine prefix PREFIX.
#   scripts/cups-fixture.sh stop FOLDER [--wine PREFIX]
#       stops both servers (and that prefix's Wine server) and removes their sockets.
#
# A socket's path must fit in 108 bytes, so FOLDER should be short (under /tmp, say).
#
# Every queue sends its jobs unchanged (no driver, so no filter) to socket://127.0.0.1:PORT, a
# loopback port that was free when the queue was made; queues.txt lists "NAME PORT" per line. The
# test that owns a queue listens on its port.
#
# Wine's winspool copies the CUPS printer list into its prefix's registry when a process starts
# while no other process of that prefix has it loaded. Tests that print through this server use a
# prefix of their own, so that Wine processes that see another CUPS view (or none) cannot remove
# these printers from under them.
set -euo pipefail

# Queues: one per test that prints (each test listens on its own queue's port), one that refuses
# new jobs, one that is disabled (its jobs wait), one whose printer never answers (no test listens
# on its port), and names chosen for the order test: capitals before small letters, accented and
# CJK names, and code points above U+FFFF, which sort after U+FF71 by UTF-8 bytes but before it by
# UTF-16 units.
QUEUES=(zelk-agent zelk-bytes zelk-empty-job zelk-large zelk-preview zelk-tool zelk-window zelk-status zelk-rejecting
        zelk-paused zelk-silent zelk-raw zelk-raw-command zelk-raw-window Zebra apple "Café" "日本" "ｱ" "𝄞")
REJECTING=zelk-rejecting
DISABLED=zelk-paused
# The server's default printer: a receipt printer's queue, described in another script as a
# shop's own would be (CUPS queue names themselves are ASCII).
DEFAULT=zelk-raw
DEFAULT_DESCRIPTION="Кассовый принтер"

usage() { echo "usage: $0 start|stop FOLDER [--wine PREFIX]" >&2; exit 2; }
case "$#:${3:-}" in 2: | 4:--wine) ;; *) usage ;; esac
action=$1
folder=$(realpath -m "$2")
wine_prefix=
[ $# -eq 4 ] && wine_prefix=$(realpath -m "$4")

# A loopback TCP port that is free now (bound to port 0 and released).
free_port() {
  perl -MIO::Socket::INET -e \
    'print IO::Socket::INET->new(Listen => 1, LocalAddr => "127.0.0.1", LocalPort => 0)->sockport'
}

write_config() {
  local dir=$1
  mkdir -p "$dir/etc" "$dir/spool/tmp" "$dir/cache" "$dir/state" "$dir/log"
  cat > "$dir/etc/cups-files.conf" <<CONF
ServerRoot $dir/etc
RequestRoot $dir/spool
TempDir $dir/spool/tmp
CacheDir $dir/cache
StateDir $dir/state
ErrorLog $dir/log/error_log
AccessLog $dir/log/access_log
PageLog $dir/log/page_log
Printcap $dir/printcap
SystemGroup root
FileDevice No
CONF
  cat > "$dir/etc/cupsd.conf" <<CONF
Listen $dir/cups.sock
Browsing No
BrowseLocalProtocols none
DefaultAuthType None
WebInterface No
LogLevel info
ErrorPolicy abort-job
<Location />
  Order allow,deny
  Allow all
</Location>
<Policy default>
  <Limit All>
    Order allow,deny
    Allow all
  </Limit>
</Policy>
CONF
}

# The prefix's environment, as scripts/wine-env.sh sets it.
with_wine_prefix() {
  WINEPREFIX="$wine_prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win64 "$@"
}

start_wine() {
  mkdir -p "$wine_prefix"
  if [ ! -f "$wine_prefix/system.reg" ]; then
    with_wine_prefix wineboot -i >/dev/null 2>&1
    # wineboot leaves its server running for a few seconds; a second server cannot start before
    # it has gone.
    with_wine_prefix wineserver -w
  fi
  # The server stays up between the tests, and goes by itself a while after the last one. One
  # that is still running from an earlier start serves as well.
  with_wine_prefix wineserver -p30 2>/dev/null || true
  with_wine_prefix wine cmd /c exit >/dev/null 2>&1
}

stop_server() {
  local dir=$1
  if [ -f "$dir/cupsd.pid" ]; then
    local pid
    pid=$(cat "$dir/cupsd.pid")
    if kill "$pid" 2>/dev/null; then
      # cupsd finishes its current work and exits; wait for that rather than for a fixed time.
      for _ in $(seq 300); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
      kill -0 "$pid" 2>/dev/null && kill -9 "$pid" 2>/dev/null
    fi
    rm -f "$dir/cupsd.pid"
  fi
  rm -f "$dir/cups.sock"
}

start_server() {
  local dir=$1
  stop_server "$dir"
  rm -rf "$dir/etc" "$dir/spool" "$dir/cache" "$dir/state" "$dir/log" "$dir/printcap"
  write_config "$dir"
  # A socket path longer than sun_path (108 bytes) cannot be bound.
  if [ ${#dir} -gt 96 ]; then echo "cups-fixture: folder path too long for a socket: $dir" >&2; exit 1; fi
  setsid /usr/sbin/cupsd -f -c "$dir/etc/cupsd.conf" -s "$dir/etc/cups-files.conf" \
    </dev/null >"$dir/log/cupsd.out" 2>&1 &
  echo $! > "$dir/cupsd.pid"
  # Ready when the scheduler answers on its socket. lpstat -r ends with status 0 either way, so its
  # words tell.
  for _ in $(seq 300); do
    [ "$(CUPS_SERVER="$dir/cups.sock" lpstat -r 2>/dev/null)" = "scheduler is running" ] && return 0
    kill -0 "$(cat "$dir/cupsd.pid")" 2>/dev/null || break
    sleep 0.1
  done
  echo "cups-fixture: cupsd did not start in $dir" >&2
  cat "$dir/log/cupsd.out" "$dir/log/error_log" >&2 2>/dev/null || true
  exit 1
}

case "$action" in
  start)
    # A server left running by an interrupted run is stopped before its folder is laid anew.
    stop_server "$folder/empty"
    start_server "$folder"
    start_server "$folder/empty"
    : > "$folder/queues.txt"
    for name in "${QUEUES[@]}"; do
      port=$(free_port)
      CUPS_SERVER="$folder/cups.sock" lpadmin -p "$name" -E -v "socket://127.0.0.1:$port"
      echo "$name $port" >> "$folder/queues.txt"
    done
    CUPS_SERVER="$folder/cups.sock" cupsreject -r "closed for the tests" "$REJECTING"
    CUPS_SERVER="$folder/cups.sock" cupsdisable -r "stopped for the tests" "$DISABLED"
    CUPS_SERVER="$folder/cups.sock" lpadmin -p "$DEFAULT" -D "$DEFAULT_DESCRIPTION"
    CUPS_SERVER="$folder/cups.sock" lpadmin -d "$DEFAULT"
    [ -z "$wine_prefix" ] || start_wine
    echo "cups-fixture: started in $folder (CUPS_SERVER=$folder/cups.sock), ${#QUEUES[@]} queues"
    ;;
  stop)
    [ -z "$wine_prefix" ] || with_wine_prefix wineserver -k 2>/dev/null || true
    stop_server "$folder/empty"
    stop_server "$folder"
    echo "cups-fixture: stopped in $folder"
    ;;
  *) usage ;;
esac
