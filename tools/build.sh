#!/usr/bin/env bash
# Configures and builds one flavour of the project.
#   tools/build.sh [normal|sanitize|tsan|tsa|fuzz] [build-dir]
# tsan builds only the frame, server, client, remote and zoahost test programs and what they need.
# tsa builds the bridge and host libraries with clang to check their lock annotations.
# fuzz builds the libFuzzer targets with clang (AddressSanitizer) and checks the lock
# annotations of the libraries on the way: the test command's one clang build.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
flavour=${1:-normal}
targets=()
case "$flavour" in
  normal) dir=${2:-$here/build}; extra=() ;;
  sanitize) dir=${2:-$here/build-asan}; extra=(-DZOA_SANITIZE=ON -DZOA_BUILD_BENCHMARKS=OFF) ;;
  tsan) dir=${2:-$here/build-tsan}; extra=(-DZOA_TSAN=ON -DZOA_BUILD_BENCHMARKS=OFF)
        targets=(--target frame_tests server_tests client_tests remote_tests remote_optimized_tests remote_reclaim_tests
                 zoahost_tests) ;;
  tsa) dir=${2:-$here/build-tsa}; extra=(-DZOA_THREAD_SAFETY=ON -DZOA_BUILD_BENCHMARKS=OFF)
       export CC=clang CXX=clang++
       targets=(--target ThriftRpcZOABinCore ThriftRpcZOABin ZOAKernelUtil_20_0 ZOAKernel_20
                ZOABridgeSupport_20_0) ;;
  fuzz) dir=${2:-$here/build-fuzz}
        extra=(-DZOA_BUILD_FUZZERS=ON -DZOA_THREAD_SAFETY=ON -DZOA_BUILD_BENCHMARKS=OFF
               -DCMAKE_C_FLAGS=-fsanitize=fuzzer-no-link,address
               -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link,address
               -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=address
               -DCMAKE_SHARED_LINKER_FLAGS=-fsanitize=address)
        export CC=clang CXX=clang++
        targets=(--target ThriftRpcZOABinCore ZOAKernelUtil_20_0 ZOAKernel_20 ZOABridgeSupport_20_0
                 marshal_fuzzer marshal_fuzz_seeds bridge_server_fuzzer bridge_fuzz_seeds json_fuzzer json_fuzz_seeds) ;;
  *) echo "usage: $0 [normal|sanitize|tsan|tsa|fuzz] [build-dir]" >&2; exit 2 ;;
esac
gen=()
# A build folder keeps the generator it was first configured with (by this script or by
# hand): asking for another one would make cmake refuse the folder.
if [ -f "$dir/CMakeCache.txt" ]; then
  gen=()
elif command -v ninja >/dev/null 2>&1; then
  gen=(-G Ninja)
fi
# Configured every time (seconds): a build directory made before a flavour gained an option
# gets it too.
cmake -S "$here" -B "$dir" "${gen[@]}" "${extra[@]}" >/dev/null
cmake --build "$dir" --parallel "$(nproc)" "${targets[@]}"
