#!/usr/bin/env bash
# Checks the quoted includes of the tree against its floors (tools/include_floors.txt):
# fails on an include that a floor's rule does not allow, on an include that names no
# file, and on files that include each other in a circle. Each failure is one line that
# names the file, the include and the rule.
#   tools/check_includes.sh [top of the tree [floors table]]
# Exit status: 0 when the tree keeps its floors, 1 when it does not, 2 when the table or
# the tree cannot be read.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
top=$(cd "${1:-$here}" && pwd)
table=${2:-$here/tools/include_floors.txt}
[ -r "$table" ] || { echo "check_includes: cannot read the floors table $table" >&2; exit 2; }

cd "$top"
# The folders to look at: each floor pattern up to its first wildcard.
mapfile -t folders < <(awk '$1 == "floor" { for (i = 3; i <= NF; i++) print $i }' "$table" |
  sed -e 's/[*?[].*$//' -e 's#/[^/]*$##' | sort -u)
for folder in "${folders[@]}"; do
  [ -d "$folder" ] || { echo "check_includes: $table names $folder, which is no folder of $top" >&2; exit 2; }
done
# The include roots, with their patterns expanded by the shell.
roots=()
for pattern in $(awk '$1 == "roots" { for (i = 2; i <= NF; i++) print $i }' "$table"); do
  for root in $pattern; do [ -d "$root" ] && roots+=("$root"); done
done

files=$(find "${folders[@]}" -type f \( -name '*.h' -o -name '*.hpp' -o -name '*.cpp' -o -name '*.cc' \) | sed 's#^\./##' | sort -u)
# "<file>:<line>:<include>" for every quoted include of those files.
includes=$(printf '%s\n' "$files" | xargs -r grep -H -n -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' |
  sed -E 's/^([^:]*):([0-9]+):[^"]*"([^"]*)".*$/\1:\2:\3/' || true)

