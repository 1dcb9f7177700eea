// The decisions of an overlay's render thread and the rules of its shared
// record, apart from any window system or GL binding: what one pass of the
// render loop does, which outcomes are counted, when a grab can be served,
// how grab requests are matched with their answers, and who releases the
// record.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

// ---- One pass of the render loop ----------------------------------------------

enum class brix_pass {
    nothing,  // no render call
    draw,     // render into the window, swap, report, count
    skip,     // let libmpv drop the frame: report and count, no drawing
};

// A pass does anything only when an update or a redraw was taken; otherwise
// libmpv is not even asked for its update flags.
bool brix_pass_has_work(bool update_taken, bool redraw_taken);

// Whether a pass may draw into the window: configure said to show it, the
// window still exists and there is something to draw into (a surface, or
// memory).  `visible` is configure's store, which can land just after the
// render thread learnt that the window went (configure checked `gone`
// before): a window that is gone never counts as shown.
bool brix_pass_visible(bool visible, bool gone, bool has_target);

// `flags` is mpv_render_context_update's answer (bit 0: a new frame is due).
// Shown with a size: draw on a redraw request or a new frame.  Hidden or
// without size: skip new frames so playback goes on; redraws are dropped.
brix_pass brix_pass_choose(bool redraw_taken, bool visible, int32_t width, int32_t height,
                           uint64_t flags);

// Whether a render call with this result is reported as swapped and counted,
// and whether the window's buffers are swapped.
bool brix_pass_counts(brix_pass action, int render_result);
bool brix_pass_swaps(brix_pass action, int render_result);

// ---- Frame grabs ----------------------------------------------------------------

// Caller-side check, made before the render thread is involved.
bool brix_grab_args_ok(const void *dest, int32_t width, int32_t height);

// Render-thread check: whether a taken request can be drawn and read back.
// A size beyond the GL's largest texture (max_size; 0 or less: unknown) is
// refused before any memory is set aside for it.
bool brix_grab_servable(bool have_render, bool have_framebuffer_fns, int32_t width,
                        int32_t height, int32_t max_size);

// Bytes of a width x height RGBA picture (both positive).
std::size_t brix_grab_bytes(int32_t width, int32_t height);

// The grab request and its answer, guarded by the overlay's lock.  Each
// request gets a sequence number; the render thread reads pixels into a
// buffer of its own and copies them to the caller's buffer only while that
// request is still the current one and its caller still waits, so a request
// that timed out never writes into memory the caller has taken back.
struct brix_grab_slot {
    uint64_t seq;       // number of the newest request (0: none yet)
    uint64_t answered;  // number of the newest answered request
    bool pending;       // the newest request waits for the render thread
    bool ok;            // outcome of request `answered`
    int32_t width, height;
    uint8_t *dest;      // the waiting caller's buffer; null once withdrawn
};

// What the render thread copies out of the slot when it takes a request.
struct brix_grab_job {
    uint64_t seq;
    int32_t width, height;
};

// Caller: posts a request (replacing any older one) and returns its number.
uint64_t brix_grab_post(brix_grab_slot *slot, int32_t width, int32_t height, uint8_t *dest);

// Render thread: takes the pending request, if any.
bool brix_grab_take(brix_grab_slot *slot, brix_grab_job *job);

// Render thread, still under the lock after serving `job`: records the
// outcome and returns the buffer to copy the pixels into, or null when
// nothing may be copied (failed, superseded or withdrawn).  The copy must be
// made before the lock is left.
uint8_t *brix_grab_finish(brix_grab_slot *slot, const brix_grab_job &job, bool ok);

// Caller: 1 when request `seq` was answered with pixels, 0 when it was
// answered with a failure, -1 when it has not been answered.
int brix_grab_outcome(const brix_grab_slot *slot, uint64_t seq);

// Caller, when it stops waiting for request `seq` (answered or not): no later
// answer may touch its buffer.
void brix_grab_withdraw(brix_grab_slot *slot, uint64_t seq);

// ---- Record ownership -------------------------------------------------------------

// The overlay record is held by its creator (until destroy) and by its render
// thread (until the thread ends).  A destroy that stops waiting for a hung
// thread must not free what the thread still uses, so whichever of the two
// lets go last releases the record.  Returns true for that last holder.
bool brix_ref_drop(std::atomic<int32_t> &refs);
