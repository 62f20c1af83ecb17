#!/usr/bin/env bash
# Runs a command in a private network namespace whose loopback device also carries
# the address this host's name resolves to, so that bridge servers, which publish
# that address, are reached without any traffic leaving the machine.
#   tools/netns_exec.sh [--own] COMMAND [ARGS...]
# Inside such a namespace the command runs in it, unless --own asks for a namespace of its
# own: the test programs whose peers die or restart use that, so that no other test can
# take a port that a killed peer has just freed (and answer, or hang, in its place).
set -euo pipefail
if [ "${1:-}" = --own ]; then
  shift
elif [ "${ZOA_IN_NETNS:-}" = 1 ]; then
  exec "$@"
fi
if ! unshare --net true 2>/dev/null; then
  if ! unshare --user --map-root-user --net true 2>/dev/null; then
    echo "netns_exec: cannot create a private network namespace (needs root or user namespaces);" >&2
    echo "netns_exec: tests that connect to bridge servers must not use the machine's real interfaces." >&2
    exit 1
  fi
  userns=(--user --map-root-user)
else
  userns=()
fi
exec unshare "${userns[@]}" --net bash -c '
  set -euo pipefail
  ip link set lo up
  # A host name that does not resolve leaves loopback as the only address.
  addr=$( (getent ahostsv4 "$(hostname)" 2>/dev/null || true) | awk "NR==1{print \$1}")
  if [ -n "$addr" ]; then
    case "$addr" in
      127.*) ;;
      *) ip addr add "$addr/32" dev lo ;;
    esac
  fi
  export ZOA_IN_NETNS=1
  exec "$@"
' netns_exec "$@"
