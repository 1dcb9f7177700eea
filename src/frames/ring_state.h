// The frame ring's bookkeeping as small pure functions, apart from threads
// and files: which slot the worker writes next, what a take hands out, and
// how long the worker waits to keep its frame rate.
//
// The ring functions work on any record with the fields next_slot,
// last_slot, taken_slot, prev_taken_slot (int32_t) and frames, taken_seq
// (uint64_t): the frame ring in the module (frame_ring.h), a plain struct in
// the tests.  The caller holds the ring's lock.
//
// The rule they keep: the worker never writes the newest complete frame, nor
// either of the two slots last handed to Lisp, so a path Lisp was given stays
// intact until two later takes have named other slots.
#pragma once

#include <cstdint>

constexpr int32_t BRIX_RING_SIZE = 12;

// The slot for the next frame: the first of next_slot, next_slot + 1, ...
// (mod 12) that is neither last_slot, taken_slot nor prev_taken_slot.  The
// search moves next_slot past the choice even if the frame is never written.
template <class Ring>
constexpr int32_t brix_ring_choose_slot(Ring &r) {
    int32_t chosen = r.next_slot;
    for (int32_t i = 0; i < BRIX_RING_SIZE; i++) {
        int32_t s = (r.next_slot + i) % BRIX_RING_SIZE;
        if (s != r.taken_slot && s != r.prev_taken_slot && s != r.last_slot) {
            chosen = s;
            break;
        }
    }
    r.next_slot = (chosen + 1) % BRIX_RING_SIZE;
    return chosen;
}

// A frame file of `slot` is complete.
template <class Ring>
constexpr void brix_ring_record(Ring &r, int32_t slot) {
    r.frames += 1;
    r.last_slot = slot;
}

struct brix_ring_taken {
    bool ok;          // false: no frame yet, or nothing new since the last take
    int32_t slot;
    uint64_t frames;  // frames completed at the time of the take
};

// Hands out the newest complete frame, once per new frame, and protects it
// (and the slot handed out before it) from the writer.
template <class Ring>
constexpr brix_ring_taken brix_ring_take(Ring &r) {
    if (r.last_slot < 0 || r.taken_seq >= r.frames) return {false, -1, 0};
    r.taken_seq = r.frames;
    if (r.last_slot != r.taken_slot) {
        r.prev_taken_slot = r.taken_slot;
        r.taken_slot = r.last_slot;
    }
    return {true, r.last_slot, r.frames};
}

// Least spacing between frames for a frame rate; rates outside 1..120 mean
// no pacing (0).
constexpr int64_t brix_ring_interval_ns(int32_t fps) {
    return fps >= 1 && fps <= 120 ? 1000000000LL / fps : 0;
}

// How long one pacing wait lasts, in whole milliseconds rounded up, when
// `remaining_ns` of the interval are left: no wait for 1 ms or less (a timed
// wait that short costs more than it keeps), at most 100 ms per wait.
constexpr uint32_t brix_ring_pace_ms(int64_t remaining_ns) {
    if (remaining_ns <= 1000000) return 0;
    int64_t capped = remaining_ns < 100000000 ? remaining_ns : 100000000;
    return static_cast<uint32_t>((capped + 999999) / 1000000);
}
