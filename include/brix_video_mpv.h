/*
 * brix-video-mpv: the module's exported C interface.
 *
 * Besides the two symbols Emacs looks for (plugin_is_GPL_compatible and
 * emacs_module_init), the module exports the GPU overlay functions below as
 * plain C functions.  Any program that loads the module may call them; the
 * module's own Lisp functions reach overlays only through them.
 *
 * brix_mpv_gpu_create takes a libmpv entry-point table laid out exactly as
 * brix_mpv_api: the field order is part of this interface.
 */
#ifndef BRIX_VIDEO_MPV_H
#define BRIX_VIDEO_MPV_H

#include <stdint.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

#include <mpv/client.h>
#include <mpv/render.h>

#if defined(_WIN32)
#define BRIX_EXPORT __declspec(dllexport)
#else
#define BRIX_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The libmpv entry points the module uses, in a fixed order.  A table is
 * usable when `loaded` is 1: then all 20 entry points are non-null, and they
 * stay valid for the life of the process (the library is never released). */
typedef struct brix_mpv_api {
    void *lib;      /* the loaded library (HMODULE on Windows, dlopen handle elsewhere) */
    int32_t loaded; /* 0 until a library with all 20 entry points was loaded */

    unsigned long (*mpv_client_api_version)(void);
    const char *(*mpv_error_string)(int error);
    void (*mpv_free)(void *data);
    void (*mpv_free_node_contents)(mpv_node *node);
    mpv_handle *(*mpv_create)(void);
    int (*mpv_initialize)(mpv_handle *ctx);
    void (*mpv_terminate_destroy)(mpv_handle *ctx);
    int (*mpv_set_option_string)(mpv_handle *ctx, const char *name, const char *data);
    int (*mpv_command)(mpv_handle *ctx, const char **args);
    int (*mpv_set_property)(mpv_handle *ctx, const char *name, mpv_format format, void *data);
    int (*mpv_set_property_string)(mpv_handle *ctx, const char *name, const char *data);
    int (*mpv_get_property)(mpv_handle *ctx, const char *name, mpv_format format, void *data);
    char *(*mpv_get_property_string)(mpv_handle *ctx, const char *name);
    mpv_event *(*mpv_wait_event)(mpv_handle *ctx, double timeout);
    int (*mpv_render_context_create)(mpv_render_context **res, mpv_handle *mpv,
                                     mpv_render_param *params);
    void (*mpv_render_context_set_update_callback)(mpv_render_context *ctx,
                                                   mpv_render_update_fn callback,
                                                   void *callback_ctx);
    uint64_t (*mpv_render_context_update)(mpv_render_context *ctx);
    int (*mpv_render_context_render)(mpv_render_context *ctx, mpv_render_param *params);
    void (*mpv_render_context_report_swap)(mpv_render_context *ctx);
    void (*mpv_render_context_free)(mpv_render_context *ctx);
} brix_mpv_api;

/* One GPU overlay; opaque to callers. */
typedef struct brix_mpv_gpu brix_mpv_gpu;

/* 1 when the process has a window that can host an overlay, else 0.
 * Call on the thread that owns the process's windows.
 * On X11: $DISPLAY can be reached, EGL offers its XCB platform, and a
 * top-level window of this process (_NET_WM_PID) is viewable or iconic; the
 * answer is asked anew on each call (a connection of its own, closed again).
 * Without DISPLAY, on a tty or a Wayland-only session, or without libxcb,
 * libxcb-shape or libEGL, it is 0. */
BRIX_EXPORT int brix_mpv_gpu_platform_available(void);

/* Builds an overlay for an initialised mpv handle, drawing through `api`
 * (a loaded table).  Blocks until the overlay's render thread has started or
 * failed.  Returns NULL on any failure, leaving nothing behind.
 * Create and destroy must run on the same thread.
 * On X11 the overlay talks to the server only over XCB connections of its
 * own (one for the calling thread, one for the render thread, EGL on its
 * XCB platform): no X error it causes ever reaches Xlib's handler. */
BRIX_EXPORT brix_mpv_gpu *brix_mpv_gpu_create(mpv_handle *mpv, const brix_mpv_api *api);

/* Places the overlay over an area of the host window, or hides it.
 * Returns 0 when the overlay cannot be configured or no host window exists,
 * else 1 (hides included).
 * `hwnd_hint` is the host window's handle: an HWND on Windows; on X11 the X
 * window id (an XID, not a pointer), e.g. Emacs's (frame-parameter nil
 * 'window-id), taken when it or an ancestor carries this process's
 * _NET_WM_PID; the area is then in that window's pixels.  On X11 configure
 * also returns 0 once the overlay window was destroyed with its host. */
BRIX_EXPORT int brix_mpv_gpu_configure(brix_mpv_gpu *gpu, void *hwnd_hint, const char *title,
                                       double frame_x, double frame_y, double frame_width,
                                       double frame_height, bool frame_child, double area_x,
                                       double area_y, double area_width, double area_height,
                                       bool show);

/* Asks the render thread to draw again.  Never blocks; safe from any thread
 * while the overlay lives. */
BRIX_EXPORT void brix_mpv_gpu_request_redraw(brix_mpv_gpu *gpu);

/* Frames presented (or skipped while hidden) so far; 0 for NULL.  Safe from
 * any thread while the overlay lives. */
BRIX_EXPORT int64_t brix_mpv_gpu_frame_count(brix_mpv_gpu *gpu);

/* Reads the current frame back as width x height RGBA pixels, top row first,
 * rows packed.  Waits at most 1500 ms.  `rgba` must hold width*height*4 bytes;
 * it is never written after this call returns. */
BRIX_EXPORT bool brix_mpv_gpu_grab_rgba(brix_mpv_gpu *gpu, int32_t width, int32_t height,
                                        uint8_t *rgba);

/* Stops the render thread and releases the overlay.  Call before the mpv
 * handle is destroyed, on the thread that created the overlay. */
BRIX_EXPORT void brix_mpv_gpu_destroy(brix_mpv_gpu *gpu);

#ifdef __cplusplus
}
#endif

#endif /* BRIX_VIDEO_MPV_H */
