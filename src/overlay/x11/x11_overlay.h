// The X11 + EGL overlay backend: its library table, its record and the
// functions its files share.  Linux only; the front end (overlay/overlay.h)
// calls it through the table in x11_backend.cpp, and the rules it follows
// (host choice, placement, render-loop decisions, grab matching, ownership)
// live in src/overlay/rules/, which every backend shares.
//
// Living inside Emacs's process sets the ground rules here:
//  - Xlib is never used.  Its error handler is process-wide and Emacs's own;
//    an error Emacs did not ask to catch is fatal to it.  Every thread of
//    this backend talks to the server over a pure XCB connection that only
//    it uses: the creating (Emacs) thread one per overlay, for placing and
//    searching; the render thread one of its own, for EGL.  An X error
//    caused by a request of ours then comes back on our own connection, as
//    a checked reply's error or as an event we read and drop.
//  - GL goes through EGL on its XCB platform (EGL_EXT_platform_xcb), handed
//    the render thread's connection, so the GL driver's own X requests also
//    travel on our connection.  Without that platform there is no overlay.
//  - Nothing is linked at build time: libxcb, libxcb-shape and libEGL are
//    opened at run time into one table (g_x11), GL entry points come from
//    eglGetProcAddress; libxcb-shm too where it is installed.
//  - Where the GL is only a software rasterizer, frames are drawn by
//    libmpv's software renderer and put on the window with XCB instead
//    (x11_image.cpp), on the same connection.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include <xcb/shape.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include "overlay/overlay.h"

// ---- The libraries ------------------------------------------------------------

#define BRIX_X11_FN(name) decltype(&::name) name

// Entry points of libxcb, libxcb-shape, libEGL and (optional) libxcb-shm.
// Filled once per process; usable when `loaded` is true, and then every
// pointer is non-null, the MIT-SHM ones only when `shm` is true.  The
// libraries are never released.
struct brix_x11_api {
    bool loaded;
    bool egl_xcb;  // libEGL offers EGL_EXT_platform_xcb (client extension)
    bool shm;      // libxcb-shm was found

    BRIX_X11_FN(xcb_connect);
    BRIX_X11_FN(xcb_disconnect);
    BRIX_X11_FN(xcb_connection_has_error);
    BRIX_X11_FN(xcb_get_file_descriptor);
    BRIX_X11_FN(xcb_get_setup);
    BRIX_X11_FN(xcb_setup_roots_iterator);
    BRIX_X11_FN(xcb_screen_next);
    BRIX_X11_FN(xcb_screen_allowed_depths_iterator);
    BRIX_X11_FN(xcb_depth_next);
    BRIX_X11_FN(xcb_depth_visuals_iterator);
    BRIX_X11_FN(xcb_visualtype_next);
    BRIX_X11_FN(xcb_generate_id);
    BRIX_X11_FN(xcb_flush);
    BRIX_X11_FN(xcb_poll_for_event);
    BRIX_X11_FN(xcb_request_check);
    BRIX_X11_FN(xcb_get_extension_data);
    BRIX_X11_FN(xcb_create_window_checked);
    BRIX_X11_FN(xcb_destroy_window);
    BRIX_X11_FN(xcb_map_window);
    BRIX_X11_FN(xcb_unmap_window);
    BRIX_X11_FN(xcb_configure_window);
    BRIX_X11_FN(xcb_reparent_window);
    BRIX_X11_FN(xcb_change_property);
    BRIX_X11_FN(xcb_create_colormap);
    BRIX_X11_FN(xcb_free_colormap);
    BRIX_X11_FN(xcb_intern_atom);
    BRIX_X11_FN(xcb_intern_atom_reply);
    BRIX_X11_FN(xcb_get_geometry);
    BRIX_X11_FN(xcb_get_geometry_reply);
    BRIX_X11_FN(xcb_query_tree);
    BRIX_X11_FN(xcb_query_tree_reply);
    BRIX_X11_FN(xcb_query_tree_children);
    BRIX_X11_FN(xcb_query_tree_children_length);
    BRIX_X11_FN(xcb_get_property);
    BRIX_X11_FN(xcb_get_property_reply);
    BRIX_X11_FN(xcb_get_property_value);
    BRIX_X11_FN(xcb_get_property_value_length);
    BRIX_X11_FN(xcb_get_window_attributes);
    BRIX_X11_FN(xcb_get_window_attributes_reply);
    BRIX_X11_FN(xcb_translate_coordinates);
    BRIX_X11_FN(xcb_translate_coordinates_reply);
    BRIX_X11_FN(xcb_get_input_focus);
    BRIX_X11_FN(xcb_get_input_focus_reply);
    BRIX_X11_FN(xcb_setup_pixmap_formats_iterator);
    BRIX_X11_FN(xcb_format_next);
    BRIX_X11_FN(xcb_get_maximum_request_length);
    BRIX_X11_FN(xcb_create_gc);
    BRIX_X11_FN(xcb_free_gc);
    BRIX_X11_FN(xcb_put_image);

