#!/usr/bin/env bash
# The mesh (docs/soak.md, "The mesh"): the soak's workers on many hosts, each a network
# namespace of its own with its own address, joined by links with delay and jitter, and
# taken through scenarios: steady calls, one host cut off and healed, one host killed and
# restarted, each with the bridges' bounds settings on and off.
#   tools/mesh.sh [--hosts N] [--threads M] [--seconds T] [--partition-for P]
#                 [--scenarios LIST] [--bounds on|off|both] [--links auto|netem|vde|bridge]
#                 [--reclaim] [--soak PATH] [--logs DIR] [--smoke]
# Needs root. Exit status 0 when every scenario passed and nothing was left behind, 1
# otherwise (or when the links or partitions cannot be made here: it says why), 2 bad usage.
#
# The soak's driver starts each worker through this script ("start SLOT PROGRAM ARGS...",
# and "cut SLOT" / "heal SLOT" for the partition), which it finds through ZOA_MESH_RUN.
set -euo pipefail

readonly PREFIX=zoamesh-
readonly SUBNET=10.231.0
readonly TABLE=zoamesh_cut

# ---- the hosts command, run by the soak's driver --------------------------------------
if [ -n "${ZOA_MESH_RUN:-}" ] && [ $# -ge 2 ]; then
  case "$1" in
    start | cut | heal)
      # shellcheck source=/dev/null
      . "$ZOA_MESH_RUN/config"
      ns="${MESH_NAME}-h$2"
      case "$1" in
        start)
          hosts="$ZOA_MESH_RUN/hosts-$2"
          shift 2
          # ip netns exec gives the worker a mount namespace of its own: there its host
          # name resolves to its own address, which its bridge publishes.
          exec ip netns exec "$ns" sh -c 'mount --bind "$0" /etc/hosts && exec "$@"' "$hosts" "$@"
          ;;
        cut)
          # Everything but loopback dropped both ways: the peers' packets vanish, as
          # behind a cable pulled or a firewall that drops.
          ip netns exec "$ns" nft -f - <<EOF
table inet $TABLE {
  chain in { type filter hook input priority 0; policy drop; iif "lo" accept; }
  chain out { type filter hook output priority 0; policy drop; oif "lo" accept; }
}
EOF
          ;;
        heal) ip netns exec "$ns" nft delete table inet "$TABLE" ;;
      esac
      exit 0
      ;;
  esac
fi

here=$(cd "$(dirname "$0")/.." && pwd)
self="$here/tools/$(basename "$0")"
hosts=16
threads=2
seconds=30
partition_for=20
scenarios="steady partition restart"
bounds="both"
links=auto
soak="$here/build/bin/zoa_soak"
grace=60
reclaim=()
logs=""

usage() {
  sed -n '2,10p' "$self" | sed 's/^# \{0,1\}//' >&2
  exit 2
}
while [ $# -gt 0 ]; do
  case "$1" in
    --hosts) hosts=${2:?}; shift 2 ;;
    --threads) threads=${2:?}; shift 2 ;;
    --seconds) seconds=${2:?}; shift 2 ;;
    --partition-for) partition_for=${2:?}; shift 2 ;;
    --scenarios) scenarios=${2:?}; scenarios=${scenarios//,/ }; shift 2 ;;
    --bounds) bounds=${2:?}; shift 2 ;;
    --links) links=${2:?}; shift 2 ;;
    --soak) soak=${2:?}; shift 2 ;;
    --reclaim) reclaim=(--reclaim); shift ;;
    --logs) logs=${2:?}; shift 2 ;;
    # The test command's run: three hosts, the partition and the restart, short.
    --smoke) hosts=3; threads=2; seconds=8; partition_for=2; scenarios="partition restart"; bounds=on; grace=30
             shift ;;
    --help) usage ;;
    *) echo "mesh: unknown argument '$1'" >&2; usage ;;
  esac
done
case "$hosts" in '' | *[!0-9]*) echo "mesh: --hosts needs a number" >&2; exit 2 ;; esac
if [ "$hosts" -lt 3 ] || [ "$hosts" -gt 64 ]; then echo "mesh: --hosts must be 3 to 64" >&2; exit 2; fi
for n in "$threads" "$seconds" "$partition_for"; do
  case "$n" in '' | *[!0-9]* | 0) echo "mesh: --threads, --seconds and --partition-for need a number above 0" >&2; exit 2 ;; esac
done
for s in $scenarios; do
  case "$s" in steady | partition | restart) ;; *) echo "mesh: unknown scenario '$s'" >&2; exit 2 ;; esac
