#!/usr/bin/env bash
# Runs a command in a private network namespace whose loopback device also carries
# the address this host's name resolves to, so that bridge servers, which publish
# that address, are reached without any traffic leaving the machine.
#   tools/netns_exec.sh COMMAND [ARGS...]
set -euo pipefail
if [ "${ZOA_IN_NETNS:-}" = 1 ]; then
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
