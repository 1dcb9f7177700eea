#!/usr/bin/env bash
# Runs a graphical Emacs on a private Xvfb display, then stops that display.
#   tests/gui/run-gui.sh BUILD_DIR SCREEN_SIZE EMACS-ARG...
# SCREEN_SIZE is WIDTHxHEIGHT.  The Emacs is scripts/graphical-emacs.sh's,
# started with -Q and the given arguments; the exit status is its own.  The X
# server picks a free display number itself (-displayfd), so several runs can
# share a machine.  BRIX_GUI_TIMEOUT (seconds, default 300) bounds the Emacs.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$1; size=$2; shift 2

for tool in Xvfb xdotool import; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "run-gui: $tool is missing: run scripts/install-deps.sh gui" >&2
    exit 1
  fi
done
emacs=$("$root/scripts/graphical-emacs.sh" "$build")

scratch=$(mktemp -d)
xvfb_pid=
cleanup() {
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
  rm -rf "$scratch"
}
trap cleanup EXIT

Xvfb -displayfd 3 -screen 0 "${size}x24" -nolisten tcp -noreset \
  3>"$scratch/display" 2>"$scratch/xvfb.log" &
xvfb_pid=$!
deadline=$((SECONDS + 30))
until [ -s "$scratch/display" ]; do
  if ! kill -0 "$xvfb_pid" 2>/dev/null || [ $SECONDS -ge $deadline ]; then
    echo "run-gui: Xvfb did not start" >&2
    cat "$scratch/xvfb.log" >&2
    exit 1
  fi
  sleep 0.05
done
export DISPLAY=":$(head -n1 "$scratch/display")"
# The number comes as the server starts; wait until it takes connections.
if command -v xdpyinfo >/dev/null 2>&1; then
  until xdpyinfo >/dev/null 2>&1; do
    if ! kill -0 "$xvfb_pid" 2>/dev/null || [ $SECONDS -ge $deadline ]; then
      echo "run-gui: Xvfb takes no connection" >&2
      cat "$scratch/xvfb.log" >&2
      exit 1
    fi
    sleep 0.05
  done
fi
unset WAYLAND_DISPLAY
# No accessibility bus or settings daemon on a bare X server.
export NO_AT_BRIDGE=1 GSETTINGS_BACKEND=memory
export BRIX_GUI_EMACS=$emacs
set +e
timeout -k 10 "${BRIX_GUI_TIMEOUT:-300}" "$emacs" -Q "$@"
status=$?
set -e
[ $status -eq 124 ] && echo "run-gui: Emacs did not finish within ${BRIX_GUI_TIMEOUT:-300} s" >&2
exit $status