    BRIX_X11_FN(xcb_shape_rectangles_checked);
    xcb_extension_t *xcb_shape_id;  // a data symbol of libxcb-shape

    BRIX_X11_FN(xcb_shm_query_version);
    BRIX_X11_FN(xcb_shm_query_version_reply);
    BRIX_X11_FN(xcb_shm_attach_fd_checked);
    BRIX_X11_FN(xcb_shm_detach);
    BRIX_X11_FN(xcb_shm_put_image);
    xcb_extension_t *xcb_shm_id;  // a data symbol of libxcb-shm

    BRIX_X11_FN(eglGetProcAddress);
    BRIX_X11_FN(eglQueryString);
    BRIX_X11_FN(eglGetError);
    BRIX_X11_FN(eglInitialize);
    BRIX_X11_FN(eglTerminate);
    BRIX_X11_FN(eglBindAPI);
    BRIX_X11_FN(eglChooseConfig);
    BRIX_X11_FN(eglGetConfigAttrib);
    BRIX_X11_FN(eglCreateContext);
    BRIX_X11_FN(eglDestroyContext);
    BRIX_X11_FN(eglMakeCurrent);
    BRIX_X11_FN(eglSwapBuffers);
    BRIX_X11_FN(eglSwapInterval);
    BRIX_X11_FN(eglDestroySurface);
    BRIX_X11_FN(eglReleaseThread);
    PFNEGLGETPLATFORMDISPLAYEXTPROC eglGetPlatformDisplayEXT;
    PFNEGLCREATEPLATFORMWINDOWSURFACEEXTPROC eglCreatePlatformWindowSurfaceEXT;
};

#undef BRIX_X11_FN

extern brix_x11_api g_x11;

// True when the space-separated list `list` (EGL's extension strings) holds
// the word `name`; a null list holds none.
bool brix_has_word(const char *list, const char *name);

// Library file names, in the order they are opened; shm may be null (no
// MIT-SHM: pictures then travel in the requests themselves).
struct brix_x11_lib_names {
    const char *xcb, *shape, *egl, *shm;
};
extern const brix_x11_lib_names brix_x11_default_libs;

// Loads the table once per process (later calls return the first answer).
// True when every entry point was found.  Any thread (a function-local
// static: concurrent first calls wait for the one that loads).
bool brix_x11_load();

// Loads a table from the given names into *api, for the tests of missing
// libraries; false when anything is missing.  Libraries opened for a table
// that fails are released again.
bool brix_x11_load_from(const brix_x11_lib_names &names, brix_x11_api *api);

// Keeps Mesa's DRI drivers loaded now in the process for its whole life.
// eglTerminate unloads the driver of its display, so every overlay would
// otherwise load and unload a whole GL driver (with LLVM) again, which is
// slow and leaves what the driver keeps in static memory behind.  Call after
// eglInitialize succeeded.  Any thread.
void brix_x11_pin_gl_driver();

// ---- Server helpers (x11_server.cpp) ----------------------------------------------

// True when $DISPLAY is set and not empty.  Without it (a tty, a
// Wayland-only session) the libraries are not even opened.
bool brix_x11_have_display();

// A connection to $DISPLAY, or null (no DISPLAY, empty, or it fails).
// *screen gets the display's default screen number.
xcb_connection_t *brix_x11_connect(int *screen);

