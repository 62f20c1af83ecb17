#!/usr/bin/env bash
# Configures and builds one flavour of the project.
#   tools/build.sh [normal|sanitize|tsan|tsa] [build-dir]
# tsan builds only the frame, server, client and remote test programs and what they need.
# tsa builds the bridge and host libraries with clang to check their lock annotations.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
flavour=${1:-normal}
targets=()
case "$flavour" in
  normal) dir=${2:-$here/build}; extra=() ;;
  sanitize) dir=${2:-$here/build-asan}; extra=(-DZOA_SANITIZE=ON -DZOA_BUILD_BENCHMARKS=OFF) ;;
  tsan) dir=${2:-$here/build-tsan}; extra=(-DZOA_TSAN=ON -DZOA_BUILD_BENCHMARKS=OFF)
        targets=(--target frame_tests server_tests client_tests remote_tests remote_optimized_tests) ;;
  tsa) dir=${2:-$here/build-tsa}; extra=(-DZOA_THREAD_SAFETY=ON -DZOA_BUILD_BENCHMARKS=OFF)
       export CC=clang CXX=clang++
       targets=(--target ThriftRpcZOABinCore ThriftRpcZOABin ZOAKernelUtil_20_0 ZOAKernel_20
                ZOABridgeSupport_20_0) ;;
  *) echo "usage: $0 [normal|sanitize|tsan|tsa] [build-dir]" >&2; exit 2 ;;
esac
gen=()
if command -v ninja >/dev/null 2>&1; then gen=(-G Ninja); fi
if [ ! -f "$dir/CMakeCache.txt" ]; then
  cmake -S "$here" -B "$dir" "${gen[@]}" "${extra[@]}" >/dev/null
fi
cmake --build "$dir" --parallel "$(nproc)" "${targets[@]}"
