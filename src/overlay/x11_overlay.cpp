// The overlay's life on X11: create and destroy, and the calls that talk to
// the render thread (redraw requests, the frame count, frame grabs).
//
// Who releases what.  The overlay window, its GL surface and the render
// thread's X connection belong to the render thread, which releases them
// when it stops; closing its connection would destroy the window anyway.
// The creating thread's connection belongs to the record.  Destroy waits
// 4000 ms for the render thread (create 5000 ms for its start-up); a driver
// or libmpv call may outlast that.  So the record has two holders, the
// creator and the render thread, and the last to let go releases it
// (brix_x11_release).  A thread that outlives destroy's wait gets its window
// hidden by destroy and goes on alone, with the mpv handle left alive by the
// caller (overlay_lifecycle.h).
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdlib>
#include <new>

#include "overlay/overlay_lifecycle.h"
#include "overlay/x11_overlay.h"

namespace {

constexpr uint32_t brix_ready_wait_ms = 5000;
constexpr uint32_t brix_stop_wait_ms = 4000;
constexpr int64_t brix_grab_wait_ns = 1500LL * 1000000LL;

// Waits on the record's condition until `done` (called under the lock) or
// the deadline.  Returns done's last answer.
template <typename F>
bool wait_locked(brix_mpv_gpu *gpu, int64_t deadline_ns, F done) {
    for (;;) {
        if (done()) return true;
        int64_t now = brix_now_ns();
        if (now >= deadline_ns) return false;
        int64_t left_ms = (deadline_ns - now + 999999) / 1000000;
        brix_cond_wait(&gpu->cond, &gpu->lock, static_cast<uint32_t>(left_ms));
    }
}

bool build(brix_mpv_gpu *gpu) {
    gpu->wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (gpu->wake_fd < 0) return false;
    gpu->refs.store(2);  // the creator and the thread
    if (!brix_thread_start(&gpu->thread, brix_x11_render_thread, gpu)) {
        gpu->refs.store(1);
        return false;
    }
    brix_lock_enter(&gpu->lock);
    bool ok = wait_locked(gpu, brix_now_ns() + brix_ready_wait_ms * 1000000LL,
                          [&] { return gpu->start != brix_start_pending; }) &&
              gpu->start == brix_start_ok;
    brix_lock_leave(&gpu->lock);
    return ok;
}

}  // namespace

void brix_x11_wake(brix_mpv_gpu *gpu) {
    uint64_t one = 1;
    if (gpu->wake_fd >= 0) (void)!write(gpu->wake_fd, &one, sizeof one);
}

void brix_x11_release(brix_mpv_gpu *gpu) {
    if (!brix_ref_drop(gpu->refs)) return;
    if (gpu->conn) g_x11.xcb_disconnect(gpu->conn);
    if (gpu->wake_fd >= 0) close(gpu->wake_fd);
    if (gpu->sync_ready) {
        brix_cond_delete(&gpu->cond);
        brix_lock_delete(&gpu->lock);
    }
    gpu->~brix_mpv_gpu();
    std::free(gpu);
}

