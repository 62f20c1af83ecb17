#!/usr/bin/env bash
# Runs the fault-injection tests and prints the fault table of docs/reliability.md:
# each test, with ZOA_FAULT_TABLE set, appends its row; the rows are put in order here.
# The table is printed also when tests fail, since every test also checks that the
# document shows its row: a new or changed row fails until the table is replaced. The
# exit status is ctest's.
#   tools/fault_table.sh [build-dir]      (the build must be up to date)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-$here/build}
rows=$(mktemp)
trap 'rm -f "$rows"' EXIT
status=0
ZOA_FAULT_TABLE=$rows "$here/tools/netns_exec.sh" ctest --test-dir "$dir" -R 'FaultInjection|ConnectionCutInAReply' \
  -j 8 --output-on-failure >&2 || status=$?
echo "| fault | what the caller saw | recovery | test process after release and event 3 | the peer |"
echo "|---|---|---|---|---|"
sort -t "$(printf '\t')" -k1,1V "$rows" | cut -f2-
exit $status
