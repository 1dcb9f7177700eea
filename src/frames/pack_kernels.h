// Row kernels behind brix_pack_rgb24 / brix_pack_gray, one set per CPU level.
//
// Each converts n consecutive 4-byte pixels at src: RGB writes n * 3 bytes,
// gray n bytes.  They read exactly n * 4 bytes and write exactly the output
// size.  The x86 sets exist on every CPU so the dispatcher needs no #if; off
// x86 they forward to the portable set and the probes answer false.
#pragma once

#include <cstddef>
#include <cstdint>

void brix_rgb24_row_portable(const uint8_t *src, std::size_t n, uint8_t *dst);
void brix_gray_row_portable(const uint8_t *src, std::size_t n, uint8_t *dst);

void brix_rgb24_row_ssse3(const uint8_t *src, std::size_t n, uint8_t *dst);
void brix_gray_row_ssse3(const uint8_t *src, std::size_t n, uint8_t *dst);
bool brix_cpu_has_ssse3();

void brix_rgb24_row_avx2(const uint8_t *src, std::size_t n, uint8_t *dst);
void brix_gray_row_avx2(const uint8_t *src, std::size_t n, uint8_t *dst);
bool brix_cpu_has_avx2();

// The gray value of one pixel, the reference every level matches.
inline uint8_t brix_gray_of(const uint8_t *px) {
    return static_cast<uint8_t>((77u * px[0] + 150u * px[1] + 29u * px[2]) >> 8);
}
