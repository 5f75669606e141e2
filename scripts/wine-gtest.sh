#!/usr/bin/env bash
# Runs a GoogleTest program under Wine for CTest: the Windows test programs' emulator.
#
#   scripts/wine-gtest.sh PROGRAM.exe [ARGUMENT]...
#
# Wine now and then fails to start a program at all: the process ends at once, having printed
# nothing (the same class as the tool runs' C runtime failing to start a command interpreter while
# other tests start processes). A test program always prints GoogleTest's first line, "Running
# main() from ...", before anything else; a run without it never began, whatever its exit status
# says (a Wine client that loses its server in that moment even ends with 0). Such a run is
# started again, at most twice more, and fails if it still never began. A run in which the program
# began is never repeated: its result, pass or fail, is the result.
set -uo pipefail

output=$(mktemp)
trap 'rm -f "$output"' EXIT
status=1
for attempt in 1 2 3; do
  wine "$@" | tee "$output"
  status=${PIPESTATUS[0]}
  if grep -q '^Running main() from' "$output"; then exit "$status"; fi
  echo "wine-gtest: $1 never began under Wine (exit status $status, nothing printed; attempt $attempt of 3)" >&2
done
[ "$status" -eq 0 ] && status=1
exit "$status"
