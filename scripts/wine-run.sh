#!/usr/bin/env bash
# Runs a Windows program under wine for the cross build's tests:
#   scripts/wine-run.sh PROGRAM.exe [ARGS...]
# The exit code is the program's.
#
# The tests get a wine prefix of their own, so nothing in the user's ~/.wine
# affects them: $BRIX_WINEPREFIX when set, else "wineprefix" in the build
# directory that holds the program (found by its CMakeCache.txt), else
# build-win/wineprefix in the repository.  The prefix is made on first use,
# once, under a lock: ctest -j starts several programs at the same moment.
# Mono and Gecko are switched off, so nothing is ever downloaded.
set -euo pipefail

if [ $# -lt 1 ]; then
  echo "usage: wine-run.sh PROGRAM.exe [ARGS...]" >&2
  exit 2
fi

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

find_prefix() {
  if [ -n "${BRIX_WINEPREFIX:-}" ]; then
    echo "$BRIX_WINEPREFIX"
    return
  fi
  local dir
  dir=$(cd "$(dirname "$1")" 2>/dev/null && pwd) || dir=""
  while [ -n "$dir" ] && [ "$dir" != "/" ]; do
    if [ -f "$dir/CMakeCache.txt" ]; then
      echo "$dir/wineprefix"
      return
    fi
    dir=$(dirname "$dir")
  done
  echo "$repo/build-win/wineprefix"
}

WINEPREFIX=$(find_prefix "$1")
export WINEPREFIX
export WINEARCH=win64
export WINEDLLOVERRIDES="mscoree=;mshtml="
export WINEDEBUG=-all
# DISPLAY is passed through as it is: the test run gives one Xvfb to all.

if [ ! -f "$WINEPREFIX/.brix-ready" ]; then
  mkdir -p "$(dirname "$WINEPREFIX")"
  (
    flock 9
    if [ ! -f "$WINEPREFIX/.brix-ready" ]; then
      # Returns once the prefix is set up; its server keeps the registry and
      # writes it out when it exits.
      wineboot -i >/dev/null 2>&1
      touch "$WINEPREFIX/.brix-ready"
    fi
  ) 9>"$WINEPREFIX.lock"
fi

exec wine "$@"