brix_mpv_gpu *brix_overlay_create(mpv_handle *mpv, const brix_mpv_api *api, bool *mpv_in_use) {
    if (mpv_in_use) *mpv_in_use = false;
    if (!mpv || !api) return nullptr;
    if (!brix_x11_have_display() || !brix_x11_load() || !g_x11.egl_xcb) return nullptr;
    int screen = 0;
    xcb_connection_t *conn = brix_x11_connect(&screen);
    if (!conn) return nullptr;

    void *mem = std::calloc(1, sizeof(brix_mpv_gpu));
    if (!mem) {
        g_x11.xcb_disconnect(conn);
        return nullptr;
    }
    auto *gpu = new (mem) brix_mpv_gpu{};
    gpu->mpv = mpv;
    gpu->api = api;
    gpu->conn = conn;
    int gl_on_software = 0;
    gpu->gl_on_software = api->mpv_get_property &&
                          api->mpv_get_property(mpv, "gpu-sw", MPV_FORMAT_FLAG, &gl_on_software) >= 0 &&
                          gl_on_software != 0;
    gpu->wake_fd = -1;
    gpu->egl_display = EGL_NO_DISPLAY;
    gpu->egl_context = EGL_NO_CONTEXT;
    gpu->egl_surface = EGL_NO_SURFACE;
    gpu->refs.store(1);
    brix_lock_init(&gpu->lock);
    brix_cond_init(&gpu->cond);
    gpu->sync_ready = true;

    if (brix_x11_intern_atoms(conn, &gpu->atoms)) {
        gpu->parent = brix_x11_find_window(gpu, XCB_WINDOW_NONE, nullptr, 0, 0, 0, 0, false);
        if (gpu->parent != XCB_WINDOW_NONE && build(gpu)) return gpu;
    }
    bool ended = brix_overlay_destroy(gpu);
    if (mpv_in_use) *mpv_in_use = !ended;
    return nullptr;
}

bool brix_overlay_destroy(brix_mpv_gpu *gpu) {
    if (!gpu) return true;
    if (gpu->stopping.exchange(1)) return true;
    gpu->visible.store(0);
    brix_x11_wake(gpu);

    bool ended = true;
    if (brix_thread_valid(&gpu->thread)) {
        ended = brix_thread_join(&gpu->thread, brix_stop_wait_ms);
        if (!ended) {
            // Still drawing (or still starting): hide its window, if it has
            // one yet, so it no longer covers Emacs.  It goes with the
            // thread's connection when the thread ends.
            brix_lock_enter(&gpu->lock);
            bool started = gpu->start == brix_start_ok;
            brix_lock_leave(&gpu->lock);
            if (started && gpu->conn) {
                g_x11.xcb_unmap_window(gpu->conn, gpu->overlay);
                g_x11.xcb_flush(gpu->conn);
                brix_x11_drain(gpu->conn, nullptr, nullptr);
            }
            brix_thread_detach(&gpu->thread);
        }
    }
    brix_x11_release(gpu);
    return ended;
}

extern "C" {

BRIX_EXPORT brix_mpv_gpu *brix_mpv_gpu_create(mpv_handle *mpv, const brix_mpv_api *api) {
    return brix_overlay_create(mpv, api, nullptr);
}

BRIX_EXPORT void brix_mpv_gpu_destroy(brix_mpv_gpu *gpu) { brix_overlay_destroy(gpu); }

BRIX_EXPORT void brix_mpv_gpu_request_redraw(brix_mpv_gpu *gpu) {
    if (!gpu || gpu->stopping.load()) return;
    gpu->redraw_pending.store(1);
    brix_x11_wake(gpu);
}

BRIX_EXPORT int64_t brix_mpv_gpu_frame_count(brix_mpv_gpu *gpu) {
    return gpu ? gpu->frame_count.load() : 0;
}

BRIX_EXPORT bool brix_mpv_gpu_grab_rgba(brix_mpv_gpu *gpu, int32_t width, int32_t height,
                                        uint8_t *rgba) {
    if (!gpu || !brix_grab_args_ok(rgba, width, height) || gpu->stopping.load() ||
        !brix_thread_valid(&gpu->thread))
        return false;
    brix_lock_enter(&gpu->lock);
    uint64_t seq = brix_grab_post(&gpu->grab, width, height, rgba);
    brix_lock_leave(&gpu->lock);
    brix_x11_wake(gpu);

    brix_lock_enter(&gpu->lock);
    int outcome = -1;
    wait_locked(gpu, brix_now_ns() + brix_grab_wait_ns, [&] {
        outcome = brix_grab_outcome(&gpu->grab, seq);
        return outcome >= 0;
    });
    // Whatever happened, once we stop waiting the render thread may no longer
    // write into rgba.
    brix_grab_withdraw(&gpu->grab, seq);
    brix_lock_leave(&gpu->lock);
    return outcome == 1;
}

}  // extern "C"
