#!/usr/bin/env bash
# Plays a video through the module in emacs --batch (see scripts/demo.el).
#   scripts/demo.sh BUILD_DIR [VIDEO]
set -euo pipefail
build=${1:-build}
video=${2:-}
here=$(cd "$(dirname "$0")" && pwd)
module=$(cd "$build" && pwd)/brix-video-mpv.so
exec emacs --batch -Q -l "$here/demo.el" --eval "(brix-demo-main \"$module\" \"$video\")"
