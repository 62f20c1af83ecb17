#!/usr/bin/env bash
# The include check's own test: a small tree of two floors in a scratch folder, first as
# it should be, then with one fault at a time (an include that goes down the wrong way, a
# circle of includes, an include of no file), each of which must fail with its line.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
check="$here/tools/check_includes.sh"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
status=0

cat >"$scratch/floors.txt" <<'EOF'
roots lib
generated Made.h ground
floor ground lib/ground/*
floor upper lib/upper/*
may upper ground
EOF

# A tree that keeps its floors: the upper floor includes the ground floor (by root and
# by a relative path) and a generated header, the ground floor includes only itself.
sound_tree() {
  rm -rf "$scratch/tree" && mkdir -p "$scratch/tree/lib/ground" "$scratch/tree/lib/upper"
  printf '#pragma once\n#include "ground/Base.h"\n' >"$scratch/tree/lib/ground/Record.h"
  printf '#pragma once\n#include <string>\n' >"$scratch/tree/lib/ground/Base.h"
  printf '#include "ground/Record.h"\n#include "../ground/Base.h"\n#include "Made.h"\n' \
    >"$scratch/tree/lib/upper/Entry.cpp"
  printf '#pragma once\n#include "upper/Helper.h"\n' >"$scratch/tree/lib/upper/Entry.h"
  printf '#pragma once\n' >"$scratch/tree/lib/upper/Helper.h"
}

# expect <case> <expected status> <expected output>
expect() {
  local output code=0
  output=$("$check" "$scratch/tree" "$scratch/floors.txt" 2>&1) || code=$?
  if [ "$code" -ne "$2" ] || [ "$output" != "$3" ]; then
    echo "FAILED: $1: status $code, output:"
    echo "$output"
    echo "expected status $2, output:"
    echo "$3"
    status=1
  else
    echo "ok: $1"
  fi
}

sound_tree
expect "a tree that keeps its floors passes" 0 ""

sound_tree
printf '#pragma once\n#include "upper/Helper.h"\n' >"$scratch/tree/lib/ground/Record.h"
expect "the ground floor including the floor above fails" 1 \
  'check_includes: lib/ground/Record.h:2 includes "upper/Helper.h" (floor upper): floor ground may include only ground'

sound_tree
printf '#pragma once\n#include "upper/Entry.h"\n' >"$scratch/tree/lib/upper/Helper.h"
expect "two files that include each other fail" 1 \
  'check_includes: include cycle: lib/upper/Entry.h -> lib/upper/Helper.h -> lib/upper/Entry.h: files may not include each other in a circle'

sound_tree
printf '#pragma once\n#include "ground/Gone.h"\n' >"$scratch/tree/lib/upper/Helper.h"
expect "an include of no file fails" 1 \
  'check_includes: lib/upper/Helper.h:2 includes "ground/Gone.h", which is no file of the tree and no generated header'

sound_tree
printf 'may ground cellar\n' >>"$scratch/floors.txt"
expect "a table that names an unknown floor is refused" 2 \
  "check_includes: $scratch/floors.txt: floor ground may include an unknown floor cellar"

exit $status
