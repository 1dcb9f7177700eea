// Frame encoders: exact TIFF/PPM bytes, the gray formula, every kernel level
// against a byte-by-byte reference, and the output buffer's growth policy.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "frames/encoders.h"

namespace {

// ---- helpers ----------------------------------------------------------------

// A zero-filled buffer pair owning its output buffer and (malloc'd) pixels.
struct TestPlayer {
    // Starts zeroed, so `out_buf` and `pixels` are null and `out_cap` is 0 until an encoder grows
    // the output buffer. The destructor releases both with `free`, so any pixel buffer a test
    // attaches must come from `malloc`.
    brix_frame_buffers p{};
    ~TestPlayer() {
        std::free(p.out_buf);
        std::free(p.pixels);
    }
};

// Every level this CPU supports, the portable one first.
std::vector<brix_simd> levels() {
    std::vector<brix_simd> out;
    // Keeps a level only if its underlying value is no greater than `brix_simd_best()`. This
    // relies on the enum running from portable up to the widest level.
    for (brix_simd l : {brix_simd::portable, brix_simd::ssse3, brix_simd::avx2})
        if (static_cast<int>(l) <= static_cast<int>(brix_simd_best())) out.push_back(l);
    return out;
}

const char *level_name(brix_simd l) {
    switch (l) {
    case brix_simd::portable: return "portable";
    case brix_simd::ssse3: return "ssse3";
    case brix_simd::avx2: return "avx2";
    }
    // Reached only for a value outside the three named levels, which the switch does not cover.
    return "?";
}

// Puts the default level back whatever a test forced.
struct LevelGuard {
    // Tests call `brix_simd_force`, and that choice outlives the test. Without this guard, later
    // tests would run at whatever level an earlier one forced.
    ~LevelGuard() { brix_simd_force(brix_simd_best()); }
};

// `size` bytes that end exactly where an inaccessible page begins, and that
// follow a canary area: reading or writing past the end faults, writing
// before the start shows in the canary.
class Guarded {
public:
    // The body is `size` plus the 64-byte canary, rounded up to whole pages, plus one more page as
    // the guard. With 4096-byte pages and size 100, `body_` is (100 + 64 + 4095) / 4096 * 4096 =
    // 4096, so `data()` starts at offset 3996.
    explicit Guarded(std::size_t size) : size_(size) {
        page_ = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        body_ = (size + k_canary + page_ - 1) / page_ * page_;
        void *m = mmap(nullptr, body_ + page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        // On failure `base_` stays null, `data()` returns null, and the callers assert against
        // that.
        if (m == MAP_FAILED) return;
        base_ = static_cast<uint8_t *>(m);
        // The page right after the body becomes inaccessible, so the first byte past `data() +
        // size_` faults.
        mprotect(base_ + body_, page_, PROT_NONE);
        // Fills the whole body, canary included. A kernel writing before `data()` leaves a byte
        // that is no longer 0xCD.
        std::memset(base_, 0xCD, body_);
    }
    ~Guarded() {
        if (base_) munmap(base_, body_ + page_);
    }
    Guarded(const Guarded &) = delete;
    Guarded &operator=(const Guarded &) = delete;
    // Places the block so that it ends exactly at `base_ + body_`, the start of the guard page.
    uint8_t *data() const { return base_ ? base_ + body_ - size_ : nullptr; }
    bool canary_intact() const {
        for (uint8_t *q = data() - k_canary; q < data(); ++q)
            if (*q != 0xCD) return false;
        return true;
    }

private:
    static constexpr std::size_t k_canary = 64;
    std::size_t size_, page_ = 0, body_ = 0;
    uint8_t *base_ = nullptr;
};

// Deterministic junk, so padding and byte 3 are never tidy.
uint32_t next_junk(uint32_t &s) {
    // A linear congruential step on the caller's state. It returns only the top byte, which varies
    // more than the low bits of such a generator.
    s = s * 1664525u + 1013904223u;
    return s >> 24;
}

// The encodings written out the long way, byte by byte.
std::vector<uint8_t> ref_rgb(const uint8_t *src, std::size_t stride, int w, int h) {
    std::vector<uint8_t> out;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c) out.push_back(src[y * stride + x * 4 + c]);
    return out;
}

std::vector<uint8_t> ref_gray(const uint8_t *src, std::size_t stride, int w, int h) {
    std::vector<uint8_t> out;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const uint8_t *px = src + y * stride + x * 4;
            // The weights sum to 256, so the shift by 8 maps white (255, 255, 255) to exactly 255.
            out.push_back(static_cast<uint8_t>((77 * px[0] + 150 * px[1] + 29 * px[2]) >> 8));
        }
    return out;
}

