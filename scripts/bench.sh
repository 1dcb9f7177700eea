#!/usr/bin/env bash
# Builds and runs the encoder benchmark, then prints each encoder's time as a
# ratio of memcpy of the same frame; then the frame ring's benchmark.  Extra arguments go to the benchmark
# (e.g. --benchmark_filter=1920x1080).
#   scripts/bench.sh [build-dir] [benchmark args...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-bench}
[ $# -gt 0 ] && shift
"$root/scripts/install-deps.sh" base bench
cmake -S "$root" -B "$build" -DBRIX_BUILD_BENCH=ON -DBRIX_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target brix_bench_encoders -j2 >/dev/null
"$build/bench/brix_bench_encoders" --benchmark_min_time=0.2 "$@"
echo
# The frame ring against libmpv's bare render loop, the ring file rewrite,
# and async-take's latency while the worker writes.
"$root/scripts/ring-bench.sh" "$build"
