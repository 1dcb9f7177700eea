// Render-loop decisions, frame-grab request matching and record ownership.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "overlay/overlay_render_rules.h"

TEST(OverlayRenderRules, PassDecisionTable) {
    constexpr uint64_t F = 1, none = 0, other = 2;  // bit 0: new frame
    struct {
        bool redraw, visible;
        int32_t w, h;
        uint64_t flags;
        brix_pass want;
    } cases[] = {
        {false, true, 640, 360, F, brix_pass::draw},
        {true, true, 640, 360, none, brix_pass::draw},      // redraw without a new frame
        {false, true, 640, 360, none, brix_pass::nothing},  // update with nothing due
        {false, true, 640, 360, other, brix_pass::nothing},
        {false, false, 640, 360, F, brix_pass::skip},       // hidden: skip new frames
        {true, false, 640, 360, none, brix_pass::nothing},  // hidden: redraw dropped
        {true, false, 640, 360, F, brix_pass::skip},
        {false, true, 0, 360, F, brix_pass::skip},          // no size counts as hidden
        {true, true, 640, -1, none, brix_pass::nothing},
    };
    for (auto c : cases)
        EXPECT_EQ(brix_pass_choose(c.redraw, c.visible, c.w, c.h, c.flags), c.want)
            << c.redraw << c.visible << " " << c.w << "x" << c.h << " " << c.flags;

    EXPECT_FALSE(brix_pass_has_work(false, false));
    EXPECT_TRUE(brix_pass_has_work(true, false));
    EXPECT_TRUE(brix_pass_has_work(false, true));
}

// Configure may store `visible` just after the render thread read the
// window's DestroyNotify: a window that is gone is not drawn all the same.
TEST(OverlayRenderRules, OnlyAShownWindowThatExistsIsDrawn) {
    struct {
        bool visible, gone, target, want;
    } cases[] = {
        {true, false, true, true},
        {true, true, true, false},    // shown after the window went
        {false, false, true, false},  // hidden
        {true, false, false, false},  // nothing to draw into
        {false, true, false, false},
    };
    for (auto c : cases) {
        bool shown = brix_pass_visible(c.visible, c.gone, c.target);
        EXPECT_EQ(shown, c.want) << c.visible << c.gone << c.target;
        // Shown or not, a due frame is still let through libmpv.
        EXPECT_EQ(brix_pass_choose(true, shown, 640, 360, 1),
                  c.want ? brix_pass::draw : brix_pass::skip);
    }
}

TEST(OverlayRenderRules, CountAndSwapRules) {
    EXPECT_TRUE(brix_pass_counts(brix_pass::draw, 0));
    EXPECT_TRUE(brix_pass_swaps(brix_pass::draw, 0));
    EXPECT_TRUE(brix_pass_counts(brix_pass::skip, 0));
    EXPECT_FALSE(brix_pass_swaps(brix_pass::skip, 0));  // skipped frames are never swapped
    for (brix_pass p : {brix_pass::draw, brix_pass::skip, brix_pass::nothing}) {
        EXPECT_FALSE(brix_pass_counts(p, -1));  // failed render calls count nothing
        EXPECT_FALSE(brix_pass_swaps(p, -1));
    }
    EXPECT_FALSE(brix_pass_counts(brix_pass::nothing, 0));
}

TEST(OverlayRenderRules, GrabChecks) {
    uint8_t buf[4];
    EXPECT_TRUE(brix_grab_args_ok(buf, 1, 1));
    EXPECT_FALSE(brix_grab_args_ok(nullptr, 1, 1));
    EXPECT_FALSE(brix_grab_args_ok(buf, 0, 1));
    EXPECT_FALSE(brix_grab_args_ok(buf, 1, -3));
    EXPECT_TRUE(brix_grab_servable(true, true, 2, 2, 0));
    EXPECT_FALSE(brix_grab_servable(false, true, 2, 2, 0));
    EXPECT_FALSE(brix_grab_servable(true, false, 2, 2, 0));  // no framebuffer objects
    EXPECT_FALSE(brix_grab_servable(true, true, 0, 2, 0));
    EXPECT_TRUE(brix_grab_servable(true, true, 16384, 16384, 16384));
    EXPECT_FALSE(brix_grab_servable(true, true, 16385, 2, 16384));  // beyond the GL's limit
    EXPECT_FALSE(brix_grab_servable(true, true, 2, 16385, 16384));
    EXPECT_TRUE(brix_grab_servable(true, true, 100000, 2, -1));  // limit unknown
    EXPECT_EQ(brix_grab_bytes(3, 2), 24u);
    EXPECT_EQ(brix_grab_bytes(INT32_MAX, INT32_MAX),
              static_cast<std::size_t>(UINT64_C(0x3FFFFFFF00000001) * 4));
}

