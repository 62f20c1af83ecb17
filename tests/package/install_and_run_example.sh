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

# shellcheck source=package_test_support.sh
. "$(dirname "$0")/package_test_support.sh"
package_test_begin zoa-package-test

prefix=$work/prefix
step "install into $prefix"
timeout 300 "$cmake" --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 || fail "cmake --install"
for file in bin/zoahost lib/libThriftRpcZOABin.so lib/libZOAKernel_20.so lib/libZOAKernelUtil_20_0.so \
            lib/libZOABridgeSupport_20_0.so lib/libZOAValueJson.so include/ZOA/Component/LocalObjectBuilder.h include/ZOA/Json/ValueJson.h \
            include/zoahost/BridgeLibrary.h include/zoahost/ProgramLog.h share/ZOA/types/calculator.xml \
            share/ZOA/BridgeServer.thrift \
            lib/cmake/ZOA/ZOAConfig.cmake lib/cmake/ZOA/ZOAConfigVersion.cmake lib/cmake/ZOA/ZOATargets.cmake \
            lib/pkgconfig/ZOAKernelUtil_20_0.pc lib/pkgconfig/ZOAKernel_20.pc \
            lib/pkgconfig/ZOABridgeSupport_20_0.pc lib/pkgconfig/ZOAValueJson.pc lib/pkgconfig/ThriftRpcZOABin.pc \
            share/man/man1/zoahost.1.gz share/bash-completion/completions/zoahost share/ZOA/systemd/zoahost.service; do
  [ -f "$prefix/$file" ] || fail "the installation lacks $file"
done
grep -qxF "ExecStart=$prefix/bin/zoahost serve --export calc --ref-file /run/zoahost/calc.ref --stats-file /run/zoahost/stats.json" \
  "$prefix/share/ZOA/systemd/zoahost.service" || fail "the example unit does not start the installed zoahost"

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

build_example "$example_source" "$prefix" "$cmake" "$generator" "$cxx"
run_example_session "$prefix/bin/zoahost" "$work/example-build/component_example" "$prefix/lib/libThriftRpcZOABin.so"
echo "package test passed"
