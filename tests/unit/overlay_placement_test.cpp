// Overlay placement arithmetic: scale per axis, rounding, 32-bit fit, the
// size limit and the unchanged-placement test.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "overlay/overlay_placement.h"

// brix_axis_scale returns client/caller when the ratio lies within [0.5, 4] and is at least 8 %
// from 1, otherwise 1.0: 1080/1000 = 1.08 is used, 1050 (5 %) and 930 (7 %) are not, and 400 or
// 4500 fall outside the bounds.
TEST(OverlayPlacement, AxisScaleRule) {
    struct {
        double caller;
        int32_t client;
        double scale;
    } cases[] = {
        {1000, 1250, 1.25},  // clearly scaled
        {1000, 1050, 1.0},   // within 8 %
        {1000, 930, 1.0},
        {1000, 1080, 1.08},  // 8 % applies
        {1000, 500, 0.5},    // the bounds apply
        {1000, 4000, 4.0},
        {1000, 400, 1.0},    // beyond them does not
        {1000, 4500, 1.0},
        {16, 40, 1.0},       // tiny caller extent never scales
        {17, 34, 2.0},
        {1000, 16, 1.0},     // nor a tiny client extent
        {0, 1250, 1.0},
        {-1000, 1250, 1.0},
        {std::nan(""), 1250, 1.0},
        {std::numeric_limits<double>::infinity(), 1250, 1.0},
    };
    // A caller or client extent of 16 or less gives 1.0, as do zero, negative, NaN and infinite
    // callers, while 17 -> 34 still scales by 2.
    for (auto c : cases)
        EXPECT_DOUBLE_EQ(brix_axis_scale(c.caller, c.client), c.scale)
            << c.caller << " -> " << c.client;
}

// An area is hidden when not requested visible or when either extent is below 1 or NaN; exactly 1
// x 1 is still shown.
TEST(OverlayPlacement, HideRequest) {
    EXPECT_TRUE(brix_area_hidden(false, 100, 100));
    EXPECT_TRUE(brix_area_hidden(true, 0.6, 100));
    EXPECT_TRUE(brix_area_hidden(true, 100, 0.99));
    EXPECT_TRUE(brix_area_hidden(true, std::nan(""), 100));
    EXPECT_TRUE(brix_area_hidden(true, 100, std::nan("")));
    EXPECT_FALSE(brix_area_hidden(true, 1.0, 1.0));
}

// brix_place_area scales x and width by sx, y and height by sy, then rounds halves away from zero:
// 10.5 -> 11, -10.5 -> -11, 2.5 -> 3, 3.5 -> 4, while 1.49 -> 1 and -10.4 -> -10.
TEST(OverlayPlacement, ScaledAndRoundedArea) {
    struct {
        double x, y, w, h, sx, sy;
        brix_rect32 want;
    } cases[] = {
        {100, 20, 400, 300, 1.25, 1.0, {125, 20, 500, 300}},  // one axis alone
        {10.5, -10.5, 2.5, 3.5, 1.0, 1.0, {11, -11, 3, 4}},  // halves away from zero
        {-10.4, 10.4, 1.5, 1.49, 1.0, 1.0, {-10, 10, 2, 1}},
        {-300, -40, 640, 360, 2.0, 2.0, {-600, -80, 1280, 720}},  // negative positions
        {-2147483648.4, 0, 1, 1, 1.0, 1.0, {INT32_MIN, 0, 1, 1}},
        {2147483647.4, 0, 1, 1, 1.0, 1.0, {INT32_MAX, 0, 1, 1}},
    };
    // Values that round onto INT32_MIN or INT32_MAX, as -2147483648.4 and 2147483647.4 do, are
    // still accepted.
    for (auto c : cases) {
        brix_rect32 r{};
        ASSERT_TRUE(brix_place_area(c.x, c.y, c.w, c.h, c.sx, c.sy, &r)) << c.x;
        EXPECT_EQ(r.x, c.want.x);
        EXPECT_EQ(r.y, c.want.y);
        EXPECT_EQ(r.w, c.want.w);
        EXPECT_EQ(r.h, c.want.h);
    }
}

// Refused: an extent rounding to 0 (0.4, or 1.2 x 0.4 = 0.48), a coordinate rounding one past the
// int32 range (2147483647.5 -> 2147483648), extents of 3e9 or 1e300, a position of 1e19, and any
// NaN or infinite input.
TEST(OverlayPlacement, AreasThatCannotBeShownStayHidden) {
    const double nan = std::nan("");
    const double inf = std::numeric_limits<double>::infinity();
    struct {
        double x, y, w, h, sx;
    } cases[] = {
        {0, 0, 1.0, 0.4, 1.0},           // rounds to 0 high
        {0, 0, 1.2, 10, 0.4},            // scale makes it 0 wide
        {2147483647.5, 0, 10, 10, 1.0},  // rounds one past INT32_MAX
        {-2147483648.5, 0, 10, 10, 1.0}, // rounds one below INT32_MIN
        {0, 0, 3e9, 10, 1.0},
        {0, 0, 10, 1e300, 1.0},
        {1e19, 0, 10, 10, 1.0},          // beyond long long as well
        {nan, 0, 10, 10, 1.0},
        {0, nan, 10, 10, 1.0},
        {0, 0, inf, 10, 1.0},
        {-inf, 0, 10, 10, 1.0},
    };
    for (auto c : cases) {
        // Filled with 7s so that any write made before the refusal would show.
        brix_rect32 r{7, 7, 7, 7};
        EXPECT_FALSE(brix_place_area(c.x, c.y, c.w, c.h, c.sx, 1.0, &r)) << c.x << " " << c.w;
        EXPECT_EQ(r.x, 7);  // untouched
    }
}

