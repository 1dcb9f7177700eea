// Run-time loading of libmpv.  The module never links against libmpv: the
// first Lisp function that needs it searches for the library and fills the
// process-wide table g_mpv, which stays loaded for the life of the process.
#pragma once

#include "brix_video_mpv.h"

// Written once, on the Emacs thread, before any other thread of the module
// exists; read-only afterwards, so other threads read it without a lock.
extern brix_mpv_api g_mpv;

// Loads one candidate (a bare name, or a path when it holds a separator) and,
// when it exports every entry point of mpv_entry_points.h itself (not
// through a library it links), fills g_mpv.  Otherwise releases it
// and leaves g_mpv as it was.  Emacs thread only.
bool brix_mpv_try_load_one(const char *name);

// True when g_mpv is usable on return.  Searches, in order: the caller's
// name, $BRIX_VIDEO_MPV_LIBRARY, the module's own directory, the fixed
// candidates.  A failed search changes nothing.  Emacs thread only.
bool brix_mpv_ensure_loaded(const char *name);
