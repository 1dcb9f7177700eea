// Turning a drawn frame into the bytes Lisp receives: RGB TIFF, PPM (P6),
// raw RGB and raw 8-bit gray.
//
// A source frame is W x H pixels of 4 bytes (red, green, blue, one byte that
// is never read); row y starts y * stride bytes after the first.  Output is
// tightly packed: rows of W * 3 (or W) bytes with nothing between them.
//
// The pure kernels allocate nothing and run on any thread.  The buffer-level
// encoders write into a reusable output buffer (brix_frame_buffers) and run
// on the thread of their caller; none takes a lock or calls libmpv or Lisp.
#pragma once

#include <cstddef>
#include <cstdint>

#include "frames/frame_buffers.h"

// ---- Byte formats ---------------------------------------------------------

// The TIFF's total size: a 128-byte header and W * H * 3 pixel bytes.
std::size_t brix_tiff_size(int32_t w, int32_t h);

// Writes the module's 128-byte little-endian RGB TIFF header (one strip,
// uncompressed, pixel data at byte 128), every byte of it.
void brix_write_tiff_header(uint8_t *dst, int32_t w, int32_t h);

// Formats "P6\n<w> <h>\n255\n" into a 48-byte buffer; returns its length.
int brix_ppm_header(char *dst48, int32_t w, int32_t h);

// ---- Pixel kernels ----------------------------------------------------------
// Both read exactly W * 4 bytes of each source row (never beyond, so the last
// row may end at the end of a mapping) and write exactly W * H * 3 or W * H
// bytes.  Nothing happens for W < 1 or H < 1.

// Bytes 0, 1, 2 of every pixel, in order.
void brix_pack_rgb24(const uint8_t *src, std::size_t stride, int32_t w, int32_t h, uint8_t *dst);

// (77 R + 150 G + 29 B) >> 8 per pixel; the weights add up to 256, so the
// result is truncated and never exceeds 255.
void brix_pack_gray(const uint8_t *src, std::size_t stride, int32_t w, int32_t h, uint8_t *dst);

// Kernel levels.  Every level produces the same bytes; the fastest one the
// CPU supports is used unless a test or benchmark forces another.
enum class brix_simd { portable, ssse3, avx2 };

// The best level this CPU (and OS) supports; probed once.
brix_simd brix_simd_best();

// Makes the kernels use `level` for the whole process.  False, with nothing
// changed, when the CPU does not support it.  For tests and benchmarks.
bool brix_simd_force(brix_simd level);

// The level the kernels use now.
brix_simd brix_simd_current();

// ---- Buffer-level encoders --------------------------------------------------
// Output buffer growth: when out_cap is smaller than `size`, a block of
// exactly `size` bytes replaces the old one; when that allocation fails, the
// call fails and out_buf and out_cap stay as they were.  It never shrinks.
// After a successful encoding the first *size bytes of out_buf are the result.
// W and H below 1 (or no pixel buffer, for the PPM and raw encoders) fail.

bool brix_mpv_grow_out(brix_frame_buffers *p, std::size_t size);

// RGB TIFF of the frame at `src`; *size = W * H * 3 + 128.
bool brix_mpv_pack_rgb24_tiff(brix_frame_buffers *p, const uint8_t *src, std::size_t stride,
                              int32_t w, int32_t h, std::size_t *size);

// PPM (P6) of the frame in p->pixels; *size = header + W * H * 3.
bool brix_mpv_pack_ppm(brix_frame_buffers *p, std::size_t stride, int32_t w, int32_t h,
                       std::size_t *size);

// Raw RGB (W * H * 3 bytes) or gray (W * H bytes) of the frame in p->pixels.
bool brix_mpv_pack_raw(brix_frame_buffers *p, std::size_t stride, int32_t w, int32_t h, bool gray,
                       std::size_t *size);

// Test seam: the allocator behind the output buffer (std::malloc).  Tests
// swap in one that fails; nothing else assigns it.
extern void *(*g_out_malloc)(std::size_t);
