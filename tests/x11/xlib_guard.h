// An Xlib error handler installed as Emacs installs its own: any X error
// that reached Xlib in this process would be counted.
#pragma once

bool xlib_guard_install();
int xlib_guard_calls();
void xlib_guard_remove();
