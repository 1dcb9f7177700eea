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

/* Builds an overlay for an initialised mpv handle, drawing through `api` (a
 * loaded table).  Blocks until the overlay's render thread has started or
 * failed, at most 5000 ms.  Returns NULL on failure.
 *
 * A render thread still starting when that wait ends (a slow driver, or
 * libmpv slow to make its render context) is stopped, but only waited for
 * 4000 ms more; one that outlasts this goes on alone: NULL comes back while
 * that thread may still create, use and then free a render context of `mpv`,
 * and still reads `api`.  It releases everything it holds itself when it ends
 * (on Windows its window through a message posted to the calling thread,
 * which goes when that thread next dispatches its messages), but the caller
 * cannot tell this failure from the others, nor when the thread ends.  So
 * after NULL the caller must not destroy `mpv` (mpv_terminate_destroy,
 * mpv_destroy: libmpv requires its render contexts to be freed first), nor
 * free or change the table behind `api`, nor unload the library it points
 * into; keeping `mpv` alive for the rest of the process (a leak) is the safe
 * course.
 *
 * Create, configure, grab and destroy must run on the same thread.  On
 * Windows that thread owns the overlay's window and dispatches its messages;
 * while create, grab and destroy wait, they handle the messages other threads
 * send to that thread's windows (the host's thread may be sending to the
 * overlay); posted messages stay queued.  On X11 the overlay talks to the
 * server only over XCB connections of its own (one for the calling thread,
 * one for the render thread, EGL on its XCB platform): no X error it causes
 * ever reaches Xlib's handler. */
BRIX_EXPORT brix_mpv_gpu *brix_mpv_gpu_create(mpv_handle *mpv, const brix_mpv_api *api);

/* Places the overlay over an area of the host window, or hides it.
 * Returns 0 when the overlay cannot be configured, no host window exists,
 * or the overlay's window is gone (its host was destroyed, also while this
 * call ran: the overlay then stays hidden for good and its frames are
 * skipped and counted), else 1 (hides included).  An area wider or taller
 * than the GL can draw into (GL_MAX_VIEWPORT_DIMS, and never more than
 * 16384 pixels) keeps the overlay hidden and answers 1.
 * `hwnd_hint` is the host window's handle: an HWND on Windows; on X11 the X
 * window id (an XID, not a pointer), e.g. Emacs's (frame-parameter nil
 * 'window-id), taken when it or an ancestor carries this process's
 * _NET_WM_PID; the area is then in that window's pixels.
 * On Windows it waits for the host window's thread at most about 100 ms: the
 * host is given WS_CLIPCHILDREN only when its thread answers promptly, else
 * at a later call. */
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
 * it is never written after this call returns (nor at all when this call
 * answers false). */
BRIX_EXPORT bool brix_mpv_gpu_grab_rgba(brix_mpv_gpu *gpu, int32_t width, int32_t height,
                                        uint8_t *rgba);

/* Stops the render thread and releases the overlay.  Call before the mpv
 * handle is destroyed, on the thread that created the overlay.  Waits at
 * most 4000 ms for the render thread; one busy beyond that (a hung driver or
 * libmpv call) goes on alone, may still use `mpv` and `api` until it ends,
 * and then releases what it holds itself.  This function cannot tell the
 * caller so: a caller that must rule out destroying `mpv` under such a
 * thread keeps `mpv` alive, as after a NULL from create. */
BRIX_EXPORT void brix_mpv_gpu_destroy(brix_mpv_gpu *gpu);

#ifdef __cplusplus
}
#endif

#endif /* BRIX_VIDEO_MPV_H */