// `p[3]` is widened before the 24-bit shift, so a top byte of 0x80 or more does not overflow
// `int`. The other three shifts stay within `int` range.
uint32_t le32(const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }
uint16_t le16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// Checks a header against the layout table field by field; every byte no
// field names must be 0.
void expect_tiff_header(const uint8_t *b, uint32_t w, uint32_t h) {
    struct Field {
        std::size_t off, len;
        uint32_t value;
    };
    // The table follows the TIFF layout: an 8-byte file header, nine 12-byte directory entries
    // from offset 10, the next-directory offset 0 at 118, and three 8-bit sample depths from 122
    // (the offset entry 258 points to). Pixel data begins at 128.
    const Field fields[] = {
        {0, 2, 0x4949}, {2, 2, 42}, {4, 4, 8}, {8, 2, 9},
        // tag, type, count, value of the nine entries
        {10, 2, 256}, {12, 2, 4}, {14, 4, 1}, {18, 4, w},
        {22, 2, 257}, {24, 2, 4}, {26, 4, 1}, {30, 4, h},
        {34, 2, 258}, {36, 2, 3}, {38, 4, 3}, {42, 4, 122},
        {46, 2, 259}, {48, 2, 3}, {50, 4, 1}, {54, 2, 1},
        {58, 2, 262}, {60, 2, 3}, {62, 4, 1}, {66, 2, 2},
        {70, 2, 273}, {72, 2, 4}, {74, 4, 1}, {78, 4, 128},
        {82, 2, 277}, {84, 2, 3}, {86, 4, 1}, {90, 2, 3},
        {94, 2, 278}, {96, 2, 4}, {98, 4, 1}, {102, 4, h},
        {106, 2, 279}, {108, 2, 4}, {110, 4, 1}, {114, 4, w * h * 3},
        {118, 4, 0}, {122, 2, 8}, {124, 2, 8}, {126, 2, 8},
    };
    // Marks every byte a field covers, so the loop below can require zero in the rest. For
    // example, the short value of entry 259 fills bytes 54–55, but its value slot runs to 57, so
    // bytes 56–57 must be 0.
    bool named[128] = {};
    for (const Field &f : fields) {
        uint32_t got = f.len == 2 ? le16(b + f.off) : le32(b + f.off);
        EXPECT_EQ(got, f.value) << "header field at offset " << f.off;
        for (std::size_t i = 0; i < f.len; ++i) named[f.off + i] = true;
    }
    for (int i = 0; i < 128; ++i)
        if (!named[i]) {
            EXPECT_EQ(b[i], 0) << "unnamed header byte " << i;
        }
}

// ---- byte formats -------------------------------------------------------------

TEST(EncodersTiff, OneRedPixelIsTheWholeLayout) {
    TestPlayer t;
    const uint8_t red[4] = {0xFF, 0x00, 0x00, 0x5A};
    std::size_t size = 0;
    // One pixel gives 128 header bytes plus 3 RGB bytes, 131 in all.
    ASSERT_TRUE(brix_mpv_pack_rgb24_tiff(&t.p, red, 4, 1, 1, &size));
    ASSERT_EQ(size, 131u);
    // Little-endian marker "II", version 42, directory at offset 8, nine entries, then the first
    // entry's tag 256 and type 4, spelled out literally.
    const uint8_t first14[] = {0x49, 0x49, 0x2A, 0x00, 0x08, 0x00, 0x00,
                               0x00, 0x09, 0x00, 0x00, 0x01, 0x04, 0x00};
    EXPECT_EQ(0, std::memcmp(t.p.out_buf, first14, sizeof first14));
    expect_tiff_header(t.p.out_buf, 1, 1);
    // The alpha byte 0x5A must not reach the output; only R, G and B follow the header.
    EXPECT_EQ(t.p.out_buf[128], 0xFF);
    EXPECT_EQ(t.p.out_buf[129], 0x00);
    EXPECT_EQ(t.p.out_buf[130], 0x00);
}

