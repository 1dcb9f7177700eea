// The frame ring's bookkeeping apart from threads and files: the slot choice,
// the take, and the pacing arithmetic.  A model test drives random sequences
// of written, skipped and taken frames and checks the protection rule against
// its own record of what Lisp was handed.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "frames/ring_state.h"

namespace {

struct Ring {
    int32_t next_slot = 0;
    int32_t last_slot = -1;
    int32_t taken_slot = -1;
    int32_t prev_taken_slot = -1;
    uint64_t frames = 0;
    uint64_t taken_seq = 0;
};

TEST(RingState, SlotChoiceTable) {
    struct Case {
        const char *what;
        Ring before;
        int32_t chosen;
        int32_t next_after;
    };
    const Case cases[] = {
        {"fresh ring", {0, -1, -1, -1, 0, 0}, 0, 1},
        {"skips newest and both taken", {3, 5, 3, 4, 9, 9}, 6, 7},
        {"wraps from 11 to 0", {11, 10, -1, -1, 5, 0}, 11, 0},
        {"wraps past excluded 11, 0, 1", {11, 1, 11, 0, 5, 5}, 2, 3},
        {"newest alone excluded", {4, 4, -1, -1, 5, 0}, 5, 6},
        {"taken equal to newest", {7, 7, 7, 6, 8, 8}, 8, 9},
    };
    for (const Case &c : cases) {
        Ring r = c.before;
        EXPECT_EQ(brix_ring_choose_slot(r), c.chosen) << c.what;
        EXPECT_EQ(r.next_slot, c.next_after) << c.what;
        EXPECT_EQ(r.last_slot, c.before.last_slot) << c.what;
        EXPECT_EQ(r.frames, c.before.frames) << c.what;
    }
}

TEST(RingState, WithoutTakesSlotsGoRoundInOrder) {
    Ring r;
    for (int i = 0; i < 30; i++) {
        int32_t s = brix_ring_choose_slot(r);
        EXPECT_EQ(s, i % 12);
        brix_ring_record(r, s);
    }
    EXPECT_EQ(r.frames, 30u);
}

TEST(RingState, SkippedFrameStillMovesTheSearchOn) {
    Ring r;
    brix_ring_record(r, brix_ring_choose_slot(r));  // slot 0
    (void)brix_ring_choose_slot(r);                  // slot 1, nothing new from libmpv
    EXPECT_EQ(brix_ring_choose_slot(r), 2);
}

TEST(RingState, TakeHandsOutNewestOncePerNewFrame) {
    Ring r;
    EXPECT_FALSE(brix_ring_take(r).ok) << "nothing written yet";
    brix_ring_record(r, brix_ring_choose_slot(r));
    brix_ring_taken t = brix_ring_take(r);
    ASSERT_TRUE(t.ok);
    EXPECT_EQ(t.slot, 0);
    EXPECT_EQ(t.frames, 1u);
    EXPECT_FALSE(brix_ring_take(r).ok) << "no new frame since";
    for (int i = 0; i < 3; i++) brix_ring_record(r, brix_ring_choose_slot(r));
    t = brix_ring_take(r);
    ASSERT_TRUE(t.ok);
    EXPECT_EQ(t.slot, 3);
    EXPECT_EQ(t.frames, 4u);
    EXPECT_EQ(r.taken_slot, 3);
    EXPECT_EQ(r.prev_taken_slot, 0);
}

TEST(RingState, IntervalFromFrameRate) {
    struct Case {
        int32_t fps;
        int64_t ns;
    };
    constexpr Case cases[] = {{30, 33333333},     {120, 8333333}, {1, 1000000000}, {25, 40000000},
                              {0, 0},             {-5, 0},        {121, 0},        {INT32_MIN, 0},
                              {INT32_MAX, 0}};
    for (const Case &c : cases) EXPECT_EQ(brix_ring_interval_ns(c.fps), c.ns) << "fps " << c.fps;
}

TEST(RingState, PacingWaitTable) {
    struct Case {
        int64_t remaining_ns;
        uint32_t ms;
    };
    constexpr Case cases[] = {
        {-5000000, 0},    {0, 0},           {1000000, 0},     {1000001, 2},     {1500000, 2},
        {2000000, 2},     {2000001, 3},     {99000000, 99},   {99999999, 100},  {100000000, 100},
        {900000000, 100}, {INT64_MAX, 100},
    };
    for (const Case &c : cases) EXPECT_EQ(brix_ring_pace_ms(c.remaining_ns), c.ms) << c.remaining_ns;
}

// The model: what Lisp was handed and what was completed, kept apart from the
// ring's own fields.  Events: the worker starts a frame (chooses a slot),
// finishes it or drops it (libmpv had nothing new, or a write failed), and
// Lisp takes; they interleave as they can with the worker on another thread.
TEST(RingState, ProtectionRuleHoldsForRandomSequences) {
    std::mt19937 rng(20240611);
    for (int run = 0; run < 400; run++) {
        Ring r;
        int32_t writing = -1;       // slot the worker is writing, -1 when idle
        int32_t newest = -1;        // model: newest complete slot
        uint64_t completed = 0;     // model: frames completed
        std::vector<int32_t> handed;  // model: distinct slots handed out, newest last
        uint64_t last_take_frames = 0;
        for (int step = 0; step < 300; step++) {
            int what = std::uniform_int_distribution<int>(0, 9)(rng);
            if (writing < 0 && what < 5) {
                writing = brix_ring_choose_slot(r);
                ASSERT_GE(writing, 0);
                ASSERT_LT(writing, 12);
            } else if (writing >= 0 && what < 6) {
                if (what < 5) {
                    brix_ring_record(r, writing);
                    newest = writing;
                    completed++;
                }
                writing = -1;
            } else {
                brix_ring_taken t = brix_ring_take(r);
                if (newest < 0 || completed == last_take_frames) {
                    ASSERT_FALSE(t.ok);
                } else {
                    ASSERT_TRUE(t.ok);
                    ASSERT_EQ(t.slot, newest) << "a take names the newest complete frame";
                    ASSERT_EQ(t.frames, completed);
                    last_take_frames = completed;
                    if (handed.empty() || handed.back() != t.slot) handed.push_back(t.slot);
                }
            }
            if (writing >= 0) {
                ASSERT_NE(writing, newest) << "run " << run << " step " << step;
                std::size_t n = handed.size();
                if (n >= 1) ASSERT_NE(writing, handed[n - 1]) << "run " << run << " step " << step;
                if (n >= 2) ASSERT_NE(writing, handed[n - 2]) << "run " << run << " step " << step;
            }
        }
    }
}

}  // namespace
