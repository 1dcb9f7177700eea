// The X11 overlay end to end under Xvfb: real X windows, EGL on XCB backed
// by Mesa, and the stand-in libmpv, whose GL render contexts draw a
// two-colour picture (tests/standin/standin_gl.h) and whose software ones
// draw standin_pixel's pattern.  Mesa's GL here is llvmpipe, a software
// rasterizer, so overlays draw in memory unless the player's `gpu-sw` option
// asks for GL: the tests that draw run both ways, and in memory both with
// and without MIT-SHM.  The module's code is linked in, so the exported
// functions are called directly and the record can be inspected.  Host
// windows belong to the test's own connection.
#include <atomic>
#include <cstring>
#include <string>
#include <limits>
#include <thread>

#include "frames/render_sw.h"
#include "overlay/overlay_placement.h"
#include "standin/standin_gl.h"
#include "standin/standin_pattern.h"
#include "x11/x11_test_support.h"
#include "x11/xlib_guard.h"

namespace {

bool load_standin() {
    if (g_mpv.loaded) return true;
    return brix_mpv_try_load_one(BRIX_TEST_STANDIN);
}

// How an overlay draws: GL (asked for with `gpu-sw`), or libmpv's software
// renderer with the pictures put through shared memory or in the requests.
enum class draw_mode { gl, memory, memory_requests };

std::string mode_name(const testing::TestParamInfo<draw_mode> &info) {
    switch (info.param) {
    case draw_mode::gl: return "gl";
    case draw_mode::memory: return "memory";
    case draw_mode::memory_requests: return "memory_requests";
    }
    return "unknown";
}

// The library table's MIT-SHM flag as it was loaded.
bool shm_as_loaded() {
    static const bool loaded = brix_x11_load() && g_x11.shm;
    return loaded;
}

// An mpv handle for an overlay that draws in `mode`.  Without MIT-SHM
// (memory_requests) the table's flag stays off until `restore_shm`.
mpv_handle *make_mpv_for(draw_mode mode) {
    if (shm_as_loaded() && mode == draw_mode::memory_requests) g_x11.shm = false;
    return mode == draw_mode::gl ? make_mpv({{"gpu-sw", "yes"}}) : make_mpv();
}

void restore_shm() {
    if (shm_as_loaded()) g_x11.shm = true;
}

// A host window 640 x 480, an initialised stand-in mpv handle and an
// overlay that draws in `mode`; released in reverse order.
struct session {
    test_x x;
    xcb_window_t host = 0;
    mpv_handle *mpv = nullptr;
    brix_mpv_gpu *gpu = nullptr;

    explicit session(draw_mode mode = draw_mode::memory) {
        if (!x.ok() || !load_standin()) return;
        host = x.make_host(50, 50, 640, 480);
        mpv = make_mpv_for(mode);
        if (mpv) gpu = brix_mpv_gpu_create(mpv, &g_mpv);
    }
    ~session() {
        brix_mpv_gpu_destroy(gpu);
        restore_shm();
        if (mpv) g_mpv.mpv_terminate_destroy(mpv);
        if (host) x.destroy(host);
    }
    xcb_window_t overlay() const { return gpu ? gpu->overlay : 0; }
    // Frame hints: the caller thinks the host is 512 x 480, so the
    // horizontal axis scales by 1.25 and the vertical one not at all.
    int place(double ax, double ay, double aw, double ah, bool show = true, xcb_window_t hint = 0) {
        return brix_mpv_gpu_configure(gpu, hint_of(hint ? hint : host), "brix host", 50, 50, 512,
                                      480, false, ax, ay, aw, ah, show);
    }
};

}  // namespace

