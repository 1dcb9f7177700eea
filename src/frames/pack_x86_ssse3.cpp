// Row kernels for x86 CPUs with SSSE3 (pshufb, pmaddubsw).  Only these
// functions are compiled for SSSE3; the rest of the module stays baseline
// x86-64, and the dispatcher calls in here only after probing the CPU.
#include "frames/pack_kernels.h"

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

#define BRIX_SSSE3 __attribute__((target("ssse3")))

namespace {

// 16 pixels (64 bytes) become 48 bytes in three stores: each input vector is
// shuffled into the place its bytes take in one or two output vectors.
BRIX_SSSE3 inline void rgb24_16px(const uint8_t *src, uint8_t *dst) {
    const __m128i m0 = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    const __m128i m1a = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, 1, 2, 4);
    const __m128i m1b = _mm_setr_epi8(5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m128i m2a = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, 0, 1, 2, 4, 5, 6, 8, 9);
    const __m128i m2b = _mm_setr_epi8(10, 12, 13, 14, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m128i m3 = _mm_setr_epi8(-1, -1, -1, -1, 0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14);
    __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src));
    __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + 16));
    __m128i v2 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + 32));
    __m128i v3 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + 48));
    __m128i o0 = _mm_or_si128(_mm_shuffle_epi8(v0, m0), _mm_shuffle_epi8(v1, m1a));
    __m128i o1 = _mm_or_si128(_mm_shuffle_epi8(v1, m1b), _mm_shuffle_epi8(v2, m2a));
    __m128i o2 = _mm_or_si128(_mm_shuffle_epi8(v2, m2b), _mm_shuffle_epi8(v3, m3));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(dst), o0);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + 16), o1);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + 32), o2);
}

// Gray of 4 pixels as 32-bit lanes.  pmaddubsw multiplies unsigned bytes by
// signed ones, so green's 150 cannot be a weight; 150 G = 256 G - 106 G, and
// 256 G is the pixel masked to its green byte.  Partial sums stay within
// int16 (77*255 - 106*255 and 29*255), the lane total is 0..65280 exactly,
// and byte 3 is multiplied by 0.
BRIX_SSSE3 inline __m128i gray_4px(__m128i v) {
    const __m128i w = _mm_set1_epi32(0x001D964D);  // bytes 77, -106, 29, 0
    const __m128i ones = _mm_set1_epi16(1);
    const __m128i green = _mm_set1_epi32(0x0000FF00);
    __m128i s = _mm_madd_epi16(_mm_maddubs_epi16(v, w), ones);
    s = _mm_add_epi32(s, _mm_and_si128(v, green));
    return _mm_srli_epi32(s, 8);
}

}  // namespace

BRIX_SSSE3 void brix_rgb24_row_ssse3(const uint8_t *src, std::size_t n, uint8_t *dst) {
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) rgb24_16px(src + i * 4, dst + i * 3);
    brix_rgb24_row_portable(src + i * 4, n - i, dst + i * 3);
}

BRIX_SSSE3 void brix_gray_row_ssse3(const uint8_t *src, std::size_t n, uint8_t *dst) {
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const uint8_t *s = src + i * 4;
        __m128i g0 = gray_4px(_mm_loadu_si128(reinterpret_cast<const __m128i *>(s)));
        __m128i g1 = gray_4px(_mm_loadu_si128(reinterpret_cast<const __m128i *>(s + 16)));
        __m128i g2 = gray_4px(_mm_loadu_si128(reinterpret_cast<const __m128i *>(s + 32)));
        __m128i g3 = gray_4px(_mm_loadu_si128(reinterpret_cast<const __m128i *>(s + 48)));
        // Lanes hold 0..255, so the saturating packs are exact.
        __m128i g = _mm_packus_epi16(_mm_packs_epi32(g0, g1), _mm_packs_epi32(g2, g3));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + i), g);
    }
    brix_gray_row_portable(src + i * 4, n - i, dst + i);
}

bool brix_cpu_has_ssse3() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("ssse3");
}

#else  // not x86: the portable rows stand in, and the probe says no.

void brix_rgb24_row_ssse3(const uint8_t *src, std::size_t n, uint8_t *dst) {
    brix_rgb24_row_portable(src, n, dst);
}
void brix_gray_row_ssse3(const uint8_t *src, std::size_t n, uint8_t *dst) {
    brix_gray_row_portable(src, n, dst);
}
bool brix_cpu_has_ssse3() { return false; }

#endif
