#!/usr/bin/env bash
# Configures and builds one flavour of the project.
#   tools/build.sh [normal|sanitize|tsan] [build-dir]
# tsan builds only the frame, server, client and remote test programs and what they need.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
flavour=${1:-normal}
targets=()
case "$flavour" in
  normal) dir=${2:-$here/build}; extra=() ;;
  sanitize) dir=${2:-$here/build-asan}; extra=(-DZOA_SANITIZE=ON -DZOA_BUILD_BENCHMARKS=OFF) ;;
  tsan) dir=${2:-$here/build-tsan}; extra=(-DZOA_TSAN=ON -DZOA_BUILD_BENCHMARKS=OFF)
        targets=(--target frame_tests server_tests client_tests remote_tests remote_optimized_tests) ;;
  *) echo "usage: $0 [normal|sanitize|tsan] [build-dir]" >&2; exit 2 ;;
esac
gen=()
if command -v ninja >/dev/null 2>&1; then gen=(-G Ninja); fi
if [ ! -f "$dir/CMakeCache.txt" ]; then
  cmake -S "$here" -B "$dir" "${gen[@]}" "${extra[@]}" >/dev/null
fi
cmake --build "$dir" --parallel "$(nproc)" "${targets[@]}"