// Reads and drops every event (errors of unchecked requests included) that
// waits on `conn`; calls `on_event` for each when given.
void brix_x11_drain(xcb_connection_t *conn, void (*on_event)(void *ctx, xcb_generic_event_t *ev),
                    void *ctx);

// A round trip: every request sent on `conn` before has been carried out by
// the server when it returns (errors included, as events on `conn`).
void brix_x11_sync(xcb_connection_t *conn);

// The atoms the backend uses, interned on one connection.
struct brix_x11_atoms {
    xcb_atom_t net_wm_pid, net_client_list, net_active_window, net_wm_name, utf8_string,
        wm_state, wm_class, wm_name, wm_transient_for;
};
bool brix_x11_intern_atoms(xcb_connection_t *conn, brix_x11_atoms *atoms);

// A property as a malloc'd buffer of `*count` items of `format` bits (8, 16
// or 32; 32-bit items widened to uint32_t), or null when it is missing or
// unreadable.  Reads at most max_items items.
void *brix_x11_property(xcb_connection_t *conn, xcb_window_t window, xcb_atom_t name,
                        xcb_atom_t type, uint32_t max_items, uint32_t *count);

// The WM_CLASS class name every overlay window carries; the host search
// skips windows of that class.
inline constexpr char brix_x11_overlay_class[] = "brix-mpv-overlay\0BrixMpvGLOverlay";
constexpr uint32_t brix_x11_overlay_class_bytes = sizeof brix_x11_overlay_class;
bool brix_x11_is_overlay_window(xcb_connection_t *conn, const brix_x11_atoms &atoms,
                                xcb_window_t window);

// ---- The record --------------------------------------------------------------------

// ---- Drawing without GL (x11_image.cpp) ---------------------------------------------

// Whether a GL_RENDERER text names a software rasterizer (Mesa's llvmpipe,
// softpipe or swrast, SwiftShader).  Null: false.
bool brix_gl_renderer_is_software(const char *renderer);

// libmpv's software-renderer format ("bgr0", "0rgb", "rgb0", "0bgr") whose
// bytes are the pixels of a window of this depth, bits per pixel, image
// byte order and colour masks, or null when there is none (then GL draws).
// Only 24-bit TrueColor with 32 bits per pixel qualifies: a 32-bit visual
// would read libmpv's padding byte as alpha.
const char *brix_x11_image_format(uint8_t depth, uint8_t bits_per_pixel, bool lsb_first,
                                  uint32_t red_mask, uint32_t green_mask, uint32_t blue_mask);

// The picture buffer of an overlay drawn by libmpv's software renderer.
// Render thread only.
struct brix_x11_image {
    const char *format;  // for the window's pixels (brix_x11_image_format)
    uint8_t depth;       // the window's
    uint32_t gc;         // a graphics context on the window, 0 before the first draw
    uint8_t *pixels;     // 64-byte aligned rows of `stride` bytes; null before
    std::size_t capacity;  // bytes at pixels
    std::size_t stride;
    uint32_t segment;    // its MIT-SHM segment, 0 when it is not shared
    bool shared;         // pixels is a shared mapping (else aligned heap memory)
    bool shm_tried;      // MIT-SHM was asked for (and given up on when it failed)
    bool shm_usable;
};

// One overlay on X11: the front end's record, then the backend's own.
struct brix_x11_gpu : brix_mpv_gpu {
    // Creating thread.
    xcb_connection_t *conn;  // its own connection; closed with the record
    brix_x11_atoms atoms;    // interned on conn (ids are server-wide)
    xcb_window_t parent;     // the window the overlay is a child of
    uint8_t mapped;  // the overlay was last mapped (not unmapped) by configure
    // Set before the render thread starts: the player's `gpu-sw` option,
    // which asks for GL even where GL is a software rasterizer.
    bool gl_on_software;

    // Written by the render thread before it reports its start-up, then
    // read-only: the overlay window (made on the render thread's connection).
    xcb_window_t overlay;

    // Render thread only.
    xcb_connection_t *rconn;
    xcb_colormap_t colormap;
    EGLDisplay egl_display;
    EGLContext egl_context;
    EGLSurface egl_surface;
    bool surfaceless;  // EGL_KHR_surfaceless_context
    brix_x11_image image;  // when draws_in_memory

