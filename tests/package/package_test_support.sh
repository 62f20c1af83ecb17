# Shared by the package tests (sourced, after `set -euo pipefail`): the scratch folder and
# its clean-up, and the example component project built and run against a zoahost.

# Makes the scratch folder $work (TMPDIR too: the programs' throwaway identities land
# there and go with it even after a SIGKILL), and arms the clean-up that stops the serving
# zoahost ($host_pid) and removes the folder on every path.
#   package_test_begin NAME
package_test_begin() {
  work=$(mktemp -d "${TMPDIR:-/tmp}/$1-XXXXXX")
  work=$(cd "$work" && pwd -P)
  export TMPDIR=$work
  host_pid=
  trap package_test_cleanup EXIT
  # A time-out's SIGTERM, or Ctrl-C: clean up on the way out too.
  trap 'exit 1' TERM INT
}

package_test_cleanup() {
  if [ -n "$host_pid" ] && kill -0 "$host_pid" 2>/dev/null; then
    kill -TERM "$host_pid" 2>/dev/null || true
    for _ in $(seq 100); do kill -0 "$host_pid" 2>/dev/null || break; sleep 0.05; done
    kill -KILL "$host_pid" 2>/dev/null || true
  fi
  if [ -n "$host_pid" ]; then wait "$host_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}

# Ends the test as failed, with every log of the scratch folder.
fail() {
  echo "FAILED: $*" >&2
  for log in "$work"/*.log; do
    [ -f "$log" ] && { echo "--- $(basename "$log")" >&2; cat "$log" >&2; }
  done
  exit 1
}
step() { echo "== $*"; }

# Runs the example component project's program against a zoahost serving the calculator
# and the hub, as examples/README.md shows it, and checks what both print.
#   run_example_session ZOAHOST EXAMPLE_PROGRAM EXPECTED_BRIDGE
run_example_session() {
  local zoahost=$1 example=$2 bridge=$3
  step "run the example against $zoahost"
  "$zoahost" serve --export calc --export hub --ref-file "$work/refs.txt" >"$work/zoahost.log" 2>&1 &
  host_pid=$!
  # The host prints "ready" on standard output once both reference texts are written.
  for _ in $(seq 400); do
    grep -qx ready "$work/zoahost.log" && break
    kill -0 "$host_pid" 2>/dev/null || fail "zoahost ended before it was ready"
    sleep 0.05
  done
  grep -qx ready "$work/zoahost.log" || fail "zoahost was not ready within 20 s"
  grep -qxF "kernel id 0x00000001, bridge $bridge" "$work/zoahost.log" ||
    fail "zoahost did not load the bridge beside it ($bridge) by default"

  local calc_ref hub_ref
  calc_ref=$(sed -n 1p "$work/refs.txt")
  hub_ref=$(sed -n 2p "$work/refs.txt")
  timeout 60 "$example" "$calc_ref" "$hub_ref" >"$work/example.log" 2>"$work/example-stderr.log" ||
    fail "the example failed"
  local expected='add(2, 3) = 5
divide(7, 0) raised Demo.CalcError "division by zero", operand 7
listener heard "subscribed"
listener heard "hello from the example"
publish reached 1 listener(s)
objectCount=0
example done'
  # Standard output holds the example's lines alone: the bridge's notes about ports already
  # taken by zoahost's servers go to standard error.
  [ "$(cat "$work/example.log")" = "$expected" ] || fail "the example printed something else than expected"
  grep -q '^Thrift: TServerSocket::listen() Could not bind to port ' "$work/example-stderr.log" ||
    fail "the bridge's notes did not reach the example's standard error"

  step "stop zoahost: every reference the example took was given back"
  kill -TERM "$host_pid"
  local status=0
  wait "$host_pid" || status=$?
  host_pid=
  [ "$status" -eq 0 ] || fail "zoahost ended with status $status"
  local line
  line=$(grep '^stopped: ' "$work/zoahost.log") || fail "zoahost did not report its counts"
  [[ "$line" =~ ^stopped:\ objectCount=([0-9]+)\ liveBlocks=([0-9]+)\ \(before\ exports:\ objectCount=([0-9]+)\ liveBlocks=([0-9]+)\)$ ]] ||
    fail "unexpected count line: $line"
  [ "${BASH_REMATCH[1]}" = "${BASH_REMATCH[3]}" ] && [ "${BASH_REMATCH[2]}" = "${BASH_REMATCH[4]}" ] ||
    fail "zoahost kept objects or blocks: $line"
}

# Configures and builds the example project, copied out of the source tree, against the
# installation under PREFIX alone.
#   build_example EXAMPLE_SOURCE_DIR PREFIX CMAKE GENERATOR CXX
build_example() {
  local source=$1 prefix=$2 cmake=$3 generator=$4 cxx=$5
  step "build the example against $prefix alone"
  cp -r "$source" "$work/example-source"
  timeout 600 "$cmake" -S "$work/example-source" -B "$work/example-build" -G "$generator" \
    -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF \
    >"$work/example-configure.log" 2>&1 || fail "configuring the example"
  timeout 600 "$cmake" --build "$work/example-build" >"$work/example-build.log" 2>&1 || fail "building the example"
  grep -qF "ZOA_DIR:PATH=$prefix/lib/cmake/ZOA" "$work/example-build/CMakeCache.txt" ||
    fail "the example did not find the package in $prefix"
}
