#!/usr/bin/env bash
# Builds the Debian packages zoa and zoa-dev from the build (CPack, the build's own
# binaries: nothing is compiled again) into a temporary folder and checks them without
# installing anything into the system: their file lists, their dependencies (the Debian
# packages of the Thrift, OpenSSL, ICU and pugixml libraries the build links, and zoa-dev
# on zoa of the same version), their version, lintian (no error). Then both are unpacked
# with dpkg-deb -x into a scratch root, whose zoahost runs init, and the example
# component project, built against the unpacked zoa-dev alone, calls that zoahost's
# calculator and hub. Every process is stopped and the folder removed on every path. Run
# inside a private network namespace (tools/netns_exec.sh).
#   build_and_check_deb.sh BUILD_DIR EXAMPLE_SOURCE_DIR CMAKE GENERATOR CXX VERSION
set -euo pipefail
if [ $# -ne 6 ]; then
  echo "usage: $0 BUILD_DIR EXAMPLE_SOURCE_DIR CMAKE GENERATOR CXX VERSION" >&2
  exit 2
fi
build=$1 example_source=$2 cmake=$3 generator=$4 cxx=$5 version=$6
cpack=$(dirname "$cmake")/cpack

# shellcheck source=package_test_support.sh
. "$(dirname "$0")/package_test_support.sh"
package_test_begin zoa-deb-test

step "build the packages"
timeout 300 "$cpack" --config "$build/CPackConfig.cmake" -B "$work/packages" >"$work/cpack.log" 2>&1 || fail "cpack"
zoa=$work/packages/zoa_${version}-1_$(dpkg --print-architecture).deb
dev=$work/packages/zoa-dev_${version}-1_all.deb
[ -f "$zoa" ] && [ -f "$dev" ] || fail "cpack made $(ls "$work/packages")"

step "file lists"
dpkg-deb -c "$zoa" | awk '{print $6}' | sed 's|^\./|/|' >"$work/zoa-files.txt"
dpkg-deb -c "$dev" | awk '{print $6}' | sed 's|^\./|/|' >"$work/dev-files.txt"
for file in /usr/bin/zoahost /usr/lib/libThriftRpcZOABin.so /usr/lib/libZOAKernel_20.so /usr/lib/libZOAKernelUtil_20_0.so \
            /usr/lib/libZOABridgeSupport_20_0.so /usr/lib/libZOAValueJson.so /usr/share/ZOA/types/calculator.xml \
            /usr/share/ZOA/systemd/zoahost.service /usr/share/man/man1/zoahost.1.gz \
            /usr/share/bash-completion/completions/zoahost /usr/share/doc/zoa/copyright /usr/share/doc/zoa/changelog.Debian.gz; do
  grep -qxF "$file" "$work/zoa-files.txt" || fail "zoa lacks $file"
done
for file in /usr/include/ZOA/Component/LocalObjectBuilder.h /usr/include/ZOA/Json/ValueJson.h /usr/include/zoahost/BridgeLibrary.h \
            /usr/lib/cmake/ZOA/ZOAConfig.cmake /usr/lib/cmake/ZOA/ZOAConfigVersion.cmake /usr/lib/cmake/ZOA/ZOATargets.cmake \
            /usr/lib/pkgconfig/ZOAKernel_20.pc /usr/lib/pkgconfig/ThriftRpcZOABin.pc /usr/share/doc/zoa-dev/copyright; do
  grep -qxF "$file" "$work/dev-files.txt" || fail "zoa-dev lacks $file"
done
# Each file in one package: the headers and build files are zoa-dev's alone.
grep -E '^/usr/(include|lib/cmake|lib/pkgconfig)/.' "$work/zoa-files.txt" && fail "zoa holds development files"
grep -E '^/usr/(bin|share/man)/.|\.so$' "$work/dev-files.txt" && fail "zoa-dev holds runtime files"

step "version and dependencies"
[ "$(dpkg-deb -f "$zoa" Version)" = "${version}-1" ] || fail "zoa's version is $(dpkg-deb -f "$zoa" Version)"
depends=$(dpkg-deb -f "$zoa" Depends)
# The Debian package of each library that the build's bridge and zoahost link.
ldd "$build/lib/libThriftRpcZOABin.so" "$build/lib/libZOAKernelUtil_20_0.so" "$build/bin/zoahost" >"$work/ldd.log" 2>&1
for library in libthrift libssl libicuuc libpugixml; do
  path=$(awk -v l="$library" 'index($1, l) == 1 && $3 ~ /^\// {print $3; exit}' "$work/ldd.log")
  [ -n "$path" ] || fail "the build does not link $library"
  # dpkg knows a file by the path its package put it at: on a merged /usr that may be
  # the one ldd shows or the one it leads to.
  owner=$({ dpkg -S "$path" || dpkg -S "$(realpath "$path")"; } 2>/dev/null | head -1 | cut -d: -f1)
  [ -n "$owner" ] || fail "no Debian package holds $path"
  [[ ", $depends," == *", $owner "* || ", $depends," == *", $owner,"* ]] || fail "zoa does not depend on $owner ($library): $depends"
done
dev_depends=$(dpkg-deb -f "$dev" Depends)
[[ "$dev_depends" == *"zoa (= ${version}-1)"* ]] || fail "zoa-dev does not depend on zoa of its version: $dev_depends"

step "lintian"
lintian --fail-on error --tag-display-limit 0 "$zoa" "$dev" >"$work/lintian.log" 2>&1 || fail "lintian found errors"

step "unpack both into a scratch root"
root=$work/root
dpkg-deb -x "$zoa" "$root"
dpkg-deb -x "$dev" "$root"
bash -n "$root/usr/share/bash-completion/completions/zoahost" || fail "the bash completion does not parse"
"$root/usr/bin/zoahost" init >"$work/init.log" 2>&1 || fail "the unpacked zoahost's init"
grep -qxF "kernel id 0x00000001, bridge $root/usr/lib/libThriftRpcZOABin.so" "$work/init.log" ||
  fail "the unpacked zoahost did not load the unpacked bridge"
grep -qx "ZOABridge_Bridge_initialize returned 0" "$work/init.log" || fail "the unpacked bridge did not initialise"

build_example "$example_source" "$root/usr" "$cmake" "$generator" "$cxx"
run_example_session "$root/usr/bin/zoahost" "$work/example-build/component_example" "$root/usr/lib/libThriftRpcZOABin.so"
echo "Debian package test passed"
