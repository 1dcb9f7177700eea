#!/usr/bin/env bash
# The frame ring's benchmark: libmpv's bare software render loop against the
# ring's frames per second on the same unpaced source, the ring files' write
# path ("wb" truncating rewrite against in-place rewrite), and async-take's
# latency while the worker writes 1080p frames.
#   scripts/ring-bench.sh [BUILD_DIR]   (configured with -DBRIX_BUILD_BENCH=ON)
# RING_BENCH_SECONDS sets each measurement's length (default 5), RING_BENCH_RUNS
# how many runs of each side the render comparison keeps the best of (3).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build-bench}
cmake -S "$here/.." -B "$build" -DBRIX_BUILD_BENCH=ON -DBRIX_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target brix_bench_ring brix-video-mpv -j2 >/dev/null
build=$(cd "$build" && pwd)
module=$build/brix-video-mpv.so
bench=$build/bench/brix_bench_ring
secs=${RING_BENCH_SECONDS:-5}
val() { sed -n "s/^$1 //p"; }

runs=${RING_BENCH_RUNS:-3}
echo "== frame ring: render loop vs ring (unpaced lavfi testsrc2, best of $runs x ${secs} s) =="
# The two sides alternate and each keeps its best run: on a shared machine the
# best run is the one least disturbed by other work.
best() { awk -v a="$1" -v b="$2" 'BEGIN { print (b > a ? b : a) }'; }
for size in 1280x720 1920x1080; do
  w=${size%x*} h=${size#*x}
  bare=0 ring=0
  for _ in $(seq "$runs"); do
    bare=$(best "$bare" "$("$bench" bare "$w" "$h" "$secs" | val bare_fps)")
    ring=$(best "$ring" "$(emacs --batch -Q -l "$here/ring-bench.el" \
             --eval "(brix-ring-bench-fps \"$module\" $w $h $secs)" | val ring_fps)")
  done
  ratio=$(awk -v r="$ring" -v b="$bare" 'BEGIN { printf "%.2f", r / b }')
  printf '%-10s bare render %8.1f fps   ring %8.1f fps   ratio %s (goal >= 0.75)\n' \
    "$size" "$bare" "$ring" "$ratio"
done

echo "== ring file write, 1080p TIFF over twelve existing names =="
tmp=$(mktemp -d "$build/ring-bench.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
"$bench" write "$tmp" 20 | awk '
  /^write_wb_ms_median/    { wb = $2 }
  /^write_reuse_ms_median/ { re = $2 }
  /^write_wb_ms_mean/      { wbm = $2 }
  /^write_reuse_ms_mean/   { rem = $2 }
  END { printf "fopen \"wb\" (truncate)  median %6.2f ms  mean %6.2f ms\n", wb, wbm
        printf "in place + cut to size median %6.2f ms  mean %6.2f ms  (%.1fx faster, median)\n", re, rem, wb / re }'

echo "== async-take latency while the worker writes 1080p frames (${secs} s) =="
emacs --batch -Q -l "$here/ring-bench.el" --eval "(brix-ring-bench-take \"$module\" $secs)" |
  awk '{ printf "%-16s %s\n", $1, $2 }'
echo "(goal: p99 under 50 us)"
