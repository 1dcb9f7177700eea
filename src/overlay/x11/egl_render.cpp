// The X11 backend's render-thread side (EGL on XCB); the loop itself is the
// front end's (overlay_render_loop.cpp).  The render thread owns its X
// connection, the overlay window made on it, the EGL display, surface and
// context.  Where GL turns out to be a software rasterizer, it lets go of GL
// and draws with libmpv's software renderer instead (x11_image.cpp), unless
// the player's `gpu-sw` option asks for GL.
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

#include <GL/gl.h>

#include "overlay/gl/gl_setup.h"
#include "overlay/x11/x11_overlay.h"

namespace {

// EGL_KHR_create_context names (the same values as EGL 1.5's).
constexpr EGLint brix_egl_context_major = 0x3098;
constexpr EGLint brix_egl_context_minor = 0x30FB;
constexpr EGLint brix_egl_profile_mask = 0x30FD;
constexpr EGLint brix_egl_core_profile_bit = 0x1;

constexpr EGLint brix_max_configs = 64;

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
bool choose_config(brix_x11_gpu *gpu, EGLConfig *config, xcb_visualid_t *visual) {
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
EGLContext make_context(brix_x11_gpu *gpu, EGLConfig config) {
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
void release_gl(brix_x11_gpu *gpu) {
    g_x11.eglMakeCurrent(gpu->egl_display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    g_x11.eglDestroySurface(gpu->egl_display, gpu->egl_surface);
    g_x11.eglDestroyContext(gpu->egl_display, gpu->egl_context);
    gpu->egl_surface = EGL_NO_SURFACE;
    gpu->egl_context = EGL_NO_CONTEXT;
}

}  // namespace

bool brix_x11_start(brix_mpv_gpu *base) {
    brix_x11_gpu *gpu = brix_x11_of(base);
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
    // The limits are read while GL is still current, also for drawing in
    // memory: configure keeps overlays larger than they allow hidden.
    int32_t max_viewport = 0;
    if (!brix_gl_probe(brix_egl_get_proc_address, &gpu->gl_grab, &gpu->max_texture_size,
                       &max_viewport))
        return false;
    gpu->max_viewport.store(max_viewport);
    auto get_string = reinterpret_cast<const unsigned char *(*)(unsigned)>(
        brix_egl_get_proc_address(nullptr, "glGetString"));
    if (!get_string) return false;

    const auto *renderer = reinterpret_cast<const char *>(get_string(GL_RENDERER));
    if (!gpu->gl_on_software && brix_gl_renderer_is_software(renderer) &&
        brix_x11_image_setup(gpu, visual)) {
        gpu->draws_in_memory = true;
        release_gl(gpu);
    }
    return true;
}

void *brix_egl_get_proc_address(void *, const char *name) {
    if (!name) return nullptr;
    return reinterpret_cast<void *>(g_x11.eglGetProcAddress(name));
}

// A swap into a window destroyed meanwhile fails (EGL_BAD_NATIVE_WINDOW or
// EGL_BAD_SURFACE); its X errors arrive on this thread's connection and the
// DestroyNotify read next retires the surface.
void brix_x11_present(brix_mpv_gpu *base) {
    brix_x11_gpu *gpu = brix_x11_of(base);
    g_x11.eglSwapBuffers(gpu->egl_display, gpu->egl_surface);
}

// Releases whatever start made, in reverse order; also after a failed start.
void brix_x11_stop(brix_mpv_gpu *base) {
    brix_x11_gpu *gpu = brix_x11_of(base);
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

namespace {

// The window is gone: no surface is drawn or swapped any more.  With
// surfaceless contexts the surface itself is released; otherwise it stays
// bound, only for grabs into framebuffer objects.
void retire_surface(brix_x11_gpu *gpu) {
    gpu->visible.store(0);
    if (gpu->egl_surface == EGL_NO_SURFACE || !gpu->surfaceless) return;
    if (g_x11.eglMakeCurrent(gpu->egl_display, EGL_NO_SURFACE, EGL_NO_SURFACE, gpu->egl_context)) {
        g_x11.eglDestroySurface(gpu->egl_display, gpu->egl_surface);
        gpu->egl_surface = EGL_NO_SURFACE;
    }
}

void on_event(void *ctx, xcb_generic_event_t *ev) {
    auto *gpu = static_cast<brix_x11_gpu *>(ctx);
    switch (ev->response_type & 0x7F) {
    case XCB_DESTROY_NOTIFY:
        if (reinterpret_cast<xcb_destroy_notify_event_t *>(ev)->window == gpu->overlay)
            brix_overlay_window_gone(gpu);
        break;
    case XCB_EXPOSE:
        if (reinterpret_cast<xcb_expose_event_t *>(ev)->window == gpu->overlay)
            gpu->redraw_pending.store(1);
        break;
    default:  // errors (response type 0) of requests on a window that went, and the rest
        break;
    }
}

}  // namespace

void brix_x11_read_events(brix_mpv_gpu *base) {
    brix_x11_gpu *gpu = brix_x11_of(base);
    brix_x11_drain(gpu->rconn, on_event, gpu);
    // The server went: nothing can be shown any more.
    if (g_x11.xcb_connection_has_error(gpu->rconn)) brix_overlay_window_gone(gpu);
    if (gpu->gone.load()) retire_surface(gpu);
}

// Sleeps until woken, until the server sends something, or for the wake
// period.
void brix_x11_sleep(brix_mpv_gpu *base) {
    brix_x11_gpu *gpu = brix_x11_of(base);
    pollfd fds[2] = {{gpu->wake_fd, POLLIN, 0}, {-1, POLLIN, 0}};
    if (!g_x11.xcb_connection_has_error(gpu->rconn))
        fds[1].fd = g_x11.xcb_get_file_descriptor(gpu->rconn);
    poll(fds, 2, brix_wake_period_ms);
    uint64_t value;
    if (fds[0].revents & POLLIN) (void)!read(gpu->wake_fd, &value, sizeof value);
}

bool brix_x11_has_target(brix_mpv_gpu *base) {
    return brix_x11_of(base)->egl_surface != EGL_NO_SURFACE;
}
