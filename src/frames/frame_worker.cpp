// The background frame ring: a worker thread per software player that draws
// each new frame at the size Lisp chose, encodes it as RGB TIFF and writes it
// to one of twelve files, and the Lisp functions that start it, resize it and
// take the newest frame.
//
// The worker holds the player's lock only to wait, to take a job, to choose a
// slot and to record a finished frame; libmpv, the encoder and the file
// system run without it, so async-take and libmpv's update callback never
// wait for a frame to be drawn or written.
#include <cstdlib>
#include <cstring>

#include "frames/encoders.h"
#include "frames/frame_worker.h"
#include "frames/ring_exit.h"
#include "frames/render_sw.h"
#include "frames/ring_state.h"
#include "module/functions.h"
#include "module/lisp_convert.h"
#include "player/mpv_loader.h"
#include "player/player.h"

namespace {

constexpr int32_t BRIX_SIZE_MAX = 8192;

bool size_ok(int32_t w, int32_t h) { return w >= 1 && w <= BRIX_SIZE_MAX && h >= 1 && h <= BRIX_SIZE_MAX; }

struct worker_job {
    bool resized;
    int32_t width;
    int32_t height;
    int32_t slot;
};

// Waits, under the lock, until there is something to draw and the frame rate
// allows it.  False when the worker must stop.
bool wait_for_job(brix_mpv_player *p, worker_job *job) {
    while (!p->stop && !p->wake && !p->resize) brix_cond_wait(&p->cond, &p->lock, BRIX_WAIT_FOREVER);
    if (p->stop) return false;
    // Pacing: one wait per frame, of the interval's remaining time rounded up
    // to whole milliseconds and capped at 100 ms (so rates below 10 fps draw
    // every 100 ms).  A new-frame signal during the wait does not cut it short,
    // or frames would come as fast as the source sends them and the rate would
    // not be limited at all; a resize or a stop does, and the first frame
    // never waits.
    if (!p->resize && p->interval_ns > 0 && p->last_frame_ns > 0) {
        int64_t start = brix_now_ns();
        uint32_t ms = start > 0 ? brix_ring_pace_ms(p->interval_ns + p->last_frame_ns - start) : 0;
        int64_t end = start + static_cast<int64_t>(ms) * 1000000;
        while (ms > 0 && !p->resize) {
            brix_cond_wait(&p->cond, &p->lock, ms);
            if (p->stop) return false;
            int64_t now = brix_now_ns();
            if (now <= 0 || now >= end) break;
            ms = static_cast<uint32_t>((end - now + 999999) / 1000000);
        }
    }
    job->resized = p->resize != 0;
    job->width = p->width;
    job->height = p->height;
    p->wake = 0;
    p->resize = 0;
    job->slot = brix_ring_choose_slot(*p);
    return true;
}

// Draws, encodes and writes one frame into the job's slot.  False when the
// frame was skipped: nothing new from libmpv, or a failure on the way.
// A resize draws again what libmpv last gave, but only once it gave a
// video frame: before that libmpv draws an empty black picture, which Lisp
// would show before the video's first (a file played from a time would
// flash black first).
bool draw_job(brix_mpv_player *p, const worker_job &job, bool *had_frame, int64_t *stamp) {
    uint64_t flags = g_mpv.mpv_render_context_update(p->render);
    if (flags & MPV_RENDER_UPDATE_FRAME) *had_frame = true;
    else if (!job.resized || !*had_frame) return false;
    *stamp = brix_now_ns();
    std::size_t stride = 0;
    if (!brix_mpv_render_sw(p, job.width, job.height, &stride)) return false;
    std::size_t size = 0;
    if (!brix_mpv_pack_rgb24_tiff(p, p->pixels, stride, job.width, job.height, &size)) return false;
    char name[BRIX_RING_NAME_CAP];
    brix_mpv_ring_name(p, job.slot, name);
    return brix_write_file_reuse(name, p->out_buf, size);
}

}  // namespace

void brix_mpv_render_worker_body(brix_mpv_player *p) {
    bool had_frame = false;
    for (;;) {
        worker_job job{};
        brix_lock_enter(&p->lock);
        bool go = wait_for_job(p, &job);
        brix_lock_leave(&p->lock);
        if (!go) return;
        int64_t stamp = 0;
        if (!draw_job(p, job, &had_frame, &stamp)) continue;
        brix_lock_enter(&p->lock);
        brix_ring_record(*p, job.slot);
        p->last_frame_ns = stamp;
        brix_lock_leave(&p->lock);
        // The frame is complete and recorded: a take finds it.
        brix_mpv_notify(p);
    }
}

