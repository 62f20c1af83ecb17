#!/usr/bin/env bash
# The main job: installs what it needs, builds, and runs the demo host program.
#   tools/run_demo.sh [zoahost options...]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/tools/setup.sh"
"$here/tools/build.sh" normal "$here/build" >/dev/null
exec "$here/build/bin/zoahost" "$@"