    int wake_fd;  // eventfd: work for the render thread
};

inline brix_x11_gpu *brix_x11_of(brix_mpv_gpu *gpu) { return static_cast<brix_x11_gpu *>(gpu); }

// An X window id travels in the front end's pointer-sized window handles
// (host hints, found hosts).  Ids are 29 bits: a handle beyond that names no
// window.
inline xcb_window_t brix_x11_window_of(void *handle) {
    auto id = reinterpret_cast<uintptr_t>(handle);
    return id <= 0x1FFFFFFFu ? static_cast<xcb_window_t>(id) : xcb_window_t{XCB_WINDOW_NONE};
}
inline void *brix_x11_handle_of(xcb_window_t window) {
    return reinterpret_cast<void *>(static_cast<uintptr_t>(window));
}

// The backend's table (x11_backend.cpp) and its parts in the other files.
extern const brix_overlay_backend brix_x11_backend;

// Wakes the render thread.  Any thread while the record lives.
void brix_x11_wake(brix_mpv_gpu *gpu);

// The search over the process's top-level windows on any connection; title
// may be null.
struct brix_host_hints;
struct brix_host_pick;
void brix_x11_search(xcb_connection_t *conn, const brix_x11_atoms &atoms, const char *title,
                     const brix_host_hints &hints, brix_host_pick *pick);

// The host window search (x11_host.cpp); hint and title may be 0/null.
// Creating thread.
xcb_window_t brix_x11_find_window(brix_x11_gpu *gpu, xcb_window_t hint, const char *title,
                                  const brix_host_hints &hints);
void *brix_x11_find_host(brix_mpv_gpu *gpu, void *hint, const char *title,
                         const brix_host_hints &hints);
bool brix_x11_available();

// Configure's window steps (x11_configure.cpp).  Creating thread.
bool brix_x11_usable(brix_mpv_gpu *gpu);
void brix_x11_hide(brix_mpv_gpu *gpu);
bool brix_x11_host_size(brix_mpv_gpu *gpu, void *host, int32_t *width, int32_t *height);
brix_attach brix_x11_attach(brix_mpv_gpu *gpu, void *host, const brix_rect32 &r);
bool brix_x11_shown(brix_mpv_gpu *gpu);
void brix_x11_show_at(brix_mpv_gpu *gpu, const brix_rect32 &r);

// The render thread's part (egl_render.cpp).
bool brix_x11_start(brix_mpv_gpu *gpu);
void *brix_egl_get_proc_address(void *ctx, const char *name);
void brix_x11_present(brix_mpv_gpu *gpu);
void brix_x11_read_events(brix_mpv_gpu *gpu);
void brix_x11_sleep(brix_mpv_gpu *gpu);
bool brix_x11_has_target(brix_mpv_gpu *gpu);
void brix_x11_stop(brix_mpv_gpu *gpu);

// Makes the overlay window on the render thread's connection: a child of
// gpu->parent without border, background or input, in `visual` (0: the
// parent's).  Returns the window or 0 (x11_window.cpp).
xcb_window_t brix_x11_make_overlay_window(brix_x11_gpu *gpu, xcb_connection_t *conn,
                                          xcb_visualid_t visual);

// Drawing in memory (x11_image.cpp), render thread only, on gpu->rconn:
//  - setup: chooses the format for the overlay window's visual; false when
//    libmpv's software renderer makes none of its layouts;
//  - draw: draws the current frame at width x height and puts it on the
//    window (returns libmpv's answer; negative: nothing drawn);
//  - grab: draws the current frame into `rgba` (width * 4 bytes a row, top
//    row first, alpha 255);
//  - release: gives back the buffer, its shared segment and the GC.
bool brix_x11_image_setup(brix_x11_gpu *gpu, xcb_visualid_t visual);
int brix_x11_image_draw(brix_mpv_gpu *gpu, int32_t width, int32_t height);
bool brix_x11_image_grab(brix_mpv_gpu *gpu, int32_t width, int32_t height, uint8_t *rgba);
void brix_x11_image_release(brix_x11_gpu *gpu);
