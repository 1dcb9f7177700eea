// The player record's lifecycle: allocation, the mpv handle with its fixed
// options, the software and overlay constructors, the teardown and the
// finalizer.
#include "player/player.h"

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "frames/frame_ring.h"
#include "overlay/overlay_lifecycle.h"
#include "player/mpv_loader.h"

namespace {

// How long the teardown waits for the frame ring's worker.
constexpr uint32_t BRIX_WORKER_WAIT_MS = 4000;

constexpr const char *brix_fixed_options[][2] = {
    {"vo", "libmpv"},
    {"hwdec", nullptr},  // the constructor's mode
    {"video-timing-offset", "0"},
    {"idle", "yes"},
    {"keep-open", "yes"},
    {"osc", "no"},
    {"osd-level", "0"},
    {"terminal", "no"},
    {"config", "no"},
    {"input-default-bindings", "no"},
    {"input-vo-keyboard", "no"},
    {"sub-auto", "fuzzy"},
    {"ytdl", "yes"},
    {"audio-client-name", "BRIX Video Player"},
};

// The releases that follow the ring worker's end: the overlay, the render
// context, the mpv handle and the buffers.  Runs on the Emacs thread in the
// teardown, or on the worker itself when the teardown handed them over.
void release_objects(brix_mpv_player *p) {
    brix_lock_delete(&p->notify_lock);
    // An overlay whose render thread did not end in time may still use the
    // mpv handle; destroying the handle under it would crash libmpv, so it is
    // left alive (a leak rather than a crash).
    bool mpv_in_use = false;
    if (p->gpu) {
        mpv_in_use = !brix_overlay_destroy(p->gpu);
        p->gpu = nullptr;
    }
    if (p->render) {
        g_mpv.mpv_render_context_free(p->render);
        p->render = nullptr;
    }
    if (p->mpv) {
        if (!mpv_in_use) g_mpv.mpv_terminate_destroy(p->mpv);
        p->mpv = nullptr;
    }
    brix_frame_buffers_free(&p->buffers);
}

void drop_owner(brix_mpv_player *p) {
    if (p->owners.fetch_sub(1, std::memory_order_acq_rel) == 1) brix_mpv_player_release(p);
}

// A ring worker that outlived the teardown's wait, as it ends.
void finish_after_worker(void *ctx) {
    auto *p = static_cast<brix_mpv_player *>(ctx);
    release_objects(p);
    drop_owner(p);
}

}  // namespace

brix_mpv_player *brix_mpv_player_alloc() {
    void *mem = std::calloc(1, sizeof(brix_mpv_player));
    if (!mem) return nullptr;
    auto *p = new (mem) brix_mpv_player();
    p->frame_pending.store(0);
    p->async_on.store(0);
    p->owners.store(1);
    p->notify_pending.store(0);
    brix_pipe_clear(&p->notify);
    brix_lock_init(&p->notify_lock);
    return p;
}

void brix_mpv_player_release(brix_mpv_player *p) {
    p->~brix_mpv_player();
    std::free(p);
}

mpv_handle *brix_mpv_init_handle(const brix_mpv_option *extra, std::size_t count,
                                 const char *hwdec) {
    // libmpv refuses to run unless numbers are formatted the C way.
    std::setlocale(LC_NUMERIC, "C");
    mpv_handle *mpv = g_mpv.mpv_create();
    if (!mpv) return nullptr;
    for (const auto &opt : brix_fixed_options)
        g_mpv.mpv_set_option_string(mpv, opt[0], opt[1] ? opt[1] : hwdec);
    // After the fixed options, so that an entry may override any of them.
    for (std::size_t i = 0; i < count; i++)
        g_mpv.mpv_set_option_string(mpv, extra[i].name, extra[i].value);
    if (g_mpv.mpv_initialize(mpv) < 0) {
        g_mpv.mpv_terminate_destroy(mpv);
        return nullptr;
    }
    return mpv;
}

void brix_mpv_on_render_update(void *ctx) {
    auto *p = static_cast<brix_mpv_player *>(ctx);
    if (!p) return;
    p->frame_pending.store(1);
    if (p->async_on.load()) brix_frame_ring_signal(p->ring);
}

void brix_mpv_teardown(brix_mpv_player *p) {
    if (!p || p->closed) return;
    p->closed = 1;
    // libmpv stops calling into the record before anything it touches goes.
    if (p->render) g_mpv.mpv_render_context_set_update_callback(p->render, nullptr, nullptr);
    brix_mpv_notify_stop(p);

    if (p->async_on.exchange(0)) {
        brix_frame_ring *ring = p->ring;
        p->ring = nullptr;
        // A worker that is stuck (in libmpv, or the file system) takes over
        // the releases below when it ends and becomes an owner of the record
        // until then, so that neither the render context, the buffers nor
        // the record go while it runs.  Counted before it can end.
        p->owners.fetch_add(1, std::memory_order_relaxed);
        if (!brix_frame_ring_stop(ring, BRIX_WORKER_WAIT_MS, finish_after_worker, p)) return;
        p->owners.fetch_sub(1, std::memory_order_relaxed);  // the Lisp object still holds it
    }
    release_objects(p);
}

void brix_mpv_player_discard(brix_mpv_player *p) {
    brix_mpv_teardown(p);
    brix_mpv_player_release(p);
}

void brix_mpv_finalize(void *record) noexcept {
    auto *p = static_cast<brix_mpv_player *>(record);
    if (!p) return;
    if (!p->closed) brix_mpv_teardown(p);
    drop_owner(p);
}

namespace {

// A new record holding a freshly initialised mpv handle (brix_mpv_init_handle
// with the caller's options and `hwdec`), or NULL with nothing left behind.
// The constructors below add their render context or overlay.
brix_mpv_player *player_open(const brix_mpv_option *extra, std::size_t count, const char *hwdec) {
    mpv_handle *mpv = brix_mpv_init_handle(extra, count, hwdec);
    if (!mpv) return nullptr;
    brix_mpv_player *p = brix_mpv_player_alloc();
    if (!p) {
        g_mpv.mpv_terminate_destroy(mpv);
        return nullptr;
    }
    p->mpv = mpv;
    return p;
}

}  // namespace

brix_mpv_player *brix_mpv_player_open_sw(const brix_mpv_option *extra, std::size_t count) {
    brix_mpv_player *p = player_open(extra, count, "auto-copy");
    if (!p) return nullptr;
    mpv_render_param params[] = {
        {MPV_RENDER_PARAM_API_TYPE, const_cast<char *>(MPV_RENDER_API_TYPE_SW)},
        {MPV_RENDER_PARAM_INVALID, nullptr},
    };
    if (g_mpv.mpv_render_context_create(&p->render, p->mpv, params) < 0) {
        p->render = nullptr;
        brix_mpv_player_discard(p);
        return nullptr;
    }
    g_mpv.mpv_render_context_set_update_callback(p->render, brix_mpv_on_render_update, p);
    return p;
}

brix_mpv_player *brix_mpv_player_open_gpu(const brix_mpv_option *extra, std::size_t count) {
    brix_mpv_player *p = player_open(extra, count, "auto-safe");
    if (!p) return nullptr;
    bool mpv_in_use = false;
    p->gpu = brix_overlay_create(p->mpv, &g_mpv, &mpv_in_use);
    if (!p->gpu) {
        // A render thread that did not start in time may still use the
        // handle: leave it alive rather than crash libmpv.
        if (mpv_in_use) p->mpv = nullptr;
        brix_mpv_player_discard(p);
        return nullptr;
    }
    return p;
}
