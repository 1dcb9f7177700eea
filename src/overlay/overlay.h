// The overlay's front end and the table each window-system backend fills.
//
// The exported brix_mpv_gpu_* functions, the configure sequence, the render
// loop with its passes and grabs, and the waits between the creating thread
// and the render thread are written once (overlay_*.cpp here).  What differs
// between window systems sits behind brix_overlay_backend: finding the host
// window, reading its size, re-parenting, moving, showing and hiding the
// overlay window, waking the render thread, making a GL context current and
// presenting, or drawing in memory.  Each backend (x11/, win32/, null/)
// fills one table, keeps its own state in a record that starts with
// brix_mpv_gpu, and is picked by the build.
//
// Threads: the creating thread (create, configure, grab, destroy), the
// render thread, and libmpv's threads (the update callback only).  Each
// table entry says which thread calls it.
#pragma once

#include <atomic>
#include <cstdint>

#include "brix_video_mpv.h"
#include "overlay/gl/gl_grab.h"
#include "overlay/rules/host_score.h"
#include "overlay/rules/placement.h"
#include "overlay/rules/render_rules.h"
#include "platform/platform.h"

struct brix_overlay_backend;

// The longest a backend's sleep lasts when nothing wakes the render thread.
inline constexpr int brix_wake_period_ms = 100;

// Start-up outcome of the render thread.
enum brix_overlay_start : int32_t {
    brix_start_pending = 0,
    brix_start_ok = 1,
    brix_start_failed = 2,
};

// The front end's part of one overlay; every backend's record begins with it.
struct brix_mpv_gpu {
    const brix_overlay_backend *backend;
    const brix_mpv_api *api;     // not owned
    mpv_handle *mpv;             // not owned
    mpv_render_context *render;  // render thread only

    // Creating thread.
    brix_thread thread;
    brix_rect32 last;  // the last placement
    bool placed;

    // Written by the render thread before it reports its start-up.
    // GL_MAX_VIEWPORT_DIMS (the smaller of the two), 0 when unknown;
    // configure keeps larger overlays hidden.
    std::atomic<int32_t> max_viewport;
    // Frames are drawn by libmpv's software renderer into memory and put on
    // the window by the backend (no GL context or surface then).
    bool draws_in_memory;

    // Render thread only.
    brix_gl_grab_fns gl_grab;  // may be incomplete: grabs are refused then
    int32_t max_texture_size;  // 0 when unknown

    brix_lock lock;  // guards start, width, height and grab
    brix_cond cond;  // the creating thread waits on it (start-up, grabs) unless
                     // the backend has wait_answer
    int32_t start;   // brix_overlay_start
    int32_t width, height;  // the size the render thread draws at
    brix_grab_slot grab;

    std::atomic<int32_t> stopping;
    std::atomic<int32_t> visible;
    std::atomic<int32_t> update_pending;
    std::atomic<int32_t> redraw_pending;
    std::atomic<int32_t> gone;  // the overlay window was destroyed (its host went)
    std::atomic<int64_t> frame_count;

    // Holders: the creator until destroy, the render thread until it ends;
    // the last one releases the record (brix_overlay_release).
    std::atomic<int32_t> refs;
};

// What configure's re-parenting step found.
enum class brix_attach {
    failed,  // the host or the overlay window went: configure answers 0 (hiding
             // the overlay window when it is still there)
    same,    // already a child of the host
    moved,   // re-parented into the host now
};

// One window system.  Entries marked optional may be null.
struct brix_overlay_backend {
    // ---- Any thread -------------------------------------------------------------
    // Whether some window of this process could host an overlay now.
    bool (*available)();
    // Wakes the render thread.  Any thread while the record lives.
    void (*wake)(brix_mpv_gpu *gpu);