TEST(EncodersTiff, RowsComeFromTheStrideAndFollowEachOtherDirectly) {
    TestPlayer t;
    uint8_t src[128];
    std::memset(src, 0xEE, sizeof src);  // padding that must not appear
    const uint8_t px[4][4] = {{1, 2, 3, 0}, {4, 5, 6, 0}, {7, 8, 9, 0}, {10, 11, 12, 0}};
    std::memcpy(src, px[0], 4);
    std::memcpy(src + 4, px[1], 4);
    std::memcpy(src + 64, px[2], 4);
    std::memcpy(src + 68, px[3], 4);
    std::size_t size = 0;
    // With stride 64, row 1 starts at byte 64. The 0xEE bytes in between must be skipped, and the
    // two 6-byte output rows must sit back to back: 128 + 12 = 140 bytes.
    ASSERT_TRUE(brix_mpv_pack_rgb24_tiff(&t.p, src, 64, 2, 2, &size));
    ASSERT_EQ(size, 140u);
    expect_tiff_header(t.p.out_buf, 2, 2);
    const uint8_t pixels[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    EXPECT_EQ(0, std::memcmp(t.p.out_buf + 128, pixels, 12));
}

TEST(EncodersTiff, HeaderAtTheLargestSize) {
    uint8_t b[128];
    // Pre-filling with 0x77 means the header writer must itself write the zero bytes that no field
    // names.
    std::memset(b, 0x77, sizeof b);
    brix_write_tiff_header(b, 8192, 8192);
    expect_tiff_header(b, 8192, 8192);
    // 8192 * 8192 * 3 = 201326592 pixel bytes. The byte-count field still fits in 32 bits at this
    // size.
    EXPECT_EQ(le32(b + 114), 201326592u);
    EXPECT_EQ(brix_tiff_size(8192, 8192), 201326592u + 128u);
}

TEST(EncodersPpm, HeaderText) {
    struct Case {
        int32_t w, h;
        const char *text;
    };
    const Case cases[] = {
        {1, 1, "P6\n1 1\n255\n"},
        {640, 480, "P6\n640 480\n255\n"},
        {8192, 8192, "P6\n8192 8192\n255\n"},
    };
    for (const Case &c : cases) {
        char buf[48];
        int len = brix_ppm_header(buf, c.w, c.h);
        EXPECT_EQ(std::string(buf, len), c.text);
    }
    char buf[48];
    // "P6\n" (3) plus "1 1\n" (4) plus "255\n" (4) makes 11 bytes. The 8192 case has a 10-byte
    // size line, giving 17.
    EXPECT_EQ(brix_ppm_header(buf, 1, 1), 11);
    EXPECT_EQ(brix_ppm_header(buf, 8192, 8192), 17);
}

TEST(EncodersPpm, OneRedPixel) {
    TestPlayer t;
    // The PPM and raw encoders take no source argument; they read the player's own pixel buffer at
    // the given stride.
    t.p.pixels = static_cast<uint8_t *>(std::malloc(64));
    const uint8_t red[4] = {0xFF, 0x00, 0x00, 0x33};
    std::memcpy(t.p.pixels, red, 4);
    std::size_t size = 0;
    ASSERT_TRUE(brix_mpv_pack_ppm(&t.p, 64, 1, 1, &size));
    // The 11-byte header "P6\n1 1\n255\n" followed by the red pixel without its alpha byte: 14
    // bytes.
    const uint8_t want[] = {0x50, 0x36, 0x0A, 0x31, 0x20, 0x31, 0x0A, 0x32, 0x35, 0x35, 0x0A, 0xFF, 0x00, 0x00};
    ASSERT_EQ(size, sizeof want);
    EXPECT_EQ(0, std::memcmp(t.p.out_buf, want, sizeof want));
}

// All four encoders of one padded frame against the reference, and byte 3
// changed everywhere leaves every output unchanged.
TEST(EncodersPlayer, AllEncodersMatchTheReferenceAndIgnoreByte3) {
    const int w = 37, h = 5;
    // Each row uses 37 * 4 = 148 bytes, so the 44 padding bytes per row hold junk that no encoder
    // may copy.
    const std::size_t stride = 192;
    TestPlayer t;
    t.p.pixels = static_cast<uint8_t *>(std::malloc(stride * h));
    uint32_t seed = 7;
    for (std::size_t i = 0; i < stride * h; ++i) t.p.pixels[i] = static_cast<uint8_t>(next_junk(seed));
    const std::vector<uint8_t> rgb = ref_rgb(t.p.pixels, stride, w, h);
    const std::vector<uint8_t> gray = ref_gray(t.p.pixels, stride, w, h);
    char ppm_header[48];
    // For 37 by 5 the header is "P6\n37 5\n255\n", 12 bytes.
    const std::size_t ppm_len = static_cast<std::size_t>(brix_ppm_header(ppm_header, w, h));

    LevelGuard guard;
    for (brix_simd l : levels()) {
        ASSERT_TRUE(brix_simd_force(l));
        for (int pass = 0; pass < 2; ++pass) {
            SCOPED_TRACE(std::string(level_name(l)) + (pass ? " byte 3 flipped" : ""));
            std::size_t size = 0;
            ASSERT_TRUE(brix_mpv_pack_rgb24_tiff(&t.p, t.p.pixels, stride, w, h, &size));
            ASSERT_EQ(size, 128 + rgb.size());
            expect_tiff_header(t.p.out_buf, w, h);
            EXPECT_EQ(0, std::memcmp(t.p.out_buf + 128, rgb.data(), rgb.size()));

            ASSERT_TRUE(brix_mpv_pack_ppm(&t.p, stride, w, h, &size));
            ASSERT_EQ(size, ppm_len + rgb.size());
            EXPECT_EQ(0, std::memcmp(t.p.out_buf, ppm_header, ppm_len));
            EXPECT_EQ(0, std::memcmp(t.p.out_buf + ppm_len, rgb.data(), rgb.size()));

            ASSERT_TRUE(brix_mpv_pack_raw(&t.p, stride, w, h, false, &size));
            ASSERT_EQ(size, rgb.size());
            EXPECT_EQ(0, std::memcmp(t.p.out_buf, rgb.data(), rgb.size()));

            ASSERT_TRUE(brix_mpv_pack_raw(&t.p, stride, w, h, true, &size));
            ASSERT_EQ(size, gray.size());
            EXPECT_EQ(0, std::memcmp(t.p.out_buf, gray.data(), gray.size()));

            // Flips only byte 3 of each pixel, not the padding. The second pass must still match
            // references computed before the flip, and two flips restore the source for the next
            // level.
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) t.p.pixels[y * stride + x * 4 + 3] ^= 0xFF;
        }
    }
}

