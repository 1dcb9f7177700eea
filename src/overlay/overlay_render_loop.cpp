// The overlay's render thread, for every backend: it makes libmpv's render
// context once the backend made its GL context current (or chose to draw in
// memory), draws frames into the window, lets libmpv skip frames while the
// overlay is hidden or its window is gone, and serves frame grabs.  Every GL
// and libmpv render call of an overlay happens on this thread.
#include <cstdlib>
#include <cstring>

#include "overlay/overlay.h"
#include "overlay/gl/gl_setup.h"
#include "overlay/gl/render_pass.h"

namespace {

// With the lock held: the creating thread may be waiting for this, on the
// backend's wait_answer when it has one (answered then) or on the condition.
void answer(brix_mpv_gpu *gpu) {
    if (gpu->backend->answered)
        gpu->backend->answered(gpu);
    else
        brix_cond_wake(&gpu->cond);
}

void on_update(void *ctx) {
    auto *gpu = static_cast<brix_mpv_gpu *>(ctx);
    if (!gpu || gpu->stopping.load()) return;
    gpu->update_pending.store(1);
    gpu->backend->wake(gpu);
}

bool start(brix_mpv_gpu *gpu) {
    const brix_overlay_backend *b = gpu->backend;
    if (!b->start(gpu)) return false;
    gpu->render = brix_overlay_render_create(
        gpu->api, gpu->mpv, gpu->draws_in_memory ? nullptr : b->get_proc_address, on_update, gpu);
    if (!gpu->render) return false;
    if (!gpu->draws_in_memory) {
        brix_gl_clear(b->get_proc_address);
        b->present(gpu);
    }
    return true;
}

void report_start(brix_mpv_gpu *gpu, bool ok) {
    brix_lock_enter(&gpu->lock);
    gpu->start = ok ? brix_start_ok : brix_start_failed;
    answer(gpu);
    brix_lock_leave(&gpu->lock);
}

bool work_pending(brix_mpv_gpu *gpu) {
    if (gpu->update_pending.load() || gpu->redraw_pending.load() || gpu->stopping.load())
        return true;
    brix_lock_enter(&gpu->lock);
    bool grab = gpu->grab.pending;
    brix_lock_leave(&gpu->lock);
    return grab;
}

// The pixels are read into a buffer of this thread's own and copied to the
// caller's only under the lock and only while the caller still waits for
// this very request: a grab that timed out is never written later.
void serve_grab(brix_mpv_gpu *gpu, const brix_grab_job &job) {
    bool fns = gpu->draws_in_memory || brix_gl_grab_fns_complete(gpu->gl_grab);
    std::size_t bytes = brix_grab_bytes(job.width, job.height);
    uint8_t *pixels = nullptr;
    bool ok = false;
    if (brix_grab_servable(gpu->render != nullptr, fns, job.width, job.height,
                           gpu->max_texture_size)) {
        pixels = static_cast<uint8_t *>(std::malloc(bytes));
        if (pixels)
            ok = gpu->draws_in_memory
                     ? gpu->backend->grab_in_memory(gpu, job.width, job.height, pixels)
                     : brix_overlay_read_frame(gpu->gl_grab, gpu->api, gpu->render, job.width,
                                               job.height, pixels);
    }
    brix_lock_enter(&gpu->lock);
    if (uint8_t *dest = brix_grab_finish(&gpu->grab, job, ok)) std::memcpy(dest, pixels, bytes);
    answer(gpu);
    brix_lock_leave(&gpu->lock);
    std::free(pixels);
}

void run_pass(brix_mpv_gpu *gpu, int32_t width, int32_t height) {
    const brix_overlay_backend *b = gpu->backend;
    bool update = gpu->update_pending.exchange(0) != 0;
    bool redraw = gpu->redraw_pending.exchange(0) != 0;
    if (!brix_pass_has_work(update, redraw)) return;
    // A window that is gone is never drawn, whatever configure stored.
    bool visible = brix_pass_visible(gpu->visible.load() != 0, gpu->gone.load() != 0,
                                     gpu->draws_in_memory || b->has_target(gpu));
    uint64_t flags = gpu->api->mpv_render_context_update(gpu->render);
    brix_pass action = brix_pass_choose(redraw, visible, width, height, flags);
    if (action == brix_pass::nothing) return;

    int rc = 0;
    if (gpu->draws_in_memory && action == brix_pass::draw) {
        rc = b->draw_in_memory(gpu, width, height);
    } else {
        rc = brix_overlay_render_pass(gpu->api, gpu->render, action, width, height);
        // A present into a window destroyed meanwhile fails; the backend
        // learns of the window's end from its events and has_target says so.
        if (!gpu->draws_in_memory && brix_pass_swaps(action, rc)) b->present(gpu);
    }
    if (brix_pass_counts(action, rc)) {
        gpu->api->mpv_render_context_report_swap(gpu->render);
        gpu->frame_count.fetch_add(1);
    }
}

void run(brix_mpv_gpu *gpu) {
    const brix_overlay_backend *b = gpu->backend;
    bool ok = start(gpu);
    report_start(gpu, ok);
    while (ok) {
        if (b->read_events) b->read_events(gpu);
        if (!work_pending(gpu)) b->sleep(gpu);
        if (b->read_events) b->read_events(gpu);
        if (gpu->stopping.load()) break;
        brix_lock_enter(&gpu->lock);
        int32_t width = gpu->width, height = gpu->height;
        brix_grab_job job{};
        bool grab = brix_grab_take(&gpu->grab, &job);
        brix_lock_leave(&gpu->lock);
        if (grab) serve_grab(gpu, job);
        run_pass(gpu, width, height);
    }
    brix_overlay_render_free(gpu->api, gpu->render);
    gpu->render = nullptr;
    b->stop(gpu);
}

}  // namespace

void brix_overlay_render_thread(void *arg) {
    auto *gpu = static_cast<brix_mpv_gpu *>(arg);
    run(gpu);
    brix_overlay_release(gpu, false);
}
