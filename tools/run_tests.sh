#!/usr/bin/env bash
# The test command: installs what it needs, then builds and runs every test twice,
# once in a normal build and once under AddressSanitizer + UndefinedBehaviorSanitizer,
# and the frame, server, client and remote tests a third time under ThreadSanitizer.
# Tests run in a private network namespace (tools/netns_exec.sh).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/tools/setup.sh"

jobs=$(nproc)
status=0

"$here/tools/build.sh" normal "$here/build"
"$here/tools/build.sh" sanitize "$here/build-asan"
"$here/tools/build.sh" tsan "$here/build-tsan"
# Bounded fuzzing of the value readers (libFuzzer + AddressSanitizer, clang, its own build
# directory), seeded with encodings of round-trip values. Any finding fails the run. The
# same clang build checks the lock annotations of the bridge and host libraries.
fuzz_dir="$here/build-fuzz"
"$here/tools/build.sh" fuzz "$fuzz_dir"
rm -rf "$fuzz_dir/corpus" && mkdir -p "$fuzz_dir/corpus"
"$fuzz_dir/bin/marshal_fuzz_seeds" "$fuzz_dir/corpus"
echo "=== fuzzing the value readers for 60 s ==="
# In a private network namespace: an Interface value read builds a proxy whose reference
# text may name any address, and only loopback exists there, so every connect fails at once.
if (cd "$fuzz_dir" && ASAN_OPTIONS=detect_leaks=1 "$here/tools/netns_exec.sh" ./bin/marshal_fuzzer -max_total_time=60 -timeout=10 \
      -rss_limit_mb=2048 corpus) >"$fuzz_dir/fuzz.log" 2>&1; then
  echo "fuzzing: nothing found ($(grep -c . "$fuzz_dir/fuzz.log") log lines in $fuzz_dir/fuzz.log)"
else
  status=1
  tail -n 60 "$fuzz_dir/fuzz.log"
  echo "fuzzing: FOUND A FAILURE (inputs in $fuzz_dir, log in $fuzz_dir/fuzz.log)"
fi

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:strict_string_checks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

echo "=== sanitizer build: AddressSanitizer + UndefinedBehaviorSanitizer ==="
"$here/tools/netns_exec.sh" ctest --test-dir "$here/build-asan" --output-on-failure -j "$jobs" || status=1

# The Thrift library is the distribution's, built without ThreadSanitizer: the
# suppression file names the reports that its invisible synchronisation causes, and
# nothing else. Any other report fails the test that caused it.
echo "=== sanitizer build: ThreadSanitizer (frame, server and client tests) ==="
TSAN_OPTIONS=${TSAN_OPTIONS:-suppressions=$here/tools/tsan.supp:halt_on_error=0:second_deadlock_stack=1} \
  "$here/tools/netns_exec.sh" ctest --test-dir "$here/build-tsan" --output-on-failure -j "$jobs" || status=1

echo "=== normal build ==="
"$here/tools/netns_exec.sh" ctest --test-dir "$here/build" --output-on-failure -j "$jobs" || status=1
exit $status
