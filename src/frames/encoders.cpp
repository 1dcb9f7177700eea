// The frame encoders: TIFF and PPM headers, the choice of pixel kernel for
// this CPU, and the player's reusable output buffer.
#include "frames/encoders.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "frames/pack_kernels.h"
#include "platform/platform.h"

// Only brix_mpv_grow_out allocates through this pointer, yet out_buf is always released with
// std::free, so any replacement must return memory that std::free accepts.
void *(*g_out_malloc)(std::size_t) = std::malloc;

// ---- Byte formats ---------------------------------------------------------

namespace {

// Little-endian, low byte first, and only the low 16 bits of v are kept: 0x1234 becomes 34 12.
void put16(uint8_t *p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

// 0x0A0B0C0D becomes 0D 0C 0B 0A: the low half first, each half low byte first.
void put32(uint8_t *p, uint32_t v) {
    put16(p, v & 0xFFFFu);
    put16(p + 2, v >> 16);
}

constexpr uint16_t k_long = 4;
constexpr uint16_t k_short = 3;
// Layout: 8-byte file header, 2-byte entry count at 8, nine 12-byte entries from 10 to 117, a
// 4-byte next-IFD offset at 118, three 2-byte BitsPerSample values at 122..127, pixels from 128.
constexpr std::size_t k_tiff_header = 128;
constexpr uint32_t k_bits_offset = 122;  // where the three BitsPerSample values sit

// One 12-byte directory entry; a SHORT value fills the first two bytes of
// the value field and the other two stay 0.
void put_entry(uint8_t *e, uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
    put16(e, tag);
    put16(e + 2, type);
    put32(e + 4, count);
    // A SHORT with count 1 fits in the value field itself, so only 16 bits are written there;
    // BitsPerSample has three SHORTs, which do not fit in four bytes, so its value field holds the
    // 32-bit offset 122 where those values sit.
    if (type == k_short && count == 1) put16(e + 8, value);
    else put32(e + 8, value);
}

}  // namespace

std::size_t brix_tiff_size(int32_t w, int32_t h) {
    // The product is formed in int64, so w * h * 3 cannot overflow int before the cast; 8192 x
    // 8192 gives 201326592 + 128 bytes.
    return static_cast<std::size_t>(static_cast<int64_t>(w) * h * 3) + k_tiff_header;
}

void brix_write_tiff_header(uint8_t *dst, int32_t w, int32_t h) {
    // Zeroing first leaves the next-IFD offset and the unused halves of SHORT value fields at 0.
    std::memset(dst, 0, k_tiff_header);
    dst[0] = 0x49;  // "II": little-endian
    dst[1] = 0x49;
    put16(dst + 2, 42);
    put32(dst + 4, 8);  // the only IFD follows the 8-byte file header
    put16(dst + 8, 9);  // entries, in ascending tag order
    const uint32_t uw = static_cast<uint32_t>(w), uh = static_cast<uint32_t>(h);
    uint8_t *e = dst + 10;
    put_entry(e + 0 * 12, 256, k_long, 1, uw);               // ImageWidth
    put_entry(e + 1 * 12, 257, k_long, 1, uh);               // ImageLength
    put_entry(e + 2 * 12, 258, k_short, 3, k_bits_offset);   // BitsPerSample
    put_entry(e + 3 * 12, 259, k_short, 1, 1);               // Compression: none
    put_entry(e + 4 * 12, 262, k_short, 1, 2);               // Photometric: RGB
    put_entry(e + 5 * 12, 273, k_long, 1, k_tiff_header);    // StripOffsets
    put_entry(e + 6 * 12, 277, k_short, 1, 3);               // SamplesPerPixel
    put_entry(e + 7 * 12, 278, k_long, 1, uh);               // RowsPerStrip: one strip
    put_entry(e + 8 * 12, 279, k_long, 1, uw * uh * 3u);     // StripByteCounts
    // Bytes 118..121: no next IFD (already 0).
    put16(dst + k_bits_offset, 8);
    put16(dst + k_bits_offset + 2, 8);
    put16(dst + k_bits_offset + 4, 8);
}

int brix_ppm_header(char *dst48, int32_t w, int32_t h) {
    // The return value is the formatted length: 640 x 480 gives "P6\n640 480\n255\n", 15 bytes.
    return std::snprintf(dst48, 48, "P6\n%d %d\n255\n", static_cast<int>(w), static_cast<int>(h));
}

// ---- Kernel choice ----------------------------------------------------------

namespace {

using row_fn = void (*)(const uint8_t *, std::size_t, uint8_t *);
struct kernel_set {
    row_fn rgb24;
    row_fn gray;
};
// Indexed by brix_simd.
constexpr kernel_set k_kernels[] = {
    {brix_rgb24_row_portable, brix_gray_row_portable},
    {brix_rgb24_row_ssse3, brix_gray_row_ssse3},
    {brix_rgb24_row_avx2, brix_gray_row_avx2},
};

// -1 until the first use picks the best level.
std::atomic<int> g_simd_level{-1};

// The first call stores the probed level. A relaxed load is enough because the stored value is
// only an index into a constant table.
const kernel_set &current_kernels() {
    int level = g_simd_level.load(std::memory_order_relaxed);
    if (level < 0) {
        int unset = -1;
        level = static_cast<int>(brix_simd_best());
        // A level forced meanwhile wins over the default.
        if (!g_simd_level.compare_exchange_strong(unset, level, std::memory_order_relaxed)) level = unset;
    }
    // level is 0..2 here: brix_simd_force refuses any level above brix_simd_best, and the default
    // is brix_simd_best itself.
    return k_kernels[level];
}

// Whole frames when rows are contiguous (one long row), else row by row.
void run_rows(row_fn row, const uint8_t *src, std::size_t stride, int32_t w, int32_t h,
              uint8_t *dst, std::size_t out_bpp) {
    if (w < 1 || h < 1) return;
    const std::size_t n = static_cast<std::size_t>(w);
    // With no padding between rows, the frame is one row of w * h pixels: 640 wide with stride
    // 2560 makes a single call for 640 * h pixels.
    if (stride == n * 4) {
        row(src, n * static_cast<std::size_t>(h), dst);
        return;
    }
    // The source advances by stride and the output by the packed row width, w * 3 for RGB or w for
    // gray.
    for (int32_t y = 0; y < h; ++y, src += stride, dst += n * out_bpp) row(src, n, dst);
}

}  // namespace

brix_simd brix_simd_best() {
    // A function-local static is initialized once, even with concurrent first calls, so the CPU is
    // probed only once.
    static const brix_simd best = brix_cpu_has_avx2()    ? brix_simd::avx2
                                  : brix_cpu_has_ssse3() ? brix_simd::ssse3
                                                         : brix_simd::portable;
    return best;
}

bool brix_simd_force(brix_simd level) {
    // Levels at or below the best one are accepted; forcing portable on an AVX2 CPU succeeds.
    if (static_cast<int>(level) > static_cast<int>(brix_simd_best())) return false;
    g_simd_level.store(static_cast<int>(level), std::memory_order_relaxed);
    return true;
}

brix_simd brix_simd_current() {
    int level = g_simd_level.load(std::memory_order_relaxed);
    return level < 0 ? brix_simd_best() : static_cast<brix_simd>(level);
}

void brix_pack_rgb24(const uint8_t *src, std::size_t stride, int32_t w, int32_t h, uint8_t *dst) {
    run_rows(current_kernels().rgb24, src, stride, w, h, dst, 3);
}

void brix_pack_gray(const uint8_t *src, std::size_t stride, int32_t w, int32_t h, uint8_t *dst) {
    run_rows(current_kernels().gray, src, stride, w, h, dst, 1);
}

// ---- Buffer-level encoders --------------------------------------------------

void brix_frame_buffers_free(brix_frame_buffers *b) {
    // pixels goes back to the aligned allocator and out_buf to std::free, which accepts null.
    if (b->pixels) brix_aligned_free(b->pixels);
    std::free(b->out_buf);
    *b = brix_frame_buffers{};
}

bool brix_mpv_grow_out(brix_frame_buffers *p, std::size_t size) {
    // Equal or larger capacity reuses the block as it is; the buffer never shrinks.
    if (p->out_cap >= size) return true;
    void *block = g_out_malloc(size);
    if (!block) return false;
    // The old block is freed only after the new one exists, and its contents are not copied, since
    // every encoder rewrites the whole result.
    std::free(p->out_buf);
    p->out_buf = static_cast<uint8_t *>(block);
    p->out_cap = size;
    return true;
}

bool brix_mpv_pack_rgb24_tiff(brix_frame_buffers *p, const uint8_t *src, std::size_t stride,
                              int32_t w, int32_t h, std::size_t *size) {
    if (!p || !src || w < 1 || h < 1) return false;
    const std::size_t total = brix_tiff_size(w, h);
    if (!brix_mpv_grow_out(p, total)) return false;
    brix_write_tiff_header(p->out_buf, w, h);
    // The pixel strip starts right after the header, matching the StripOffsets entry of 128.
    brix_pack_rgb24(src, stride, w, h, p->out_buf + k_tiff_header);
    *size = total;
    return true;
}

bool brix_mpv_pack_ppm(brix_frame_buffers *p, std::size_t stride, int32_t w, int32_t h,
                       std::size_t *size) {
    if (!p || !p->pixels || w < 1 || h < 1) return false;
    char header[48];
    const std::size_t len = static_cast<std::size_t>(brix_ppm_header(header, w, h));
    // 640 x 480 gives 15 + 921600 = 921615 bytes.
    const std::size_t total = len + static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 3;
    if (!brix_mpv_grow_out(p, total)) return false;
    std::memcpy(p->out_buf, header, len);
    // The pixels are packed directly after the header, whose length varies with the digits of w
    // and h.
    brix_pack_rgb24(p->pixels, stride, w, h, p->out_buf + len);
    *size = total;
    return true;
}

bool brix_mpv_pack_raw(brix_frame_buffers *p, std::size_t stride, int32_t w, int32_t h, bool gray,
                       std::size_t *size) {
    if (!p || !p->pixels || w < 1 || h < 1) return false;
    const std::size_t total =
        static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * (gray ? 1 : 3);
    if (!brix_mpv_grow_out(p, total)) return false;
    if (gray) brix_pack_gray(p->pixels, stride, w, h, p->out_buf);
    else brix_pack_rgb24(p->pixels, stride, w, h, p->out_buf);
    *size = total;
    return true;
}
