// The module's entry point and its table of Lisp functions.
#include <emacs-module.h>

#include "brix_video_mpv.h"
#include "module/functions.h"

extern "C" {
BRIX_EXPORT int plugin_is_GPL_compatible;
BRIX_EXPORT int emacs_module_init(struct emacs_runtime *runtime);
}

namespace {

struct brix_function_row {
    const char *name;
    ptrdiff_t min_arity;
    ptrdiff_t max_arity;
    emacs_value (*fn)(emacs_env *, ptrdiff_t, emacs_value *, void *) noexcept;
};

// Registration order is part of the interface: rows are bound in this order.
constexpr brix_function_row brix_functions[] = {
    {"brix-video-mpv--native-available-p", 0, 1, f_available_p},
    {"brix-video-mpv--native-version", 0, 0, f_version},
    {"brix-video-mpv--native-create", 0, 1, f_create},
    {"brix-video-mpv--native-gpu-available-p", 0, 0, f_gpu_available_p},
    {"brix-video-mpv--native-create-gpu", 0, 1, f_create_gpu},
    {"brix-video-mpv--native-gpu-configure", 12, 13, f_gpu_configure},
    {"brix-video-mpv--native-gpu-redraw", 1, 1, f_gpu_redraw},
    {"brix-video-mpv--native-gpu-frame-count", 1, 1, f_gpu_frame_count},
    {"brix-video-mpv--native-gpu-snapshot-tiff-file", 4, 4, f_gpu_snapshot_tiff_file},
    {"brix-video-mpv--native-destroy", 1, 1, f_destroy},
    {"brix-video-mpv--native-command", 2, 2, f_command},
    {"brix-video-mpv--native-set-property", 3, 3, f_set_property},
    {"brix-video-mpv--native-get-property", 2, 3, f_get_property},
    {"brix-video-mpv--native-poll-events", 1, 1, f_poll_events},
    {"brix-video-mpv--native-frame-ready-p", 1, 1, f_frame_ready_p},
    {"brix-video-mpv--native-render-ppm", 3, 3, f_render_ppm},
    {"brix-video-mpv--native-render-tiff", 3, 3, f_render_tiff},
    {"brix-video-mpv--native-render-tiff-file", 4, 4, f_render_tiff_file},
    {"brix-video-mpv--native-async-start", 4, 5, f_async_start},
    {"brix-video-mpv--native-async-resize", 3, 3, f_async_resize},
    {"brix-video-mpv--native-async-take", 1, 1, f_async_take},
    {"brix-video-mpv--native-render-canvas", 4, 4, f_render_canvas},
    {"brix-video-mpv--native-render-raw", 4, 4, f_render_raw},
};

}  // namespace

int emacs_module_init(struct emacs_runtime *runtime) {
    // Hosts older than Emacs 28 lack entries the module calls (for example
    // make_unibyte_string); calling them through a shorter record would
    // crash Emacs, so such hosts get a module init failure instead.
    if (runtime->size < static_cast<ptrdiff_t>(sizeof(struct emacs_runtime))) return 1;
    emacs_env *env = runtime->get_environment(runtime);
    if (env->size < static_cast<ptrdiff_t>(sizeof(struct emacs_env_28))) return 2;

    emacs_value defalias = env->intern(env, "defalias");
    for (const brix_function_row &row : brix_functions) {
        emacs_value fn = env->make_function(env, row.min_arity, row.max_arity, row.fn, "", nullptr);
        emacs_value sym = env->intern(env, row.name);
        emacs_value args[] = {sym, fn};
        env->funcall(env, defalias, 2, args);
    }
    return 0;
}
