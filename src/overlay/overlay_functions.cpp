// The overlay's life and its calls to the render thread, for every backend:
// create and destroy, redraw requests, the frame count and frame grabs.
//
// Who releases what.  Destroy waits 4000 ms for the render thread (create
// 5000 ms for its start-up); a driver or libmpv call may outlast that.  So
// the record has two holders, the creator and the render thread, and the
// last to let go releases it (brix_overlay_release).  A thread that
// outlives destroy's wait gets its window hidden by destroy (the backend's
// let_go) and goes on alone, with the mpv handle left alive by the caller
// (overlay_lifecycle.h).
#include "overlay/overlay.h"
#include "overlay/overlay_lifecycle.h"

namespace {

constexpr uint32_t brix_ready_wait_ms = 5000;
constexpr uint32_t brix_stop_wait_ms = 4000;
constexpr uint32_t brix_grab_wait_ms = 1500;

// With the record's lock held: waits for the render thread's answers until
// `done` (called under the lock) or the deadline.  Returns done's last answer.
template <typename F>
bool wait_locked(brix_mpv_gpu *gpu, int64_t deadline_ns, F done) {
    for (;;) {
        if (done()) return true;
        int64_t now = brix_now_ns();
        if (now >= deadline_ns) return false;
        auto left_ms = static_cast<uint32_t>((deadline_ns - now + 999999) / 1000000);
        if (gpu->backend->wait_answer) {
            brix_lock_leave(&gpu->lock);
            gpu->backend->wait_answer(gpu, left_ms);
            brix_lock_enter(&gpu->lock);
        } else {
            brix_cond_wait(&gpu->cond, &gpu->lock, left_ms);
        }
    }
}

int64_t deadline_after(uint32_t ms) { return brix_now_ns() + int64_t{ms} * 1000000; }

// Starts the render thread and waits for its start-up.
bool start_thread(brix_mpv_gpu *gpu) {
    gpu->refs.store(2);  // the creator and the thread
    if (!brix_thread_start(&gpu->thread, brix_overlay_render_thread, gpu)) {
        gpu->refs.store(1);
        return false;
    }
    brix_lock_enter(&gpu->lock);
    bool ok = wait_locked(gpu, deadline_after(brix_ready_wait_ms),
                          [&] { return gpu->start != brix_start_pending; }) &&
              gpu->start == brix_start_ok;
    brix_lock_leave(&gpu->lock);
    return ok;
}

}  // namespace

void brix_overlay_release(brix_mpv_gpu *gpu, bool on_creating_thread) {
    if (!brix_ref_drop(gpu->refs)) return;
    brix_cond_delete(&gpu->cond);
    brix_lock_delete(&gpu->lock);
    gpu->backend->release(gpu, on_creating_thread);
}

brix_mpv_gpu *brix_overlay_create(mpv_handle *mpv, const brix_mpv_api *api, bool *mpv_in_use) {
    if (mpv_in_use) *mpv_in_use = false;
    if (!mpv || !api) return nullptr;
    const brix_overlay_backend *backend = brix_overlay_platform();
    brix_mpv_gpu *gpu = backend->make();
    if (!gpu) return nullptr;
    gpu->backend = backend;
    gpu->mpv = mpv;
    gpu->api = api;
    gpu->refs.store(1);
    brix_lock_init(&gpu->lock);
    brix_cond_init(&gpu->cond);  // before anything can release the record

    void *host = backend->find_host(gpu, nullptr, nullptr, brix_host_hints{});
    if (host && backend->prepare(gpu, host) && start_thread(gpu)) return gpu;
    bool ended = brix_overlay_destroy(gpu);
    if (mpv_in_use) *mpv_in_use = !ended;
    return nullptr;
}

bool brix_overlay_destroy(brix_mpv_gpu *gpu) {
    if (!gpu) return true;
    if (gpu->stopping.exchange(1)) return true;
    const brix_overlay_backend *backend = gpu->backend;
    gpu->visible.store(0);
    backend->wake(gpu);

    bool ended = true;
    if (brix_thread_valid(&gpu->thread)) {
        ended = backend->join ? backend->join(&gpu->thread, brix_stop_wait_ms)
                              : brix_thread_join(&gpu->thread, brix_stop_wait_ms);
        if (!ended) brix_thread_detach(&gpu->thread);  // it goes on alone
    }
    brix_lock_enter(&gpu->lock);
    bool started = gpu->start == brix_start_ok;
    brix_lock_leave(&gpu->lock);
    backend->let_go(gpu, ended, started);
    brix_overlay_release(gpu, true);
    return ended;
}

void brix_overlay_window_gone(brix_mpv_gpu *gpu) {
    bool first = gpu->gone.exchange(1) == 0;
    gpu->visible.store(0);
    // The render thread lets go of its target; told once, as a backend may
    // report the same end on every look.
    if (first) gpu->backend->wake(gpu);
}

extern "C" {

BRIX_EXPORT int brix_mpv_gpu_platform_available(void) {
    return brix_overlay_platform()->available() ? 1 : 0;
}

BRIX_EXPORT brix_mpv_gpu *brix_mpv_gpu_create(mpv_handle *mpv, const brix_mpv_api *api) {
    return brix_overlay_create(mpv, api, nullptr);
}

BRIX_EXPORT void brix_mpv_gpu_destroy(brix_mpv_gpu *gpu) { brix_overlay_destroy(gpu); }

BRIX_EXPORT void brix_mpv_gpu_request_redraw(brix_mpv_gpu *gpu) {
    if (!gpu || gpu->stopping.load()) return;
    gpu->redraw_pending.store(1);
    gpu->backend->wake(gpu);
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
    gpu->backend->wake(gpu);

    brix_lock_enter(&gpu->lock);
    int outcome = -1;
    wait_locked(gpu, deadline_after(brix_grab_wait_ms), [&] {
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
