#!/usr/bin/env bash
# The main job: installs what it needs, builds, and runs the demo host program.
#   tools/run_demo.sh [zoahost options...]
# The set-up and the build report their progress on standard error (on a terminal the
# build tool's own progress line), so that standard output carries what zoahost prints.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
echo "run_demo: setting up (packages)" >&2
"$here/tools/setup.sh" >&2
echo "run_demo: building build/ (a first build takes a minute or two)" >&2
"$here/tools/build.sh" normal "$here/build" >&2
echo "run_demo: starting build/bin/zoahost $*" >&2
exec "$here/build/bin/zoahost" "$@"