TEST(X11Overlay, AvailableOnlyWithAWindowOfThisProcess) {
    REQUIRE_DISPLAY();
    ASSERT_TRUE(load_standin());
    test_x x;
    ASSERT_TRUE(x.ok());
    xcb_window_t foreign = x.make_host(0, 0, 300, 200, "not ours", false);
    EXPECT_EQ(brix_mpv_gpu_platform_available(), 0);
    mpv_handle *mpv = make_mpv();
    ASSERT_TRUE(mpv);
    EXPECT_EQ(brix_mpv_gpu_create(mpv, &g_mpv), nullptr);
    EXPECT_EQ(prop_i64(mpv, "standin-render-contexts"), 0);
    EXPECT_TRUE(x.children(foreign).empty());
    // Create refuses missing arguments before looking at any window.
    xcb_window_t host = x.make_host(0, 0, 300, 200);
    EXPECT_EQ(brix_mpv_gpu_platform_available(), 1);
    EXPECT_EQ(brix_mpv_gpu_create(nullptr, &g_mpv), nullptr);
    EXPECT_EQ(brix_mpv_gpu_create(mpv, nullptr), nullptr);
    EXPECT_TRUE(x.children(host).empty());
    g_mpv.mpv_terminate_destroy(mpv);
}

TEST(X11Overlay, CreateGivesAHiddenChildWithoutInput) {
    REQUIRE_DISPLAY();
    session s;
    ASSERT_TRUE(s.gpu);
    xcb_window_t ov = s.overlay();
    ASSERT_NE(ov, 0u);
    auto kids = s.x.children(s.host);
    ASSERT_EQ(kids.size(), 1u);
    EXPECT_EQ(kids[0], ov);
    EXPECT_EQ(s.x.map_state(ov), XCB_MAP_STATE_UNMAPPED);
    auto g = s.x.geometry_of(ov);
    EXPECT_EQ(g.x, 0);
    EXPECT_EQ(g.y, 0);
    EXPECT_EQ(g.w, 1);
    EXPECT_EQ(g.h, 1);
    EXPECT_EQ(g.border, 0);
    EXPECT_EQ(s.x.input_rectangles(ov), 0);  // every click reaches the host
    EXPECT_EQ(prop_i64(s.mpv, "standin-render-contexts"), 1);
    ASSERT_TRUE(settle(s.gpu));
    EXPECT_EQ(brix_mpv_gpu_frame_count(s.gpu), 0);  // nothing drawn before placing
}

TEST(X11Overlay, ConfigurePlacesHidesAndShows) {
    REQUIRE_DISPLAY();
    session s;
    ASSERT_TRUE(s.gpu);
    xcb_window_t ov = s.overlay();
    ASSERT_EQ(s.place(100, 40, 200, 100), 1);
    EXPECT_EQ(s.x.parent_of(ov), s.host);
    EXPECT_EQ(s.x.map_state(ov), XCB_MAP_STATE_VIEWABLE);
    auto g = s.x.geometry_of(ov);
    EXPECT_EQ(g.x, 125);  // 1.25 horizontally
    EXPECT_EQ(g.y, 40);
    EXPECT_EQ(g.w, 250);
    EXPECT_EQ(g.h, 100);
    EXPECT_TRUE(wait_until([&] { return brix_mpv_gpu_frame_count(s.gpu) >= 1; }, 5));
    EXPECT_EQ(last_render(s.mpv, "w"), 250);
    EXPECT_EQ(last_render(s.mpv, "h"), 100);
    EXPECT_EQ(last_render(s.mpv, "block"), 0);
    EXPECT_EQ(s.x.input_rectangles(ov), 0);

    // Hide on request, then the same placement shows it again with a redraw.
    ASSERT_TRUE(settle(s.gpu));
    EXPECT_EQ(s.place(100, 40, 200, 100, false), 1);
    EXPECT_EQ(s.x.map_state(ov), XCB_MAP_STATE_UNMAPPED);
    ASSERT_TRUE(settle(s.gpu));
    int64_t frames = brix_mpv_gpu_frame_count(s.gpu);
    EXPECT_EQ(s.place(100, 40, 200, 100), 1);
    EXPECT_EQ(s.x.map_state(ov), XCB_MAP_STATE_VIEWABLE);
    EXPECT_TRUE(wait_until([&] { return brix_mpv_gpu_frame_count(s.gpu) > frames; }, 5));

    // A hint that is not a window of this process falls back to the search,
    // which finds the host; another host of ours re-parents.
    xcb_window_t foreign = s.x.make_host(700, 0, 300, 300, "foreign", false);
    EXPECT_EQ(s.place(10, 10, 100, 100, true, foreign), 1);
    EXPECT_EQ(s.x.parent_of(ov), s.host);
    xcb_window_t other = s.x.make_host(700, 400, 400, 300, "second");
    EXPECT_EQ(s.place(10, 10, 100, 100, true, other), 1);
    EXPECT_EQ(s.x.parent_of(ov), other);
    EXPECT_EQ(s.x.map_state(ov), XCB_MAP_STATE_VIEWABLE);
    EXPECT_EQ(s.place(10, 10, 100, 100), 1);
    EXPECT_EQ(s.x.parent_of(ov), s.host);
    s.x.destroy(other);
    s.x.destroy(foreign);
}

