// The frame ring: a worker thread that draws each new frame of a software
// render context at the size Lisp chose, encodes it as RGB TIFF and writes
// it to one of twelve files "<prefix>-<slot>.tif"; Lisp takes the newest
// one by name.  The ring owns its worker, its lock and condition, its
// slots, prefix, buffers and the hand-off of its owner's releases; the
// owner (a player) calls only the functions below.
//
// The worker holds the ring's lock only to wait, to take a job, to choose a
// slot and to record a finished frame; libmpv, the encoder and the file
// system run without it, so a take and libmpv's update callback never wait
// for a frame to be drawn or written.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "brix_video_mpv.h"
#include "frames/frame_buffers.h"
#include "frames/ring_state.h"
#include "platform/platform.h"

constexpr std::size_t BRIX_PREFIX_CAP = 512;  // prefix buffer, NUL included
constexpr std::size_t BRIX_PREFIX_MAX = 495;  // longest prefix accepted, in bytes
constexpr std::size_t BRIX_RING_NAME_CAP = 560;

struct brix_frame_ring {
    const brix_mpv_api *api;     // not owned
    mpv_render_context *render;  // not owned; only the worker draws with it
    brix_thread worker;
    brix_frame_buffers buffers;  // the worker's

    // Guards the fields marked L.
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
    void (*on_frame)(void *ctx);  // set before the worker starts, then read-only
    void *on_frame_ctx;

    // A worker that outlives its owner's wait (brix_frame_ring_stop) runs
    // `handoff` (L) when it ends, then removes the files and frees the ring.
    void (*handoff)(void *ctx);  // L
    void *handoff_ctx;           // L
    int32_t worker_done;         // L: the worker has left its loop

    // The list of running rings stopped at process exit; guarded by that
    // list's own mutex (frames/ring_exit.h).
    brix_frame_ring *exit_prev;
    brix_frame_ring *exit_next;
    bool exit_listed;
};

// Makes a ring for `render` and starts its worker, drawing width x height
// (1..8192 each) into files named after `prefix` (at most BRIX_PREFIX_MAX
// bytes) at most `fps` times a second (1..120; anything else: no limit).
// The worker waits for brix_frame_ring_signal or a resize before its first
// frame.  `on_frame(on_frame_ctx)` (may be null) runs on the worker
// each time a frame is complete and a take finds it; it must not block.
// Null, with nothing left behind, on failure.  Emacs thread.
brix_frame_ring *brix_frame_ring_start(const brix_mpv_api *api, mpv_render_context *render,
                                       const char *prefix, int32_t width, int32_t height,
                                       int32_t fps, void (*on_frame)(void *ctx),
                                       void *on_frame_ctx);

// A new frame is due (libmpv's update callback).  Any thread.
void brix_frame_ring_signal(brix_frame_ring *ring);

// Draws from now on at width x height (checked by the caller), once at
// once even without a new frame.  Emacs thread.
void brix_frame_ring_resize(brix_frame_ring *ring, int32_t width, int32_t height);

// Hands out the newest complete frame, once per new frame, with its file
// name in `name`.  Emacs thread.
brix_ring_taken brix_frame_ring_take(brix_frame_ring *ring, char (&name)[BRIX_RING_NAME_CAP]);

// Builds the file name of slot `slot` ("%s-%d.tif") into name.  Any thread.
void brix_frame_ring_name(const brix_frame_ring *ring, int slot,
                          char (&name)[BRIX_RING_NAME_CAP]);

// Removes the files of all the ring's slots (those that exist).  Any
// thread.
void brix_frame_ring_remove_files(const brix_frame_ring *ring);

// Stops the worker and waits for it at most wait_ms.  When it ended, removes
// the ring's files, frees the ring and returns true.  When it did not (stuck
// in libmpv or the file system), returns false: the worker then calls
// handoff(ctx) when it ends, on its own thread, and frees the ring itself;
// the caller keeps alive what the worker uses (the render context) until
// then and does its releases in handoff.  Emacs thread; libmpv's update
// callback must be detached before.
bool brix_frame_ring_stop(brix_frame_ring *ring, uint32_t wait_ms, void (*handoff)(void *ctx),
                          void *ctx);