// ---- kernels ----------------------------------------------------------------

TEST(EncodersGray, NamedColours) {
    struct Case {
        uint8_t r, g, b, gray;
    };
    const Case cases[] = {
        {255, 255, 255, 255}, {0, 0, 0, 0}, {0, 255, 0, 149}, {255, 0, 0, 76}, {0, 0, 255, 28},
    };
    // Wide enough that every vector width handles whole blocks and a tail.
    const int w = 75;
    LevelGuard guard;
    for (const Case &c : cases) {
        std::vector<uint8_t> src(w * 4);
        for (int x = 0; x < w; ++x) {
            src[x * 4] = c.r;
            src[x * 4 + 1] = c.g;
            src[x * 4 + 2] = c.b;
            // A different byte 3 in each pixel (x * 37, truncated to 8 bits) checks that the
            // kernels mask it out in every lane.
            src[x * 4 + 3] = static_cast<uint8_t>(x * 37);
        }
        // The expected values follow the formula: pure green gives 150 * 255 >> 8 = 149, red 77 *
        // 255 >> 8 = 76, and blue 29 * 255 >> 8 = 28.
        for (brix_simd l : levels()) {
            ASSERT_TRUE(brix_simd_force(l));
            std::vector<uint8_t> out(w);
            brix_pack_gray(src.data(), w * 4, w, 1, out.data());
            for (int x = 0; x < w; ++x)
                ASSERT_EQ(out[x], c.gray) << level_name(l) << " colour " << int(c.r) << "," << int(c.g) << ","
                                          << int(c.b) << " pixel " << x;
        }
    }
}