TEST(X11Overlay, PlacementsThatCannotBeDrawnStayHidden) {
    REQUIRE_DISPLAY();
    session s;
    ASSERT_TRUE(s.gpu);
    ASSERT_GT(s.gpu->extent_limit, 0);
    EXPECT_LE(s.gpu->extent_limit, BRIX_OVERLAY_MAX_EXTENT);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double too_wide = s.gpu->extent_limit / 1.25 + 10;  // 1.25: the horizontal scale
    struct {
        double x, y, w, h;
    } cases[] = {{0, 0, too_wide, 100}, {0, 0, 100, s.gpu->extent_limit + 1.0},
                 {0, 0, 0.6, 100},      {0, 0, 100, nan},
                 {1e12, 0, 100, 100},   {40000, 0, 100, 100},
                 {0, -40000, 100, 100}, {0, 0, 3e9, 100},
                 // One past X's 16-bit positions, once scaled: 32768, -32769.
                 {32768 / 1.25, 0, 100, 100}, {-32769 / 1.25, 0, 100, 100},
                 {0, 32768, 100, 100},         {0, -32769, 100, 100}};
    for (auto c : cases) {
        ASSERT_EQ(s.place(10, 10, 300, 200), 1);
        EXPECT_EQ(s.x.map_state(s.overlay()), XCB_MAP_STATE_VIEWABLE);
        EXPECT_EQ(s.place(c.x, c.y, c.w, c.h), 1) << c.x << " " << c.y << " " << c.w << " " << c.h;
        EXPECT_EQ(s.x.map_state(s.overlay()), XCB_MAP_STATE_UNMAPPED);
        EXPECT_EQ(s.gpu->visible.load(), 0);
    }
    // The limit itself is drawn.
    EXPECT_EQ(s.place(0, 0, 100, s.gpu->extent_limit), 1);
    EXPECT_EQ(s.x.map_state(s.overlay()), XCB_MAP_STATE_VIEWABLE);
    // So are X's last positions, landed on by scaling, where they are.
    struct {
        double x, y;
        int want_x, want_y;
    } edges[] = {{32767 / 1.25, 0, 32767, 0}, {-32768 / 1.25, 0, -32768, 0},
                 {0, 32767, 0, 32767},         {0, -32768, 0, -32768}};
    for (auto e : edges) {
        EXPECT_EQ(s.place(e.x, e.y, 100, 100), 1) << e.x << " " << e.y;
        EXPECT_EQ(s.x.map_state(s.overlay()), XCB_MAP_STATE_VIEWABLE) << e.x << " " << e.y;
        auto g = s.x.geometry_of(s.overlay());
        EXPECT_EQ(g.x, e.want_x);
        EXPECT_EQ(g.y, e.want_y);
    }
}

namespace {
// For GoogleTest's listing: the mode's name, not its bytes.
void PrintTo(draw_mode mode, std::ostream *os) {
    *os << mode_name(testing::TestParamInfo<draw_mode>(mode, 0));
}
}  // namespace

class X11Drawing : public testing::TestWithParam<draw_mode> {};
INSTANTIATE_TEST_SUITE_P(Modes, X11Drawing,
                         testing::Values(draw_mode::gl, draw_mode::memory,
                                         draw_mode::memory_requests),
                         mode_name);

// A grab of w x h pixels shows the stand-in's picture, top row first: GL's
// two colours, or standin_pixel's pattern at the grab's size, opaque.
void expect_standin_grab(draw_mode mode, const uint8_t *px, int w, int h) {
    if (mode == draw_mode::gl) {
        EXPECT_EQ(px[1], standin_gl_top_green);
        EXPECT_EQ(px[2], standin_gl_top_blue);
        const uint8_t *last = px + (h - 1) * w * 4;
        EXPECT_EQ(last[1], standin_gl_bottom_green);
        EXPECT_EQ(last[2], standin_gl_bottom_blue);
        return;
    }
    int wrong = 0;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            uint8_t want[4];
            standin_pixel(x, y, want);
            const uint8_t *got = px + (y * w + x) * 4;
            wrong += got[0] != want[0] || got[1] != want[1] || got[2] != want[2] || got[3] != 255;
        }
    EXPECT_EQ(wrong, 0);
}

