#!/bin/bash
# Runs a command on a display of its own: a fresh Xvfb (1280x1024, 24 bits,
# or $BRIX_XVFB_SCREEN, or a first argument --screen=WxHxD) on a free
# display number that the server picks itself (-displayfd, so concurrent
# runs never race for a number), with Mesa's software GL.  The command gets the server's pid in $BRIX_XVFB_PID.
# The server ends with the command; the command's exit code is returned.
# Without Xvfb the command runs as it is (the X11 tests then skip), or, when
# $BRIX_XVFB_REQUIRED is set, not at all: exit code 77 (CTest's skip).
screen=${BRIX_XVFB_SCREEN:-1280x1024x24}
case "${1:-}" in
  --screen=*) screen=${1#--screen=}; shift ;;
esac
if ! command -v Xvfb >/dev/null 2>&1; then
  [ -n "${BRIX_XVFB_REQUIRED:-}" ] && { echo "xvfb-test: no Xvfb, skipped" >&2; exit 77; }
  exec "$@"
fi
dir=$(mktemp -d) || exit 1

# True once the server on display $1 takes connections.
answers() {
  if command -v xdpyinfo >/dev/null 2>&1; then
    DISPLAY=:$1 xdpyinfo >/dev/null 2>&1
  else
    [ -S "/tmp/.X11-unix/X$1" ]
  fi
}

# A server that named its display but then took no connection (seen once on
# a loaded machine: the command could not open the display) is replaced by
# a fresh one, at most three times.
server=
for attempt in 1 2 3; do
  fifo=$dir/displayfd.$attempt
  mkfifo "$fifo"
  Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp -noreset \
    3>"$fifo" 2>"$dir/xvfb.log" &
  server=$!
  number=
  read -r -t 30 number <"$fifo"
  if [ -n "$number" ]; then
    deadline=$((SECONDS + 10))
    until answers "$number" || ! kill -0 "$server" 2>/dev/null || [ $SECONDS -ge $deadline ]; do
      sleep 0.05
    done
    answers "$number" && break
  fi
  kill "$server" 2>/dev/null
  wait "$server" 2>/dev/null
  server=
done
if [ -z "$server" ]; then
  echo "xvfb-test: Xvfb did not start:" >&2
  cat "$dir/xvfb.log" >&2
  rm -rf "$dir"
  exit 1
fi
DISPLAY=:$number BRIX_XVFB_PID=$server "$@"
status=$?
kill "$server" 2>/dev/null
wait "$server" 2>/dev/null
rm -rf "$dir"
exit $status
