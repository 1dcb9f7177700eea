// The test's stand-in for Emacs's Xlib connection: a process-wide Xlib error
// handler (and I/O error handler) that counts every call.  Kept apart from
// the tests: Xlib's macros clash with GoogleTest's names.
#include <X11/Xlib.h>

#include <atomic>

#include "x11/xlib_guard.h"

namespace {
std::atomic<int> g_calls{0};
Display *g_display = nullptr;

int on_error(Display *, XErrorEvent *) {
    g_calls++;
    return 0;
}
int on_io_error(Display *) {
    g_calls++;
    return 0;
}
}  // namespace

bool xlib_guard_install() {
    g_display = XOpenDisplay(nullptr);
    if (!g_display) return false;
    XSetErrorHandler(on_error);
    XSetIOErrorHandler(on_io_error);
    return true;
}

int xlib_guard_calls() {
    if (g_display) XSync(g_display, False);  // errors still on their way arrive first
    return g_calls.load();
}

void xlib_guard_remove() {
    if (g_display) XCloseDisplay(g_display);
    g_display = nullptr;
    XSetErrorHandler(nullptr);
    XSetIOErrorHandler(nullptr);
}