done
case "$bounds" in on) bound_runs="on" ;; off) bound_runs="off" ;; both) bound_runs="off on" ;;
  *) echo "mesh: --bounds is on, off or both" >&2; exit 2 ;; esac
case "$links" in auto | netem | vde | bridge) ;; *) echo "mesh: --links is auto, netem, vde or bridge" >&2; exit 2 ;; esac

fail() {
  echo "mesh: $*" >&2
  exit 1
}
[ "$(id -u)" -eq 0 ] || fail "needs root (network namespaces, links, nftables)"
[ -x "$soak" ] || fail "no soak program at $soak (build it: tools/build.sh normal build)"
for tool in ip nft flock; do
  command -v "$tool" >/dev/null || fail "'$tool' is missing (tools/setup.sh installs it)"
done

# One mesh at a time on the machine: the leftovers of a killed run are found by the name
# prefix, and only a run that holds the lock may take them away. Nothing this script
# starts keeps the lock's descriptor (9<&-): a leftover must not hold it. The lock file
# (empty, in /run/lock, which the system clears at boot) is the one thing that stays.
readonly LOCK=/run/lock/zoamesh.lock
exec 9>>"$LOCK"
flock -w 600 9 || fail "another mesh run holds $LOCK for more than ten minutes"

name="${PREFIX}$$"
run=""
driver=""

mesh_namespaces() { ip netns list 2>/dev/null | awk '{print $1}' | grep "^$PREFIX" || true; }

# Stops every process in the mesh's namespaces (only ours: the prefix and the lock say
# so) and deletes the namespaces; for this run and for any earlier run that was killed.
remove_namespaces() {
  local ns pids round
  for round in 1 2 3 4 5 6 7 8 9 10; do
    pids=""
    for ns in $(mesh_namespaces); do pids="$pids $(ip netns pids "$ns" 2>/dev/null || true)"; done
    pids=$(echo $pids)
    [ -z "$pids" ] && break
    # shellcheck disable=SC2086
    kill -KILL $pids 2>/dev/null || true
    sleep 0.2
  done
  for ns in $(mesh_namespaces); do ip netns delete "$ns" 2>/dev/null || true; done
}

cleanup() {
  local status=$?
  trap - EXIT INT TERM HUP
  if [ -n "$driver" ] && kill -0 "$driver" 2>/dev/null; then
    kill -TERM "$driver" 2>/dev/null || true
    wait "$driver" 2>/dev/null || true
  fi
  remove_namespaces
  [ -n "$run" ] && rm -rf "$run"
  exit "$status"
}
trap cleanup EXIT
trap 'echo "mesh: stopped by a signal" >&2; exit 1' INT TERM HUP

# The leftovers of an earlier run that was killed before its cleanup.
leftovers=$(mesh_namespaces)
if [ -n "$leftovers" ] || compgen -G "/tmp/${PREFIX}*" >/dev/null; then
  echo "mesh: removing what an earlier run left: $(echo $leftovers) $(echo /tmp/${PREFIX}*)"
  remove_namespaces
  rm -rf /tmp/${PREFIX}*
fi

run=$(mktemp -d "/tmp/${name}.XXXXXX")
hub="${name}-hub"
ip netns add "$hub"
ip -n "$hub" link set lo up

# ---- the links -------------------------------------------------------------------------
netem_error=""
if [ "$links" = auto ] || [ "$links" = netem ]; then
  if netem_error=$(ip netns exec "$hub" tc qdisc add dev lo root netem delay 2ms 1ms 2>&1); then
    ip netns exec "$hub" tc qdisc del dev lo root
    [ "$links" = auto ] && links=netem
  else
    netem_error=${netem_error//$'\n'/ }
    [ "$links" = netem ] && fail "the kernel has no netem (tc: $netem_error)"
  fi
fi
if [ "$links" = auto ] || [ "$links" = vde ]; then
  vde_error=""
  for tool in vde_switch wirefilter; do
    command -v "$tool" >/dev/null || vde_error="'$tool' is missing (tools/setup.sh installs vde2)"
  done
  [ -c /dev/net/tun ] || vde_error="${vde_error:+$vde_error; }/dev/net/tun is missing"
  if [ -n "$vde_error" ]; then
    fail "no way to delay the links: the kernel has no netem (tc: $netem_error) and vde2 cannot be used: $vde_error"
  fi
  links=vde
fi
case "$links" in
  netem) echo "mesh: links: veth pairs on a bridge, 2 ms +- 1 ms on the way out of every host by netem" ;;
  vde) echo "mesh: links: the kernel has no netem (tc: $netem_error);" \
            "tap devices on vde_switch, 2 ms +- 1 ms on the way out of every host by a wirefilter to the hub" ;;
  bridge) echo "mesh: links: veth pairs on a bridge, no delay" ;;