TEST_P(X11Drawing, WhatIsDrawnReachesTheWindow) {
    REQUIRE_DISPLAY();
    // Host sizes (1.25 times the caller's widths): 375 x 200 has rows of 1500
    // bytes, padded to 1536 in memory; 50 x 30 is small enough (7.5 kB) for
    // its requests to wait in XCB's buffer until they are flushed.
    struct {
        double area_w, area_h;
        int w, h;
    } sizes[] = {{300, 200, 375, 200}, {40, 30, 50, 30}};
    for (auto size : sizes) {
        SCOPED_TRACE(testing::Message() << size.w << " x " << size.h);
        session s(GetParam());
        ASSERT_TRUE(s.gpu);
        ASSERT_EQ(s.x.screen->root_depth, 24);
        EXPECT_EQ(s.gpu->draws_in_memory, GetParam() != draw_mode::gl);  // llvmpipe here
        ASSERT_EQ(s.place(0, 0, size.area_w, size.area_h), 1);
        ASSERT_TRUE(wait_until([&] { return brix_mpv_gpu_frame_count(s.gpu) >= 1; }, 5));
        ASSERT_TRUE(quiet(s.gpu));
        const int w = size.w, h = size.h;
        EXPECT_EQ(s.gpu->image.shared, GetParam() == draw_mode::memory);
        // Every pixel in its place with its colours in order.
        auto wrong = [&] {
            std::vector<uint32_t> px = s.x.pixels(s.overlay(), w, h);
            if (px.empty()) return -1;
            int bad = 0;
            for (int y = 0; y < h; y++)
                for (int x = 0; x < w; x++) {
                    uint32_t want;
                    if (GetParam() == draw_mode::gl) {
                        bool top = y < h / 2;
                        want = (top ? standin_gl_top_green : standin_gl_bottom_green) << 8 |
                               (top ? standin_gl_top_blue : standin_gl_bottom_blue);
                        bad += (px[y * w + x] & 0xFFFFu) != want;
                    } else {
                        uint8_t p[4];
                        standin_pixel(x, y, p);
                        want = uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
                        bad += px[y * w + x] != want;
                    }
                }
            return bad;
        };
        EXPECT_TRUE(wait_until([&] { return wrong() == 0; }, 5)) << wrong() << " pixels wrong";
        // Drawn in the window's own layout (grabs draw "rgb0": none since).
        int64_t frames = brix_mpv_gpu_frame_count(s.gpu);
        brix_mpv_gpu_request_redraw(s.gpu);
        ASSERT_TRUE(wait_until([&] { return brix_mpv_gpu_frame_count(s.gpu) > frames; }, 5));
        EXPECT_EQ(last_render_text(s.mpv, "format"),
                  GetParam() == draw_mode::gl ? "opengl" : s.gpu->image.format);
    }
}

