// SSE2 level-shift rows: 16 samples per step, the scalar form for the tail.
#include <emmintrin.h>

#include "quant/level_shift.h"

namespace vkt {

void sub128_row_sse2(const uint8_t* src, int16_t* dst, int32_t width) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i k128 = _mm_set1_epi16(128);
    int32_t c = 0;
    for (; c + 16 <= width; c += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + c));
        const __m128i lo = _mm_sub_epi16(_mm_unpacklo_epi8(v, zero), k128);
        const __m128i hi = _mm_sub_epi16(_mm_unpackhi_epi8(v, zero), k128);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + c), lo);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + c + 8), hi);
    }
    sub128_row_c(src + c, dst + c, width - c);
}

void add128_row_sse2(const int16_t* src, uint8_t* dst, int32_t width) {
    // A saturating 16-bit add cannot wrap, and the unsigned-saturating pack
    // then clamps to 0..255: together the exact clamp(src + 128).
    const __m128i k128 = _mm_set1_epi16(128);
    int32_t c = 0;
    for (; c + 16 <= width; c += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + c));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + c + 8));
        const __m128i p = _mm_packus_epi16(_mm_adds_epi16(a, k128), _mm_adds_epi16(b, k128));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + c), p);
    }
    add128_row_c(src + c, dst + c, width - c);
}

}  // namespace vkt
