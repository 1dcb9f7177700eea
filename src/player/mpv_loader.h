// Run-time loading of libmpv.  The module never links against libmpv: the
// first Lisp function that needs it searches for the library and fills the
// process-wide table g_mpv, which stays loaded for the life of the process.
#pragma once

#include "brix_video_mpv.h"

// Written once, on the Emacs thread, before any other thread of the module
// exists; read-only afterwards, so other threads read it without a lock.
extern brix_mpv_api g_mpv;

// Entry points the module uses when the library has them, kept apart from
// the 20-entry table, whose layout the exported interface fixes.  Each is
// null when the loaded library lacks it; found, like the others, only in the
// library itself.  Written with g_mpv and as rarely: same rules.
// Typed after libmpv's own declarations, as the main table is.
struct brix_mpv_optional_api {
    decltype(&::mpv_observe_property) mpv_observe_property;
    decltype(&::mpv_set_wakeup_callback) mpv_set_wakeup_callback;
};
extern brix_mpv_optional_api g_mpv_optional;

// Loads one candidate (a bare name, or a path when it holds a separator) and,
// when it exports every entry point of mpv_entry_points.h itself (not
// through a library it links), fills g_mpv and g_mpv_optional.  Otherwise
// releases it
// and leaves g_mpv as it was.  Emacs thread only.
bool brix_mpv_try_load_one(const char *name);

// True when g_mpv is usable on return.  Searches, in order: the caller's
// name, $BRIX_VIDEO_MPV_LIBRARY, the module's own directory, the fixed
// candidates.  A failed search changes nothing.  Emacs thread only.
bool brix_mpv_ensure_loaded(const char *name);
