// AVX2 level-shift rows: 32 samples per step, then the SSE2 form for what is
// left (which in turn ends in the scalar form).
#include <immintrin.h>

#include "quant/level_shift.h"

namespace vkt {

void sub128_row_avx2(const uint8_t* src, int16_t* dst, int32_t width) {
    const __m256i k128 = _mm256_set1_epi16(128);
    int32_t c = 0;
    for (; c + 32 <= width; c += 32) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + c));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + c + 16));
        const __m256i lo = _mm256_sub_epi16(_mm256_cvtepu8_epi16(a), k128);
        const __m256i hi = _mm256_sub_epi16(_mm256_cvtepu8_epi16(b), k128);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + c), lo);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + c + 16), hi);
    }
    sub128_row_sse2(src + c, dst + c, width - c);
}

void add128_row_avx2(const int16_t* src, uint8_t* dst, int32_t width) {
    const __m256i k128 = _mm256_set1_epi16(128);
    int32_t c = 0;
    for (; c + 32 <= width; c += 32) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + c));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + c + 16));
        // packus works within 128-bit lanes; the permute restores sample order.
        __m256i p = _mm256_packus_epi16(_mm256_adds_epi16(a, k128), _mm256_adds_epi16(b, k128));
        p = _mm256_permute4x64_epi64(p, 0xD8);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + c), p);
    }
    add128_row_sse2(src + c, dst + c, width - c);
}

}  // namespace vkt
