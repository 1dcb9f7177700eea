// The native functions behind the module's Lisp functions, bound by the
// table in module_entry.cpp; one file a family: lisp_players.cpp,
// lisp_frames.cpp, lisp_overlay.cpp.  Each has the host's module-function
// signature; the data pointer is always null.  All run on the Emacs thread.
#pragma once

#include <emacs-module.h>

// noexcept: the host calls these through a noexcept function type, and no
// exception may cross into Emacs.  A function need not use every parameter.
#define BRIX_LISP_FN(name)                                                           \
    emacs_value name([[maybe_unused]] emacs_env *env, [[maybe_unused]] ptrdiff_t nargs, \
                     [[maybe_unused]] emacs_value *args, [[maybe_unused]] void *data) noexcept

BRIX_LISP_FN(f_available_p);
BRIX_LISP_FN(f_version);
BRIX_LISP_FN(f_create);
BRIX_LISP_FN(f_gpu_available_p);
BRIX_LISP_FN(f_create_gpu);
BRIX_LISP_FN(f_gpu_configure);
BRIX_LISP_FN(f_gpu_redraw);
BRIX_LISP_FN(f_gpu_frame_count);
BRIX_LISP_FN(f_gpu_snapshot_tiff_file);
BRIX_LISP_FN(f_destroy);
BRIX_LISP_FN(f_command);
BRIX_LISP_FN(f_set_property);
BRIX_LISP_FN(f_get_property);
BRIX_LISP_FN(f_poll_events);
BRIX_LISP_FN(f_frame_ready_p);
BRIX_LISP_FN(f_render_ppm);
BRIX_LISP_FN(f_render_tiff);
BRIX_LISP_FN(f_render_tiff_file);
BRIX_LISP_FN(f_async_start);
BRIX_LISP_FN(f_async_resize);
BRIX_LISP_FN(f_async_take);
BRIX_LISP_FN(f_render_canvas);
BRIX_LISP_FN(f_render_raw);
BRIX_LISP_FN(f_trim_memory);
BRIX_LISP_FN(f_observe_property);
BRIX_LISP_FN(f_notify);
