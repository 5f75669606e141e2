# The steps the shell tests share; source it. `run`, `run_from` and `refused` need `work` (the
# test's folder) and the array `zelk` (the command that runs the tool, `wine zelk.exe` included).

fail() { echo "FAIL: $*" >&2; exit 1; }
step() { echo "-- $* (${SECONDS}s)"; }
wait_for() {  # wait_for <seconds> <command...>: until the command succeeds
  local until=$((SECONDS + $1)); shift
  until "$@"; do [ $SECONDS -lt $until ] || return 1; sleep 0.1; done
}

# run <name> <stdin bytes> [args...]: runs the tool; leaves $work/<name>.out, $work/<name>.err (with
# LF line ends: the Windows build writes CR LF) and $status.
run() {
  local name=$1 input=$2; shift 2
  status=0
  printf '%s' "$input" | "${zelk[@]}" "$@" > "$work/$name.out" 2> "$work/$name.err.raw" || status=$?
  tr -d '\r' < "$work/$name.err.raw" > "$work/$name.err"
}
# run_from <name> <stdin file> [args...]: the same with standard input from a file.
run_from() {
  local name=$1 input=$2; shift 2
  status=0
  "${zelk[@]}" "$@" < "$input" > "$work/$name.out" 2> "$work/$name.err.raw" || status=$?
  tr -d '\r' < "$work/$name.err.raw" > "$work/$name.err"
}

# refused <name> <error text>: the run <name> failed with status 1, wrote nothing on standard
# output and that text on standard error (matched as a pattern: * and ? stand for any text).
refused() {
  [ "$status" -eq 1 ] || fail "$1: status $status"
  [ ! -s "$work/$1.out" ] || fail "$1: wrote to standard output"
  # shellcheck disable=SC2053  # a pattern on purpose
  [[ "$(cat "$work/$1.err")" == $2 ]] || fail "$1: error was '$(cat "$work/$1.err")'"
}
