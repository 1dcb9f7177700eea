#!/usr/bin/env bash
# Plays a video through the module.
#   scripts/demo.sh BUILD_DIR [VIDEO]
# With a display and a graphical Emacs, that Emacs opens and plays VIDEO (by
# default a moving test pattern with a tone) in a player buffer of the Lisp
# package (lisp/brix-video-mpv.el).  Without one, or with BRIX_DEMO_BATCH set,
# the video plays in emacs --batch through the frame ring and the demo prints
# what happened (scripts/demo.el).
set -euo pipefail
build=${1:-build}
video=${2:-}
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
module=$(cd "$build" && pwd)/brix-video-mpv.so

gui_emacs=""
display_ok() {
  [ -n "${DISPLAY:-}" ] || return 1
  # A DISPLAY that names no reachable server counts as none.
  if command -v xdpyinfo >/dev/null 2>&1; then xdpyinfo >/dev/null 2>&1 || return 1; fi
  return 0
}
if [ -z "${BRIX_DEMO_BATCH:-}" ] && display_ok; then
  if [ -x "$here/graphical-emacs.sh" ]; then
    gui_emacs=$("$here/graphical-emacs.sh" "$build" 2>/dev/null) || gui_emacs=""
  elif command -v emacs >/dev/null 2>&1 &&
       [ "$(emacs --batch -Q --eval '(princ (fboundp (quote x-create-frame)))' 2>/dev/null)" = t ]; then
    gui_emacs=$(command -v emacs)
  fi
fi

if [ -n "$gui_emacs" ]; then
  echo "demo: playing in $gui_emacs (q quits the video, C-x C-c Emacs)"
  BRIX_DEMO_MODULE=$module BRIX_DEMO_VIDEO=${video:+$(realpath "$video")} \
    exec "$gui_emacs" -Q -geometry 110x36 -L "$root/lisp" -l "$here/demo.el" -f brix-demo-gui
fi
[ -n "${DISPLAY:-}" ] && [ -z "${BRIX_DEMO_BATCH:-}" ] &&
  echo "demo: no graphical Emacs found; playing in emacs --batch instead"
exec emacs --batch -Q -l "$here/demo.el" --eval "(brix-demo-main \"$module\" \"$video\")"
