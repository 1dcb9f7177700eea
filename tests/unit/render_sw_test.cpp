// Software frame rendering against the stand-in libmpv: the stride rule, the
// pixel buffer's growth policy (including a failing allocator), the render
// parameters that reach libmpv, and a failed render.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "frames/render_sw.h"
#include "platform/platform.h"
#include "player/mpv_loader.h"
#include "player/player.h"
#include "standin/standin_pattern.h"

namespace {

// Four bytes per pixel, rounded up to a multiple of 64: 17 px gives 68 bytes, rounded to 128,
// while 1920 px gives 7680, already a multiple.
TEST(RenderSw, StrideIsWidthTimesFourRoundedUpTo64) {
    struct Case {
        int32_t width;
        std::size_t stride;
    };
    constexpr Case cases[] = {{1, 64}, {16, 64}, {17, 128}, {1920, 7680}, {8192, 32768}};
    for (const Case &c : cases) EXPECT_EQ(brix_sw_stride(c.width), c.stride) << "width " << c.width;
}

// Allocator seam: counts calls, remembers sizes, and can be made to fail.
struct AllocSpy {
    // These statics are shared by every test; SetUp resets calls and fail before each one, and
    // last_size changes only on the next call.
    static inline int calls = 0;
    static inline std::size_t last_size = 0;
    static inline bool fail = false;
    // Records each call even when it then fails, so a refused growth is still counted; only calls
    // that go on to allocate check the 64-byte alignment.
    static void *alloc(std::size_t size, std::size_t align) {
        calls++;
        last_size = size;
        if (fail) return nullptr;
        EXPECT_EQ(align, 64u);
        return brix_aligned_alloc(size, align);
    }
};

// A software player on the stand-in: an initialised handle and an "sw"
// render context in a record of the module's own kind.
class RenderSwTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(brix_mpv_try_load_one(BRIX_TEST_STANDIN)); }

    void SetUp() override {
        AllocSpy::calls = 0;
        AllocSpy::fail = false;
        // Installs the spy as the pixel allocator; TearDown restores brix_aligned_alloc so the spy
        // does not outlive a test.
        brix_pixels_alloc = AllocSpy::alloc;
        p_ = brix_mpv_player_alloc();
        ASSERT_NE(p_, nullptr);
        p_->mpv = g_mpv.mpv_create();
        ASSERT_NE(p_->mpv, nullptr);
        ASSERT_GE(g_mpv.mpv_initialize(p_->mpv), 0);
        // Asks for the software render API; the list ends with MPV_RENDER_PARAM_INVALID as libmpv
        // requires.
        mpv_render_param params[] = {
            {MPV_RENDER_PARAM_API_TYPE, const_cast<char *>(MPV_RENDER_API_TYPE_SW)},
            {MPV_RENDER_PARAM_INVALID, nullptr},
        };
        ASSERT_GE(g_mpv.mpv_render_context_create(&p_->render, p_->mpv, params), 0);
    }

    void TearDown() override {
        // Restores the allocator before the null check, so it is reset even when SetUp stopped
        // before a player existed.
        brix_pixels_alloc = brix_aligned_alloc;
        if (!p_) return;
        brix_mpv_teardown(p_);
        brix_mpv_player_release(p_);
    }

    int64_t int_property(const char *name) {
        // The sentinel -12345 is what comes back if the property read fails without writing.
        int64_t v = -12345;
        EXPECT_GE(g_mpv.mpv_get_property(p_->mpv, name, MPV_FORMAT_INT64, &v), 0) << name;
        return v;
    }

    int command(std::vector<const char *> words) {
        // mpv_command takes a null-terminated array; words is a copy, so the caller's list is
        // unchanged.
        words.push_back(nullptr);
        return g_mpv.mpv_command(p_->mpv, words.data());
    }

    bool render(int32_t w, int32_t h, std::size_t *stride) {
        return brix_mpv_render_sw(&g_mpv, p_->render, &p_->buffers, w, h, stride);
    }

    brix_mpv_player *p_ = nullptr;
};

TEST_F(RenderSwTest, DrawsTheFrameIntoAlignedRowsOfTheStride) {
    std::size_t stride = 0;
    // 17 px gives stride 128, so the buffer is 5 x 128 = 640 bytes and rows start 128 bytes apart,
    // not 68.
    ASSERT_TRUE(render(17, 5, &stride));
    EXPECT_EQ(stride, 128u);
    EXPECT_EQ(p_->buffers.pixels_cap, 5u * 128u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p_->buffers.pixels) % 64, 0u);
    for (int y = 0; y < 5; y++)
        for (int x = 0; x < 17; x++) {
            uint8_t want[4];
            standin_pixel(x, y, want);
            // Only three bytes per pixel are compared: the format sent is rgb0, whose fourth byte
            // is padding.
            EXPECT_EQ(std::memcmp(p_->buffers.pixels + y * stride + x * 4, want, 3), 0) << x << "," << y;
        }
    EXPECT_EQ(int_property("standin-render-calls"), 1);
    EXPECT_EQ(int_property("standin-report-swaps"), 1);
    // Drawing never asks libmpv whether a frame is new; its callers do.
    EXPECT_EQ(int_property("standin-update-calls"), 0);
}

