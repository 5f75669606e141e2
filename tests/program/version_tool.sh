#!/usr/bin/env bash
# `zelk --version` and `zelk version` print the version the build was configured with, alone on one
# line; an argument after `version` is a usage error.
# Usage: version_tool.sh <expected version> <command that runs zelk...>
set -euo pipefail
expected=$1; shift
# shellcheck source=harness.sh
. "$(dirname "$0")/harness.sh"
for form in --version version; do
  out=$("$@" "$form" | tr -d '\r')
  [ "$out" = "$expected" ] || fail "zelk $form printed '$out', expected '$expected'"
done
status=0
"$@" version extra >/dev/null 2>&1 || status=$?
[ "$status" -eq 2 ] || fail "zelk version extra: status $status"
"$@" --help | grep '^  version ' >/dev/null || fail "help does not list version"
echo "version tool: all checks passed"