TEST(OverlayRenderRules, AnsweredGrabCopiesToItsCaller) {
    brix_grab_slot slot{};
    uint8_t dest[16];
    uint64_t seq = brix_grab_post(&slot, 2, 2, dest);
    EXPECT_EQ(brix_grab_outcome(&slot, seq), -1);
    brix_grab_job job{};
    ASSERT_TRUE(brix_grab_take(&slot, &job));
    EXPECT_FALSE(brix_grab_take(&slot, &job));  // taken once
    EXPECT_EQ(job.width, 2);
    EXPECT_EQ(brix_grab_finish(&slot, job, true), dest);
    EXPECT_EQ(brix_grab_outcome(&slot, seq), 1);
    brix_grab_withdraw(&slot, seq);
    EXPECT_EQ(slot.dest, nullptr);

    uint64_t seq2 = brix_grab_post(&slot, 2, 2, dest);
    ASSERT_TRUE(brix_grab_take(&slot, &job));
    EXPECT_EQ(brix_grab_finish(&slot, job, false), nullptr);  // failure: nothing to copy
    EXPECT_EQ(brix_grab_outcome(&slot, seq2), 0);
    EXPECT_EQ(brix_grab_outcome(&slot, seq), -1);  // an older number is not this answer
}

TEST(OverlayRenderRules, TimedOutGrabIsNeverWrittenLater) {
    brix_grab_slot slot{};
    uint8_t first[16], second[16];
    brix_grab_job job{};

    // Withdrawn while still queued: the render thread finds nothing to take.
    uint64_t a = brix_grab_post(&slot, 2, 2, first);
    brix_grab_withdraw(&slot, a);
    EXPECT_FALSE(brix_grab_take(&slot, &job));

    // Withdrawn while the render thread serves it: its answer goes nowhere.
    a = brix_grab_post(&slot, 2, 2, first);
    ASSERT_TRUE(brix_grab_take(&slot, &job));
    brix_grab_withdraw(&slot, a);
    EXPECT_EQ(brix_grab_finish(&slot, job, true), nullptr);
    EXPECT_EQ(brix_grab_outcome(&slot, a), -1);

    // Superseded by a newer request: the late answer to the old one neither
    // writes into the new buffer nor answers the new request.
    a = brix_grab_post(&slot, 2, 2, first);
    brix_grab_job old{};
    ASSERT_TRUE(brix_grab_take(&slot, &old));
    brix_grab_withdraw(&slot, a);
    uint64_t b = brix_grab_post(&slot, 4, 4, second);
    EXPECT_EQ(brix_grab_finish(&slot, old, true), nullptr);
    EXPECT_EQ(brix_grab_outcome(&slot, b), -1);
    ASSERT_TRUE(brix_grab_take(&slot, &job));
    EXPECT_EQ(job.seq, b);
    EXPECT_EQ(job.width, 4);
    EXPECT_EQ(brix_grab_finish(&slot, job, true), second);

    // Withdrawing an old number leaves the current request alone.
    uint64_t c = brix_grab_post(&slot, 2, 2, first);
    brix_grab_withdraw(&slot, b);
    EXPECT_EQ(slot.dest, first);
    EXPECT_TRUE(slot.pending);
    (void)c;
}

TEST(OverlayRenderRules, LastHolderReleases) {
    std::atomic<int32_t> refs{2};
    EXPECT_FALSE(brix_ref_drop(refs));
    EXPECT_TRUE(brix_ref_drop(refs));
}
