// AVX2 sampling rows: 32 destination samples per step in packed 16-bit
// lanes, then the SSE2 form for what is left (which ends in the scalar form).
#include <immintrin.h>

#include "sampling/sampling.h"

namespace vkt {
namespace {

inline __m256i ld(const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
inline __m256i wide(const uint8_t* p) {  // 16 bytes widened to 16-bit lanes
    return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}
inline void st(uint8_t* p, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }

// The sums of byte pairs (2x, 2x+1) of v, in sixteen 16-bit lanes: an
// unsigned-by-signed multiply-add with weights 1 (at most 510: no saturation).
inline __m256i pair_sum(__m256i v) { return _mm256_maddubs_epi16(v, _mm256_set1_epi8(1)); }

// Packs two registers of 16-bit results to bytes in sample order (packus
// works within 128-bit halves).
inline __m256i pack_ordered(__m256i a, __m256i b) {
    return _mm256_permute4x64_epi64(_mm256_packus_epi16(a, b), 0xD8);
}

}  // namespace

void down_h2v1_row_avx2(const uint8_t* src, uint8_t* dst, int32_t width) {
    const __m256i one = _mm256_set1_epi16(1);
    int32_t x = 0;
    for (; x + 32 <= width; x += 32) {
        const __m256i ma = _mm256_srli_epi16(_mm256_add_epi16(pair_sum(ld(src + 2 * x)), one), 1);
        const __m256i mb = _mm256_srli_epi16(_mm256_add_epi16(pair_sum(ld(src + 2 * x + 32)), one), 1);
        st(dst + x, pack_ordered(ma, mb));
    }
    if (x < width) down_h2v1_row_sse2(src + 2 * x, dst + x, width - x);
}

void down_h2v2_row_avx2(const uint8_t* src0, const uint8_t* src1, uint8_t* dst, int32_t width) {
    const __m256i three = _mm256_set1_epi16(3);
    int32_t x = 0;
    for (; x + 32 <= width; x += 32) {
        const __m256i sa = _mm256_add_epi16(pair_sum(ld(src0 + 2 * x)), pair_sum(ld(src1 + 2 * x)));
        const __m256i sb = _mm256_add_epi16(pair_sum(ld(src0 + 2 * x + 32)), pair_sum(ld(src1 + 2 * x + 32)));
        const __m256i ma = _mm256_srli_epi16(_mm256_add_epi16(sa, three), 2);
        const __m256i mb = _mm256_srli_epi16(_mm256_add_epi16(sb, three), 2);
        st(dst + x, pack_ordered(ma, mb));
    }
    if (x < width) down_h2v2_row_sse2(src0 + 2 * x, src1 + 2 * x, dst + x, width - x);
}

void up_h2v1_row_avx2(const uint8_t* src, uint8_t* dst, int32_t width) {
    const __m256i one = _mm256_set1_epi16(1), two = _mm256_set1_epi16(2);
    const int32_t pairs = width / 2;
    int32_t i = 0;
    // Pairs i..i+15 read source columns i-1..i+16.
    for (; i + 16 <= pairs; i += 16) {
        const __m256i c = wide(src + i), l = wide(src + i - 1), r = wide(src + i + 1);
        const __m256i c3 = _mm256_add_epi16(_mm256_add_epi16(c, c), c);
        const __m256i even = _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(c3, l), one), 2);
        const __m256i odd = _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(c3, r), two), 2);
        // Within each half: pairs 0..3 | 4..7 (lower half), 8..11 | 12..15.
        st(dst + 2 * i, _mm256_packus_epi16(_mm256_unpacklo_epi16(even, odd), _mm256_unpackhi_epi16(even, odd)));
    }
    if (2 * i < width) up_h2v1_row_sse2(src + i, dst + 2 * i, width - 2 * i);
}

void up_h2v2_row_avx2(const uint8_t* nearRow, const uint8_t* farRow, uint8_t* dst, int32_t width) {
    const __m256i seven = _mm256_set1_epi16(7), eight = _mm256_set1_epi16(8);
    const int32_t pairs = width / 2;
    int32_t i = 0;
    // Column sums C(c) = 3*near + far, once per column; C(i-1..i+14) and
    // C(i+1..i+16) are C(i..i+15) shifted by one lane, with the sample that
    // enters carried from the previous step or computed alone.
    auto colsum1 = [&](int32_t c) { return static_cast<int16_t>(3 * nearRow[c] + farRow[c]); };
    if (i + 16 <= pairs) {
        __m256i prev = _mm256_set1_epi16(colsum1(-1));
        for (; i + 16 <= pairs; i += 16) {
            const __m256i n = wide(nearRow + i), f = wide(farRow + i);
            const __m256i c = _mm256_add_epi16(_mm256_add_epi16(_mm256_add_epi16(n, n), n), f);
            // { prev[15], c[0..14] } and { c[1..15], C(i+16) }
            const __m256i l = _mm256_alignr_epi8(c, _mm256_permute2x128_si256(prev, c, 0x21), 14);
            const __m256i next = _mm256_set1_epi16(colsum1(i + 16));
            const __m256i r = _mm256_alignr_epi8(_mm256_permute2x128_si256(c, next, 0x21), c, 2);
            const __m256i c3 = _mm256_add_epi16(_mm256_add_epi16(c, c), c);
            const __m256i even = _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(c3, l), eight), 4);
            const __m256i odd = _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(c3, r), seven), 4);
            st(dst + 2 * i, _mm256_packus_epi16(_mm256_unpacklo_epi16(even, odd), _mm256_unpackhi_epi16(even, odd)));
            prev = c;
        }
    }
    if (2 * i < width) up_h2v2_row_sse2(nearRow + i, farRow + i, dst + 2 * i, width - 2 * i);
}

}  // namespace vkt