    // ---- Creating thread: life --------------------------------------------------
    // Allocates the backend's record with everything zero but what the
    // backend itself needs, after checking that its libraries and display
    // are there; null on failure (nothing left behind).
    brix_mpv_gpu *(*make)();
    // Before the render thread starts: takes `host` as the overlay's parent
    // and makes what must exist first (the window, where it is made on this
    // thread).  False on failure; whatever exists is left for release.
    bool (*prepare)(brix_mpv_gpu *gpu, void *host);
    // Optional: waits for the render thread to end, doing whatever this
    // thread must keep doing meanwhile; brix_thread_join when null.
    bool (*join)(brix_thread *thread, uint32_t timeout_ms);
    // Optional: waits up to timeout_ms for the render thread's next answer
    // (`answered`), without the lock; brix_cond_wait on the record's
    // condition when null.  Spurious returns are fine.
    void (*wait_answer)(brix_mpv_gpu *gpu, uint32_t timeout_ms);
    // Optional, with wait_answer: the render thread answered (start-up, a
    // grab).  Render thread, with the record's lock held.
    void (*answered)(brix_mpv_gpu *gpu);
    // After destroy's wait for the render thread: `ended` says whether it
    // ended, `started` whether it had reported a successful start.  A thread
    // that is still running keeps what it uses; its window is hidden.
    void (*let_go)(brix_mpv_gpu *gpu, bool ended, bool started);
    // The last holder: releases the backend's resources and the record's
    // memory.  `on_creating_thread` says whether the caller is the creating
    // thread (or else the render thread).
    void (*release)(brix_mpv_gpu *gpu, bool on_creating_thread);

    // ---- Creating thread: configure ---------------------------------------------
    // The host window search; hint and title may be null.  Null: none.
    void *(*find_host)(brix_mpv_gpu *gpu, void *hint, const char *title,
                       const brix_host_hints &hints);
    // Whether the overlay window is there to be placed (false: configure
    // answers 0).
    bool (*usable)(brix_mpv_gpu *gpu);
    // Hides the overlay window (configure already cleared `visible`).
    void (*hide)(brix_mpv_gpu *gpu);
    // Optional: readies the host for the overlay; false when the host went.
    bool (*adopt)(brix_mpv_gpu *gpu, void *host);
    // The host's client size in its own pixels; false when unknown.
    bool (*host_size)(brix_mpv_gpu *gpu, void *host, int32_t *width, int32_t *height);
    // Optional: whether a placement can be given to this window system.
    bool (*position_ok)(const brix_rect32 &r);
    // Makes the overlay a child of `host` at r's position when it is not one.
    brix_attach (*attach)(brix_mpv_gpu *gpu, void *host, const brix_rect32 &r);
    // Whether the overlay window is shown now.
    bool (*shown)(brix_mpv_gpu *gpu);
    // Moves, sizes and shows the overlay window on top of its siblings.
    void (*show_at)(brix_mpv_gpu *gpu, const brix_rect32 &r);

    // ---- Render thread ----------------------------------------------------------
    // Makes the window's GL context current (or chooses to draw in memory)
    // and fills gl_grab, max_texture_size, max_viewport (brix_gl_probe) and
    // draws_in_memory.  False on failure; stop releases whatever it made.
    bool (*start)(brix_mpv_gpu *gpu);
    // The look-up of GL entry points for the current context (libmpv's, and
    // the front end's own GL calls).
    void *(*get_proc_address)(void *ctx, const char *name);
    // Presents what was drawn with GL (a buffer swap).
    void (*present)(brix_mpv_gpu *gpu);
    // Optional: reads what the window system sent (a window that went,
    // exposures).
    void (*read_events)(brix_mpv_gpu *gpu);
    // Sleeps until woken, until the window system has news, or a short
    // period.
    void (*sleep)(brix_mpv_gpu *gpu);
    // Whether there is something to draw into (a surface, or memory).
    bool (*has_target)(brix_mpv_gpu *gpu);
    // Optional, when draws_in_memory can be set: draws the current frame
    // and puts it on the window (libmpv's answer); draws it into `rgba` for
    // a grab (width * 4 bytes a row, top row first).
    int (*draw_in_memory)(brix_mpv_gpu *gpu, int32_t width, int32_t height);
    bool (*grab_in_memory)(brix_mpv_gpu *gpu, int32_t width, int32_t height, uint8_t *rgba);
    // Releases what start made (libmpv's render context is freed before).
    void (*stop)(brix_mpv_gpu *gpu);
};

// The backend this build was made with (x11/, win32/ or null/).
const brix_overlay_backend *brix_overlay_platform();

// The render thread's entry (overlay_render_loop.cpp).
void brix_overlay_render_thread(void *gpu);

// The overlay window was destroyed (its host went, or the window system):
// it is never shown or drawn again, and configure answers 0 from now on.
// Backends call it where they learn so; any thread while the record lives.
void brix_overlay_window_gone(brix_mpv_gpu *gpu);

// Drops one holder of the record; the last one releases it.
void brix_overlay_release(brix_mpv_gpu *gpu, bool on_creating_thread);
