#!/usr/bin/env bash
# Runs a command in a network namespace of its own with only the loopback interface up, so that a
# program under test can reach nothing but this machine's loopback (the window's first page, the
# hosted POS address, is never really fetched). Usage: in_private_network.sh <command> [args...]
set -euo pipefail
if [ "${ZELK_IN_PRIVATE_NETWORK:-}" != 1 ]; then
  export ZELK_IN_PRIVATE_NETWORK=1
  exec unshare --net -- "$0" "$@"
fi
ip link set lo up
exec "$@"
