// Advanced SIMD (aarch64) forms of the 5/3 lifting kernels: 8 16-bit or 4
// 32-bit samples per register, over the shared kernel bodies of
// lift_simd.inc.
//
// 16-bit exactness without widening: the halving add gives floor((a + b) / 2)
// from the full-precision sum, and the update term (h0 + h1 + 2) >> 2 is
// t - (t >> 1) with t = floor((h0 + h1) / 2) (the ceiling of t / 2, equal to
// floor((h0 + h1 + 2) / 4) for all integers). Each formula's result then
// wraps to 16 bits by the lane arithmetic, as the scalar form's does. 32-bit
// lanes wrap at every sum, as the scalar form does, so there the sums are
// plain adds, not halving ones. Lane shifts across registers are ext; the
// two-way de-interleave and interleave are uzp and zip.
#include <arm_neon.h>

#include <cstddef>
#include <cstring>

#include "core/neon_wrap.h"
#include "wavelet/wavelet.h"

namespace vkt {
namespace {

#include "wavelet/lift_bridge.inc"

// Rows may start at any byte address: every vector access goes through
// byte loads and stores.
inline int16x8_t ld16(const int16_t* p) { return vreinterpretq_s16_u8(vld1q_u8(reinterpret_cast<const uint8_t*>(p))); }
inline void st16(int16_t* p, int16x8_t v) { vst1q_u8(reinterpret_cast<uint8_t*>(p), vreinterpretq_u8_s16(v)); }
inline int32x4_t ld32(const int32_t* p) { return vreinterpretq_s32_u8(vld1q_u8(reinterpret_cast<const uint8_t*>(p))); }
inline void st32(int32_t* p, int32x4_t v) { vst1q_u8(reinterpret_cast<uint8_t*>(p), vreinterpretq_u8_s32(v)); }

struct V16 : Bridge16 {
    using R = int16x8_t;
    static constexpr int N = 8;
    static constexpr bool kStream = false;  // plain stores only
    static R load(const T* p) { return ld16(p); }
    static void store(T* p, R v) { st16(p, v); }
    static void deint(const T* p, R& even, R& odd) {
        const R a = ld16(p), b = ld16(p + 8);
        even = vuzp1q_s16(a, b);
        odd = vuzp2q_s16(a, b);
    }
    static void store_interleaved(T* p, R a, R b) {
        st16(p, vzip1q_s16(a, b));
        st16(p + 8, vzip2q_s16(a, b));
    }
    static R prev_in(R cur, R prev) { return vextq_s16(prev, cur, 7); }
    static R scalar_low(R cur, T s) { return vextq_s16(vdupq_n_s16(s), cur, 7); }
    static R scalar_high(R cur, T s) { return vextq_s16(cur, vdupq_n_s16(s), 1); }
    static T last(R v) { return vgetq_lane_s16(v, 7); }
    static R with_last(T s) { return vdupq_n_s16(s); }
    static R avg(R a, R b) { return vhaddq_s16(a, b); }
    static R quarter(R h0, R h1) {
        const R t = avg(h0, h1);
        return neon::sub16(t, vshrq_n_s16(t, 1));
    }
    static R predict(R a0, R a1, R a2) { return neon::sub16(a1, avg(a0, a2)); }
    static R update(R x, R h0, R h1) { return neon::add16(x, quarter(h0, h1)); }
    static R inv_update(R l, R h0, R h1) { return neon::sub16(l, quarter(h0, h1)); }
    static R inv_predict(R h, R e0, R e1) { return neon::add16(h, avg(e0, e1)); }
};

struct V32 : Bridge32 {
    using R = int32x4_t;
    static constexpr int N = 4;
    static constexpr bool kStream = false;  // plain stores only
    static R load(const T* p) { return ld32(p); }
    static void store(T* p, R v) { st32(p, v); }
    static void deint(const T* p, R& even, R& odd) {
        const R a = ld32(p), b = ld32(p + 4);
        even = vuzp1q_s32(a, b);
        odd = vuzp2q_s32(a, b);
    }
    static void store_interleaved(T* p, R a, R b) {
        st32(p, vzip1q_s32(a, b));
        st32(p + 4, vzip2q_s32(a, b));
    }
    static R prev_in(R cur, R prev) { return vextq_s32(prev, cur, 3); }
    static R scalar_low(R cur, T s) { return vextq_s32(vdupq_n_s32(s), cur, 3); }
    static R scalar_high(R cur, T s) { return vextq_s32(cur, vdupq_n_s32(s), 1); }
    static T last(R v) { return vgetq_lane_s32(v, 3); }
    static R with_last(T s) { return vdupq_n_s32(s); }
    static R predict(R a0, R a1, R a2) { return neon::sub32(a1, vshrq_n_s32(neon::add32(a0, a2), 1)); }
    static R quarter(R h0, R h1) { return vshrq_n_s32(neon::add32(neon::add32(h0, h1), vdupq_n_s32(2)), 2); }
    static R update(R x, R h0, R h1) { return neon::add32(x, quarter(h0, h1)); }
    static R inv_update(R l, R h0, R h1) { return neon::sub32(l, quarter(h0, h1)); }
    static R inv_predict(R h, R e0, R e1) { return neon::add32(h, vshrq_n_s32(neon::add32(e0, e1), 1)); }
};

#include "wavelet/lift_simd.inc"

}  // namespace

LiftKernels<int16_t> lift_kernels_16s_neon() { return simd_kernels<V16>(); }
LiftKernels<int32_t> lift_kernels_32s_neon() { return simd_kernels<V32>(); }

}  // namespace vkt