// Every one of the 2^24 colours, with junk in byte 3, through every level.
TEST(EncodersKernels, EveryColourAtEveryLevel) {
    // 4096 * 4096 = 2^24 pixels, one per colour. Pixel c holds red c >> 16, green (c >> 8) & 0xFF
    // and blue c & 0xFF, so output index c checks exactly that colour.
    const int w = 4096, h = 4096;
    std::vector<uint8_t> src(std::size_t(w) * h * 4);
    uint32_t seed = 99;
    for (uint32_t c = 0; c < (1u << 24); ++c) {
        uint8_t *px = &src[std::size_t(c) * 4];
        px[0] = static_cast<uint8_t>(c >> 16);
        px[1] = static_cast<uint8_t>(c >> 8);
        px[2] = static_cast<uint8_t>(c);
        px[3] = static_cast<uint8_t>(next_junk(seed));
    }
    std::vector<uint8_t> gray(std::size_t(w) * h), rgb(std::size_t(w) * h * 3);
    LevelGuard guard;
    for (brix_simd l : levels()) {
        SCOPED_TRACE(level_name(l));
        ASSERT_TRUE(brix_simd_force(l));
        // Resets the gray output before each level, so a level that skips bytes cannot pass on the
        // previous level's results.
        std::memset(gray.data(), 0xAB, gray.size());
        brix_pack_gray(src.data(), std::size_t(w) * 4, w, h, gray.data());
        brix_pack_rgb24(src.data(), std::size_t(w) * 4, w, h, rgb.data());
        std::size_t gray_bad = 0, rgb_bad = 0;
        for (uint32_t c = 0; c < (1u << 24); ++c) {
            const uint32_t r = c >> 16, g = (c >> 8) & 0xFF, b = c & 0xFF;
            if (gray[c] != ((77 * r + 150 * g + 29 * b) >> 8)) ++gray_bad;
            const uint8_t *o = &rgb[std::size_t(c) * 3];
            if (o[0] != r || o[1] != g || o[2] != b) ++rgb_bad;
        }
        EXPECT_EQ(gray_bad, 0u);
        EXPECT_EQ(rgb_bad, 0u);
    }
}

// Odd widths, several heights and padded strides with junk in the padding.
// The last source row and the output each end at an inaccessible page, so a
// kernel that reads past W * 4 bytes of the last row, or writes past its
// output, faults here.
TEST(EncodersKernels, OddSizesAndStridesAtEveryLevel) {
    std::vector<int> widths;
    for (int w = 1; w <= 67; ++w) widths.push_back(w);
    for (int w : {95, 96, 97, 127, 128, 129, 1000}) widths.push_back(w);
    const int heights[] = {1, 2, 3, 7};
    LevelGuard guard;
    uint32_t seed = 1;
    for (int w : widths) {
        const std::size_t row = std::size_t(w) * 4;
        // For w = 5 (row 20) the strides are 20, 64, 24, 80 and 84. For w = 16 the rounded stride
        // equals the tight one.
        const std::size_t strides[] = {row, (row + 63) / 64 * 64, row + 4, row + 60, row + 64};
        for (int h : heights) {
            for (std::size_t stride : strides) {
                // The last row has no padding after it, so its final pixel ends right at the guard
                // page.
                const std::size_t src_size = (h - 1) * stride + row;
                Guarded src(src_size);
                ASSERT_NE(src.data(), nullptr);
                for (std::size_t i = 0; i < src_size; ++i) src.data()[i] = static_cast<uint8_t>(next_junk(seed));
                const std::vector<uint8_t> rgb = ref_rgb(src.data(), stride, w, h);
                const std::vector<uint8_t> gray = ref_gray(src.data(), stride, w, h);
                for (brix_simd l : levels()) {
                    SCOPED_TRACE(std::string(level_name(l)) + " w=" + std::to_string(w) + " h=" +
                                 std::to_string(h) + " stride=" + std::to_string(stride));
                    ASSERT_TRUE(brix_simd_force(l));
                    // Fresh guarded outputs for each level, sized exactly to the reference, so an
                    // overrun at either end is caught.
                    Guarded out_rgb(rgb.size()), out_gray(gray.size());
                    brix_pack_rgb24(src.data(), stride, w, h, out_rgb.data());
                    brix_pack_gray(src.data(), stride, w, h, out_gray.data());
                    ASSERT_EQ(0, std::memcmp(out_rgb.data(), rgb.data(), rgb.size()));
                    ASSERT_EQ(0, std::memcmp(out_gray.data(), gray.data(), gray.size()));
                    ASSERT_TRUE(out_rgb.canary_intact());
                    ASSERT_TRUE(out_gray.canary_intact());
                }
            }
        }
    }
}

