// AVX-512 (F, BW, VL) sampling rows. Down-sampling: 32 destination samples
// per step in 16-bit lanes, narrowed to bytes with vpmovwb, and the last
// 1..31 samples of a row in one more step under lane masks (masked-off lanes
// are neither read nor written). Up-sampling: 64 destination samples per
// step, then the AVX2 form for what is left.
#include "core/avx512_prologue.h"

#include <cstdint>

#include "sampling/sampling.h"

namespace vkt {
namespace {

inline __mmask32 first32(int32_t n) { return static_cast<__mmask32>((uint64_t{1} << n) - 1); }
inline __mmask64 first64(int32_t n) { return n >= 64 ? ~__mmask64{0} : (__mmask64{1} << n) - 1; }

// (a + b + 1) >> 1 of the byte pairs of v: pavgw of the even and odd bytes.
inline __m512i mean2(__m512i v) {
    return _mm512_avg_epu16(_mm512_and_si512(v, _mm512_set1_epi16(0x00FF)), _mm512_srli_epi16(v, 8));
}

// The sums of byte pairs in 16-bit lanes (at most 510: pmaddubsw with
// weights 1 does not saturate).
inline __m512i pair_sum(__m512i v) { return _mm512_maddubs_epi16(v, _mm512_set1_epi8(1)); }

inline __m512i mean4(__m512i a, __m512i b) {
    return _mm512_srli_epi16(_mm512_add_epi16(_mm512_add_epi16(pair_sum(a), pair_sum(b)), _mm512_set1_epi16(3)), 2);
}

// Interleaves the even and odd outputs of 32 pairs (16-bit lanes, pairs
// 8j..8j+7 in 128-bit lane j) into 64 bytes in sample order.
inline __m512i interleave_pack(__m512i even, __m512i odd) {
    return _mm512_packus_epi16(_mm512_unpacklo_epi16(even, odd), _mm512_unpackhi_epi16(even, odd));
}

// Lane i takes lane idx[i] of (a, b): {b[31], a[0..30]} and {a[1..31], b[0]}.
struct ShiftIdx {
    alignas(64) int16_t prev[32], next[32];
};
constexpr ShiftIdx make_shift_idx() {
    ShiftIdx t{};
    for (int i = 0; i < 32; ++i) {
        t.prev[i] = static_cast<int16_t>(i == 0 ? 63 : i - 1);
        t.next[i] = static_cast<int16_t>(i == 31 ? 32 : i + 1);
    }
    return t;
}
constexpr ShiftIdx kShift = make_shift_idx();

}  // namespace

void down_h2v1_row_avx512(const uint8_t* src, uint8_t* dst, int32_t width) {
    int32_t x = 0;
    for (; x + 32 <= width; x += 32)
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + x),
                            _mm512_cvtepi16_epi8(mean2(_mm512_loadu_si512(src + 2 * x))));
    if (x < width) {
        const int32_t n = width - x;
        const __m512i v = _mm512_maskz_loadu_epi8(first64(2 * n), src + 2 * x);
        _mm512_mask_cvtepi16_storeu_epi8(dst + x, first32(n), mean2(v));
    }
}

void down_h2v2_row_avx512(const uint8_t* src0, const uint8_t* src1, uint8_t* dst, int32_t width) {
    int32_t x = 0;
    for (; x + 32 <= width; x += 32)
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + x),
                            _mm512_cvtepi16_epi8(mean4(_mm512_loadu_si512(src0 + 2 * x),
                                                       _mm512_loadu_si512(src1 + 2 * x))));
    if (x < width) {
        const int32_t n = width - x;
        const __mmask64 m = first64(2 * n);
        const __m512i v = mean4(_mm512_maskz_loadu_epi8(m, src0 + 2 * x), _mm512_maskz_loadu_epi8(m, src1 + 2 * x));
        _mm512_mask_cvtepi16_storeu_epi8(dst + x, first32(n), v);
    }
}

void up_h2v1_row_avx512(const uint8_t* src, uint8_t* dst, int32_t width) {
    const int32_t pairs = width / 2;
    int32_t i = 0;
    auto wide = [](const uint8_t* p) {
        return _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
    };
    // Pairs i..i+31 read source columns i-1..i+32.
    for (; i + 32 <= pairs; i += 32) {
        const __m512i c = wide(src + i), l = wide(src + i - 1), r = wide(src + i + 1);
        const __m512i c3 = _mm512_add_epi16(_mm512_add_epi16(c, c), c);
        const __m512i even = _mm512_srli_epi16(_mm512_add_epi16(_mm512_add_epi16(c3, l), _mm512_set1_epi16(1)), 2);
        const __m512i odd = _mm512_srli_epi16(_mm512_add_epi16(_mm512_add_epi16(c3, r), _mm512_set1_epi16(2)), 2);
        _mm512_storeu_si512(dst + 2 * i, interleave_pack(even, odd));
    }
    if (2 * i < width) up_h2v1_row_avx2(src + i, dst + 2 * i, width - 2 * i);
}

void up_h2v2_row_avx512(const uint8_t* nearRow, const uint8_t* farRow, uint8_t* dst, int32_t width) {
    const int32_t pairs = width / 2;
    int32_t i = 0;
    // Column sums C(c) = 3*near + far, once per column; C(i-1..i+30) and
    // C(i+1..i+32) are C(i..i+31) shifted by one lane, with the sum that
    // enters carried from the previous step or computed alone.
    auto colsum1 = [&](int32_t c) { return static_cast<int16_t>(3 * nearRow[c] + farRow[c]); };
    auto wide = [](const uint8_t* p) {
        return _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
    };
    if (i + 32 <= pairs) {
        const __m512i pidx = _mm512_load_si512(kShift.prev), nidx = _mm512_load_si512(kShift.next);
        __m512i prev = _mm512_set1_epi16(colsum1(-1));
        for (; i + 32 <= pairs; i += 32) {
            const __m512i n = wide(nearRow + i), f = wide(farRow + i);
            const __m512i c = _mm512_add_epi16(_mm512_add_epi16(_mm512_add_epi16(n, n), n), f);
            const __m512i l = _mm512_permutex2var_epi16(c, pidx, prev);
            const __m512i r = _mm512_permutex2var_epi16(c, nidx, _mm512_set1_epi16(colsum1(i + 32)));
            const __m512i c3 = _mm512_add_epi16(_mm512_add_epi16(c, c), c);
            const __m512i even = _mm512_srli_epi16(_mm512_add_epi16(_mm512_add_epi16(c3, l), _mm512_set1_epi16(8)), 4);
            const __m512i odd = _mm512_srli_epi16(_mm512_add_epi16(_mm512_add_epi16(c3, r), _mm512_set1_epi16(7)), 4);
            _mm512_storeu_si512(dst + 2 * i, interleave_pack(even, odd));
            prev = c;
        }
    }
    if (2 * i < width) up_h2v2_row_avx2(nearRow + i, farRow + i, dst + 2 * i, width - 2 * i);
}

}  // namespace vkt
