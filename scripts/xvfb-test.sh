#!/bin/sh
# Runs a command on a display of its own: a fresh Xvfb (1280x1024, 24 bits)
# with Mesa's software GL.  Without xvfb-run the command runs as it is (the
# X11 tests then skip when there is no DISPLAY).
if command -v xvfb-run >/dev/null 2>&1; then
  exec xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" "$@"
fi
exec "$@"
