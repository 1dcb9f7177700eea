// The frame ring's worker and its API (see frame_ring.h).
#include "frames/frame_ring.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "frames/encoders.h"
#include "frames/render_sw.h"
#include "frames/ring_exit.h"

namespace {

struct worker_job {
    bool resized;
    int32_t width;
    int32_t height;
    int32_t slot;
};

// Waits, under the lock, until there is something to draw and the frame rate
// allows it.  False when the worker must stop.
bool wait_for_job(brix_frame_ring *r, worker_job *job) {
    while (!r->stop && !r->wake && !r->resize) brix_cond_wait(&r->cond, &r->lock, BRIX_WAIT_FOREVER);
    if (r->stop) return false;
    // Pacing: one wait per frame, of the interval's remaining time rounded up
    // to whole milliseconds and capped at 100 ms (so rates below 10 fps draw
    // every 100 ms).  A new-frame signal during the wait does not cut it short,
    // or frames would come as fast as the source sends them and the rate would
    // not be limited at all; a resize or a stop does, and the first frame
    // never waits.
    if (!r->resize && r->interval_ns > 0 && r->last_frame_ns > 0) {
        int64_t start = brix_now_ns();
        uint32_t ms = start > 0 ? brix_ring_pace_ms(r->interval_ns + r->last_frame_ns - start) : 0;
        int64_t end = start + static_cast<int64_t>(ms) * 1000000;
        while (ms > 0 && !r->resize) {
            brix_cond_wait(&r->cond, &r->lock, ms);
            if (r->stop) return false;
            int64_t now = brix_now_ns();
            if (now <= 0 || now >= end) break;
            ms = static_cast<uint32_t>((end - now + 999999) / 1000000);
        }
    }
    job->resized = r->resize != 0;
    job->width = r->width;
    job->height = r->height;
    r->wake = 0;
    r->resize = 0;
    job->slot = brix_ring_choose_slot(*r);
    return true;
}

// Draws, encodes and writes one frame into the job's slot.  False when the
// frame was skipped: nothing new from libmpv, or a failure on the way.
// A resize draws again what libmpv last gave, but only once it gave a
// video frame: before that libmpv draws an empty black picture, which Lisp
// would show before the video's first (a file played from a time would
// flash black first).
bool draw_job(brix_frame_ring *r, const worker_job &job, bool *had_frame, int64_t *stamp) {
    uint64_t flags = r->api->mpv_render_context_update(r->render);
    if (flags & MPV_RENDER_UPDATE_FRAME) *had_frame = true;
    else if (!job.resized || !*had_frame) return false;
    *stamp = brix_now_ns();
    std::size_t stride = 0;
    if (!brix_mpv_render_sw(r->api, r->render, &r->buffers, job.width, job.height, &stride))
        return false;
    std::size_t size = 0;
    if (!brix_mpv_pack_rgb24_tiff(&r->buffers, r->buffers.pixels, stride, job.width, job.height,
                                  &size))
        return false;
    char name[BRIX_RING_NAME_CAP];
    brix_frame_ring_name(r, job.slot, name);
    return brix_write_file_reuse(name, r->buffers.out_buf, size);
}

void run(brix_frame_ring *r) {
    bool had_frame = false;
    for (;;) {
        worker_job job{};
        brix_lock_enter(&r->lock);
        bool go = wait_for_job(r, &job);
        brix_lock_leave(&r->lock);
        if (!go) return;
        int64_t stamp = 0;
        if (!draw_job(r, job, &had_frame, &stamp)) continue;
        brix_lock_enter(&r->lock);
        brix_ring_record(*r, job.slot);
        r->last_frame_ns = stamp;
        brix_lock_leave(&r->lock);
        // The frame is complete and recorded: a take finds it.
        if (r->on_frame) r->on_frame(r->on_frame_ctx);
    }
}

void free_ring(brix_frame_ring *r) {
    brix_cond_delete(&r->cond);
    brix_lock_delete(&r->lock);
    brix_frame_buffers_free(&r->buffers);
    r->~brix_frame_ring();
    std::free(r);
}

// The worker thread: the loop, then, when its owner gave up waiting for it,
// the owner's releases, the files and the ring itself.
void worker(void *arg) {
    auto *r = static_cast<brix_frame_ring *>(arg);
    run(r);
    brix_lock_enter(&r->lock);
    r->worker_done = 1;
    void (*handoff)(void *) = r->handoff;
    void *ctx = r->handoff_ctx;
    brix_lock_leave(&r->lock);
    if (!handoff) return;
    brix_frame_ring_remove_files(r);
    handoff(ctx);
    free_ring(r);
}

}  // namespace