// Without shared memory a picture larger than the server's request limit
// (16 MB with BIG-REQUESTS) goes in several requests: 4096 x 1100 pixels are
// 17.6 MB, sent as 1023 rows and then 77; every row must land in its place.
// At 4090 pixels a row is padded in memory (16360 bytes in a stride of
// 16384), so the rows of the second request start at a multiple of the
// stride, not of the width.
TEST(X11Overlay, APictureLargerThanARequestArrivesWhole) {
    REQUIRE_DISPLAY();
    test_x x;
    ASSERT_TRUE(x.ok());
    ASSERT_TRUE(load_standin());
    for (const int w : {4096, 4090}) {
        SCOPED_TRACE(testing::Message() << w << " pixels wide");
        const int h = 1100;
        if (x.screen->width_in_pixels < w || x.screen->height_in_pixels < h)
            GTEST_SKIP() << "the screen is smaller than the picture";
        xcb_window_t host = x.make_host(0, 0, w, h);
        mpv_handle *mpv = make_mpv_for(draw_mode::memory_requests);
        ASSERT_TRUE(mpv);
        brix_mpv_gpu *gpu = brix_mpv_gpu_create(mpv, &g_mpv);
        ASSERT_TRUE(gpu);
        ASSERT_LT(xcb_get_maximum_request_length(x.c) * 4ull, uint64_t(w) * h * 4);
        ASSERT_EQ(brix_mpv_gpu_configure(gpu, hint_of(host), nullptr, 0, 0, w, h, false, 0, 0, w,
                                         h, true),
                  1);
        EXPECT_TRUE(wait_until([&] { return brix_mpv_gpu_frame_count(gpu) >= 1; }, 10));
        EXPECT_TRUE(quiet(gpu));
        EXPECT_FALSE(gpu->image.shared);
        EXPECT_EQ(gpu->image.stride, brix_sw_stride(w));
        auto wrong = [&] {
            std::vector<uint32_t> px = x.pixels(gpu->overlay, w, h);
            if (px.empty()) return -1;
            int bad = 0;
            for (int y = 0; y < h; y++)
                for (int i = 0; i < w; i++) {
                    uint8_t p[4];
                    standin_pixel(i, y, p);
                    bad += px[size_t(y) * w + i] !=
                           (uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]);
                }
            return bad;
        };
        EXPECT_TRUE(wait_until([&] { return wrong() == 0; }, 10)) << wrong() << " pixels wrong";
        brix_mpv_gpu_destroy(gpu);
        restore_shm();
        g_mpv.mpv_terminate_destroy(mpv);
        x.destroy(host);
    }
}

TEST_P(X11Drawing, FramesAreCountedHiddenAndShownAndGrabbedTopRowFirst) {
    REQUIRE_DISPLAY();
    session s(GetParam());
    ASSERT_TRUE(s.gpu);
    // Hidden: the frame goes through libmpv without drawing, and is counted.
    int64_t swaps = prop_i64(s.mpv, "standin-report-swaps");
    ASSERT_EQ(mpv_cmd(s.mpv, {"standin-update", "1"}), 0);
    EXPECT_TRUE(wait_until([&] { return brix_mpv_gpu_frame_count(s.gpu) == 1; }, 5));
    EXPECT_EQ(prop_i64(s.mpv, "standin-report-swaps"), swaps + 1);
    EXPECT_EQ(last_render(s.mpv, "w"), -1);  // no target: skipped

    // Shown: drawn at the overlay's size and counted (the mapping's exposure
    // may ask for one more).
    ASSERT_EQ(s.place(0, 0, 320, 240), 1);
    ASSERT_TRUE(wait_until([&] { return brix_mpv_gpu_frame_count(s.gpu) >= 2; }, 5));
    ASSERT_TRUE(quiet(s.gpu));
    int64_t frames = brix_mpv_gpu_frame_count(s.gpu);
    ASSERT_EQ(mpv_cmd(s.mpv, {"standin-update", "1"}), 0);
    EXPECT_TRUE(wait_until([&] { return brix_mpv_gpu_frame_count(s.gpu) >= frames + 1; }, 5));
    EXPECT_EQ(last_render(s.mpv, "w"), 400);
    EXPECT_EQ(last_render(s.mpv, "h"), 240);

    // A redraw request draws once.
    ASSERT_TRUE(quiet(s.gpu));
    frames = brix_mpv_gpu_frame_count(s.gpu);
    brix_mpv_gpu_request_redraw(s.gpu);
    ASSERT_TRUE(settle(s.gpu));
    EXPECT_EQ(brix_mpv_gpu_frame_count(s.gpu), frames + 1);

    // The grab: the stand-in's picture, top row first.
    const int w = 8, h = 6;
    uint8_t px[w * h * 4];
    std::memset(px, 0, sizeof px);
    int64_t before = brix_mpv_gpu_frame_count(s.gpu);
    ASSERT_TRUE(brix_mpv_gpu_grab_rgba(s.gpu, w, h, px));
    EXPECT_EQ(brix_mpv_gpu_frame_count(s.gpu), before);  // grabs are not counted
    expect_standin_grab(GetParam(), px, w, h);
    EXPECT_FALSE(brix_mpv_gpu_grab_rgba(s.gpu, 0, 4, px));
    EXPECT_FALSE(brix_mpv_gpu_grab_rgba(nullptr, 4, 4, px));
}