// A positive GL viewport maximum is the limit unless it exceeds the 16384 cap; zero or negative
// means the maximum is not known yet and the cap applies.
TEST(OverlayPlacement, ExtentLimitFollowsTheGlButNeverExceedsTheCap) {
    struct {
        int32_t gl_max_viewport, limit;
    } cases[] = {
        {0, BRIX_OVERLAY_MAX_EXTENT},   // not known yet
        {-1, BRIX_OVERLAY_MAX_EXTENT},
        {1, 1},
        {4096, 4096},
        {BRIX_OVERLAY_MAX_EXTENT - 1, BRIX_OVERLAY_MAX_EXTENT - 1},
        {BRIX_OVERLAY_MAX_EXTENT, BRIX_OVERLAY_MAX_EXTENT},
        {BRIX_OVERLAY_MAX_EXTENT + 1, BRIX_OVERLAY_MAX_EXTENT},
        {32768, BRIX_OVERLAY_MAX_EXTENT},
        {INT32_MAX, BRIX_OVERLAY_MAX_EXTENT},
    };
    for (auto c : cases)
        EXPECT_EQ(brix_overlay_extent_limit(c.gl_max_viewport), c.limit) << c.gl_max_viewport;
    EXPECT_EQ(BRIX_OVERLAY_MAX_EXTENT, 16384);
}

// Width and height must each be at most the limit: 300 passes against 300 and 301 fails; the
// position is ignored.
TEST(OverlayPlacement, FitsOnlyWithinTheLimitOnBothAxes) {
    struct {
        brix_rect32 r;
        int32_t limit;
        bool fits;
    } cases[] = {
        {{0, 0, 300, 200}, 300, true},    // the limit itself fits
        {{0, 0, 301, 200}, 300, false},   // one wider does not
        {{0, 0, 200, 301}, 300, false},   // nor one taller
        {{0, 0, 301, 301}, 300, false},
        {{-5000, 9000, 1, 1}, 300, true},  // the position does not count
        {{0, 0, 16384, 16384}, BRIX_OVERLAY_MAX_EXTENT, true},
        {{0, 0, 16385, 1}, BRIX_OVERLAY_MAX_EXTENT, false},
        {{0, 0, 1, 16385}, BRIX_OVERLAY_MAX_EXTENT, false},
        {{0, 0, INT32_MAX, INT32_MAX}, BRIX_OVERLAY_MAX_EXTENT, false},
    };
    for (auto c : cases)
        EXPECT_EQ(brix_place_fits(c.r, c.limit), c.fits)
            << c.r.w << " x " << c.r.h << " / " << c.limit;
}

// X takes positions in 16 bits: the bounds themselves are given, one past
// them is refused, also where scaling is what lands on them.
TEST(OverlayPlacement, PositionsWithinXsSixteenBitsOnly) {
    // Positions must lie in [-32768, 32767] after scaling and rounding: 32767 / 1.25 = 26213.6
    // scales back to 32767 and passes, while 26214.4 scales to 32768 and fails.
    struct {
        double x, y, scale;
        bool fits;
    } cases[] = {
        {32767, 0, 1.0, true},
        {32768, 0, 1.0, false},
        {-32768, 0, 1.0, true},
        {-32769, 0, 1.0, false},
        {0, 32767, 1.0, true},
        {0, 32768, 1.0, false},
        {0, -32768, 1.0, true},
        {0, -32769, 1.0, false},
        {32767 / 1.25, 0, 1.25, true},  // 26213.6 -> 32767
        {32768 / 1.25, 0, 1.25, false},  // 26214.4 -> 32768
        {-32768 / 1.25, 0, 1.25, true},
        {-32769 / 1.25, 0, 1.25, false},
        {0, 32768 / 1.25, 1.25, false},
        {32767.4, -32768.4, 1.0, true},  // rounded first
        {32767.5, 0, 1.0, false},
    };
    for (auto c : cases) {
        brix_rect32 r{};
        // The range check runs on the placed rectangle, so 32767.4 rounds to 32767 and passes
        // while 32767.5 rounds to 32768 and fails.
        ASSERT_TRUE(brix_place_area(c.x, c.y, 100, 100, c.scale, c.scale, &r)) << c.x;
        EXPECT_EQ(brix_place_in_x11_range(r), c.fits) << c.x << ", " << c.y << " -> " << r.x
                                                      << ", " << r.y;
    }
}

// Arguments, going by the cases: new parent, placed before, old and new rectangles, shown before
// and shown now. Unchanged only with no new parent, a prior placement, equal rectangles and shown
// both times; any one difference reports a change.
TEST(OverlayPlacement, UnchangedOnlyWhenSameShownAndSamePlace) {
    const brix_rect32 a{10, 20, 300, 200};
    const brix_rect32 moved{11, 20, 300, 200};
    const brix_rect32 resized{10, 20, 300, 201};
    EXPECT_TRUE(brix_placement_unchanged(false, true, a, a, true, true));
    EXPECT_FALSE(brix_placement_unchanged(true, true, a, a, true, true));    // new parent
    EXPECT_FALSE(brix_placement_unchanged(false, false, a, a, true, true));  // never placed
    EXPECT_FALSE(brix_placement_unchanged(false, true, a, moved, true, true));
    EXPECT_FALSE(brix_placement_unchanged(false, true, a, resized, true, true));
    EXPECT_FALSE(brix_placement_unchanged(false, true, a, a, false, true));  // was hidden
    EXPECT_FALSE(brix_placement_unchanged(false, true, a, a, true, false));  // window hidden
}
