#!/usr/bin/env bash
# The player buffer's speed in a graphical Emacs under Xvfb (scripts/gui-bench.el):
# frames shown per second, Emacs's CPU, X key latency and memory growth for
# 25 and 60 fps sources at 720p and 1080p shown at 960x540 and full size,
# each beside a minimal hand-written player measured in the same run.
#   scripts/gui-bench.sh [BUILD_DIR]
#   BRIX_BENCH_SECONDS=10 scripts/gui-bench.sh      a short trial (default 60 s per case)
#   BRIX_BENCH_ONLY='@25 shown 960' ...              only the matching cases
#   BRIX_BENCH_EVAL='(setq brix-video-mpv-max-fps 30)' ...   a form run after loading the package
# Needs the built module and the `gui` group of scripts/install-deps.sh.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
build=$(cd "${1:-build}" && pwd)
module=$build/brix-video-mpv.so
[ -f "$module" ] || { echo "gui-bench: $module is missing: build first" >&2; exit 1; }

out=$(mktemp)
trap 'rm -f "$out"' EXIT
seconds=${BRIX_BENCH_SECONDS:-60}
# Sixteen runs of the measured time plus warm-ups and set-up.
export BRIX_GUI_TIMEOUT=$(( 16 * (seconds + 15) + 120 ))
export BRIX_TEST_MODULE=$module BRIX_GUI_LISP=${BRIX_GUI_LISP:-$root/lisp} BRIX_BENCH_OUT=$out
export BRIX_CLK_TCK=$(getconf CLK_TCK) BRIX_VIDEO_MPV_LIBRARY=
echo "gui-bench: $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg) at the start" >&2
status=0
"$root/tests/gui/run-gui.sh" "$build" 2000x1200 -L "$root/tests/gui" \
  -l "$root/scripts/gui-bench.el" || status=$?
cat "$out"
echo "load at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
exit $status