TEST_P(X11Drawing, AnExposureAsksForARedraw) {
    REQUIRE_DISPLAY();
    session s(GetParam());
    ASSERT_TRUE(s.gpu);
    ASSERT_EQ(s.place(0, 0, 320, 240), 1);
    ASSERT_TRUE(wait_until([&] { return brix_mpv_gpu_frame_count(s.gpu) >= 1; }, 5));
    ASSERT_TRUE(quiet(s.gpu));  // every exposure of the mapping answered
    int64_t last = brix_mpv_gpu_frame_count(s.gpu);
    // A window of the test's own over the overlay, then gone: the uncovered
    // part is exposed (no background is painted) and drawn again.
    xcb_window_t cover = xcb_generate_id(s.x.c);
    xcb_create_window(s.x.c, XCB_COPY_FROM_PARENT, cover, s.host, 10, 10, 50, 50, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, s.x.screen->root_visual, 0, nullptr);
    xcb_map_window(s.x.c, cover);
    s.x.destroy(cover);
    EXPECT_TRUE(wait_until([&] { return brix_mpv_gpu_frame_count(s.gpu) > last; }, 5));
}


TEST_P(X11Drawing, HostDestroyedWhileDrawingRaisesNoXErrorAndSkipsFrames) {
    REQUIRE_DISPLAY();
    // Emacs's place: a process-wide Xlib error handler that must never run.
    ASSERT_TRUE(xlib_guard_install());
    {
        session s(GetParam());
        ASSERT_TRUE(s.gpu);
        ASSERT_EQ(s.place(0, 0, 320, 240), 1);
        ASSERT_EQ(mpv_cmd(s.mpv, {"standin-update", "1000000", "2"}), 0);
        ASSERT_TRUE(wait_until([&] { return brix_mpv_gpu_frame_count(s.gpu) >= 3; }, 5));
        // Frames keep coming while the host goes.
        std::atomic<bool> run{true};
        std::thread feeder([&] {
            while (run.load()) {
                brix_mpv_gpu_request_redraw(s.gpu);
                usleep(2000);
            }
        });
        xcb_window_t ov = s.overlay();
        s.x.destroy(s.host);
        s.host = 0;
        EXPECT_TRUE(s.x.parent_of(ov) == 0);  // the overlay went with it
        // Noticed through its DestroyNotify: frames are skipped, and counted.
        ASSERT_TRUE(wait_until([&] { return s.gpu->gone.load() == 1; }, 5));
        EXPECT_EQ(s.gpu->visible.load(), 0);
        ASSERT_TRUE(settle(s.gpu));
        int64_t frames = brix_mpv_gpu_frame_count(s.gpu);
        ASSERT_EQ(mpv_cmd(s.mpv, {"standin-update", "1"}), 0);
        EXPECT_TRUE(wait_until([&] { return brix_mpv_gpu_frame_count(s.gpu) > frames + 5; }, 5));
        EXPECT_EQ(last_render(s.mpv, "w"), -1);  // the last pass: no target
        run.store(false);
        feeder.join();
        // Configure answers 0, even with another host of ours at hand.
        xcb_window_t other = s.x.make_host(0, 0, 300, 300, "another frame");
        EXPECT_EQ(s.place(10, 10, 100, 100, true, other), 0);
        EXPECT_TRUE(s.x.children(other).empty());
        brix_mpv_gpu_destroy(s.gpu);
        s.gpu = nullptr;
        EXPECT_EQ(s.x.map_state(other), XCB_MAP_STATE_VIEWABLE);  // destroy touched no other window
        s.x.destroy(other);
    }
    EXPECT_EQ(xlib_guard_calls(), 0);
    xlib_guard_remove();
}