TEST_F(RenderSwTest, BufferGrowsToExactSizeAndIsReusedForSmallerFrames) {
    std::size_t stride = 0;
    // 1920 x 1080 at stride 7680 needs 8,294,400 bytes, allocated once and exactly.
    ASSERT_TRUE(render(1920, 1080, &stride));
    EXPECT_EQ(AllocSpy::calls, 1);
    EXPECT_EQ(AllocSpy::last_size, 1080u * 7680u);
    uint8_t *big = p_->buffers.pixels;
    std::size_t big_cap = p_->buffers.pixels_cap;
    EXPECT_EQ(big_cap, 1080u * 7680u);

    // 320 x 200 needs 1280 x 200 = 256,000 bytes, within the capacity, so there is no allocation
    // and the same buffer is used.
    ASSERT_TRUE(render(320, 200, &stride));
    EXPECT_EQ(stride, 1280u);
    EXPECT_EQ(AllocSpy::calls, 1);
    EXPECT_EQ(p_->buffers.pixels, big);
    EXPECT_EQ(p_->buffers.pixels_cap, big_cap);

    // Taller but narrower, with more bytes overall: grows to exactly the
    // new size.
    ASSERT_TRUE(render(1000, 4096, &stride));
    // 1000 px gives 4000 bytes per row, rounded to 4032; 4096 rows need 16,515,072 bytes, more
    // than the old capacity, and the new capacity is exactly that.
    EXPECT_EQ(AllocSpy::calls, 2);
    EXPECT_EQ(p_->buffers.pixels_cap, 4096u * 4032u);
}

TEST_F(RenderSwTest, FailedGrowthKeepsTheOldBufferAndSmallerFramesStillDraw) {
    std::size_t stride = 0;
    ASSERT_TRUE(render(640, 480, &stride));
    uint8_t *old = p_->buffers.pixels;
    std::size_t old_cap = p_->buffers.pixels_cap;

    AllocSpy::fail = true;
    stride = 99;
    // The allocator refuses 1920 x 1080, so render returns false, leaves stride at 99 and keeps
    // the 640 x 480 buffer and its capacity.
    EXPECT_FALSE(render(1920, 1080, &stride));
    EXPECT_EQ(stride, 99u);
    EXPECT_EQ(p_->buffers.pixels, old);
    EXPECT_EQ(p_->buffers.pixels_cap, old_cap);
    // libmpv was not asked to draw into a buffer too small for the frame.
    EXPECT_EQ(int_property("standin-render-calls"), 1);

    // 320 x 240 needs 1280 x 240 = 307,200 bytes, within the kept 2560 x 480 = 1,228,800, so it
    // draws without allocating.
    ASSERT_TRUE(render(320, 240, &stride));
    EXPECT_EQ(stride, 1280u);
    EXPECT_EQ(p_->buffers.pixels, old);
}

TEST_F(RenderSwTest, FirstAllocationFailureLeavesNoBuffer) {
    AllocSpy::fail = true;
    std::size_t stride = 7;
    // With no buffer yet, a failed first allocation leaves pixels null, capacity 0 and stride
    // unwritten.
    EXPECT_FALSE(render(1, 1, &stride));
    EXPECT_EQ(stride, 7u);
    EXPECT_EQ(p_->buffers.pixels, nullptr);
    EXPECT_EQ(p_->buffers.pixels_cap, 0u);
}

TEST_F(RenderSwTest, RenderParametersReachLibmpv) {
    std::size_t stride = 0;
    // 67 px is 268 bytes per row, which rounds to the stride of 320 reported to libmpv.
    ASSERT_TRUE(render(67, 3, &stride));
    mpv_node node;
    ASSERT_GE(g_mpv.mpv_get_property(p_->mpv, "standin-last-render", MPV_FORMAT_NODE, &node), 0);
    ASSERT_EQ(node.format, MPV_FORMAT_NODE_MAP);
    std::string format;
    // The sentinels differ from the expected values, so a missing key or one that is not an
    // integer fails its check.
    int64_t w = -1, h = -1, st = -1, block = -2, mod64 = -1;
    for (int i = 0; i < node.u.list->num; i++) {
        std::string key = node.u.list->keys[i];
        const mpv_node &v = node.u.list->values[i];
        if (key == "format" && v.format == MPV_FORMAT_STRING) format = v.u.string;
        if (v.format != MPV_FORMAT_INT64) continue;
        if (key == "w") w = v.u.int64;
        if (key == "h") h = v.u.int64;
        if (key == "stride") st = v.u.int64;
        if (key == "block") block = v.u.int64;
        if (key == "pointer-mod-64") mod64 = v.u.int64;
    }
    // format was already copied into a std::string, so it stays valid after the node's contents
    // are freed.
    g_mpv.mpv_free_node_contents(&node);
    EXPECT_EQ(w, 67);
    EXPECT_EQ(h, 3);
    EXPECT_EQ(st, 320);
    EXPECT_EQ(format, "rgb0");
    EXPECT_EQ(block, 0);
    EXPECT_EQ(mod64, 0);
}

TEST_F(RenderSwTest, FailedRenderStoresNoStrideAndReportsNoSwap) {
    ASSERT_EQ(command({"standin-fail-render", "1"}), 0);
    std::size_t stride = 5;
    EXPECT_FALSE(render(32, 32, &stride));
    EXPECT_EQ(stride, 5u);
    EXPECT_EQ(int_property("standin-render-calls"), 1);
    EXPECT_EQ(int_property("standin-report-swaps"), 0);

    // Only that one call failed.
    EXPECT_TRUE(render(32, 32, &stride));
    // The following call succeeds with 32 x 4 = 128 bytes per row.
    EXPECT_EQ(stride, 128u);
    EXPECT_EQ(int_property("standin-report-swaps"), 1);
}

}  // namespace
