#!/usr/bin/env bash
# The test command: installs what it needs, then builds and runs every test twice,
# once in a normal build and once under AddressSanitizer + UndefinedBehaviorSanitizer.
# Tests run in a private network namespace (tools/netns_exec.sh).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/tools/setup.sh"

jobs=$(nproc)
status=0

"$here/tools/build.sh" normal "$here/build"
"$here/tools/build.sh" sanitize "$here/build-asan"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:strict_string_checks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

echo "=== sanitizer build: AddressSanitizer + UndefinedBehaviorSanitizer ==="
"$here/tools/netns_exec.sh" ctest --test-dir "$here/build-asan" --output-on-failure -j "$jobs" || status=1

echo "=== normal build ==="
"$here/tools/netns_exec.sh" ctest --test-dir "$here/build" --output-on-failure -j "$jobs" || status=1
exit $status
