// The X11 backend's table, and its part of the overlay's life: the record
// made with its own connection, the wake-up eventfd, what destroy does with
// a render thread that outlived its wait, and the record's release.
//
// Who releases what.  The overlay window, its GL surface and the render
// thread's X connection belong to the render thread, which releases them
// when it stops; closing its connection would destroy the window anyway.
// The creating thread's connection belongs to the record.
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdlib>
#include <new>

#include "overlay/x11/x11_overlay.h"

namespace {

brix_mpv_gpu *make() {
    if (!brix_x11_have_display() || !brix_x11_load() || !g_x11.egl_xcb) return nullptr;
    int screen = 0;
    xcb_connection_t *conn = brix_x11_connect(&screen);
    if (!conn) return nullptr;
    void *mem = std::calloc(1, sizeof(brix_x11_gpu));
    if (!mem) {
        g_x11.xcb_disconnect(conn);
        return nullptr;
    }
    auto *gpu = new (mem) brix_x11_gpu{};
    gpu->conn = conn;
    gpu->wake_fd = -1;
    gpu->egl_display = EGL_NO_DISPLAY;
    gpu->egl_context = EGL_NO_CONTEXT;
    gpu->egl_surface = EGL_NO_SURFACE;
    if (!brix_x11_intern_atoms(conn, &gpu->atoms)) {
        g_x11.xcb_disconnect(conn);
        gpu->~brix_x11_gpu();
        std::free(gpu);
        return nullptr;
    }
    return gpu;
}

bool prepare(brix_mpv_gpu *base, void *host) {
    brix_x11_gpu *gpu = brix_x11_of(base);
    gpu->parent = brix_x11_window_of(host);
    int gl_on_software = 0;
    const brix_mpv_api *api = gpu->api;
    gpu->gl_on_software =
        api->mpv_get_property &&
        api->mpv_get_property(gpu->mpv, "gpu-sw", MPV_FORMAT_FLAG, &gl_on_software) >= 0 &&
        gl_on_software != 0;
    gpu->wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    return gpu->wake_fd >= 0;
}

void let_go(brix_mpv_gpu *base, bool ended, bool started) {
    brix_x11_gpu *gpu = brix_x11_of(base);
    // Still drawing (or still starting): hide its window, if it has one yet,
    // so it no longer covers Emacs.  It goes with the thread's connection
    // when the thread ends.
    if (ended || !started || !gpu->conn) return;
    g_x11.xcb_unmap_window(gpu->conn, gpu->overlay);
    g_x11.xcb_flush(gpu->conn);
    brix_x11_drain(gpu->conn, nullptr, nullptr);
}

void release(brix_mpv_gpu *base, bool) {
    brix_x11_gpu *gpu = brix_x11_of(base);
    if (gpu->conn) g_x11.xcb_disconnect(gpu->conn);
    if (gpu->wake_fd >= 0) close(gpu->wake_fd);
    gpu->~brix_x11_gpu();
    std::free(gpu);
}

}  // namespace

void brix_x11_wake(brix_mpv_gpu *base) {
    brix_x11_gpu *gpu = brix_x11_of(base);
    uint64_t one = 1;
    if (gpu->wake_fd >= 0) (void)!write(gpu->wake_fd, &one, sizeof one);
}

const brix_overlay_backend brix_x11_backend = {
    .available = brix_x11_available,
    .wake = brix_x11_wake,
    .make = make,
    .prepare = prepare,
    .join = nullptr,
    .wait_answer = nullptr,
    .answered = nullptr,
    .let_go = let_go,
    .release = release,
    .find_host = brix_x11_find_host,
    .usable = brix_x11_usable,
    .hide = brix_x11_hide,
    .adopt = nullptr,
    .host_size = brix_x11_host_size,
    .position_ok = brix_place_in_x11_range,
    .attach = brix_x11_attach,
    .shown = brix_x11_shown,
    .show_at = brix_x11_show_at,
    .start = brix_x11_start,
    .get_proc_address = brix_egl_get_proc_address,
    .present = brix_x11_present,
    .read_events = brix_x11_read_events,
    .sleep = brix_x11_sleep,
    .has_target = brix_x11_has_target,
    .draw_in_memory = brix_x11_image_draw,
    .grab_in_memory = brix_x11_image_grab,
    .stop = brix_x11_stop,
};

const brix_overlay_backend *brix_overlay_platform() { return &brix_x11_backend; }
