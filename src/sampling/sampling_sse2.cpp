// SSE2 sampling rows: 16 destination samples per step in packed 16-bit
// lanes, the scalar form for what is left of the row. Every step reads only
// source samples that the scalar form reads for the same outputs.
#include <emmintrin.h>

#include "sampling/sampling.h"

namespace vkt {
namespace {

inline __m128i ld(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline __m128i ld8(const uint8_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); }
inline void st(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

// The sums of the even and of the odd bytes of v, in eight 16-bit lanes.
inline __m128i pair_sum(__m128i v) {
    const __m128i mask = _mm_set1_epi16(0x00FF);
    return _mm_add_epi16(_mm_and_si128(v, mask), _mm_srli_epi16(v, 8));
}

}  // namespace

void down_h2v1_row_sse2(const uint8_t* src, uint8_t* dst, int32_t width) {
    const __m128i mask = _mm_set1_epi16(0x00FF);
    int32_t x = 0;
    for (; x + 16 <= width; x += 16) {
        const __m128i a = ld(src + 2 * x), b = ld(src + 2 * x + 16);
        // avg_epu16 is (p + q + 1) >> 1: the upward-rounded mean of a pair.
        const __m128i ma = _mm_avg_epu16(_mm_and_si128(a, mask), _mm_srli_epi16(a, 8));
        const __m128i mb = _mm_avg_epu16(_mm_and_si128(b, mask), _mm_srli_epi16(b, 8));
        st(dst + x, _mm_packus_epi16(ma, mb));
    }
    if (x < width) down_h2v1_row_c(src + 2 * x, dst + x, width - x);
}

void down_h2v2_row_sse2(const uint8_t* src0, const uint8_t* src1, uint8_t* dst, int32_t width) {
    const __m128i three = _mm_set1_epi16(3);
    int32_t x = 0;
    for (; x + 16 <= width; x += 16) {
        const __m128i sa = _mm_add_epi16(pair_sum(ld(src0 + 2 * x)), pair_sum(ld(src1 + 2 * x)));
        const __m128i sb = _mm_add_epi16(pair_sum(ld(src0 + 2 * x + 16)), pair_sum(ld(src1 + 2 * x + 16)));
        const __m128i ma = _mm_srli_epi16(_mm_add_epi16(sa, three), 2);
        const __m128i mb = _mm_srli_epi16(_mm_add_epi16(sb, three), 2);
        st(dst + x, _mm_packus_epi16(ma, mb));
    }
    if (x < width) down_h2v2_row_c(src0 + 2 * x, src1 + 2 * x, dst + x, width - x);
}

void up_h2v1_row_sse2(const uint8_t* src, uint8_t* dst, int32_t width) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i one = _mm_set1_epi16(1), two = _mm_set1_epi16(2);
    const int32_t pairs = width / 2;
    int32_t i = 0;
    // Pairs i..i+7 read source columns i-1..i+8; the scalar form reads up to
    // column `pairs` for the last pair.
    for (; i + 8 <= pairs; i += 8) {
        const __m128i c = _mm_unpacklo_epi8(ld8(src + i), zero);
        const __m128i l = _mm_unpacklo_epi8(ld8(src + i - 1), zero);
        const __m128i r = _mm_unpacklo_epi8(ld8(src + i + 1), zero);
        const __m128i c3 = _mm_add_epi16(_mm_add_epi16(c, c), c);
        const __m128i even = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(c3, l), one), 2);
        const __m128i odd = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(c3, r), two), 2);
        st(dst + 2 * i, _mm_packus_epi16(_mm_unpacklo_epi16(even, odd), _mm_unpackhi_epi16(even, odd)));
    }
    if (2 * i < width) up_h2v1_row_c(src + i, dst + 2 * i, width - 2 * i);
}

void up_h2v2_row_sse2(const uint8_t* nearRow, const uint8_t* farRow, uint8_t* dst, int32_t width) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i seven = _mm_set1_epi16(7), eight = _mm_set1_epi16(8);
    const int32_t pairs = width / 2;
    int32_t i = 0;
    // Column sums C(c) = 3*near + far for c = i-1 .. i+8.
    auto colsum = [&](int32_t c) {
        const __m128i n = _mm_unpacklo_epi8(ld8(nearRow + c), zero);
        const __m128i f = _mm_unpacklo_epi8(ld8(farRow + c), zero);
        return _mm_add_epi16(_mm_add_epi16(_mm_add_epi16(n, n), n), f);
    };
    for (; i + 8 <= pairs; i += 8) {
        const __m128i c = colsum(i), l = colsum(i - 1), r = colsum(i + 1);
        const __m128i c3 = _mm_add_epi16(_mm_add_epi16(c, c), c);
        const __m128i even = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(c3, l), eight), 4);
        const __m128i odd = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(c3, r), seven), 4);
        st(dst + 2 * i, _mm_packus_epi16(_mm_unpacklo_epi16(even, odd), _mm_unpackhi_epi16(even, odd)));
    }
    if (2 * i < width) up_h2v2_row_c(nearRow + i, farRow + i, dst + 2 * i, width - 2 * i);
}

}  // namespace vkt