TEST(EncodersKernels, ForcedLevelIsTheCurrentOne) {
    LevelGuard guard;
    for (brix_simd l : levels()) {
        ASSERT_TRUE(brix_simd_force(l));
        // Forcing a supported level must make it the one reported as current.
        EXPECT_EQ(brix_simd_current(), l);
    }
}

// ---- output buffer growth -----------------------------------------------------

int g_malloc_calls = 0;
// Counts every attempt and always fails, so a test can tell whether the encoder asked for memory
// at all.
void *failing_malloc(std::size_t) {
    ++g_malloc_calls;
    return nullptr;
}

// Restores the real allocator whatever the test does.
struct FailingAllocator {
    FailingAllocator() {
        g_malloc_calls = 0;
        // Swaps the encoders' allocation seam; the destructor puts `std::malloc` back even when an
        // assertion returns early.
        g_out_malloc = failing_malloc;
    }
    ~FailingAllocator() { g_out_malloc = std::malloc; }
};

TEST(EncodersGrowth, GrowsToExactSizeAndNeverShrinks) {
    TestPlayer t;
    std::vector<uint8_t> src(64 * 48 * 4, 0x40);
    std::size_t size = 0;
    ASSERT_TRUE(brix_mpv_pack_rgb24_tiff(&t.p, src.data(), 64 * 4, 64, 48, &size));
    // Grows to exactly the frame's size, 128 + 64 * 48 * 3 = 9344, with no extra headroom.
    EXPECT_EQ(t.p.out_cap, size);
    uint8_t *large = t.p.out_buf;
    const std::size_t large_cap = t.p.out_cap;

    // The same frame again, and a smaller one, reuse the block: even an
    // allocator that always fails is not asked.
    FailingAllocator failing;
    ASSERT_TRUE(brix_mpv_pack_rgb24_tiff(&t.p, src.data(), 64 * 4, 64, 48, &size));
    // 8 * 8 * 3 + 128 = 320 bytes fits in the 9344 already held, so the buffer is neither replaced
    // nor shrunk.
    ASSERT_TRUE(brix_mpv_pack_rgb24_tiff(&t.p, src.data(), 64 * 4, 8, 8, &size));
    EXPECT_EQ(size, 8u * 8 * 3 + 128);
    EXPECT_EQ(t.p.out_buf, large);
    EXPECT_EQ(t.p.out_cap, large_cap);
    EXPECT_EQ(g_malloc_calls, 0);
}

