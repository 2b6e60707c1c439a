// AVX2 forms of the 5/3 lifting kernels: 16 16-bit or 8 32-bit samples per
// register, with the same exact 16-bit arithmetic as the SSE2 forms (see
// wavelet_sse2.cpp). Shifts by one sample across the two 128-bit halves use
// a half swap (permute2x128) and a byte align.
#include <immintrin.h>

#include <cstddef>
#include <cstring>

#include "wavelet/wavelet.h"

namespace vkt {
namespace {

#include "wavelet/lift_bridge.inc"

inline __m256i ld(const void* p) { return _mm256_loadu_si256(static_cast<const __m256i*>(p)); }
inline void st(void* p, __m256i v) { _mm256_storeu_si256(static_cast<__m256i*>(p), v); }

// The lane operations that simd_kernels is instantiated with, on 16-bit samples. The unnamed
// namespace keeps this V16 apart from the type of the same name in the AVX-512 file.
struct V16 : Bridge16 {
    using R = __m256i;
    static constexpr int N = 16;
    static R load(const T* p) { return ld(p); }
    static void store(T* p, R v) { st(p, v); }
    static constexpr bool kStream = false;  // plain stores only
    // Splits 32 interleaved samples. Each sample is first sign-extended to 32 bits, so the
    // saturating pack never clips. The pack works within 128-bit halves and leaves quadwords
    // ordered a, b, a, b; 0xD8 selects 0, 2, 1, 3 and restores sample order.
    static void deint(const T* p, R& even, R& odd) {
        const R a = ld(p), b = ld(p + 16);
        const R e = _mm256_packs_epi32(_mm256_srai_epi32(_mm256_slli_epi32(a, 16), 16),
                                       _mm256_srai_epi32(_mm256_slli_epi32(b, 16), 16));
        const R o = _mm256_packs_epi32(_mm256_srai_epi32(a, 16), _mm256_srai_epi32(b, 16));
        even = _mm256_permute4x64_epi64(e, 0xD8);
        odd = _mm256_permute4x64_epi64(o, 0xD8);
    }
    // Unpacking also stays within halves: lo holds pairs 0..3 and 8..11, hi holds 4..7 and 12..15.
    // Selector 0x20 joins the two low halves into pairs 0..7, and 0x31 the high halves into pairs
    // 8..15.
    static void store_interleaved(T* p, R a, R b) {
        const R lo = _mm256_unpacklo_epi16(a, b), hi = _mm256_unpackhi_epi16(a, b);
        st(p, _mm256_permute2x128_si256(lo, hi, 0x20));
        st(p + 16, _mm256_permute2x128_si256(lo, hi, 0x31));
    }
    // Gives {prev[15], cur[0..14]}. The permute builds {high half of prev, low half of cur}, so
    // the byte align finds in each half the sample that precedes it.
    static R prev_in(R cur, R prev) {
        return _mm256_alignr_epi8(cur, _mm256_permute2x128_si256(prev, cur, 0x21), 14);
    }
    static R scalar_low(R cur, T s) { return prev_in(cur, _mm256_set1_epi16(s)); }
    // Gives {cur[1..15], s}, the mirror of scalar_low.
    static R scalar_high(R cur, T s) {
        return _mm256_alignr_epi8(_mm256_permute2x128_si256(cur, _mm256_set1_epi16(s), 0x21), cur, 2);
    }
    static T last(R v) { return static_cast<T>(_mm256_extract_epi16(v, 15)); }
    // Fills every lane, though prev_in reads just the top lane of its prev argument.
    static R with_last(T s) { return _mm256_set1_epi16(s); }
    // floor((a + b) / 2) without the 17-bit sum, since a + b = 2 * (a & b) + (a ^ b). For 5 and -2
    // this is 4 + (-5 >> 1) = 4 - 3 = 1.
    static R avg(R a, R b) {
        return _mm256_add_epi16(_mm256_and_si256(a, b), _mm256_srai_epi16(_mm256_xor_si256(a, b), 1));
    }
    // Equals (h0 + h1 + 2) >> 2 without widening: t - (t >> 1) rounds t / 2 up. For 3 and 4, t = 3
    // and the result is 3 - 1 = 2, as is 9 >> 2.
    static R quarter(R h0, R h1) {
        const R t = avg(h0, h1);
        return _mm256_sub_epi16(t, _mm256_srai_epi16(t, 1));
    }
    static R predict(R a0, R a1, R a2) { return _mm256_sub_epi16(a1, avg(a0, a2)); }
    static R update(R x, R h0, R h1) { return _mm256_add_epi16(x, quarter(h0, h1)); }
    // Subtracts the same quarter term that update adds, so with equal h0 and h1 it restores x
    // exactly, even where the 16-bit addition wrapped.
    static R inv_update(R l, R h0, R h1) { return _mm256_sub_epi16(l, quarter(h0, h1)); }
    static R inv_predict(R h, R e0, R e1) { return _mm256_add_epi16(h, avg(e0, e1)); }
};

struct V32 : Bridge32 {
    using R = __m256i;
    static constexpr int N = 8;
    static R load(const T* p) { return ld(p); }
    static void store(T* p, R v) { st(p, v); }
    static constexpr bool kStream = false;  // plain stores only
    // The float shuffle is used because it picks lanes from two sources; the casts leave the bits
    // unchanged. Each half yields two lanes of a and then two of b, hence the same 0xD8 reordering
    // as in V16.
    static void deint(const T* p, R& even, R& odd) {
        const __m256 a = _mm256_castsi256_ps(ld(p)), b = _mm256_castsi256_ps(ld(p + 8));
        even = _mm256_permute4x64_epi64(_mm256_castps_si256(_mm256_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0))), 0xD8);
        odd = _mm256_permute4x64_epi64(_mm256_castps_si256(_mm256_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1))), 0xD8);
    }
    static void store_interleaved(T* p, R a, R b) {
        const R lo = _mm256_unpacklo_epi32(a, b), hi = _mm256_unpackhi_epi32(a, b);
        st(p, _mm256_permute2x128_si256(lo, hi, 0x20));
        st(p + 8, _mm256_permute2x128_si256(lo, hi, 0x31));
    }
    static R prev_in(R cur, R prev) {
        return _mm256_alignr_epi8(cur, _mm256_permute2x128_si256(prev, cur, 0x21), 12);
    }
    static R scalar_low(R cur, T s) { return prev_in(cur, _mm256_set1_epi32(s)); }
    static R scalar_high(R cur, T s) {
        return _mm256_alignr_epi8(_mm256_permute2x128_si256(cur, _mm256_set1_epi32(s), 0x21), cur, 4);
    }
    static T last(R v) { return _mm256_extract_epi32(v, 7); }
    static R with_last(T s) { return _mm256_set1_epi32(s); }
    // Adds before shifting, directly in 32-bit lanes, where V16 goes through avg.
    static R predict(R a0, R a1, R a2) {
        return _mm256_sub_epi32(a1, _mm256_srai_epi32(_mm256_add_epi32(a0, a2), 1));
    }
    static R quarter(R h0, R h1) {
        return _mm256_srai_epi32(_mm256_add_epi32(_mm256_add_epi32(h0, h1), _mm256_set1_epi32(2)), 2);
    }
    static R update(R x, R h0, R h1) { return _mm256_add_epi32(x, quarter(h0, h1)); }
    static R inv_update(R l, R h0, R h1) { return _mm256_sub_epi32(l, quarter(h0, h1)); }
    static R inv_predict(R h, R e0, R e1) {
        return _mm256_add_epi32(h, _mm256_srai_epi32(_mm256_add_epi32(e0, e1), 1));
    }
};

#include "wavelet/lift_simd.inc"

}  // namespace

LiftKernels<int16_t> lift_kernels_16s_avx2() { return simd_kernels<V16>(); }
LiftKernels<int32_t> lift_kernels_32s_avx2() { return simd_kernels<V32>(); }

}  // namespace vkt
