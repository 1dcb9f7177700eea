// One player: an mpv instance and everything the module keeps for it.
//
// Lisp holds a player as a user pointer whose payload is a brix_mpv_player
// and whose finalizer is brix_mpv_finalize.  A software player has a
// software render context (`render`); an overlay player has an overlay
// (`gpu`) instead.  The record is zero-filled at allocation and released by
// the finalizer, after the teardown has released everything it holds.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include <emacs-module.h>

#include "brix_video_mpv.h"
#include "frames/ring_state.h"
#include "platform/platform.h"

constexpr std::size_t BRIX_PREFIX_CAP = 512;   // prefix buffer, NUL included
constexpr std::size_t BRIX_PREFIX_MAX = 495;   // longest prefix accepted, in bytes
constexpr std::size_t BRIX_RING_NAME_CAP = 560;

struct brix_mpv_player {
    mpv_handle *mpv;
    mpv_render_context *render;
    brix_mpv_gpu *gpu;
    // Set to 1 by the render-update callback (libmpv's thread); consumed by
    // atomic exchange on the Emacs thread.
    std::atomic<int32_t> frame_pending;
    int32_t closed;  // 1 once teardown has begun; never cleared

    // Pixel buffer ("rgb0" rows, 64-byte aligned) and encoder output.
    uint8_t *pixels;
    std::size_t pixels_cap;
    uint8_t *out_buf;
    std::size_t out_cap;

    // ---- frame worker -------------------------------------------------
    std::atomic<int32_t> async_on;  // 1 while the worker exists
    brix_thread worker;
    // Initialised with the record and deleted by the teardown after the
    // render-update callback is detached, so the callback can never enter a
    // lock that does not exist.  Guards the fields marked L.
    brix_lock lock;
    brix_cond cond;
    int32_t stop;    // L: the worker must end
    int32_t wake;    // L: libmpv signalled a new frame
    int32_t resize;  // L: the size changed; render once even without a new frame
    int32_t width;   // L
    int32_t height;  // L
    char prefix[BRIX_PREFIX_CAP];  // written before the worker starts, then read-only
    int32_t next_slot;        // L
    int32_t last_slot;        // L: newest complete frame, -1 for none
    uint64_t frames;          // L: frames written completely
    uint64_t taken_seq;       // L: `frames` at the last take
    int32_t taken_slot;       // L: slot last handed to Lisp, -1 for none
    int32_t prev_taken_slot;  // L: slot handed out before that, -1 for none
    int64_t interval_ns;      // least spacing between frames, 0 = no pacing
    int64_t last_frame_ns;    // L: time stamp of the newest complete frame

    // ---- ours: a worker that outlives the teardown's wait ----------------
    // When the worker has not ended within the teardown's wait, the teardown
    // hands the remaining releases to it (L: `handoff`); the worker does them
    // when it ends.  `owners` counts who still needs the record memory (the
    // Lisp object and such a worker); the last one to let go frees it.
    int32_t handoff;  // L
    int32_t worker_done;  // L: the worker has left its loop
    std::atomic<int32_t> owners;

    // ---- ours: observed properties and the wake-up pipe ------------------
    uint64_t observe_next;  // the last reply id given to libmpv (Emacs thread)
    int32_t observing;      // 1 once a property is observed (Emacs thread)
    int32_t wakeup_set;     // libmpv's wake-up callback is ours (Emacs thread)
    // `notify` is the pipe Lisp reads, guarded by `notify_lock`, which lives
    // as long as `lock` does.  `notify_pending` is 1 from a byte written until
    // Lisp next polls events or takes a frame: bytes are coalesced, so the
    // pipe holds at most one that Lisp has not acted on.
    brix_lock notify_lock;
    brix_pipe notify;
    std::atomic<int32_t> notify_pending;

    // ---- ours: the list of running workers stopped at process exit -------
    // Guarded by that list's own mutex (frames/ring_exit.h).
    brix_mpv_player *exit_prev;
    brix_mpv_player *exit_next;
    bool exit_listed;
};

// Allocates a zero-filled record with its lock and condition variable
// initialised and one owner (the Lisp object).  NULL when memory runs out.
brix_mpv_player *brix_mpv_player_alloc();

// Releases a record's memory after teardown.  Called by whoever drops the
// last owner.
void brix_mpv_player_release(brix_mpv_player *p);

// The record behind a Lisp value, or NULL when the value is a user pointer
// that is not one of this module's players.  A value that is no user pointer
// leaves the host's wrong-type-argument pending and gives NULL.
brix_mpv_player *brix_mpv_get_player(emacs_env *env, emacs_value v);

// A record that is live: non-null, not closed, with an mpv handle.
inline bool brix_mpv_live(const brix_mpv_player *p) { return p && !p->closed && p->mpv; }

// Creates an initialised mpv handle with the module's fixed options, then the
// options alist args[0] (when nargs > 0 and it is not nil).  NULL on failure.
mpv_handle *brix_mpv_init_handle(emacs_env *env, ptrdiff_t nargs, emacs_value *args, const char *hwdec);

// Releases everything the player holds; does nothing for NULL or a closed
// record.  Emacs thread only.
void brix_mpv_teardown(brix_mpv_player *p);

// A new record holding a freshly initialised mpv handle (brix_mpv_init_handle
// with the constructor's arguments and `hwdec`), or NULL with nothing left
// behind.  The constructors add their render context or overlay.
brix_mpv_player *brix_mpv_player_open(emacs_env *env, ptrdiff_t nargs, emacs_value *args,
                                      const char *hwdec);

// Tears down and releases a record that never reached Lisp (a constructor's
// failure path).
void brix_mpv_player_discard(brix_mpv_player *p);

// The Lisp object of a newly built player.  When the host gives none (an
// error is pending, for example an option that was no string), the player
// is discarded and nil returned: the caller gets the error, and nothing is
// left behind.
emacs_value brix_mpv_player_object(emacs_env *env, brix_mpv_player *p);

// The user pointer's finalizer: teardown if still open, then release.
void brix_mpv_finalize(void *record) noexcept;

// Called by the frame worker as the last thing it does.  When the teardown
// gave up waiting for it, the worker finishes the teardown's releases here
// and may free the record itself; it must not touch the record afterwards.
void brix_mpv_worker_exit(brix_mpv_player *p);

// Builds the file name of ring slot `slot` ("%s-%d.tif") into name.
void brix_mpv_ring_name(const brix_mpv_player *p, int slot, char (&name)[BRIX_RING_NAME_CAP]);

// libmpv's render-update callback of a software player (libmpv's threads).
void brix_mpv_on_render_update(void *ctx);

// Tells Lisp through the wake-up pipe that the player has news (events, or
// a frame in the ring): writes one byte unless one is already unread.  Never
// blocks and runs no Lisp.  Any thread while the record's locks exist (until
// release_after_worker), also after the teardown began (then it does
// nothing).
void brix_mpv_notify(brix_mpv_player *p);

// Lisp acted on the news: the next brix_mpv_notify writes again.  Emacs
// thread, called before the events or frames are read, so none is missed.
inline void brix_mpv_notify_taken(brix_mpv_player *p) { p->notify_pending.store(0); }

// Detaches libmpv's wake-up callback and closes the pipe.  Emacs thread,
// before the handle goes.
void brix_mpv_notify_stop(brix_mpv_player *p);
