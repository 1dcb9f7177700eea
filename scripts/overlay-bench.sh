#!/usr/bin/env bash
# The X11 overlay's benchmarks, each on an Xvfb of its own with Mesa's
# software GL:
#  1. frames per second drawn by the overlay (as it chooses, and with GL
#     forced) against a bare libmpv OpenGL render loop of the same source in
#     the same run (goal: ratio >= 0.95), at 720p and 1080p, sources faster
#     than anything here draws;
#  2. a graphical Emacs playing a 1080p source at full size with the Lisp
#     package, through the overlay (as it chooses, and with GL forced) and
#     then as software frames: the CPU of the Emacs process (all its
#     threads) and of the X server.
#   scripts/overlay-bench.sh [build-dir]
#   BENCH_SECONDS=10 BENCH_SOURCE=av://lavfi:testsrc2=size=1920x1080:rate=25
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-bench}
"$root/scripts/install-deps.sh" base gui
cmake -S "$root" -B "$build" -DBRIX_BUILD_BENCH=ON -DBRIX_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target brix-video-mpv brix_bench_overlay_x11 -j2 >/dev/null
seconds=${BENCH_SECONDS:-10}
echo "== overlay against a bare libmpv render loop"
for size in 1280x720 1920x1080; do
  BRIX_XVFB_SCREEN=2400x1400x24 "$root/scripts/xvfb-test.sh" "$build/bench/brix_bench_overlay_x11" 5 \
    "av://lavfi:testsrc2=size=$size:rate=200" "${size%x*}" "${size#*x}" 2>/dev/null
done
echo "== Emacs with the overlay and with software frames"
BRIX_XVFB_SCREEN=2400x1400x24 BRIX_BENCH_MODULE=$build/brix-video-mpv.so \
  BRIX_BENCH_SECONDS=$seconds \
  BRIX_BENCH_SOURCE=${BENCH_SOURCE:-av://lavfi:testsrc2=size=1920x1080:rate=25} \
  EMACSLOADPATH="$root/lisp:" \
  "$root/scripts/xvfb-test.sh" emacs -Q -l "$root/scripts/overlay-cpu-bench.el" 2>&1 |
  grep -v -e '^Cannot load libcuda' -e 'Gtk-WARNING' || true
