// The overlay's render thread (EGL on XCB): it owns its X connection, the
// overlay window made on it, the EGL display, surface and context, and
// libmpv's OpenGL render context; it draws frames into the window, lets
// libmpv skip frames while the overlay is hidden or its window is gone, and
// serves frame grabs.  Every GL, EGL and libmpv render call of an overlay
// happens on this thread.  Where GL turns out to be a software rasterizer,
// the thread lets go of GL and draws with libmpv's software renderer
// instead (x11_image.cpp), unless the player's `gpu-sw` option asks for GL.
//
// The GL driver sends its own X requests (buffer swaps, drawable queries) on
// this thread's connection.  When the host window is destroyed (Emacs deletes
// a frame) the overlay goes with it; whatever the driver or this thread asked
// of the dead window in the meantime fails on this connection, as a reply's
// error or an event that the loop reads and drops, and EGL calls answer
// EGL_BAD_NATIVE_WINDOW or EGL_BAD_SURFACE.  The window's DestroyNotify, also
// read here, retires the surface: frames are then skipped and counted.
#include <poll.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include <GL/gl.h>
#include <mpv/render_gl.h>

#include "overlay/overlay_placement.h"
#include "overlay/overlay_render_pass.h"
#include "overlay/x11_overlay.h"

namespace {

// EGL_KHR_create_context names (the same values as EGL 1.5's).
constexpr EGLint brix_egl_context_major = 0x3098;
constexpr EGLint brix_egl_context_minor = 0x30FB;
constexpr EGLint brix_egl_profile_mask = 0x30FD;
constexpr EGLint brix_egl_core_profile_bit = 0x1;

constexpr int brix_wake_period_ms = 100;
constexpr EGLint brix_max_configs = 64;

void *brix_egl_get_proc_address(void *, const char *name) {
    if (!name) return nullptr;
    return reinterpret_cast<void *>(g_x11.eglGetProcAddress(name));
}

template <typename Fn>
bool gl_lookup(const char *name, Fn &out) {
    out = reinterpret_cast<Fn>(brix_egl_get_proc_address(nullptr, name));
    return out != nullptr;
}

bool load_gl(brix_gl_fns &g) {
    bool ok = gl_lookup("glClearColor", g.ClearColor) && gl_lookup("glClear", g.Clear) &&
              gl_lookup("glGetIntegerv", g.GetIntegerv) && gl_lookup("glGetString", g.GetString);
    // A grab's entry points may be missing; grabs are refused then.
    brix_gl_grab_fns &t = g.grab;
    gl_lookup("glGenTextures", t.GenTextures);
    gl_lookup("glBindTexture", t.BindTexture);
    gl_lookup("glTexParameteri", t.TexParameteri);
    gl_lookup("glTexImage2D", t.TexImage2D);
    gl_lookup("glPixelStorei", t.PixelStorei);
    gl_lookup("glReadPixels", t.ReadPixels);
    gl_lookup("glDeleteTextures", t.DeleteTextures);
    gl_lookup("glGenFramebuffers", t.GenFramebuffers);
    gl_lookup("glBindFramebuffer", t.BindFramebuffer);
    gl_lookup("glFramebufferTexture2D", t.FramebufferTexture2D);
    gl_lookup("glCheckFramebufferStatus", t.CheckFramebufferStatus);
    gl_lookup("glDeleteFramebuffers", t.DeleteFramebuffers);
    return ok;
}

// The screen number whose root is `root`, or -1.
int screen_of_root(xcb_connection_t *conn, xcb_window_t root) {
    xcb_screen_iterator_t s = g_x11.xcb_setup_roots_iterator(g_x11.xcb_get_setup(conn));
    for (int i = 0; s.rem; g_x11.xcb_screen_next(&s), i++)
        if (s.data->root == root) return i;
    return -1;
}

// An RGB 8:8:8 window config for desktop OpenGL, preferring the parent's own
// visual (no colormap of our own), then one without alpha (a 24-bit visual,
// never blended by a compositor).
bool choose_config(brix_mpv_gpu *gpu, EGLConfig *config, xcb_visualid_t *visual) {
    xcb_get_window_attributes_reply_t *attr = g_x11.xcb_get_window_attributes_reply(
        gpu->rconn, g_x11.xcb_get_window_attributes(gpu->rconn, gpu->parent), nullptr);
    if (!attr) return false;
    xcb_visualid_t parent_visual = attr->visual;
    std::free(attr);

    const EGLint want[] = {EGL_SURFACE_TYPE, EGL_WINDOW_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT,
                           EGL_RED_SIZE, 8, EGL_GREEN_SIZE, 8, EGL_BLUE_SIZE, 8, EGL_NONE};
    EGLConfig configs[brix_max_configs];
    EGLint count = 0;
    if (!g_x11.eglChooseConfig(gpu->egl_display, want, configs, brix_max_configs, &count))
        return false;
    int best = -1, best_rank = 99;
    for (EGLint i = 0; i < count; i++) {
        EGLint id = 0, red = 0, alpha = 0;
        if (!g_x11.eglGetConfigAttrib(gpu->egl_display, configs[i], EGL_NATIVE_VISUAL_ID, &id) ||
            id == 0)
            continue;
        g_x11.eglGetConfigAttrib(gpu->egl_display, configs[i], EGL_RED_SIZE, &red);
        g_x11.eglGetConfigAttrib(gpu->egl_display, configs[i], EGL_ALPHA_SIZE, &alpha);
        if (red != 8) continue;
        int rank = static_cast<xcb_visualid_t>(id) == parent_visual ? 0 : alpha == 0 ? 1 : 2;
        if (rank < best_rank) {
            best_rank = rank;
            best = i;
        }
    }
    if (best < 0) return false;
    EGLint id = 0;
    g_x11.eglGetConfigAttrib(gpu->egl_display, configs[best], EGL_NATIVE_VISUAL_ID, &id);
    *config = configs[best];
    *visual = static_cast<xcb_visualid_t>(id);
    return true;
}

// OpenGL 3.2 core where the driver makes one, else a plain context.
EGLContext make_context(brix_mpv_gpu *gpu, EGLConfig config) {
    if (!g_x11.eglBindAPI(EGL_OPENGL_API)) return EGL_NO_CONTEXT;
    const char *ext = g_x11.eglQueryString(gpu->egl_display, EGL_EXTENSIONS);
    if (brix_has_word(ext, "EGL_KHR_create_context")) {
        const EGLint core[] = {brix_egl_context_major, 3, brix_egl_context_minor, 2,
                               brix_egl_profile_mask, brix_egl_core_profile_bit, EGL_NONE};
        EGLContext c = g_x11.eglCreateContext(gpu->egl_display, config, EGL_NO_CONTEXT, core);
        if (c != EGL_NO_CONTEXT) return c;
    }
    const EGLint plain[] = {EGL_NONE};
    return g_x11.eglCreateContext(gpu->egl_display, config, EGL_NO_CONTEXT, plain);
}

// Lets go of the context and the window's surface, keeping the display (and
// so the driver) until the thread stops.
void release_gl(brix_mpv_gpu *gpu) {
    g_x11.eglMakeCurrent(gpu->egl_display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    g_x11.eglDestroySurface(gpu->egl_display, gpu->egl_surface);
    g_x11.eglDestroyContext(gpu->egl_display, gpu->egl_context);
    gpu->egl_surface = EGL_NO_SURFACE;
    gpu->egl_context = EGL_NO_CONTEXT;
}

bool start(brix_mpv_gpu *gpu) {
    int screen = 0;
    gpu->rconn = brix_x11_connect(&screen);
    if (!gpu->rconn) return false;
    xcb_get_geometry_reply_t *geo = g_x11.xcb_get_geometry_reply(
        gpu->rconn, g_x11.xcb_get_geometry(gpu->rconn, gpu->parent), nullptr);
    if (!geo) return false;
    screen = screen_of_root(gpu->rconn, geo->root);
    std::free(geo);
    if (screen < 0) return false;

    const EGLint attrs[] = {EGL_PLATFORM_XCB_SCREEN_EXT, screen, EGL_NONE};
    gpu->egl_display = g_x11.eglGetPlatformDisplayEXT(EGL_PLATFORM_XCB_EXT, gpu->rconn, attrs);
    EGLint major = 0, minor = 0;
    if (gpu->egl_display == EGL_NO_DISPLAY ||
        !g_x11.eglInitialize(gpu->egl_display, &major, &minor)) {
        gpu->egl_display = EGL_NO_DISPLAY;
        return false;
    }
    brix_x11_pin_gl_driver();
    gpu->surfaceless = brix_has_word(g_x11.eglQueryString(gpu->egl_display, EGL_EXTENSIONS),
                                "EGL_KHR_surfaceless_context");
    EGLConfig config{};
    xcb_visualid_t visual = 0;
    if (!choose_config(gpu, &config, &visual)) return false;
    gpu->overlay = brix_x11_make_overlay_window(gpu, gpu->rconn, visual);
    if (gpu->overlay == XCB_WINDOW_NONE) return false;
    xcb_window_t native = gpu->overlay;
    gpu->egl_surface =
        g_x11.eglCreatePlatformWindowSurfaceEXT(gpu->egl_display, config, &native, nullptr);
    if (gpu->egl_surface == EGL_NO_SURFACE) return false;
    gpu->egl_context = make_context(gpu, config);
    if (gpu->egl_context == EGL_NO_CONTEXT) return false;
    if (!g_x11.eglMakeCurrent(gpu->egl_display, gpu->egl_surface, gpu->egl_surface,
                              gpu->egl_context))
        return false;
    g_x11.eglSwapInterval(gpu->egl_display, 0);
    if (!load_gl(gpu->gl)) return false;
    int max_size = 0, viewport[2] = {0, 0};
    gpu->gl.GetIntegerv(GL_MAX_TEXTURE_SIZE, &max_size);
    gpu->gl.GetIntegerv(GL_MAX_VIEWPORT_DIMS, viewport);
    gpu->max_texture_size = max_size;
    gpu->extent_limit = brix_overlay_extent_limit(viewport[0] < viewport[1] ? viewport[0] : viewport[1]);

    const auto *renderer = reinterpret_cast<const char *>(gpu->gl.GetString(GL_RENDERER));
    if (!gpu->gl_on_software && brix_gl_renderer_is_software(renderer) &&
        brix_x11_image_setup(gpu, visual)) {
        gpu->draws_in_memory = true;
        release_gl(gpu);
    }

    gpu->render = brix_overlay_render_create(
        gpu->api, gpu->mpv, gpu->draws_in_memory ? nullptr : brix_egl_get_proc_address,
        brix_x11_on_update, gpu);
    if (!gpu->render) return false;
    if (!gpu->draws_in_memory) {
        gpu->gl.ClearColor(5 / 255.0f, 6 / 255.0f, 7 / 255.0f, 1.0f);
        gpu->gl.Clear(GL_COLOR_BUFFER_BIT);
        g_x11.eglSwapBuffers(gpu->egl_display, gpu->egl_surface);
    }
    return true;
}

// Releases whatever start made, in reverse order; also after a failed start.
void stop(brix_mpv_gpu *gpu) {
    brix_overlay_render_free(gpu->api, gpu->render);
    gpu->render = nullptr;
    if (gpu->egl_display != EGL_NO_DISPLAY) {
        g_x11.eglMakeCurrent(gpu->egl_display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        if (gpu->egl_surface != EGL_NO_SURFACE)
            g_x11.eglDestroySurface(gpu->egl_display, gpu->egl_surface);
        if (gpu->egl_context != EGL_NO_CONTEXT)
            g_x11.eglDestroyContext(gpu->egl_display, gpu->egl_context);
        g_x11.eglTerminate(gpu->egl_display);
    }
    gpu->egl_surface = EGL_NO_SURFACE;
    gpu->egl_context = EGL_NO_CONTEXT;
    gpu->egl_display = EGL_NO_DISPLAY;
    if (g_x11.loaded) g_x11.eglReleaseThread();
    brix_x11_image_release(gpu);
    if (gpu->rconn) {
        // The server destroys what a closing connection made anyway; the
        // explicit requests just say so.  Errors for a window that is gone
        // already go nowhere: the connection closes with them unread.
        if (gpu->overlay != XCB_WINDOW_NONE && !gpu->gone.load())
            g_x11.xcb_destroy_window(gpu->rconn, gpu->overlay);
        if (gpu->colormap) g_x11.xcb_free_colormap(gpu->rconn, gpu->colormap);
        g_x11.xcb_flush(gpu->rconn);
        g_x11.xcb_disconnect(gpu->rconn);
        gpu->rconn = nullptr;
    }
}

// The window is gone: no surface is drawn or swapped any more.  With
// surfaceless contexts the surface itself is released; otherwise it stays
// bound, only for grabs into framebuffer objects.
void retire_surface(brix_mpv_gpu *gpu) {
    gpu->visible.store(0);
    if (gpu->egl_surface == EGL_NO_SURFACE || !gpu->surfaceless) return;
    if (g_x11.eglMakeCurrent(gpu->egl_display, EGL_NO_SURFACE, EGL_NO_SURFACE, gpu->egl_context)) {
        g_x11.eglDestroySurface(gpu->egl_display, gpu->egl_surface);
        gpu->egl_surface = EGL_NO_SURFACE;
    }
}

void on_event(void *ctx, xcb_generic_event_t *ev) {
    auto *gpu = static_cast<brix_mpv_gpu *>(ctx);
    switch (ev->response_type & 0x7F) {
    case XCB_DESTROY_NOTIFY:
        if (reinterpret_cast<xcb_destroy_notify_event_t *>(ev)->window == gpu->overlay) {
            gpu->gone.store(1);
            gpu->visible.store(0);
        }
        break;
    case XCB_EXPOSE:
        if (reinterpret_cast<xcb_expose_event_t *>(ev)->window == gpu->overlay)
            gpu->redraw_pending.store(1);
        break;
    default:  // errors (response type 0) of requests on a window that went, and the rest
        break;
    }
}

void read_events(brix_mpv_gpu *gpu) {
    brix_x11_drain(gpu->rconn, on_event, gpu);
    if (g_x11.xcb_connection_has_error(gpu->rconn)) {
        gpu->gone.store(1);  // the server went: nothing can be shown any more
        gpu->visible.store(0);
    }
    if (gpu->gone.load()) retire_surface(gpu);
}

bool work_pending(brix_mpv_gpu *gpu) {
    if (gpu->update_pending.load() || gpu->redraw_pending.load() || gpu->stopping.load())
        return true;
    brix_lock_enter(&gpu->lock);
    bool grab = gpu->grab.pending;
    brix_lock_leave(&gpu->lock);
    return grab;
}

// Sleeps until woken, until the server sends something, or for the wake
// period.
void wait_for_work(brix_mpv_gpu *gpu) {
    if (work_pending(gpu)) return;
    pollfd fds[2] = {{gpu->wake_fd, POLLIN, 0}, {-1, POLLIN, 0}};
    if (!g_x11.xcb_connection_has_error(gpu->rconn))
        fds[1].fd = g_x11.xcb_get_file_descriptor(gpu->rconn);
    poll(fds, 2, brix_wake_period_ms);
    uint64_t value;
    if (fds[0].revents & POLLIN) (void)!read(gpu->wake_fd, &value, sizeof value);
}

// The pixels are read into a buffer of this thread's own and copied to the
// caller's only under the lock and only while the caller still waits for
// this very request.
void serve_grab(brix_mpv_gpu *gpu, const brix_grab_job &job) {
    bool fns = gpu->draws_in_memory || brix_gl_grab_fns_complete(gpu->gl.grab);
    std::size_t bytes = brix_grab_bytes(job.width, job.height);
    uint8_t *pixels = nullptr;
    bool ok = false;
    if (brix_grab_servable(gpu->render != nullptr, fns, job.width, job.height,
                           gpu->max_texture_size)) {
        pixels = static_cast<uint8_t *>(std::malloc(bytes));
        if (pixels)
            ok = gpu->draws_in_memory
                     ? brix_x11_image_grab(gpu, job.width, job.height, pixels)
                     : brix_overlay_read_frame(gpu->gl.grab, gpu->api, gpu->render, job.width,
                                               job.height, pixels);
    }
    brix_lock_enter(&gpu->lock);
    if (uint8_t *dest = brix_grab_finish(&gpu->grab, job, ok)) std::memcpy(dest, pixels, bytes);
    brix_cond_wake(&gpu->cond);
    brix_lock_leave(&gpu->lock);
    std::free(pixels);
}

void run_pass(brix_mpv_gpu *gpu, int32_t width, int32_t height) {
    bool update = gpu->update_pending.exchange(0) != 0;
    bool redraw = gpu->redraw_pending.exchange(0) != 0;
    if (!brix_pass_has_work(update, redraw)) return;
    // A window that is gone is never drawn, whatever configure stored.
    bool visible = brix_pass_visible(gpu->visible.load() != 0, gpu->gone.load() != 0,
                                     gpu->draws_in_memory || gpu->egl_surface != EGL_NO_SURFACE);
    uint64_t flags = gpu->api->mpv_render_context_update(gpu->render);
    brix_pass action = brix_pass_choose(redraw, visible, width, height, flags);
    if (action == brix_pass::nothing) return;

    int rc = 0;
    if (gpu->draws_in_memory && action == brix_pass::draw) {
        rc = brix_x11_image_draw(gpu, width, height);
    } else {
        rc = brix_overlay_render_pass(gpu->api, gpu->render, action, width, height);
        // A swap into a window destroyed meanwhile fails (EGL_BAD_NATIVE_WINDOW
        // or EGL_BAD_SURFACE); its X errors arrive on this thread's connection
        // and the DestroyNotify read next retires the surface.
        if (!gpu->draws_in_memory && brix_pass_swaps(action, rc))
            g_x11.eglSwapBuffers(gpu->egl_display, gpu->egl_surface);
    }
    if (brix_pass_counts(action, rc)) {
        gpu->api->mpv_render_context_report_swap(gpu->render);
        gpu->frame_count.fetch_add(1);
    }
}

void report_start(brix_mpv_gpu *gpu, bool ok) {
    brix_lock_enter(&gpu->lock);
    gpu->start = ok ? brix_start_ok : brix_start_failed;
    brix_cond_wake(&gpu->cond);
    brix_lock_leave(&gpu->lock);
}

void run(brix_mpv_gpu *gpu) {
    bool ok = start(gpu);
    report_start(gpu, ok);
    while (ok) {
        read_events(gpu);
        wait_for_work(gpu);
        read_events(gpu);
        if (gpu->stopping.load()) break;
        brix_lock_enter(&gpu->lock);
        int32_t width = gpu->width, height = gpu->height;
        brix_grab_job job{};
        bool grab = brix_grab_take(&gpu->grab, &job);
        brix_lock_leave(&gpu->lock);
        if (grab) serve_grab(gpu, job);
        run_pass(gpu, width, height);
    }
    stop(gpu);
}

}  // namespace

void brix_x11_on_update(void *ctx) {
    auto *gpu = static_cast<brix_mpv_gpu *>(ctx);
    if (!gpu || gpu->stopping.load()) return;
    gpu->update_pending.store(1);
    brix_x11_wake(gpu);
}

void brix_x11_render_thread(void *arg) {
    auto *gpu = static_cast<brix_mpv_gpu *>(arg);
    run(gpu);
    brix_x11_release(gpu);
}