void brix_mpv_render_worker(void *arg) {
    auto *p = static_cast<brix_mpv_player *>(arg);
    brix_mpv_render_worker_body(p);
    // Last: when the teardown gave up waiting, this finishes its releases
    // and may free the record.
    brix_mpv_worker_exit(p);
}

BRIX_LISP_FN(f_async_start) {
    (void)data;
    emacs_value nil = brix_nil(env);
    brix_mpv_player *p = brix_mpv_get_player(env, args[0]);
    // An overlay player has no software render context, so no worker.
    if (!brix_mpv_live(p) || !p->render) return nil;
    // A running worker keeps its prefix, size and rate.
    if (p->async_on.load()) return brix_t(env);

    char *prefix = brix_copy_lisp_path(env, args[1]);
    int32_t width = brix_extract_i32(env, args[2]);
    int32_t height = brix_extract_i32(env, args[3]);
    int32_t fps = nargs > 4 && env->is_not_nil(env, args[4]) ? brix_extract_i32(env, args[4]) : 0;
    // An argument that signalled (a float rate, a bignum size) ends the call
    // here: no worker, no change to the player.
    if (brix_failed(env) || !prefix || std::strlen(prefix) > BRIX_PREFIX_MAX || !size_ok(width, height)) {
        std::free(prefix);
        return nil;
    }
    // Reading the arguments may have run Lisp that destroyed the player or
    // started its worker.
    if (!brix_mpv_live(p) || !p->render || p->async_on.load()) {
        std::free(prefix);
        return brix_mpv_live(p) && p->render ? brix_t(env) : nil;
    }

    // The lock and condition variable live with the record; nothing else
    // runs on these fields yet, the lock only orders them for the worker.
    brix_lock_enter(&p->lock);
    std::memcpy(p->prefix, prefix, std::strlen(prefix) + 1);
    p->stop = 0;
    p->wake = p->frame_pending.exchange(0) ? 1 : 0;  // a frame already announced starts at once
    p->resize = 0;
    p->width = width;
    p->height = height;
    p->frames = 0;
    p->taken_seq = 0;
    p->taken_slot = -1;
    p->prev_taken_slot = -1;
    p->next_slot = 0;
    p->last_slot = -1;
    p->interval_ns = brix_ring_interval_ns(fps);
    p->last_frame_ns = 0;
    brix_lock_leave(&p->lock);
    std::free(prefix);

    p->async_on.store(1);
    if (!brix_thread_start(&p->worker, brix_mpv_render_worker, p)) {
        // The update callback may be inside the lock just now; the lock
        // stays, it goes only with the record.
        p->async_on.store(0);
        return nil;
    }
    brix_ring_exit_add(p);
    return brix_t(env);
}

BRIX_LISP_FN(f_async_resize) {
    (void)nargs;
    (void)data;
    emacs_value nil = brix_nil(env);
    brix_mpv_player *p = brix_mpv_get_player(env, args[0]);
    if (!brix_mpv_live(p) || !p->async_on.load()) return nil;
    int32_t width = brix_extract_i32(env, args[1]);
    int32_t height = brix_extract_i32(env, args[2]);
    if (brix_failed(env) || !size_ok(width, height)) return nil;
    if (!brix_mpv_live(p) || !p->async_on.load()) return nil;
    brix_lock_enter(&p->lock);
    p->width = width;
    p->height = height;
    p->resize = 1;
    brix_cond_wake(&p->cond);
    brix_lock_leave(&p->lock);
    return brix_t(env);
}

BRIX_LISP_FN(f_async_take) {
    (void)nargs;
    (void)data;
    emacs_value nil = brix_nil(env);
    brix_mpv_player *p = brix_mpv_get_player(env, args[0]);
    if (!brix_mpv_live(p) || !p->async_on.load()) return nil;
    brix_mpv_notify_taken(p);
    brix_lock_enter(&p->lock);
    brix_ring_taken taken = brix_ring_take(*p);
    brix_lock_leave(&p->lock);
    if (!taken.ok) return nil;
    char name[BRIX_RING_NAME_CAP];
    brix_mpv_ring_name(p, taken.slot, name);
    // The player is not used past this point.  The prefix may hold bytes
    // that are not UTF-8 (raw bytes in the Lisp string): they come back as
    // the same raw bytes.
    emacs_value items[] = {
        env->make_integer(env, taken.slot),
        brix_make_str(env, name),
        env->make_integer(env, static_cast<intmax_t>(taken.frames)),
    };
    return env->funcall(env, env->intern(env, "list"), 3, items);
}
