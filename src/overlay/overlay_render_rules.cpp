/*
 * Holds the pure decisions of the render loop and the grab handshake. brix_grab_slot is the state
 * shared between caller and render thread, touched only under the overlay's lock: the caller
 * posts, the thread takes and finishes, and the caller reads the outcome and withdraws. Sequence
 * numbers match each answer to its request, so a late answer never reaches a newer caller's
 * buffer.
 */
#include "overlay/overlay_render_rules.h"

namespace {
constexpr uint64_t brix_update_frame = 1;  // MPV_RENDER_UPDATE_FRAME
}

bool brix_pass_has_work(bool update_taken, bool redraw_taken) {
    return update_taken || redraw_taken;
}

bool brix_pass_visible(bool visible, bool gone, bool has_target) {
    return visible && !gone && has_target;
}

brix_pass brix_pass_choose(bool redraw_taken, bool visible, int32_t width, int32_t height,
                           uint64_t flags) {
    bool new_frame = (flags & brix_update_frame) != 0;
    // Shown at 1280x720 with no redraw and flags 0 gives nothing; hidden with flags 1 gives skip,
    // so libmpv keeps advancing playback.
    if (visible && width > 0 && height > 0)
        return redraw_taken || new_frame ? brix_pass::draw : brix_pass::nothing;
    return new_frame ? brix_pass::skip : brix_pass::nothing;
}

bool brix_pass_counts(brix_pass action, int render_result) {
    // A negative result is a libmpv error, which is neither reported as swapped nor counted.
    return action != brix_pass::nothing && render_result >= 0;
}

bool brix_pass_swaps(brix_pass action, int render_result) {
    return action == brix_pass::draw && render_result >= 0;
}

bool brix_grab_args_ok(const void *dest, int32_t width, int32_t height) {
    return dest && width > 0 && height > 0;
}

bool brix_grab_servable(bool have_render, bool have_framebuffer_fns, int32_t width,
                        int32_t height, int32_t max_size) {
    if (!have_render || !have_framebuffer_fns || width <= 0 || height <= 0) return false;
    // With max_size 4096, a request of 8192x100 is refused; with max_size 0, any positive size
    // passes.
    return max_size <= 0 || (width <= max_size && height <= max_size);
}

std::size_t brix_grab_bytes(int32_t width, int32_t height) {
    // (2^31 - 1)^2 * 4 < 2^64: the product cannot wrap in 64 bits.
    return static_cast<std::size_t>(static_cast<uint64_t>(width) * static_cast<uint64_t>(height) *
                                    4u);
}

uint64_t brix_grab_post(brix_grab_slot *slot, int32_t width, int32_t height, uint8_t *dest) {
    slot->seq += 1;
    slot->pending = true;
    slot->width = width;
    slot->height = height;
    // Overwriting dest means an older job still being served fails the seq check in
    // brix_grab_finish.
    slot->dest = dest;
    return slot->seq;
}

bool brix_grab_take(brix_grab_slot *slot, brix_grab_job *job) {
    if (!slot->pending) return false;
    // A request posted while this job runs sets pending again and is taken on the next loop.
    slot->pending = false;
    job->seq = slot->seq;
    job->width = slot->width;
    job->height = slot->height;
    return true;
}

uint8_t *brix_grab_finish(brix_grab_slot *slot, const brix_grab_job &job, bool ok) {
    // Job 3 finishing after request 4 was posted returns null and leaves answered alone, so
    // request 4's caller keeps waiting for its own answer.
    if (job.seq != slot->seq || !slot->dest) return nullptr;  // superseded or withdrawn
    // Failures are recorded too, so the caller returns at once instead of waiting out its
    // deadline.
    slot->answered = job.seq;
    slot->ok = ok;
    return ok ? slot->dest : nullptr;
}

int brix_grab_outcome(const brix_grab_slot *slot, uint64_t seq) {
    if (slot->answered != seq) return -1;
    return slot->ok ? 1 : 0;
}

void brix_grab_withdraw(brix_grab_slot *slot, uint64_t seq) {
    // Withdrawing an older number does nothing, so it cannot cancel a newer caller's request.
    if (slot->seq != seq) return;
    slot->pending = false;
    slot->dest = nullptr;
}

bool brix_ref_drop(std::atomic<int32_t> &refs) {
    // From 2, the first drop reads 2 and returns false and the second reads 1 and returns true;
    // acq_rel makes the first holder's writes visible to the one that releases.
    return refs.fetch_sub(1, std::memory_order_acq_rel) == 1;
}
