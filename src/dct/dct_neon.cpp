// Advanced SIMD (aarch64) fused 8x8 transforms.
//
// The block sits in eight registers of eight 16-bit lanes. The column passes
// take one row per register (a lane per column) and run the scalar form's
// 16-bit operations lane for lane: wrapping adds and shifts in the forward
// pass, saturating adds in the inverse, and MulHi as the exact 32-bit product
// shifted right by 16 (widening multiply, then narrowing shift). Between a
// column pass and a row pass the block is transposed, so that the row pass
// has a lane per row; its cosine multipliers, which depend on the row, are
// then vectors with one constant per lane, and its sums are formed in 32-bit
// lanes exactly as the scalar form forms them (the inverse's wrap modulo
// 2^32 as every 32-bit lane operation does). Quantization rounds ties to
// even in 32-bit lanes.
#include <arm_neon.h>

#include <cstdint>

#include "core/neon_wrap.h"
#include "dct/dct.h"
#include "quant/quant_neon.h"

namespace vkt {
namespace {

using neon::dequant8;
using neon::load_s16;
using neon::load_u16;
using neon::quant8;
using neon::store_s16;

// ---- tables with a lane per row ------------------------------------------------

struct RowConsts {
    int32_t cos[7][8];  // cos[k][r]: multiplier c(k+1) of row r
    int32_t round[8];   // inverse row rounding
};

constexpr RowConsts make_row_consts() {
    RowConsts t{};
    for (int r = 0; r < 8; ++r) {
        for (int k = 0; k < 7; ++k) t.cos[k][r] = kDctCos[kDctRowSet[r]][k];
        t.round[r] = kIdctRowRound[r];
    }
    return t;
}
constexpr RowConsts kRow = make_row_consts();

// Eight 32-bit lanes as two halves: rows 0-3 and rows 4-7.
struct V32 {
    int32x4_t lo, hi;
};
inline V32 load32(const int32_t* p) { return {vld1q_s32(p), vld1q_s32(p + 4)}; }
inline V32 widen(int16x8_t v) { return {vmovl_s16(vget_low_s16(v)), vmovl_high_s16(v)}; }
inline V32 add(V32 a, V32 b) { return {neon::add32(a.lo, b.lo), neon::add32(a.hi, b.hi)}; }
inline V32 sub(V32 a, V32 b) { return {neon::sub32(a.lo, b.lo), neon::sub32(a.hi, b.hi)}; }
inline V32 mul(V32 a, V32 b) { return {neon::mul32(a.lo, b.lo), neon::mul32(a.hi, b.hi)}; }
inline V32 mla(V32 acc, V32 a, V32 b) { return {vmlaq_s32(acc.lo, a.lo, b.lo), vmlaq_s32(acc.hi, a.hi, b.hi)}; }
inline V32 mls(V32 acc, V32 a, V32 b) { return {vmlsq_s32(acc.lo, a.lo, b.lo), vmlsq_s32(acc.hi, a.hi, b.hi)}; }

// ---- 16-bit lane helpers ------------------------------------------------------------

// floor(a * k / 2^16), exact.
inline int16x8_t mulhi(int16x8_t a, int16_t k) {
    const int16x4_t kk = vdup_n_s16(k);
    return vshrn_high_n_s32(vshrn_n_s32(vmull_s16(vget_low_s16(a), kk), 16), vmull_high_s16(a, vdupq_n_s16(k)), 16);
}
inline int16x8_t or1(int16x8_t a) { return vorrq_s16(a, vdupq_n_s16(1)); }

// In-place transpose of eight rows of eight 16-bit lanes.
inline void transpose(int16x8_t r[8]) {
    int16x8_t t[8];
    for (int i = 0; i < 8; i += 2) {
        t[i] = vtrn1q_s16(r[i], r[i + 1]);
        t[i + 1] = vtrn2q_s16(r[i], r[i + 1]);
    }
    int32x4_t u[8];
    for (int i = 0; i < 8; i += 4) {
        const int32x4_t a0 = vreinterpretq_s32_s16(t[i]), a1 = vreinterpretq_s32_s16(t[i + 1]);
        const int32x4_t a2 = vreinterpretq_s32_s16(t[i + 2]), a3 = vreinterpretq_s32_s16(t[i + 3]);
        u[i] = vtrn1q_s32(a0, a2);      // columns 0 and 4 of rows i .. i+3
        u[i + 1] = vtrn1q_s32(a1, a3);  // columns 1 and 5
        u[i + 2] = vtrn2q_s32(a0, a2);  // columns 2 and 6
        u[i + 3] = vtrn2q_s32(a1, a3);  // columns 3 and 7
    }
    for (int c = 0; c < 4; ++c) {
        const int64x2_t a = vreinterpretq_s64_s32(u[c]), b = vreinterpretq_s64_s32(u[c + 4]);
        r[c] = vreinterpretq_s16_s64(vtrn1q_s64(a, b));
        r[c + 4] = vreinterpretq_s16_s64(vtrn2q_s64(a, b));
    }
}

// ---- forward ------------------------------------------------------------------------

// Forward column pass: x[r] holds row r.
inline void fwd_columns(int16x8_t x[8]) {
    const int16x8_t t07 = vshlq_n_s16(neon::add16(x[0], x[7]), 3), t16 = vshlq_n_s16(neon::add16(x[1], x[6]), 3);
    const int16x8_t t25 = vshlq_n_s16(neon::add16(x[2], x[5]), 3), t34 = vshlq_n_s16(neon::add16(x[3], x[4]), 3);
    const int16x8_t d07 = vshlq_n_s16(neon::sub16(x[0], x[7]), 3), d34 = vshlq_n_s16(neon::sub16(x[3], x[4]), 3);
    const int16x8_t d16 = vshlq_n_s16(neon::sub16(x[1], x[6]), 4), d25 = vshlq_n_s16(neon::sub16(x[2], x[5]), 4);

    const int16x8_t a = neon::sub16(t16, t25), bb = neon::sub16(t07, t34);
    const int16x8_t e0 = neon::add16(t07, t34), e1 = neon::add16(t16, t25);
    x[0] = neon::add16(e0, e1);
    x[4] = neon::sub16(e0, e1);
    x[2] = or1(neon::add16(mulhi(a, kT2), bb));
    x[6] = or1(neon::sub16(mulhi(bb, kT2), a));

    const int16x8_t p2 = or1(mulhi(neon::add16(d16, d25), kC4));
    const int16x8_t p6 = mulhi(neon::sub16(d16, d25), kC4);
    const int16x8_t m1 = neon::add16(d34, p6), m4 = neon::sub16(d34, p6);
    const int16x8_t m3 = neon::add16(d07, p2), m7 = neon::sub16(d07, p2);
    x[1] = or1(neon::add16(mulhi(m1, kT1), m3));
    x[7] = neon::sub16(mulhi(m3, kT1), m1);
    x[3] = neon::sub16(m7, neon::add16(mulhi(m4, kT3), m4));
    x[5] = neon::add16(neon::add16(mulhi(m7, kT3), m7), m4);
}

// (v + 2^19) >> 20, saturated to 16 bits.
inline int16x8_t round20(V32 v) {
    const int32x4_t r = vdupq_n_s32(1 << 19);
    return vcombine_s16(vqmovn_s32(vshrq_n_s32(neon::add32(v.lo, r), 20)),
                        vqmovn_s32(vshrq_n_s32(neon::add32(v.hi, r), 20)));
}

// Forward row pass on the transposed block: a[i] holds element i of every
// row (a lane per row). The sums are exact in 32 bits.
inline void fwd_rows(int16x8_t a[8]) {
    const V32 c1 = load32(kRow.cos[0]), c2 = load32(kRow.cos[1]), c3 = load32(kRow.cos[2]);
    const V32 c4 = load32(kRow.cos[3]), c5 = load32(kRow.cos[4]), c6 = load32(kRow.cos[5]);
    const V32 c7 = load32(kRow.cos[6]);
    V32 w[8];
    for (int i = 0; i < 8; ++i) w[i] = widen(a[i]);
    const V32 s0 = add(w[0], w[7]), s1 = add(w[1], w[6]), s2 = add(w[2], w[5]), s3 = add(w[3], w[4]);
    const V32 d0 = sub(w[0], w[7]), d1 = sub(w[1], w[6]), d2 = sub(w[2], w[5]), d3 = sub(w[3], w[4]);
    a[0] = round20(mla(mla(mla(mul(c4, s0), c4, s1), c4, s2), c4, s3));
    a[1] = round20(mla(mla(mla(mul(c1, d0), c3, d1), c5, d2), c7, d3));
    a[2] = round20(mls(mls(mla(mul(c2, s0), c6, s1), c6, s2), c2, s3));
    a[3] = round20(mls(mls(mls(mul(c3, d0), c7, d1), c1, d2), c5, d3));
    a[4] = round20(mla(mls(mls(mul(c4, s0), c4, s1), c4, s2), c4, s3));
    a[5] = round20(mla(mla(mls(mul(c5, d0), c1, d1), c7, d2), c3, d3));
    a[6] = round20(mls(mla(mls(mul(c6, s0), c2, s1), c2, s2), c6, s3));
    a[7] = round20(mls(mla(mls(mul(c7, d0), c5, d1), c3, d2), c1, d3));
}

// ---- inverse ------------------------------------------------------------------------

// Inverse row pass on the transposed block: v[i] holds element i of every
// row. Sums wrap modulo 2^32, then shift by 12 with saturation.
inline void inv_rows(int16x8_t x[8]) {
    const V32 c1 = load32(kRow.cos[0]), c2 = load32(kRow.cos[1]), c3 = load32(kRow.cos[2]);
    const V32 c4 = load32(kRow.cos[3]), c5 = load32(kRow.cos[4]), c6 = load32(kRow.cos[5]);
    const V32 c7 = load32(kRow.cos[6]), R = load32(kRow.round);
    V32 v[8];
    for (int i = 0; i < 8; ++i) v[i] = widen(x[i]);
    const V32 e[4] = {
        mla(mla(mla(mla(R, c4, v[0]), c4, v[4]), c2, v[2]), c6, v[6]),
        mls(mla(mls(mla(R, c4, v[0]), c4, v[4]), c6, v[2]), c2, v[6]),
        mla(mls(mls(mla(R, c4, v[0]), c4, v[4]), c6, v[2]), c2, v[6]),
        mls(mls(mla(mla(R, c4, v[0]), c4, v[4]), c2, v[2]), c6, v[6]),
    };
    const V32 o[4] = {
        mla(mla(mla(mul(c1, v[1]), c5, v[5]), c3, v[3]), c7, v[7]),
        mls(mls(mls(mul(c3, v[1]), c1, v[5]), c7, v[3]), c5, v[7]),
        mla(mls(mla(mul(c5, v[1]), c7, v[5]), c1, v[3]), c3, v[7]),
        mls(mls(mla(mul(c7, v[1]), c3, v[5]), c5, v[3]), c1, v[7]),
    };
    for (int k = 0; k < 4; ++k) {
        const V32 s = add(e[k], o[k]), d = sub(e[k], o[k]);
        x[k] = vcombine_s16(vqshrn_n_s32(s.lo, 12), vqshrn_n_s32(s.hi, 12));
        x[7 - k] = vcombine_s16(vqshrn_n_s32(d.lo, 12), vqshrn_n_s32(d.hi, 12));
    }
}

// Inverse column pass: y[r] holds row r; every sum saturates as it is formed.
inline void inv_columns(int16x8_t y[8]) {
    const int16x8_t tp765 = vqaddq_s16(mulhi(y[7], kT1), y[1]);
    const int16x8_t tp465 = vqsubq_s16(mulhi(y[1], kT1), y[7]);
    const int16x8_t tm765 = vqaddq_s16(vqaddq_s16(mulhi(y[5], kT3), y[5]), y[3]);
    const int16x8_t tm465 = vqsubq_s16(y[5], vqaddq_s16(mulhi(y[3], kT3), y[3]));
    const int16x8_t t7 = vqaddq_s16(tp765, tm765), t4 = vqaddq_s16(tp465, tm465);
    const int16x8_t e = vqsubq_s16(tp765, tm765), f = vqsubq_s16(tp465, tm465);
    const int16x8_t g = vqaddq_s16(e, f), h = vqsubq_s16(e, f);
    const int16x8_t t6 = vqaddq_s16(g, mulhi(g, kK4)), t5 = vqaddq_s16(h, mulhi(h, kK4));
    const int16x8_t q03 = vqaddq_s16(mulhi(y[6], kT2), y[2]);
    const int16x8_t q12 = vqsubq_s16(mulhi(y[2], kT2), y[6]);
    const int16x8_t p04 = vqaddq_s16(y[0], y[4]), m04 = vqsubq_s16(y[0], y[4]);
    const int16x8_t p0 = vqaddq_s16(p04, q03), p3 = vqsubq_s16(p04, q03);
    const int16x8_t p1 = vqaddq_s16(m04, q12), p2 = vqsubq_s16(m04, q12);
    y[0] = vshrq_n_s16(vqaddq_s16(p0, t7), 5);
    y[1] = vshrq_n_s16(vqaddq_s16(p1, t6), 5);
    y[2] = vshrq_n_s16(vqaddq_s16(p2, t5), 5);
    y[3] = vshrq_n_s16(vqaddq_s16(p3, t4), 5);
    y[4] = vshrq_n_s16(vqsubq_s16(p3, t4), 5);
    y[5] = vshrq_n_s16(vqsubq_s16(p2, t5), 5);
    y[6] = vshrq_n_s16(vqsubq_s16(p1, t6), 5);
    y[7] = vshrq_n_s16(vqsubq_s16(p0, t7), 5);
}

}  // namespace

void dct_fwd_neon(const uint8_t* src, int32_t srcStep, int16_t* dst, const uint16_t* fwdTable) {
    int16x8_t x[8];
    const uint8x8_t k128 = vdup_n_u8(128);
    for (int r = 0; r < 8; ++r)
        x[r] = vreinterpretq_s16_u16(vsubl_u8(vld1_u8(src + static_cast<intptr_t>(r) * srcStep), k128));
    fwd_columns(x);
    transpose(x);  // x[i]: element i of every row
    fwd_rows(x);
    transpose(x);  // x[r]: row r
    for (int r = 0; r < 8; ++r) store_s16(dst + 8 * r, quant8(x[r], load_u16(fwdTable + 8 * r)));
}

void dct_inv_neon(const int16_t* src, uint8_t* dst, int32_t dstStep, const uint16_t* invTable) {
    int16x8_t x[8];
    for (int r = 0; r < 8; ++r) x[r] = dequant8(load_s16(src + 8 * r), load_u16(invTable + 8 * r));
    transpose(x);
    inv_rows(x);
    transpose(x);
    inv_columns(x);
    const int16x8_t k128 = vdupq_n_s16(128);
    for (int r = 0; r < 8; ++r)
        vst1_u8(dst + static_cast<intptr_t>(r) * dstStep, vqmovun_s16(vqaddq_s16(x[r], k128)));
}

}  // namespace vkt
