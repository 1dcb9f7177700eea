// Row kernels for x86 CPUs with AVX2.  Only these functions are compiled for
// AVX2; the dispatcher calls in here only after probing the CPU (and OS).
// Rows shorter than a full block finish in the SSSE3 kernels, which every
// AVX2 CPU has.
#include "frames/pack_kernels.h"

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

#define BRIX_AVX2 __attribute__((target("avx2")))

namespace {

BRIX_AVX2 inline __m256i load256(const uint8_t *p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
}

// Two 16-byte pieces as the low and high lane of one register.
BRIX_AVX2 inline __m256i load_pair(const uint8_t *lo, const uint8_t *hi) {
    __m128i l = _mm_loadu_si128(reinterpret_cast<const __m128i *>(lo));
    __m128i h = _mm_loadu_si128(reinterpret_cast<const __m128i *>(hi));
    return _mm256_inserti128_si256(_mm256_castsi128_si256(l), h, 1);
}

// 32 pixels (128 bytes, 16-byte pieces v0..v7) become 96 bytes (six 16-byte
// output lanes).  vpshufb works within 128-bit lanes, so each register pairs
// the two input pieces whose bytes land in the two lanes of one output
// register; every output is the OR of two such shuffles.
BRIX_AVX2 inline void rgb24_32px(const uint8_t *s, uint8_t *dst) {
    // Per-lane masks, named by input piece (0..3 within 16 pixels) and by
    // which of the two output lanes it feeds (a: first, b: second).
    const __m256i m_0_1b = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1,
                                            5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m256i m_1a_2a = _mm256_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, 1, 2, 4,
                                             -1, -1, -1, -1, -1, -1, -1, -1, 0, 1, 2, 4, 5, 6, 8, 9);
    const __m256i m_2b_0 = _mm256_setr_epi8(10, 12, 13, 14, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                            0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    const __m256i m_3_1a = _mm256_setr_epi8(-1, -1, -1, -1, 0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14,
                                            -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, 1, 2, 4);
    const __m256i m_1b_2b = _mm256_setr_epi8(5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1, -1, -1, -1, -1,
                                             10, 12, 13, 14, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m256i m_2a_3 = _mm256_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, 0, 1, 2, 4, 5, 6, 8, 9,
                                            -1, -1, -1, -1, 0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14);
    __m256i o0 = _mm256_or_si256(_mm256_shuffle_epi8(load256(s), m_0_1b),
                                 _mm256_shuffle_epi8(load256(s + 16), m_1a_2a));
    __m256i o1 = _mm256_or_si256(_mm256_shuffle_epi8(load_pair(s + 32, s + 64), m_2b_0),
                                 _mm256_shuffle_epi8(load_pair(s + 48, s + 80), m_3_1a));
    __m256i o2 = _mm256_or_si256(_mm256_shuffle_epi8(load256(s + 80), m_1b_2b),
                                 _mm256_shuffle_epi8(load256(s + 96), m_2a_3));
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(dst), o0);
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(dst + 32), o1);
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(dst + 64), o2);
}

// Gray of 8 pixels as 32-bit lanes; the same arithmetic as the SSSE3 kernel
// (150 G = 256 G - 106 G, so every pmaddubsw weight fits a signed byte).
BRIX_AVX2 inline __m256i gray_8px(__m256i v) {
    const __m256i w = _mm256_set1_epi32(0x001D964D);  // bytes 77, -106, 29, 0
    const __m256i ones = _mm256_set1_epi16(1);
    const __m256i green = _mm256_set1_epi32(0x0000FF00);
    __m256i s = _mm256_madd_epi16(_mm256_maddubs_epi16(v, w), ones);
    s = _mm256_add_epi32(s, _mm256_and_si256(v, green));
    return _mm256_srli_epi32(s, 8);
}

}  // namespace

BRIX_AVX2 void brix_rgb24_row_avx2(const uint8_t *src, std::size_t n, uint8_t *dst) {
    std::size_t i = 0;
    for (; i + 32 <= n; i += 32) rgb24_32px(src + i * 4, dst + i * 3);
    if (i < n) brix_rgb24_row_ssse3(src + i * 4, n - i, dst + i * 3);
}

BRIX_AVX2 void brix_gray_row_avx2(const uint8_t *src, std::size_t n, uint8_t *dst) {
    // The packs work within lanes, leaving 4-byte groups in the order
    // 0 2 4 6 1 3 5 7; one vpermd restores pixel order.
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    std::size_t i = 0;
    for (; i + 32 <= n; i += 32) {
        const uint8_t *s = src + i * 4;
        __m256i g0 = gray_8px(load256(s));
        __m256i g1 = gray_8px(load256(s + 32));
        __m256i g2 = gray_8px(load256(s + 64));
        __m256i g3 = gray_8px(load256(s + 96));
        __m256i g = _mm256_packus_epi16(_mm256_packs_epi32(g0, g1), _mm256_packs_epi32(g2, g3));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(dst + i), _mm256_permutevar8x32_epi32(g, order));
    }
    if (i < n) brix_gray_row_ssse3(src + i * 4, n - i, dst + i);
}

bool brix_cpu_has_avx2() {
    // libgcc's probe also checks that the OS saves the AVX registers.
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}

#else  // not x86: the portable rows stand in, and the probe says no.

void brix_rgb24_row_avx2(const uint8_t *src, std::size_t n, uint8_t *dst) {
    brix_rgb24_row_portable(src, n, dst);
}
void brix_gray_row_avx2(const uint8_t *src, std::size_t n, uint8_t *dst) {
    brix_gray_row_portable(src, n, dst);
}
bool brix_cpu_has_avx2() { return false; }

#endif
