// Row kernels in plain C++, for CPUs without the x86 paths and for the tails
// of the vector rows.
#include <cstring>

#include "frames/pack_kernels.h"

void brix_rgb24_row_portable(const uint8_t *src, std::size_t n, uint8_t *dst) {
    std::size_t i = 0;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    // Four pixels as two 64-bit words, written as 8 + 4 bytes: far fewer
    // memory operations than a byte loop.
    for (; i + 4 <= n; i += 4, src += 16, dst += 12) {
        uint64_t p01, p23;
        std::memcpy(&p01, src, 8);
        std::memcpy(&p23, src + 8, 8);
        uint64_t lo = (p01 & 0xFFFFFFull) | ((p01 >> 8) & 0xFFFFFF000000ull) | (p23 << 48);
        uint32_t hi = static_cast<uint32_t>(((p23 >> 16) & 0xFFull) | ((p23 >> 24) & 0xFFFFFF00ull));
        std::memcpy(dst, &lo, 8);
        std::memcpy(dst + 8, &hi, 4);
    }
#endif
    for (; i < n; ++i, src += 4, dst += 3) {
        dst[0] = src[0];
        dst[1] = src[1];
        dst[2] = src[2];
    }
}

void brix_gray_row_portable(const uint8_t *src, std::size_t n, uint8_t *dst) {
    for (std::size_t i = 0; i < n; ++i, src += 4) dst[i] = brix_gray_of(src);
}
