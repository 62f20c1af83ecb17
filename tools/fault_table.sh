#!/usr/bin/env bash
# Runs the fault-injection tests and prints the fault table of docs/reliability.md:
# each test, with ZOA_FAULT_TABLE set, appends its row; the rows are put in order here.
#   tools/fault_table.sh [build-dir]      (the build must be up to date)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-$here/build}
rows=$(mktemp)
trap 'rm -f "$rows"' EXIT
ZOA_FAULT_TABLE=$rows "$here/tools/netns_exec.sh" ctest --test-dir "$dir" -R 'FaultInjection|ConnectionCutInAReply' \
  -j 8 --output-on-failure >&2
echo "| fault | what the caller saw | recovery | test process after release and event 3 | the peer |"
echo "|---|---|---|---|---|"
sort -t "$(printf '\t')" -k1,1V "$rows" | cut -f2-
