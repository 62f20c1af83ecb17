#!/usr/bin/env bash
# The test command: installs what it needs, then builds and runs every test twice,
# once in a normal build and once under AddressSanitizer + UndefinedBehaviorSanitizer,
# and the frame, server, client, remote and zoahost tests a third time under ThreadSanitizer.
# Tests run in a private network namespace (tools/netns_exec.sh).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/tools/setup.sh"

# The include floors (tools/include_floors.txt) before anything is built: an include that
# crosses a floor or closes a circle fails the run at once. Well under a second, with the
# check's own test over a scratch tree.
echo "=== include floors ==="
"$here/tools/check_includes_test.sh"
"$here/tools/check_includes.sh"

jobs=$(nproc)
status=0

"$here/tools/build.sh" normal "$here/build"
"$here/tools/build.sh" sanitize "$here/build-asan"
"$here/tools/build.sh" tsan "$here/build-tsan"
# Bounded fuzzing (libFuzzer + AddressSanitizer, clang, its own build directory) of the
# value readers, seeded with encodings of round-trip values, of the bridge servers'
# request processing, seeded with well-formed requests of every method, and of the JSON
# reader of the values that zoahost call uses, seeded with documents of every kind; the
# three run at once. Any finding fails the run. The same clang build checks the lock
# annotations of the bridge and host libraries.
fuzz_dir="$here/build-fuzz"
"$here/tools/build.sh" fuzz "$fuzz_dir"
rm -rf "$fuzz_dir/corpus" "$fuzz_dir/bridge-corpus" "$fuzz_dir/json-corpus"
mkdir -p "$fuzz_dir/corpus" "$fuzz_dir/bridge-corpus" "$fuzz_dir/json-corpus"
"$fuzz_dir/bin/marshal_fuzz_seeds" "$fuzz_dir/corpus"
"$fuzz_dir/bin/bridge_fuzz_seeds" "$fuzz_dir/bridge-corpus"
"$fuzz_dir/bin/json_fuzz_seeds" "$fuzz_dir/json-corpus"
echo "=== fuzzing the value readers, the bridge servers' requests and the JSON reader for 60 s ==="
# In a private network namespace: an Interface value read builds a proxy whose reference
# text may name any address, and only loopback exists there, so every connect fails at
# once; the bridge fuzzer starts the registry's servers there. Its trace lines (standard
# output) are dropped. Its inputs may make the bridge call its own servers, and once such
# an input took 11 s (not again when run alone): its -timeout catches hangs, not slow
# runs. LeakSanitizer is off for it: with those servers' connection threads working
# beside the input it reported blocks of theirs that no input reproduces alone; the
# fuzzer's own checks after every input (stubs, bridge objects, component references,
# host allocator blocks) stay on.
(cd "$fuzz_dir" && ASAN_OPTIONS=detect_leaks=1 "$here/tools/netns_exec.sh" ./bin/marshal_fuzzer -max_total_time=60 -timeout=10 \
      -rss_limit_mb=2048 corpus) >"$fuzz_dir/fuzz.log" 2>&1 &
marshal_pid=$!
(cd "$fuzz_dir" && ASAN_OPTIONS=detect_leaks=0 \
      "$here/tools/netns_exec.sh" ./bin/bridge_server_fuzzer -max_total_time=60 -timeout=30 -rss_limit_mb=2048 \
      -close_fd_mask=1 bridge-corpus) >"$fuzz_dir/bridge-fuzz.log" 2>&1 &
bridge_pid=$!
# No network: the JSON reader refuses object references without a bridge.
(cd "$fuzz_dir" && ASAN_OPTIONS=detect_leaks=1 ./bin/json_fuzzer -max_total_time=60 -timeout=10 -rss_limit_mb=2048 \
      json-corpus) >"$fuzz_dir/json-fuzz.log" 2>&1 &
json_pid=$!
for fuzzer in "marshal_fuzzer $marshal_pid fuzz.log" "bridge_server_fuzzer $bridge_pid bridge-fuzz.log" \
              "json_fuzzer $json_pid json-fuzz.log"; do
  read -r name pid log <<<"$fuzzer"
  if wait "$pid"; then
    echo "$name: nothing found ($(grep -c . "$fuzz_dir/$log") log lines in $fuzz_dir/$log)"
  else
    status=1
    tail -n 60 "$fuzz_dir/$log"
    echo "$name: FOUND A FAILURE (inputs in $fuzz_dir, log in $fuzz_dir/$log)"
  fi
done

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:strict_string_checks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1:suppressions=$here/tools/ubsan.supp}

echo "=== sanitizer build: AddressSanitizer + UndefinedBehaviorSanitizer ==="
"$here/tools/netns_exec.sh" ctest --test-dir "$here/build-asan" --output-on-failure -j "$jobs" || status=1

# The Thrift library is the distribution's, built without ThreadSanitizer: the
# suppression file names the reports that its invisible synchronisation causes, and
# nothing else. Any other report fails the test that caused it.
echo "=== sanitizer build: ThreadSanitizer (frame, server, client, remote and zoahost tests) ==="
TSAN_OPTIONS=${TSAN_OPTIONS:-suppressions=$here/tools/tsan.supp:halt_on_error=0:second_deadlock_stack=1} \
  "$here/tools/netns_exec.sh" ctest --test-dir "$here/build-tsan" --output-on-failure -j "$jobs" || status=1

echo "=== normal build ==="
"$here/tools/netns_exec.sh" ctest --test-dir "$here/build" --output-on-failure -j "$jobs" || status=1
exit $status