{
  printf 'table\n'; cat "$table"
  printf '\nroots\n'; printf '%s\n' "${roots[@]}"
  printf 'files\n'; printf '%s\n' "$files"
  printf 'includes\n'; printf '%s\n' "$includes"
} | awk -v table="$table" '
function fail(text) { print "check_includes: " text; failures++ }
# A shell pattern as an anchored regular expression: ** any path, * any part of a name.
function toRegex(pattern,    out, i, c) {
  out = "^"
  for (i = 1; i <= length(pattern); i++) {
    c = substr(pattern, i, 1)
    if (c == "*" && substr(pattern, i + 1, 1) == "*") { out = out ".*"; i++ }
    else if (c == "*") out = out "[^/]*"
    else if (c == "?") out = out "[^/]"
    else if (index(".+()|^$[]{}\\", c) > 0) out = out "\\" c
    else out = out c
  }
  return out "$"
}
function floorOf(file,    i) {
  for (i = 1; i <= patterns; i++) if (file ~ patternRegex[i]) return patternFloor[i]
  return ""
}
# "a/b/../c/./d" as "a/c/d".
function normalise(path,    parts, n, i, out, kept, k) {
  n = split(path, parts, "/")
  k = 0
  for (i = 1; i <= n; i++) {
    if (parts[i] == "." || parts[i] == "") continue
    if (parts[i] == ".." && k > 0 && kept[k] != "..") { k--; continue }
    kept[++k] = parts[i]
  }
  out = ""
  for (i = 1; i <= k; i++) out = out (i > 1 ? "/" : "") kept[i]
  return out
}
function resolve(file, name,    folder, candidate, i) {
  folder = file
  sub(/\/[^\/]*$/, "", folder)
  if (folder == file) folder = "."
  candidate = normalise(folder "/" name)
  if (candidate in isFile) return candidate
  for (i = 1; i <= rootCount; i++) {
    candidate = normalise(root[i] "/" name)
    if (candidate in isFile) return candidate
  }
  return ""
}
function allowedList(floor,    text, f) {
  text = floor
  if (floor in mayText) text = text ", " mayText[floor]
  return text
}
BEGIN { section = "" }
$0 == "table" || $0 == "roots" || $0 == "files" || $0 == "includes" { section = $0; next }
section == "table" {
  sub(/#.*/, "")
  if (NF == 0) next
  if ($1 == "floor") {
    if (NF < 3) { print "check_includes: " table ": a floor needs a name and a pattern: " $0 > "/dev/stderr"; bad = 1; next }
    defined[$2] = 1
    for (i = 3; i <= NF; i++) { patterns++; patternRegex[patterns] = toRegex($i); patternFloor[patterns] = $2 }
  } else if ($1 == "may") {
    if (NF < 2) { print "check_includes: " table ": a may line needs a floor: " $0 > "/dev/stderr"; bad = 1; next }
    mayLine[$2] = $0
    for (i = 3; i <= NF; i++) {
      may[$2, $i] = 1
      mayText[$2] = mayText[$2] (i > 3 ? ", " : "") $i
    }
  } else if ($1 == "generated") {
    if (NF != 3) { print "check_includes: " table ": a generated header needs a name and a floor: " $0 > "/dev/stderr"; bad = 1; next }
    generated[$2] = $3
  } else if ($1 != "roots") {
    print "check_includes: " table ": unknown line: " $0 > "/dev/stderr"; bad = 1
  }
  next
}
section == "roots" && NF > 0 { root[++rootCount] = $0; next }
section == "files" && NF > 0 { isFile[$0] = 1; fileList[++fileCount] = $0; next }
section == "includes" && NF > 0 {
  n = ++includeCount
  split($0, part, ":")
  incFile[n] = part[1]; incLine[n] = part[2]; incName[n] = substr($0, length(part[1]) + length(part[2]) + 3)
  next
}
END {
  for (key in may) {
    split(key, pair, SUBSEP)
    if (!(pair[1] in defined)) { print "check_includes: " table ": may line for an unknown floor " pair[1] > "/dev/stderr"; bad = 1 }
    if (!(pair[2] in defined)) { print "check_includes: " table ": floor " pair[1] " may include an unknown floor " pair[2] > "/dev/stderr"; bad = 1 }
  }
  for (name in generated) if (!(generated[name] in defined)) {
    print "check_includes: " table ": generated header " name " on an unknown floor " generated[name] > "/dev/stderr"; bad = 1
  }
  if (bad) exit 2

  for (n = 1; n <= includeCount; n++) {
    file = incFile[n]; name = incName[n]
    from = floorOf(file)
    if (from == "") continue
    target = resolve(file, name)
    if (target != "") {
      to = floorOf(target)
      if (to == "") continue  # a file outside every floor: not the table'"'"'s business
      edges[file] = edges[file] SUBSEP target
    } else if (name in generated) {
      to = generated[name]
    } else {
      fail(file ":" incLine[n] " includes \"" name "\", which is no file of the tree and no generated header")
      continue
    }
    if (to != from && !((from, to) in may)) {
      fail(file ":" incLine[n] " includes \"" name "\" (floor " to "): floor " from " may include only " allowedList(from))
    }
  }

  # Cycles: a depth-first walk in file order; an include of a file still on the walk
  # closes a circle, written from that file round to itself.
  for (f = 1; f <= fileCount; f++) {
    start = fileList[f]
    if (state[start] != 0 || floorOf(start) == "") continue
    depth = 1; stack[1] = start; state[start] = 1; position[start] = 1
    childCount[1] = split(substr(edges[start], 2), children1, SUBSEP)
    for (c = 1; c <= childCount[1]; c++) child[1, c] = children1[c]
    next_[1] = 1
    while (depth > 0) {
      node = stack[depth]
      if (next_[depth] > childCount[depth]) {
        state[node] = 2; depth--; continue
      }
      target = child[depth, next_[depth]++]
      if (state[target] == 1) {
        circle = ""
        for (d = position[target]; d <= depth; d++) circle = circle stack[d] " -> "
        fail("include cycle: " circle target ": files may not include each other in a circle")
      } else if (state[target] == 0) {
        depth++; stack[depth] = target; state[target] = 1; position[target] = depth
        childCount[depth] = split(substr(edges[target], 2), childrenN, SUBSEP)
        for (c = 1; c <= childCount[depth]; c++) child[depth, c] = childrenN[c]
        next_[depth] = 1
      }
    }
  }
  exit (failures > 0 ? 1 : 0)
}'