TEST_P(X11Drawing, CreateAndDestroyLeaveNoConnectionThreadOrWindow) {
    REQUIRE_DISPLAY();
    test_x x;
    ASSERT_TRUE(x.ok());
    ASSERT_TRUE(load_standin());
    xcb_window_t host = x.make_host(0, 0, 400, 300);
    mpv_handle *mpv = make_mpv_for(GetParam());
    ASSERT_TRUE(mpv);
    auto once = [&](bool shown) {
        brix_mpv_gpu *gpu = brix_mpv_gpu_create(mpv, &g_mpv);
        if (!gpu) return false;
        if (shown) {
            brix_mpv_gpu_configure(gpu, hint_of(host), nullptr, 0, 0, 400, 300, false, 0, 0, 200,
                                   100, true);
            wait_until([&] { return brix_mpv_gpu_frame_count(gpu) >= 1; }, 5);
        }
        brix_mpv_gpu_destroy(gpu);
        return true;
    };
    ASSERT_TRUE(once(true));  // libraries and driver loaded once per process
    int fds = count_entries("/proc/self/fd"), threads = count_entries("/proc/self/task");
    for (int i = 0; i < 6; i++) ASSERT_TRUE(once(i % 2 == 0));
    x.sync();
    EXPECT_TRUE(x.children(host).empty());
    EXPECT_EQ(count_entries("/proc/self/fd"), fds);
    EXPECT_TRUE(wait_until([&] { return count_entries("/proc/self/task") == threads; }, 5))
        << count_entries("/proc/self/task") << " threads, " << threads << " before";
    EXPECT_EQ(prop_i64(mpv, "standin-render-contexts"), 0);
    restore_shm();
    g_mpv.mpv_terminate_destroy(mpv);
    x.destroy(host);
}

TEST_P(X11Drawing, TwoOverlaysInOneHostDrawEachTheirOwn) {
    REQUIRE_DISPLAY();
    session a(GetParam());
    ASSERT_TRUE(a.gpu);
    mpv_handle *mpv = make_mpv_for(GetParam());
    ASSERT_TRUE(mpv);
    brix_mpv_gpu *b = brix_mpv_gpu_create(mpv, &g_mpv);
    ASSERT_TRUE(b);
    ASSERT_EQ(a.place(0, 0, 200, 100), 1);
    ASSERT_EQ(brix_mpv_gpu_configure(b, hint_of(a.host), nullptr, 0, 0, 640, 480, false, 300, 200,
                                     100, 50, true),
              1);
    EXPECT_EQ(a.x.children(a.host).size(), 2u);
    auto g = a.x.geometry_of(b->overlay);
    EXPECT_EQ(g.x, 300);
    EXPECT_EQ(g.w, 100);
    ASSERT_TRUE(wait_until([&] { return brix_mpv_gpu_frame_count(a.gpu) >= 1; }, 5));
    ASSERT_TRUE(wait_until([&] { return brix_mpv_gpu_frame_count(b) >= 1; }, 5));
    int64_t fa = brix_mpv_gpu_frame_count(a.gpu), fb = brix_mpv_gpu_frame_count(b);
    ASSERT_EQ(mpv_cmd(a.mpv, {"standin-update", "3", "30"}), 0);
    ASSERT_EQ(mpv_cmd(mpv, {"standin-update", "3", "30"}), 0);
    EXPECT_TRUE(wait_until([&] { return brix_mpv_gpu_frame_count(a.gpu) >= fa + 3; }, 5));
    EXPECT_TRUE(wait_until([&] { return brix_mpv_gpu_frame_count(b) >= fb + 3; }, 5));
    uint8_t px[4 * 4 * 4];
    EXPECT_TRUE(brix_mpv_gpu_grab_rgba(a.gpu, 4, 4, px));
    expect_standin_grab(GetParam(), px, 4, 4);
    EXPECT_TRUE(brix_mpv_gpu_grab_rgba(b, 4, 4, px));
    expect_standin_grab(GetParam(), px, 4, 4);
    brix_mpv_gpu_destroy(b);
    g_mpv.mpv_terminate_destroy(mpv);
    EXPECT_EQ(a.x.children(a.host).size(), 1u);
}