void brix_frame_ring_name(const brix_frame_ring *ring, int slot,
                          char (&name)[BRIX_RING_NAME_CAP]) {
    std::snprintf(name, sizeof name, "%s-%d.tif", ring->prefix, slot);
}

void brix_frame_ring_remove_files(const brix_frame_ring *ring) {
    char name[BRIX_RING_NAME_CAP];
    for (int slot = 0; slot < BRIX_RING_SIZE; slot++) {
        brix_frame_ring_name(ring, slot, name);
        brix_remove_file(name);
    }
}

brix_frame_ring *brix_frame_ring_start(const brix_mpv_api *api, mpv_render_context *render,
                                       const char *prefix, int32_t width, int32_t height,
                                       int32_t fps, void (*on_frame)(void *ctx),
                                       void *on_frame_ctx) {
    std::size_t prefix_len = std::strlen(prefix);
    if (prefix_len > BRIX_PREFIX_MAX) return nullptr;
    void *mem = std::calloc(1, sizeof(brix_frame_ring));
    if (!mem) return nullptr;
    auto *r = new (mem) brix_frame_ring{};
    r->api = api;
    r->render = render;
    brix_lock_init(&r->lock);
    brix_cond_init(&r->cond);
    std::memcpy(r->prefix, prefix, prefix_len + 1);
    r->width = width;
    r->height = height;
    r->taken_slot = -1;
    r->prev_taken_slot = -1;
    r->last_slot = -1;
    r->interval_ns = brix_ring_interval_ns(fps);
    r->on_frame = on_frame;
    r->on_frame_ctx = on_frame_ctx;
    if (!brix_thread_start(&r->worker, worker, r)) {
        free_ring(r);
        return nullptr;
    }
    brix_ring_exit_add(r);
    return r;
}

void brix_frame_ring_signal(brix_frame_ring *ring) {
    brix_lock_enter(&ring->lock);
    ring->wake = 1;
    brix_cond_wake(&ring->cond);
    brix_lock_leave(&ring->lock);
}

void brix_frame_ring_resize(brix_frame_ring *ring, int32_t width, int32_t height) {
    brix_lock_enter(&ring->lock);
    ring->width = width;
    ring->height = height;
    ring->resize = 1;
    brix_cond_wake(&ring->cond);
    brix_lock_leave(&ring->lock);
}

brix_ring_taken brix_frame_ring_take(brix_frame_ring *ring, char (&name)[BRIX_RING_NAME_CAP]) {
    brix_lock_enter(&ring->lock);
    brix_ring_taken taken = brix_ring_take(*ring);
    brix_lock_leave(&ring->lock);
    if (taken.ok) brix_frame_ring_name(ring, taken.slot, name);
    return taken;
}

bool brix_frame_ring_stop(brix_frame_ring *ring, uint32_t wait_ms, void (*handoff)(void *ctx),
                          void *ctx) {
    // Off the exit handler's list before the worker is stopped here.
    brix_ring_exit_remove(ring);
    brix_lock_enter(&ring->lock);
    ring->stop = 1;
    brix_cond_wake(&ring->cond);
    brix_lock_leave(&ring->lock);
    if (brix_thread_valid(&ring->worker) && !brix_thread_join(&ring->worker, wait_ms)) {
        // The worker is stuck (in libmpv, or the file system).  Either it is
        // already on its way out, or it takes over the releases.
        brix_lock_enter(&ring->lock);
        bool done = ring->worker_done;
        if (!done) {
            ring->handoff = handoff;
            ring->handoff_ctx = ctx;
        }
        brix_lock_leave(&ring->lock);
        if (!done) {
            brix_thread_detach(&ring->worker);
            return false;
        }
        brix_thread_join(&ring->worker, BRIX_WAIT_FOREVER);
    }
    brix_frame_ring_remove_files(ring);
    free_ring(ring);
    return true;
}
