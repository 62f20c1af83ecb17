#!/usr/bin/env bash
# Installs the build into a temporary prefix, builds the example component project
# (examples/component, copied out of the source tree) against that prefix alone, and runs
# it against the installed zoahost serving the calculator and the hub. Also checks that the
# installed programs and libraries find each other inside the prefix and that the
# pkg-config files compile and link a program. Every process is stopped and the temporary
# folder removed on every path. Run inside a private network namespace (tools/netns_exec.sh).
#   install_and_run_example.sh BUILD_DIR EXAMPLE_SOURCE_DIR CMAKE GENERATOR CXX
set -euo pipefail
if [ $# -ne 5 ]; then
  echo "usage: $0 BUILD_DIR EXAMPLE_SOURCE_DIR CMAKE GENERATOR CXX" >&2
  exit 2
fi
build=$1 example_source=$2 cmake=$3 generator=$4 cxx=$5

work=$(mktemp -d "${TMPDIR:-/tmp}/zoa-package-test-XXXXXX")
work=$(cd "$work" && pwd -P)
# The programs' throwaway identities land here too, and go with it even after a SIGKILL.
export TMPDIR=$work
host_pid=
cleanup() {
  if [ -n "$host_pid" ] && kill -0 "$host_pid" 2>/dev/null; then
    kill -TERM "$host_pid" 2>/dev/null || true
    for _ in $(seq 100); do kill -0 "$host_pid" 2>/dev/null || break; sleep 0.05; done
    kill -KILL "$host_pid" 2>/dev/null || true
  fi
  if [ -n "$host_pid" ]; then wait "$host_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
# A time-out's SIGTERM, or Ctrl-C: clean up on the way out too.
trap 'exit 1' TERM INT

fail() {
  echo "FAILED: $*" >&2
  for log in "$work"/*.log; do
    [ -f "$log" ] && { echo "--- $(basename "$log")" >&2; cat "$log" >&2; }
  done
  exit 1
}
step() { echo "== $*"; }

prefix=$work/prefix
step "install into $prefix"
timeout 300 "$cmake" --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 || fail "cmake --install"
for file in bin/zoahost lib/libThriftRpcZOABin.so lib/libZOAKernel_20.so lib/libZOAKernelUtil_20_0.so \
            lib/libZOABridgeSupport_20_0.so lib/libZOAValueJson.so include/ZOA/Component/LocalObjectBuilder.h include/ZOA/Json/ValueJson.h \
            include/zoahost/BridgeLibrary.h include/zoahost/ProgramLog.h share/ZOA/types/calculator.xml \
            share/ZOA/BridgeServer.thrift \
            lib/cmake/ZOA/ZOAConfig.cmake lib/cmake/ZOA/ZOAConfigVersion.cmake lib/cmake/ZOA/ZOATargets.cmake \
            lib/pkgconfig/ZOAKernelUtil_20_0.pc lib/pkgconfig/ZOAKernel_20.pc \
            lib/pkgconfig/ZOABridgeSupport_20_0.pc lib/pkgconfig/ZOAValueJson.pc lib/pkgconfig/ThriftRpcZOABin.pc; do
  [ -f "$prefix/$file" ] || fail "the installation lacks $file"
done

step "installed binaries find their libraries inside the prefix"
build_real=$(cd "$build" && pwd -P)
for elf in "$prefix"/bin/zoahost "$prefix"/lib/*.so; do
  if readelf -d "$elf" | grep -E 'R(UN)?PATH' | grep -qF "$build_real"; then
    fail "$elf keeps a search path into the build tree"
  fi
done
ldd "$prefix/bin/zoahost" >"$work/ldd.log" 2>&1 || fail "ldd zoahost"
for library in ZOAKernel_20 ZOAKernelUtil_20_0 ZOABridgeSupport_20_0 ZOAValueJson; do
  grep -qE "lib$library\.so => $prefix/" "$work/ldd.log" || fail "the installed zoahost does not load $library from the prefix"
done

step "pkg-config files compile and link a program"
export PKG_CONFIG_PATH=$prefix/lib/pkgconfig
pc_bridge=$(pkg-config --variable=bridge ThriftRpcZOABin)
[ "$(realpath "$pc_bridge")" = "$prefix/lib/libThriftRpcZOABin.so" ] || fail "pkg-config's bridge is $pc_bridge"
cat >"$work/pc_probe.cpp" <<'CPP'
#include <cstdio>
#include "ZOA/TypeCodeCache.h"
int main() { std::printf("%s\n", ZOA::getTC_ZOA_ZOAString_20_0()->getName().c_str()); }
CPP
# shellcheck disable=SC2046
"$cxx" -std=c++17 -o "$work/pc_probe" "$work/pc_probe.cpp" $(pkg-config --cflags --libs ZOABridgeSupport_20_0) \
  -Wl,-rpath,"$(pkg-config --variable=libdir ZOAKernelUtil_20_0)" >"$work/pc_probe.log" 2>&1 ||
  fail "a program does not build with the pkg-config flags"
[ "$("$work/pc_probe")" = "ZOA.ZOAString" ] || fail "the pkg-config probe printed $("$work/pc_probe")"

step "build the example against the installation alone"
cp -r "$example_source" "$work/example-source"
timeout 600 "$cmake" -S "$work/example-source" -B "$work/example-build" -G "$generator" \
  -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF \
  >"$work/example-configure.log" 2>&1 || fail "configuring the example"
timeout 600 "$cmake" --build "$work/example-build" >"$work/example-build.log" 2>&1 || fail "building the example"
grep -qF "ZOA_DIR:PATH=$prefix/lib/cmake/ZOA" "$work/example-build/CMakeCache.txt" ||
  fail "the example did not find the installed package"

step "run the example against the installed zoahost"
"$prefix/bin/zoahost" serve --export calc --export hub --ref-file "$work/refs.txt" >"$work/zoahost.log" 2>&1 &
host_pid=$!
# The host prints "ready" on standard output once both reference texts are written.
for _ in $(seq 400); do
  grep -qx ready "$work/zoahost.log" && break
  kill -0 "$host_pid" 2>/dev/null || fail "zoahost ended before it was ready"
  sleep 0.05
done
grep -qx ready "$work/zoahost.log" || fail "zoahost was not ready within 20 s"
grep -qE "^kernel id 0x00000001, bridge $prefix/lib/libThriftRpcZOABin\.so$" "$work/zoahost.log" ||
  fail "the installed zoahost did not load the installed bridge by default"

calc_ref=$(sed -n 1p "$work/refs.txt")
hub_ref=$(sed -n 2p "$work/refs.txt")
timeout 60 "$work/example-build/component_example" "$calc_ref" "$hub_ref" >"$work/example.log" 2>"$work/example-stderr.log" ||
  fail "the example failed"
expected='add(2, 3) = 5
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
status=0
wait "$host_pid" || status=$?
host_pid=
[ "$status" -eq 0 ] || fail "zoahost ended with status $status"
line=$(grep '^stopped: ' "$work/zoahost.log") || fail "zoahost did not report its counts"
[[ "$line" =~ ^stopped:\ objectCount=([0-9]+)\ liveBlocks=([0-9]+)\ \(before\ exports:\ objectCount=([0-9]+)\ liveBlocks=([0-9]+)\)$ ]] ||
  fail "unexpected count line: $line"
[ "${BASH_REMATCH[1]}" = "${BASH_REMATCH[3]}" ] && [ "${BASH_REMATCH[2]}" = "${BASH_REMATCH[4]}" ] ||
  fail "zoahost kept objects or blocks: $line"
echo "package test passed"
