// One player: an mpv instance and everything the module keeps for it.
//
// Lisp holds a player as a user pointer whose payload is a brix_mpv_player
// and whose finalizer is brix_mpv_finalize (module/lisp_players.h).  A software player has a
// software render context (`render`); an overlay player has an overlay
// (`gpu`) instead.  The record is zero-filled at allocation and released by
// the finalizer, after the teardown has released everything it holds.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "brix_video_mpv.h"
#include "frames/frame_buffers.h"
#include "frames/frame_ring.h"
#include "platform/platform.h"

struct brix_mpv_player {
    mpv_handle *mpv;
    mpv_render_context *render;
    brix_mpv_gpu *gpu;
    // Set to 1 by the render-update callback (libmpv's thread); consumed by
    // atomic exchange on the Emacs thread.
    std::atomic<int32_t> frame_pending;
    int32_t closed;  // 1 once teardown has begun; never cleared

    // The frame functions' pixel buffer and encoder output (Emacs thread).
    brix_frame_buffers buffers;

    // ---- frame ring ---------------------------------------------------
    // 1 while the ring exists; `ring` is written before it is set and read
    // by the render-update callback only after it was seen set.
    std::atomic<int32_t> async_on;
    brix_frame_ring *ring;

    // `owners` counts who still needs the record memory (the Lisp object,
    // and a ring worker that outlived the teardown's wait and does the
    // teardown's releases when it ends); the last one to let go frees it.
    std::atomic<int32_t> owners;

    // ---- observed properties and the wake-up pipe -----------------------
    uint64_t observe_next;  // the last reply id given to libmpv (Emacs thread)
    int32_t observing;      // 1 once a property is observed (Emacs thread)
    int32_t wakeup_set;     // libmpv's wake-up callback is ours (Emacs thread)
    // `notify` is the pipe Lisp reads, guarded by `notify_lock`, which lives
    // until the teardown's releases after the ring's worker ended.
    // `notify_pending` is 1 from a byte written until Lisp next polls events
    // or takes a frame: bytes are coalesced, so the pipe holds at most one
    // that Lisp has not acted on.
    brix_lock notify_lock;
    brix_pipe notify;
    std::atomic<int32_t> notify_pending;
    // While libmpv's wake-up callback is ours: 1 from a callback (libmpv's
    // threads) until a poll takes it (Emacs thread), so that a poll with
    // nothing new (each frame wakes Lisp too) does not call into libmpv.
    std::atomic<int32_t> events_pending;
};

// Allocates a zero-filled record with one owner (the Lisp object).  NULL
// when memory runs out.
brix_mpv_player *brix_mpv_player_alloc();

// Releases a record's memory after teardown.  Called by whoever drops the
// last owner.
void brix_mpv_player_release(brix_mpv_player *p);

// A record that is live: non-null, not closed, with an mpv handle.
inline bool brix_mpv_live(const brix_mpv_player *p) { return p && !p->closed && p->mpv; }

// An mpv option the caller gives (a constructor's options alist).
struct brix_mpv_option {
    const char *name;
    const char *value;
};

// Creates an initialised mpv handle with the module's fixed options (hwdec
// set to `hwdec`), then the `count` options of `extra`, which may override
// them.  NULL on failure.  Emacs thread only.
mpv_handle *brix_mpv_init_handle(const brix_mpv_option *extra, std::size_t count,
                                 const char *hwdec);

// Releases everything the player holds; does nothing for NULL or a closed
// record.  Emacs thread only.
void brix_mpv_teardown(brix_mpv_player *p);

// A software player (frames drawn into memory), or NULL with nothing left
// behind.  Emacs thread only; libmpv must be loaded.
brix_mpv_player *brix_mpv_player_open_sw(const brix_mpv_option *extra, std::size_t count);

// An overlay player, or NULL with nothing left behind (an mpv handle that an
// overlay's render thread may still use is left alive).  Emacs thread only;
// libmpv must be loaded.
brix_mpv_player *brix_mpv_player_open_gpu(const brix_mpv_option *extra, std::size_t count);

// Tears down and releases a record that never reached Lisp (a constructor's
// failure path).
void brix_mpv_player_discard(brix_mpv_player *p);

// The user pointer's finalizer: teardown if still open, then release.
void brix_mpv_finalize(void *record) noexcept;

// libmpv's render-update callback of a software player (libmpv's threads).
void brix_mpv_on_render_update(void *ctx);

// Tells Lisp through the wake-up pipe that the player has news (events, or
// a frame in the ring): writes one byte unless one is already unread.  Never
// blocks and runs no Lisp.  Any thread while `notify_lock` exists (until the
// teardown's releases after the ring's worker ended), also after the
// teardown began (then it does nothing).  brix_mpv_notify_frame is the same
// as a frame ring's on-frame hook (ctx: the player).
void brix_mpv_notify(brix_mpv_player *p);
void brix_mpv_notify_frame(void *player);

// Lisp acted on the news: the next brix_mpv_notify writes again.  Emacs
// thread, called before the events or frames are read, so none is missed.
inline void brix_mpv_notify_taken(brix_mpv_player *p) { p->notify_pending.store(0); }

// Makes the player write its bytes to the pipe `fd` (which it takes over:
// closed on failure too) and hooks libmpv's wake-up callback; one byte
// follows at once.  False when the descriptor cannot be used or the player
// is no longer live.  Emacs thread;
// libmpv must offer mpv_set_wakeup_callback.
bool brix_mpv_notify_start(brix_mpv_player *p, int fd);

// Detaches libmpv's wake-up callback and closes the pipe.  Emacs thread,
// before the handle goes.
void brix_mpv_notify_stop(brix_mpv_player *p);