esac

# Partitions are nftables rules in the cut-off host's namespace: make sure they work.
if ! nft_error=$(ip netns exec "$hub" nft add table inet "$TABLE" 2>&1); then
  fail "nftables does not work in a network namespace here, so no host can be cut off: ${nft_error//$'\n'/ }"
fi
ip netns exec "$hub" nft delete table inet "$TABLE"
echo "mesh: partitions: nftables rules dropping every packet in and out of the host's namespace"

wait_for_file() {  # a daemon's socket or pid file, written once it is up
  local i
  for i in $(seq 1 100); do
    [ -e "$1" ] && return 0
    sleep 0.05
  done
  fail "$2 did not start (no $1)"
}

if [ "$links" = vde ]; then
  # A port for every host (vde_switch has 32 unless told).
  ip netns exec "$hub" vde_switch -s "$run/hub.sock" -n $((hosts + 8)) -d -p "$run/hub.pid" </dev/null >/dev/null 9<&-
  wait_for_file "$run/hub.pid" "the hub's vde_switch"
else
  ip -n "$hub" link add br0 type bridge
  ip -n "$hub" link set br0 up
fi
machine=$(hostname)
for i in $(seq 0 $((hosts - 1))); do
  ns="${name}-h$i"
  address="$SUBNET.$((i + 1))"
  ip netns add "$ns"
  ip -n "$ns" link set lo up
  printf '127.0.0.1 localhost\n%s %s\n' "$address" "$machine" >"$run/hosts-$i"
  if [ "$links" = vde ]; then
    ip -n "$ns" tuntap add dev eth0 mode tap
    ip -n "$ns" addr add "$address/24" dev eth0
    ip -n "$ns" link set eth0 up
    ip netns exec "$ns" vde_switch -s "$run/h$i.sock" -t eth0 -d -p "$run/h$i.pid" </dev/null >/dev/null 9<&-
    wait_for_file "$run/h$i.pid" "host $i's vde_switch"
    # The delay on the way from the host to the hub only: between two hosts a packet
    # passes one such wire on its way out.
    # It becomes a daemon once both switches took it; one that cannot get a port waits.
    timeout 20 ip netns exec "$hub" wirefilter -v "$run/h$i.sock:$run/hub.sock" -d LR2+1 --daemon \
      --pidfile "$run/w$i.pid" </dev/null >/dev/null 9<&- || fail "host $i's wirefilter did not start"
    wait_for_file "$run/w$i.pid" "host $i's wirefilter"
  else
    ip -n "$hub" link add "h$i" type veth peer name eth0 netns "$ns"
    ip -n "$hub" link set "h$i" master br0 up
    ip -n "$ns" addr add "$address/24" dev eth0
    ip -n "$ns" link set eth0 up
    if [ "$links" = netem ]; then ip netns exec "$ns" tc qdisc add dev eth0 root netem delay 2ms 1ms; fi
  fi
done
cat >"$run/config" <<EOF
MESH_NAME=$name
EOF
echo "mesh: $hosts hosts ($SUBNET.1 to $SUBNET.$hosts), one worker of $threads threads on each"

