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

namespace {

// Eight even and eight odd outputs of the horizontal doubling from the
// centre, left and right neighbours in 16-bit lanes, interleaved to bytes.
inline __m128i up_h2v1_8(__m128i c, __m128i l, __m128i r) {
    const __m128i c3 = _mm_add_epi16(_mm_add_epi16(c, c), c);
    const __m128i even = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(c3, l), _mm_set1_epi16(1)), 2);
    const __m128i odd = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(c3, r), _mm_set1_epi16(2)), 2);
    return _mm_packus_epi16(_mm_unpacklo_epi16(even, odd), _mm_unpackhi_epi16(even, odd));
}

// The same for the two-by-two doubling from column sums.
inline __m128i up_h2v2_8(__m128i c, __m128i l, __m128i r) {
    const __m128i c3 = _mm_add_epi16(_mm_add_epi16(c, c), c);
    const __m128i even = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(c3, l), _mm_set1_epi16(8)), 4);
    const __m128i odd = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(c3, r), _mm_set1_epi16(7)), 4);
    return _mm_packus_epi16(_mm_unpacklo_epi16(even, odd), _mm_unpackhi_epi16(even, odd));
}

}  // namespace

void up_h2v1_row_sse2(const uint8_t* src, uint8_t* dst, int32_t width) {
    const __m128i zero = _mm_setzero_si128();
    const int32_t pairs = width / 2;
    int32_t i = 0;
    // Pairs i..i+15 read source columns i-1..i+16; the scalar form reads up
    // to column `pairs` for the last pair.
    for (; i + 16 <= pairs; i += 16) {
        const __m128i c = ld(src + i), l = ld(src + i - 1), r = ld(src + i + 1);
        st(dst + 2 * i, up_h2v1_8(_mm_unpacklo_epi8(c, zero), _mm_unpacklo_epi8(l, zero), _mm_unpacklo_epi8(r, zero)));
        st(dst + 2 * i + 16, up_h2v1_8(_mm_unpackhi_epi8(c, zero), _mm_unpackhi_epi8(l, zero), _mm_unpackhi_epi8(r, zero)));
    }
    for (; i + 8 <= pairs; i += 8) {
        const __m128i c = ld8(src + i), l = ld8(src + i - 1), r = ld8(src + i + 1);
        st(dst + 2 * i, up_h2v1_8(_mm_unpacklo_epi8(c, zero), _mm_unpacklo_epi8(l, zero), _mm_unpacklo_epi8(r, zero)));
    }
    if (2 * i < width) up_h2v1_row_c(src + i, dst + 2 * i, width - 2 * i);
}

void up_h2v2_row_sse2(const uint8_t* nearRow, const uint8_t* farRow, uint8_t* dst, int32_t width) {
    const __m128i zero = _mm_setzero_si128();
    const int32_t pairs = width / 2;
    int32_t i = 0;
    // Column sums C(c) = 3*near + far, once per column; the neighbours
    // C(c-1) and C(c+1) are the sums shifted by one lane, with the sum that
    // enters carried from the previous step or computed alone.
    auto colsum1 = [&](int32_t c) { return 3 * nearRow[c] + farRow[c]; };
    auto colsum8 = [&](const uint8_t* n, const uint8_t* f, bool high) {
        const __m128i nn = high ? _mm_unpackhi_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(n)), zero)
                                : _mm_unpacklo_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(n)), zero);
        const __m128i ff = high ? _mm_unpackhi_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(f)), zero)
                                : _mm_unpacklo_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(f)), zero);
        return _mm_add_epi16(_mm_add_epi16(_mm_add_epi16(nn, nn), nn), ff);
    };
    if (i + 16 <= pairs) {
        __m128i prev = _mm_set1_epi16(static_cast<int16_t>(colsum1(-1)));  // lane 7: C(i-1)
        // Pairs i..i+15 read columns i-1..i+16.
        for (; i + 16 <= pairs; i += 16) {
            const __m128i c0 = colsum8(nearRow + i, farRow + i, false);
            const __m128i c1 = colsum8(nearRow + i, farRow + i, true);
            const __m128i next = _mm_cvtsi32_si128(colsum1(i + 16));
            const __m128i l0 = _mm_or_si128(_mm_slli_si128(c0, 2), _mm_srli_si128(prev, 14));
            const __m128i l1 = _mm_or_si128(_mm_slli_si128(c1, 2), _mm_srli_si128(c0, 14));
            const __m128i r0 = _mm_or_si128(_mm_srli_si128(c0, 2), _mm_slli_si128(c1, 14));
            const __m128i r1 = _mm_or_si128(_mm_srli_si128(c1, 2), _mm_slli_si128(next, 14));
            st(dst + 2 * i, up_h2v2_8(c0, l0, r0));
            st(dst + 2 * i + 16, up_h2v2_8(c1, l1, r1));
            prev = c1;
        }
    }
    if (2 * i < width) up_h2v2_row_c(nearRow + i, farRow + i, dst + 2 * i, width - 2 * i);
}

}  // namespace vkt