TEST(X11Overlay, SoftwareRasterizersAreKnownByName) {
    struct {
        const char *renderer;
        bool software;
    } cases[] = {{"llvmpipe (LLVM 15.0.6, 256 bits)", true},
                 {"softpipe", true},
                 {"Software Rasterizer", true},
                 {"Google SwiftShader", true},
                 {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
                 {"AMD Radeon RX 6600 (navi23, LLVM 15.0.6, DRM 3.49, 6.1.0)", false},
                 {"NVIDIA GeForce GTX 1060/PCIe/SSE2", false},
                 {"", false},
                 {nullptr, false}};
    for (auto c : cases)
        EXPECT_EQ(brix_gl_renderer_is_software(c.renderer), c.software)
            << (c.renderer ? c.renderer : "(null)");
}

TEST(X11Overlay, WindowPixelsMatchASoftwareRendererFormatOnlyWhenExact) {
    struct {
        uint8_t depth, bpp;
        bool lsb;
        uint32_t r, g, b;
        const char *format;
    } cases[] = {{24, 32, true, 0xFF0000, 0xFF00, 0xFF, "bgr0"},
                 {24, 32, false, 0xFF0000, 0xFF00, 0xFF, "0rgb"},
                 {24, 32, true, 0xFF, 0xFF00, 0xFF0000, "rgb0"},
                 {24, 32, false, 0xFF, 0xFF00, 0xFF0000, "0bgr"},
                 {32, 32, true, 0xFF0000, 0xFF00, 0xFF, nullptr},  // the padding would be alpha
                 {24, 24, true, 0xFF0000, 0xFF00, 0xFF, nullptr},  // packed 3-byte pixels
                 {16, 16, true, 0xF800, 0x7E0, 0x1F, nullptr},
                 {30, 32, true, 0x3FF00000, 0xFFC00, 0x3FF, nullptr},
                 {24, 32, true, 0xFF00, 0xFF0000, 0xFF, nullptr}};
    for (auto c : cases) {
        const char *got = brix_x11_image_format(c.depth, c.bpp, c.lsb, c.r, c.g, c.b);
        EXPECT_STREQ(got, c.format) << int(c.depth) << "/" << int(c.bpp) << " " << std::hex << c.r;
    }
}

TEST(X11Overlay, TheLibraryTableNeedsEveryLibrary) {
    brix_x11_api api{};
    EXPECT_FALSE(brix_x11_load_from({"libbrix-missing-xcb.so.1", "libxcb-shape.so.0", "libEGL.so.1"}, &api));
    EXPECT_FALSE(api.loaded);
    EXPECT_FALSE(brix_x11_load_from({"libxcb.so.1", "libbrix-missing.so", "libEGL.so.1"}, &api));
    EXPECT_FALSE(brix_x11_load_from({"libxcb.so.1", "libxcb-shape.so.0", "libbrix-missing.so"}, &api));
    EXPECT_FALSE(api.loaded);
    EXPECT_TRUE(brix_x11_load_from(brix_x11_default_libs, &api));
    EXPECT_TRUE(api.egl_xcb);  // Mesa offers EGL's XCB platform
    EXPECT_TRUE(api.shm);
    // MIT-SHM is optional: without it the table loads, its entries all null.
    EXPECT_TRUE(brix_x11_load_from({"libxcb.so.1", "libxcb-shape.so.0", "libEGL.so.1",
                                    "libbrix-missing-shm.so"}, &api));
    EXPECT_FALSE(api.shm);
    EXPECT_EQ(api.xcb_shm_put_image, nullptr);
    EXPECT_EQ(api.xcb_shm_id, nullptr);
}

TEST(X11Overlay, WithoutADisplayNothingIsAvailable) {
    // DISPLAY removed for this process only: the module answers as on a tty.
    const char *saved = std::getenv("DISPLAY");
    std::string keep = saved ? saved : "";
    unsetenv("DISPLAY");
    bool loaded_before = g_x11.loaded;  // by an earlier test of the same process
    ASSERT_TRUE(load_standin());
    EXPECT_EQ(brix_mpv_gpu_platform_available(), 0);
    mpv_handle *mpv = make_mpv();
    ASSERT_TRUE(mpv);
    EXPECT_EQ(brix_mpv_gpu_create(mpv, &g_mpv), nullptr);
    EXPECT_EQ(prop_i64(mpv, "standin-render-contexts"), 0);
    g_mpv.mpv_terminate_destroy(mpv);
    EXPECT_EQ(g_x11.loaded, loaded_before);  // no X or GL library was even opened
    if (saved) setenv("DISPLAY", keep.c_str(), 1);
}