TEST(EncodersGrowth, FailedGrowthKeepsTheBufferAndReportsFailure) {
    TestPlayer t;
    const int w = 16, h = 16;
    t.p.pixels = static_cast<uint8_t *>(std::malloc(w * 4 * h));
    std::memset(t.p.pixels, 0x80, w * 4 * h);
    std::size_t size = 0;
    // Gray output is one byte per pixel, so 8 * 8 makes a 64-byte buffer with capacity 64.
    ASSERT_TRUE(brix_mpv_pack_raw(&t.p, w * 4, 8, 8, true, &size));  // 64 bytes
    uint8_t *buf = t.p.out_buf;
    const std::vector<uint8_t> before(buf, buf + 64);

    FailingAllocator failing;
    struct Call {
        const char *name;
        bool (*run)(TestPlayer &, std::size_t *);
    };
    // All four exceed 64 bytes at 16 by 16: TIFF 896, PPM 13 + 768 = 781, raw RGB 768, raw gray
    // 256. Each therefore asks the allocator and fails.
    const Call larger[] = {
        {"tiff", [](TestPlayer &t, std::size_t *s) { return brix_mpv_pack_rgb24_tiff(&t.p, t.p.pixels, 64, 16, 16, s); }},
        {"ppm", [](TestPlayer &t, std::size_t *s) { return brix_mpv_pack_ppm(&t.p, 64, 16, 16, s); }},
        {"raw rgb", [](TestPlayer &t, std::size_t *s) { return brix_mpv_pack_raw(&t.p, 64, 16, 16, false, s); }},
        {"raw gray", [](TestPlayer &t, std::size_t *s) { return brix_mpv_pack_raw(&t.p, 64, 16, 16, true, s); }},
    };
    for (const Call &c : larger) {
        SCOPED_TRACE(c.name);
        size = 12345;
        EXPECT_FALSE(c.run(t, &size));
        EXPECT_EQ(size, 12345u);
        EXPECT_EQ(t.p.out_buf, buf);
        EXPECT_EQ(t.p.out_cap, 64u);
        EXPECT_EQ(0, std::memcmp(t.p.out_buf, before.data(), 64));
    }
    // One allocation attempt per failed call, with no retries.
    EXPECT_EQ(g_malloc_calls, 4);

    // The next call that fits works on the same block.
    ASSERT_TRUE(brix_mpv_pack_raw(&t.p, 64, 4, 4, false, &size));
    EXPECT_EQ(size, 48u);
    EXPECT_EQ(t.p.out_buf, buf);
    EXPECT_EQ(t.p.out_buf[0], 0x80);
}

TEST(EncodersGrowth, FirstAllocationFailingLeavesNoBuffer) {
    TestPlayer t;
    const uint8_t px[4] = {1, 2, 3, 4};
    std::size_t size = 0;
    {
        FailingAllocator failing;
        // With no buffer yet, a failed first allocation must leave `out_buf` null and the capacity
        // 0, not a stale size.
        EXPECT_FALSE(brix_mpv_pack_rgb24_tiff(&t.p, px, 4, 1, 1, &size));
        EXPECT_EQ(t.p.out_buf, nullptr);
        EXPECT_EQ(t.p.out_cap, 0u);
    }
    EXPECT_TRUE(brix_mpv_pack_rgb24_tiff(&t.p, px, 4, 1, 1, &size));
    // Once the real allocator is back, the same call succeeds and allocates exactly 128 + 3 bytes.
    EXPECT_EQ(t.p.out_cap, 131u);
}

TEST(EncodersPlayer, RefusesWhatCannotBeEncoded) {
    TestPlayer t;
    const uint8_t px[4] = {1, 2, 3, 4};
    std::size_t size = 77;
    // A zero width or a negative height is refused before anything is allocated.
    EXPECT_FALSE(brix_mpv_pack_rgb24_tiff(&t.p, px, 4, 0, 1, &size));
    EXPECT_FALSE(brix_mpv_pack_rgb24_tiff(&t.p, px, 4, 1, -1, &size));
    // With `pixels` still null, the PPM and raw encoders have nothing to read and refuse. The size
    // stays 77 in every case.
    EXPECT_FALSE(brix_mpv_pack_ppm(&t.p, 64, 1, 1, &size));  // no pixel buffer yet
    EXPECT_FALSE(brix_mpv_pack_raw(&t.p, 64, 1, 1, true, &size));
    EXPECT_EQ(size, 77u);
    EXPECT_EQ(t.p.out_buf, nullptr);
}

}  // namespace
