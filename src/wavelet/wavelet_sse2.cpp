// SSE2 forms of the 5/3 lifting kernels: 8 16-bit or 4 32-bit samples per
// register.
//
// 16-bit exactness without widening: floor((a + b) / 2) is computed as
// (a & b) + ((a ^ b) >> 1), which never overflows, and the update term
// (h0 + h1 + 2) >> 2 as t - (t >> 1) with t = floor((h0 + h1) / 2) (the
// ceiling of t / 2, equal to floor((h0 + h1 + 2) / 4) for all integers).
// Each formula's result then wraps to 16 bits by the lane arithmetic, as the
// scalar form's does. 32-bit lanes wrap at every sum, as the scalar form does.
#include <emmintrin.h>

#include <cstddef>
#include <cstring>

#include "wavelet/wavelet.h"

namespace vkt {
namespace {

#include "wavelet/lift_bridge.inc"

inline __m128i ld(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }
inline void st(void* p, __m128i v) { _mm_storeu_si128(static_cast<__m128i*>(p), v); }

struct V16 : Bridge16 {
    using R = __m128i;
    static constexpr int N = 8;
    static R load(const T* p) { return ld(p); }
    static void store(T* p, R v) { st(p, v); }
    static constexpr bool kStream = false;  // plain stores only
    static void deint(const T* p, R& even, R& odd) {
        const R a = ld(p), b = ld(p + 8);
        even = _mm_packs_epi32(_mm_srai_epi32(_mm_slli_epi32(a, 16), 16),
                               _mm_srai_epi32(_mm_slli_epi32(b, 16), 16));
        odd = _mm_packs_epi32(_mm_srai_epi32(a, 16), _mm_srai_epi32(b, 16));
    }
    static void store_interleaved(T* p, R a, R b) {
        st(p, _mm_unpacklo_epi16(a, b));
        st(p + 8, _mm_unpackhi_epi16(a, b));
    }
    static R prev_in(R cur, R prev) { return _mm_or_si128(_mm_slli_si128(cur, 2), _mm_srli_si128(prev, 14)); }
    static R scalar_low(R cur, T s) { return _mm_insert_epi16(_mm_slli_si128(cur, 2), s, 0); }
    static R scalar_high(R cur, T s) { return _mm_insert_epi16(_mm_srli_si128(cur, 2), s, 7); }
    static T last(R v) { return static_cast<T>(_mm_extract_epi16(v, 7)); }
    static R with_last(T s) { return _mm_set1_epi16(s); }
    static R avg(R a, R b) { return _mm_add_epi16(_mm_and_si128(a, b), _mm_srai_epi16(_mm_xor_si128(a, b), 1)); }
    static R quarter(R h0, R h1) {
        const R t = avg(h0, h1);
        return _mm_sub_epi16(t, _mm_srai_epi16(t, 1));
    }
    static R predict(R a0, R a1, R a2) { return _mm_sub_epi16(a1, avg(a0, a2)); }
    static R update(R x, R h0, R h1) { return _mm_add_epi16(x, quarter(h0, h1)); }
    static R inv_update(R l, R h0, R h1) { return _mm_sub_epi16(l, quarter(h0, h1)); }
    static R inv_predict(R h, R e0, R e1) { return _mm_add_epi16(h, avg(e0, e1)); }
};

struct V32 : Bridge32 {
    using R = __m128i;
    static constexpr int N = 4;
    static R load(const T* p) { return ld(p); }
    static void store(T* p, R v) { st(p, v); }
    static constexpr bool kStream = false;  // plain stores only
    static void deint(const T* p, R& even, R& odd) {
        const __m128 a = _mm_castsi128_ps(ld(p)), b = _mm_castsi128_ps(ld(p + 4));
        even = _mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
        odd = _mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
    }
    static void store_interleaved(T* p, R a, R b) {
        st(p, _mm_unpacklo_epi32(a, b));
        st(p + 4, _mm_unpackhi_epi32(a, b));
    }
    static R prev_in(R cur, R prev) { return _mm_or_si128(_mm_slli_si128(cur, 4), _mm_srli_si128(prev, 12)); }
    static R scalar_low(R cur, T s) { return _mm_or_si128(_mm_slli_si128(cur, 4), _mm_cvtsi32_si128(s)); }
    static R scalar_high(R cur, T s) {
        return _mm_or_si128(_mm_srli_si128(cur, 4), _mm_slli_si128(_mm_cvtsi32_si128(s), 12));
    }
    static T last(R v) { return _mm_cvtsi128_si32(_mm_srli_si128(v, 12)); }
    static R with_last(T s) { return _mm_set1_epi32(s); }
    static R predict(R a0, R a1, R a2) { return _mm_sub_epi32(a1, _mm_srai_epi32(_mm_add_epi32(a0, a2), 1)); }
    static R quarter(R h0, R h1) {
        return _mm_srai_epi32(_mm_add_epi32(_mm_add_epi32(h0, h1), _mm_set1_epi32(2)), 2);
    }
    static R update(R x, R h0, R h1) { return _mm_add_epi32(x, quarter(h0, h1)); }
    static R inv_update(R l, R h0, R h1) { return _mm_sub_epi32(l, quarter(h0, h1)); }
    static R inv_predict(R h, R e0, R e1) { return _mm_add_epi32(h, _mm_srai_epi32(_mm_add_epi32(e0, e1), 1)); }
};

#include "wavelet/lift_simd.inc"

}  // namespace

LiftKernels<int16_t> lift_kernels_16s_sse2() { return simd_kernels<V16>(); }
LiftKernels<int32_t> lift_kernels_32s_sse2() { return simd_kernels<V32>(); }

}  // namespace vkt
