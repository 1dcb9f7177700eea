#!/usr/bin/env bash
# Builds the Windows x64 DLL with mingw-w64 and runs its tests under wine,
# all under one Xvfb.
#   scripts/test-windows.sh [BUILD_DIR]        (default: build-win)
# Extra ctest arguments can be given in $BRIX_CTEST_ARGS (e.g. "-R loader").
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$repo/build-win}
case "$build" in /*) ;; *) build=$PWD/$build ;; esac

"$repo/scripts/install-deps.sh" windows base

cmake -S "$repo" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$repo/cmake/mingw-w64-x86_64.cmake" >/dev/null
cmake --build "$build" -j2

export BRIX_WINEPREFIX=${BRIX_WINEPREFIX:-$build/wineprefix}
export WINEPREFIX=$BRIX_WINEPREFIX
export WINEARCH=win64
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree=;mshtml="

# Everything wine runs sees the same Xvfb display, the prefix set-up and the
# wine server included: wine's desktop process lives as long as the server
# and keeps the display it was started with.  One server for the whole run
# makes each test program start in a fraction of the time; it is started
# once the prefix exists and stopped however the run ends.  A prefix that
# cannot be made stops the run at once, with wineboot's own output, instead
# of failing every program without a word.
# shellcheck disable=SC2016
xvfb-run -a -s "-screen 0 1280x1024x24" bash -c '
  set -u
  trap "wineserver -k >/dev/null 2>&1 || true" EXIT
  "$0/scripts/wine-run.sh" --setup || exit 1
  "$0/scripts/wine-run.sh" cmd /c exit 0 >/dev/null 2>&1 || true
  wineserver -p
  ctest --test-dir "$1" --output-on-failure -j2 ${BRIX_CTEST_ARGS:-}
' "$repo" "$build"