# ---- the scenarios ----------------------------------------------------------------------
results=()
details=""
all_ok=1
for scenario in $scenarios; do
  for b in $bound_runs; do
    extra=(--kill-every 0)
    length=$seconds
    case "$scenario" in
      partition) extra=(--kill-every 0 --partition "$((seconds / 3)):$partition_for")
                 length=$((seconds + partition_for)) ;;
      restart) extra=(--kill-every $(((seconds + 1) / 2))) ;;
    esac
    [ "$b" = on ] && extra+=(--bounds)
    extra+=("${reclaim[@]}")
    sample=$((length / 6))
    [ "$sample" -ge 1 ] || sample=1
    title="$scenario, bounds $b"
    echo
    echo "== $title: $length s"
    out="$run/$scenario-$b.out"
    # The driver ends by itself within its grace; the limit is for a driver that cannot.
    limit=$((length + 3 * grace + 30))
    ZOA_MESH_RUN="$run" TMPDIR="$run" timeout -k 10 "$limit" "$soak" --workers "$hosts" --threads "$threads" \
      --seconds "$length" --grace "$grace" --sample-every "$sample" --hosts "$self" "${extra[@]}" >"$out" 2>&1 9<&- &
    driver=$!
    status=0
    wait "$driver" || status=$?
    driver=""
    cat "$out"
    if [ "$status" -ne 0 ]; then
      all_ok=0
      for log in "$run"/zoa_soak.*/worker-*.log; do
        [ -e "$log" ] || continue
        echo "-- last lines of $(basename "$log"):"
        tail -n 5 "$log"
      done
      if [ -n "$logs" ]; then
        mkdir -p "$logs/$scenario-$b"
        cp "$run"/zoa_soak.*/worker-*.log "$logs/$scenario-$b/" 2>/dev/null || true
        echo "mesh: the workers' logs are in $logs/$scenario-$b"
      fi
    fi
    rm -rf "$run"/zoa_soak.*
    # The row of the table.
    cps=$(sed -n 's/^calls per second: //p' "$out")
    p50=$(sed -n 's/^latency of completed calls: p50 < \([0-9]*\) us.*/\1/p' "$out")
    p99=$(sed -n 's/^latency of completed calls: .*p99 < \([0-9]*\) us.*/\1/p' "$out")
    failed=$(sed -n 's/^failures: //p' "$out")
    again=$(sed -n 's/^after the [a-z]*, calls to worker [0-9]*: //p' "$out" | sed 's/answered again after //')
    own=$(sed -n 's/^after the heal, the calls of worker [0-9]*: //p' "$out" | sed 's/answered again after //')
    # The host must be back for every peer before the end: calls to it answered again
    # (and after a heal its own calls too).
    if [ "$scenario" != steady ]; then
      for line in "${again:-never}" ${own:+"$own"}; do
        case "$line" in
          *" ("*" of "*" peers)")
            k=${line##*(}; k=${k%% of*}; n=${line##* of }; n=${n%% peers)}
            [ "$k" = "$n" ] && continue ;;
        esac
        echo "mesh: $title: not every peer got an answer across the healed or restarted host's links again: $line"
        all_ok=0
        status=1
      done
    fi
    held=$(sed -n 's/^  worker [0-9]*: .*held for peers \([0-9]*\) at.*/\1/p' "$out" | sort -n | sed -n '1p;$p' | paste -sd- -)
    mb=$(sed -n 's/^  worker [0-9]*: .*, \([0-9.]*\) MB at t=[0-9]*s (.*/\1/p' "$out" | sort -n | sed -n '1p;$p' | paste -sd- -)
    verdict=$([ "$status" -eq 0 ] && grep -q '^soak passed$' "$out" && echo passed || echo FAILED)
    cut_left=$(sed -n 's/^calls cut at their deadline .*objects they left held: \([0-9]*\)$/\1/p' "$out")
    [ -n "$cut_left" ] && [ "$cut_left" != 0 ] && verdict="$verdict ($cut_left held after cut calls)"
    results+=("| $scenario | $b | ${cps:--} | ${p50:--} us | ${p99:--} us | ${failed:--} | ${again:--} | ${own:--} | ${held:--} | ${mb:--} MB | $verdict |")
    kinds=$(awk '/^failures: /{on=1; next} /^calls through/{on=0} on' "$out")
    [ -n "$kinds" ] && details+=$'\n'"$title:"$'\n'"$kinds"
  done
done

# ---- the end: everything the run made goes, and nothing is left -----------------------
remove_namespaces
rm -rf "$run"
left=""
[ -z "$(mesh_namespaces)" ] || left="namespaces $(echo $(mesh_namespaces)); "
for p in /proc/[0-9]*; do
  if tr '\0' ' ' <"$p/cmdline" 2>/dev/null | grep -q "$run"; then left="${left}process ${p#/proc/}; "; fi
done
[ -e "$run" ] && left="${left}files in $run; "
run=""

echo
echo "| scenario | bounds | calls/s | p50 | p99 | failures | calls to the host answered again after | its own calls answered again after | held for peers (survivors, last sample) | memory (survivors, last sample) | verdict |"
echo "|---|---|---|---|---|---|---|---|---|---|---|"
printf '%s\n' "${results[@]}"
if [ -n "$details" ]; then
  echo
  echo "failures by kind:$details"
fi
echo
if [ -n "$left" ]; then
  echo "mesh: left behind: $left"
  all_ok=0
else
  echo "mesh: nothing left behind (namespaces, processes, files)"
fi
if [ "$all_ok" -eq 1 ]; then
  echo "mesh passed"
  exit 0
fi
echo "mesh FAILED"
exit 1
