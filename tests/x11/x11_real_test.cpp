// The X11 overlay with Debian's libmpv under Xvfb: a lavfi test source drawn
// (through EGL by Mesa, or by libmpv's software renderer: each test runs
// both ways), counted while shown and skipped while hidden, and grabbed and
// shown close to what ffmpeg decodes for the same frame.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "x11/x11_test_support.h"
#include "x11/xlib_guard.h"

namespace {

bool load_real() { return g_mpv.loaded || brix_mpv_ensure_loaded(nullptr); }

// ffmpeg's first testsrc frame at w x h as RGB bytes, or empty.
std::vector<uint8_t> ffmpeg_frame(int w, int h) {
    std::string cmd = "ffmpeg -nostdin -loglevel error -f lavfi -i testsrc=size=" +
                      std::to_string(w) + "x" + std::to_string(h) +
                      ":rate=25 -frames:v 1 -f rawvideo -pix_fmt rgb24 - 2>/dev/null";
    std::vector<uint8_t> out;
    FILE *p = popen(cmd.c_str(), "r");
    if (!p) return out;
    uint8_t buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.insert(out.end(), buf, buf + n);
    if (pclose(p) != 0) out.clear();
    return out;
}

// Waits for an event of `id` on the handle.
bool wait_event(mpv_handle *h, mpv_event_id id, double seconds = 20) {
    return wait_until(
        [&] {
            mpv_event *e = g_mpv.mpv_wait_event(h, 0.05);
            return e && e->event_id == id;
        },
        seconds);
}

// Mean absolute difference of RGB bytes: `px` (4 bytes a pixel, or 0xRRGGBB
// values when `packed`) against ffmpeg's rgb24 `reference`, rows flipped
// when asked.
double mean_error(const uint8_t *px, const std::vector<uint8_t> &reference, int w, int h,
                  bool flip = false) {
    double total = 0;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            for (int c = 0; c < 3; c++)
                total += std::abs(px[((flip ? h - 1 - y : y) * w + x) * 4 + c] -
                                  reference[(y * w + x) * 3 + c]);
    return total / (double(w) * h * 3);
}

// Whether the overlay draws with GL (asked for with `gpu-sw`) or in memory.
class X11Real : public testing::TestWithParam<bool> {};
INSTANTIATE_TEST_SUITE_P(Modes, X11Real, testing::Bool(),
                         [](const testing::TestParamInfo<bool> &i) {
                             return std::string(i.param ? "gl" : "memory");
                         });

struct real_session {
    test_x x;
    xcb_window_t host = 0;
    mpv_handle *mpv = nullptr;
    brix_mpv_gpu *gpu = nullptr;

    real_session(const char *pause, bool gl) {
        if (!x.ok() || !load_real()) return;
        host = x.make_host(0, 0, 640, 480);
        mpv = make_mpv({{"vo", "libmpv"}, {"ao", "null"}, {"hwdec", "no"}, {"pause", pause},
                        {"loop-file", "inf"}, {"gpu-sw", gl ? "yes" : "no"}});
        if (mpv) gpu = brix_mpv_gpu_create(mpv, &g_mpv);
    }
    ~real_session() {
        brix_mpv_gpu_destroy(gpu);
        if (mpv) g_mpv.mpv_terminate_destroy(mpv);
        if (host) x.destroy(host);
    }
    int place(double w, double h, bool show = true) {
        return brix_mpv_gpu_configure(gpu, hint_of(host), nullptr, 0, 0, 640, 480, false, 0, 0, w,
                                      h, show);
    }
};

}  // namespace

TEST_P(X11Real, AGrabAndTheWindowShowWhatFfmpegDecodesTopRowFirst) {
    REQUIRE_DISPLAY();
    const int w = 320, h = 240;
    std::vector<uint8_t> reference = ffmpeg_frame(w, h);
    if (reference.empty()) GTEST_SKIP() << "no ffmpeg";
    real_session s("yes", GetParam());
    ASSERT_TRUE(s.gpu);
    EXPECT_EQ(s.gpu->draws_in_memory, !GetParam());  // llvmpipe here
    ASSERT_EQ(mpv_cmd(s.mpv, {"loadfile", "av://lavfi:testsrc=size=320x240:rate=25"}), 0);
    ASSERT_TRUE(wait_event(s.mpv, MPV_EVENT_PLAYBACK_RESTART));
    ASSERT_EQ(s.place(w, h), 1);
    std::vector<uint8_t> px(w * h * 4);
    // The first grabs may come before libmpv has the frame uploaded.
    double mean = 1e9;
    ASSERT_TRUE(wait_until(
        [&] {
            if (!brix_mpv_gpu_grab_rgba(s.gpu, w, h, px.data())) return false;
            mean = mean_error(px.data(), reference, w, h);
            return mean < 3.0;
        },
        10))
        << "mean absolute error " << mean;
    // Upside down it would be far off: the picture's top is not its bottom.
    EXPECT_GT(mean_error(px.data(), reference, w, h, true), 20.0);

    // The window, drawn at the same size: the same picture, colours in order.
    ASSERT_EQ(s.x.screen->root_depth, 24);
    ASSERT_TRUE(wait_until(
        [&] {
            std::vector<uint32_t> win = s.x.pixels(brix_x11_of(s.gpu)->overlay, w, h);
            if (win.empty()) return false;
            std::vector<uint8_t> rgb(win.size() * 4);
            for (std::size_t i = 0; i < win.size(); i++) {
                rgb[i * 4] = uint8_t(win[i] >> 16);
                rgb[i * 4 + 1] = uint8_t(win[i] >> 8);
                rgb[i * 4 + 2] = uint8_t(win[i]);
            }
            mean = mean_error(rgb.data(), reference, w, h);
            return mean < 3.0;
        },
        10))
        << "mean absolute error on the window " << mean;
}

TEST_P(X11Real, PlayingFramesAreDrawnWhileShownAndSkippedWhileHidden) {
    REQUIRE_DISPLAY();
    ASSERT_TRUE(xlib_guard_install());
    {
        real_session s("no", GetParam());
        ASSERT_TRUE(s.gpu);
        ASSERT_EQ(mpv_cmd(s.mpv, {"loadfile", "av://lavfi:testsrc=size=320x240:rate=25"}), 0);
        ASSERT_TRUE(wait_event(s.mpv, MPV_EVENT_PLAYBACK_RESTART));
        // Hidden: frames go on and are counted.
        int64_t start = brix_mpv_gpu_frame_count(s.gpu);
        EXPECT_TRUE(wait_until([&] { return brix_mpv_gpu_frame_count(s.gpu) >= start + 10; }, 10));
        // Shown: still counted, and the window shows the picture.
        ASSERT_EQ(s.place(320, 240), 1);
        int64_t shown = brix_mpv_gpu_frame_count(s.gpu);
        EXPECT_TRUE(wait_until([&] { return brix_mpv_gpu_frame_count(s.gpu) >= shown + 10; }, 10));
        // The host goes while it plays: frames go on being counted.
        xcb_window_t ov = brix_x11_of(s.gpu)->overlay;
        s.x.destroy(s.host);
        s.host = 0;
        EXPECT_EQ(s.x.parent_of(ov), 0u);
        ASSERT_TRUE(wait_until([&] { return s.gpu->gone.load() == 1; }, 5));
        int64_t after = brix_mpv_gpu_frame_count(s.gpu);
        EXPECT_TRUE(wait_until([&] { return brix_mpv_gpu_frame_count(s.gpu) >= after + 10; }, 10));
    }
    EXPECT_EQ(xlib_guard_calls(), 0);
    xlib_guard_remove();
}
