#!/usr/bin/env bash
# Runs a Windows program under wine for the cross build's tests:
#   scripts/wine-run.sh PROGRAM.exe [ARGS...]
# The exit code is the program's.
#   scripts/wine-run.sh --setup [PATH]
# only makes the prefix (for PATH's build directory, see below): exit code 0
# when it is ready, else 1 with wineboot's output on standard error.
#
# The tests get a wine prefix of their own, so nothing in the user's ~/.wine
# affects them: $BRIX_WINEPREFIX when set, else "wineprefix" in the build
# directory that holds the program (found by its CMakeCache.txt), else
# build-win/wineprefix in the repository.  The prefix is made on first use,
# once, under a lock: ctest -j starts several programs at the same moment.
# Mono and Gecko are switched off, so nothing is ever downloaded.
#
# wineboot can fail and still leave a prefix behind (seen once: an empty
# system32, so every program then died at once with "could not load
# kernel32.dll").  So the set-up checks what it made, starts again from
# nothing once when that is not a working prefix, and shows wineboot's own
# output when the second try fails too.  Only a prefix that passed the check
# gets the ready mark.
set -euo pipefail

if [ $# -lt 1 ]; then
  echo "usage: wine-run.sh PROGRAM.exe [ARGS...] | wine-run.sh --setup [PATH]" >&2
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

setup_only=0
if [ "$1" = "--setup" ]; then
  setup_only=1
  shift
  where=${1:-$PWD/.}
else
  where=$1
fi

WINEPREFIX=$(find_prefix "$where")
export WINEPREFIX
export WINEARCH=win64
export WINEDLLOVERRIDES="mscoree=;mshtml="
export WINEDEBUG=-all
# DISPLAY is passed through as it is: the test run gives one Xvfb to all.

ready=$WINEPREFIX/.brix-ready
kernel32=$WINEPREFIX/drive_c/windows/system32/kernel32.dll
log=$WINEPREFIX.setup.log

# A prefix works when wineboot put the system DLLs in place and a program
# of wine's own runs in it.
prefix_works() {
  [ -f "$kernel32" ] && timeout -k 5 60 wine cmd /c exit 0 >>"$log" 2>&1
}

# Only a prefix this script made (it carries this mark) or a build
# directory's own is ever deleted: $BRIX_WINEPREFIX may name a prefix of
# the user's, which is set up over what is there instead.
made=$WINEPREFIX/.brix-made
ours() {
  [ ! -e "$WINEPREFIX" ] || [ -f "$made" ] ||
    { [ "$(basename "$WINEPREFIX")" = wineprefix ] &&
        [ -f "$(dirname "$WINEPREFIX")/CMakeCache.txt" ]; }
}

# One try: from nothing when the prefix is ours, so whatever an earlier try
# left goes first, its wine server included (it would write the old
# registry back when it exits).
make_prefix() {
  if [ -e "$WINEPREFIX" ] && ours; then
    timeout -k 5 30 wineserver -k >/dev/null 2>&1 || true
    rm -rf "$WINEPREFIX"
  fi
  if [ ! -e "$WINEPREFIX" ]; then
    mkdir -p "$WINEPREFIX"
    touch "$made"
  fi
  echo "== wineboot -i, try $1 ($(date -u +%H:%M:%S))" >>"$log"
  # Returns once the prefix is set up; its server keeps the registry and
  # writes it out when it exits.  Wine's error messages are kept for the log.
  local status=0
  WINEDEBUG=fixme-all timeout -k 10 300 wineboot -i >>"$log" 2>&1 || status=$?
  echo "== wineboot exit code $status" >>"$log"
  [ "$status" -eq 0 ] && prefix_works
}

setup_prefix() {
  : >"$log"
  local try
  for try in 1 2; do
    if make_prefix "$try"; then
      touch "$ready"
      return 0
    fi
    # A prefix of the user's own gets one try: it is never started afresh.
    ours || break
  done
  {
    echo "wine-run.sh: could not make a working wine prefix in $WINEPREFIX"
    [ -f "$kernel32" ] || echo "wine-run.sh: no $kernel32"
    echo "wine-run.sh: output of the set-up ($log):"
    cat "$log"
  } >&2
  return 1
}

if [ ! -f "$ready" ] || [ ! -f "$kernel32" ]; then
  mkdir -p "$(dirname "$WINEPREFIX")"
  (
    flock 9
    if [ ! -f "$ready" ] || [ ! -f "$kernel32" ]; then
      rm -f "$ready"
      setup_prefix
    fi
  ) 9>"$WINEPREFIX.lock"
fi

[ "$setup_only" -eq 1 ] && exit 0
exec wine "$@"
