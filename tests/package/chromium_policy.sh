#!/usr/bin/env bash
# The Debian package's browser policy in Debian's Chromium, headless, as a shop's own browser: an
# https stand-in serves the POS and a page under the shared hosting domain from an address the
# browser counts as public, and the package's `zelk agent` runs on loopback.
#  1. the policy file allows exactly the POS origin and the shared hosting domain's pages;
#  2. without it, neither page reaches the agent (nobody answers the local network prompt);
#  3. with the package's file bind-mounted into Chromium's managed policy folder, both do.
# Each browser case runs in a network and mount namespace of its own: the stand-in takes
# 127.0.0.2:443, and an empty /etc/chromium of its own holds only the policy under test.
# Usage: chromium_policy.sh <package.deb> <POS host> <shared hosting suffix> <work folder>
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
managed=/etc/chromium/policies/managed

if [ "${1:-}" = --in-namespace ]; then
  # <work folder> <policy file, or ""> <allowed|blocked> <origin>...
  work=$2 policy=$3; shift 3
  ip link set lo up
  mount -t tmpfs tmpfs /etc/chromium
  if [ -n "$policy" ]; then
    mkdir -p "$managed"
    touch "$managed/zelk-counter.json"
    mount --bind "$policy" "$managed/zelk-counter.json"
  fi
  exec node "$here/../browser/local_network_policy.mjs" "$work/root/usr/bin/zelk" "$work/cert.pem" "$work/key.pem" "$@"
fi

deb=$(realpath "$1"); pos_host=$2; suffix=$3; work=$4
rm -rf "$work"; mkdir -p "$work"; work=$(realpath "$work")
# shellcheck source=../program/harness.sh
. "$here/../program/harness.sh"
dpkg -x "$deb" "$work/root"
policy=$work/root/usr/share/zelk-counter/browser-policy/zelk-counter.json
origins=("https://$pos_host" "https://till$suffix")
in_namespace() { unshare --mount --net -- "$0" --in-namespace "$work" "$@"; }

step "1. the policy file"
expected="{\"LocalNetworkAccessAllowedForUrls\":[\"https://$pos_host\",\"https://[*.]${suffix#.}\"]}"
[ "$(jq -c . "$policy")" = "$expected" ] || fail "policy file: $(cat "$policy")"

step "2. without the policy"
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=$pos_host" \
  -addext "subjectAltName=DNS:$pos_host,DNS:*$suffix" -keyout "$work/key.pem" -out "$work/cert.pem" 2>/dev/null
in_namespace "" blocked "${origins[@]}" || fail "a page reached the agent without the policy"

step "3. with the package's policy"
in_namespace "$policy" allowed "${origins[@]}" || fail "the policy did not let the pages reach the agent"
echo "chromium policy: all checks passed"
