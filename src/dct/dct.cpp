// The fused 8x8 transforms, scalar reference forms and exported entry points.
//
// Forward: level shift, a column pass in 16-bit arithmetic built on tangent
// multipliers (MulHi = exact product shifted right by 16, i.e. floored), a row
// pass of exact 32-bit multiply-add sums rounded by 2^19 and shifted by 20,
// then quantization with ties to even.
//
// Inverse: dequantization with saturation, a row pass of 32-bit sums that
// wrap modulo 2^32 before the shift by 12, a column pass in 16-bit arithmetic
// that saturates every sum as it is formed, shift by 5, level shift with
// clamping.
//
// The column passes treat the eight columns alike and independently, so SIMD
// forms run them in parallel lanes with the same 16-bit operations.
#include "dct/dct.h"

#include "core/cpu.h"
#include "core/primitives.h"
#include "quant/level_shift.h"
#include "vkt/dct.h"

namespace vkt {
namespace {

// 16-bit lane operations.
inline int16_t wrap16(int32_t x) { return static_cast<int16_t>(static_cast<uint16_t>(x)); }
inline int16_t add16(int16_t a, int16_t b) { return wrap16(int32_t{a} + b); }
inline int16_t sub16(int16_t a, int16_t b) { return wrap16(int32_t{a} - b); }
inline int16_t adds16(int16_t a, int16_t b) { return sat16(int32_t{a} + b); }
inline int16_t subs16(int16_t a, int16_t b) { return sat16(int32_t{a} - b); }
inline int16_t mulhi16(int16_t a, int16_t k) {
    return static_cast<int16_t>((int32_t{a} * k) >> 16);
}
inline int16_t or1(int16_t a) { return static_cast<int16_t>(a | 1); }

// Forward column pass on column c of the block (stride 8), in place.
void fwd_column(int16_t* b) {
    const int16_t x0 = b[0], x1 = b[8], x2 = b[16], x3 = b[24];
    const int16_t x4 = b[32], x5 = b[40], x6 = b[48], x7 = b[56];
    // Level-shifted samples keep every value below within 16 bits; the lane
    // operations wrap like the packed ones would.
    const int16_t t07 = wrap16(8 * (int32_t{x0} + x7)), t16 = wrap16(8 * (int32_t{x1} + x6));
    const int16_t t25 = wrap16(8 * (int32_t{x2} + x5)), t34 = wrap16(8 * (int32_t{x3} + x4));
    const int16_t d07 = wrap16(8 * (int32_t{x0} - x7)), d34 = wrap16(8 * (int32_t{x3} - x4));
    const int16_t d16 = wrap16(16 * (int32_t{x1} - x6)), d25 = wrap16(16 * (int32_t{x2} - x5));

    const int16_t a = sub16(t16, t25), bb = sub16(t07, t34);
    const int16_t e0 = add16(t07, t34), e1 = add16(t16, t25);
    b[0] = add16(e0, e1);
    b[32] = sub16(e0, e1);
    b[16] = or1(add16(mulhi16(a, kT2), bb));
    b[48] = or1(sub16(mulhi16(bb, kT2), a));

    const int16_t p2 = or1(mulhi16(add16(d16, d25), kC4));
    const int16_t p6 = mulhi16(sub16(d16, d25), kC4);
    const int16_t m1 = add16(d34, p6), m4 = sub16(d34, p6);
    const int16_t m3 = add16(d07, p2), m7 = sub16(d07, p2);
    b[8] = or1(add16(mulhi16(m1, kT1), m3));
    b[56] = sub16(mulhi16(m3, kT1), m1);
    b[24] = sub16(m7, add16(mulhi16(m4, kT3), m4));
    b[40] = add16(add16(mulhi16(m7, kT3), m7), m4);
}

// Forward row pass on row r, in place. The sums are exact in 32 bits for
// every block of 8-bit samples (the coefficients stay within +-1024 * 2^20).
void fwd_row(int16_t* a, int r) {
    const int16_t* c = kDctCos[kDctRowSet[r]];
    const int32_t c1 = c[0], c2 = c[1], c3 = c[2], c4 = c[3], c5 = c[4], c6 = c[5], c7 = c[6];
    const int32_t s0 = a[0] + a[7], s1 = a[1] + a[6], s2 = a[2] + a[5], s3 = a[3] + a[4];
    const int32_t d0 = a[0] - a[7], d1 = a[1] - a[6], d2 = a[2] - a[5], d3 = a[3] - a[4];
    const int32_t R = 1 << 19;
    a[0] = sat16((c4 * s0 + c4 * s1 + c4 * s2 + c4 * s3 + R) >> 20);
    a[1] = sat16((c1 * d0 + c3 * d1 + c5 * d2 + c7 * d3 + R) >> 20);
    a[2] = sat16((c2 * s0 + c6 * s1 - c6 * s2 - c2 * s3 + R) >> 20);
    a[3] = sat16((c3 * d0 - c7 * d1 - c1 * d2 - c5 * d3 + R) >> 20);
    a[4] = sat16((c4 * s0 - c4 * s1 - c4 * s2 + c4 * s3 + R) >> 20);
    a[5] = sat16((c5 * d0 - c1 * d1 + c7 * d2 + c3 * d3 + R) >> 20);
    a[6] = sat16((c6 * s0 - c2 * s1 + c2 * s2 - c6 * s3 + R) >> 20);
    a[7] = sat16((c7 * d0 - c5 * d1 + c3 * d2 - c1 * d3 + R) >> 20);
}

// Inverse row pass on row r, in place. Sums of four products can leave the
// 32-bit range for extreme coefficients: they are formed modulo 2^32
// (unsigned arithmetic), as packed 32-bit lanes form them, then shifted
// arithmetically by 12 and saturated.
void inv_row(int16_t* x, int r) {
    const int16_t* c = kDctCos[kDctRowSet[r]];
    const uint32_t c1 = static_cast<uint32_t>(c[0]), c2 = static_cast<uint32_t>(c[1]);
    const uint32_t c3 = static_cast<uint32_t>(c[2]), c4 = static_cast<uint32_t>(c[3]);
    const uint32_t c5 = static_cast<uint32_t>(c[4]), c6 = static_cast<uint32_t>(c[5]);
    const uint32_t c7 = static_cast<uint32_t>(c[6]);
    uint32_t v[8];
    for (int i = 0; i < 8; ++i) v[i] = static_cast<uint32_t>(int32_t{x[i]});
    const uint32_t R = static_cast<uint32_t>(kIdctRowRound[r]);
    const uint32_t e[4] = {
        c4 * v[0] + c4 * v[4] + c2 * v[2] + c6 * v[6] + R,
        c4 * v[0] - c4 * v[4] + c6 * v[2] - c2 * v[6] + R,
        c4 * v[0] - c4 * v[4] - c6 * v[2] + c2 * v[6] + R,
        c4 * v[0] + c4 * v[4] - c2 * v[2] - c6 * v[6] + R,
    };
    const uint32_t o[4] = {
        c1 * v[1] + c5 * v[5] + c3 * v[3] + c7 * v[7],
        c3 * v[1] - c1 * v[5] - c7 * v[3] - c5 * v[7],
        c5 * v[1] + c7 * v[5] - c1 * v[3] + c3 * v[7],
        c7 * v[1] + c3 * v[5] - c5 * v[3] - c1 * v[7],
    };
    for (int k = 0; k < 4; ++k) {
        x[k] = sat16(static_cast<int32_t>(e[k] + o[k]) >> 12);
        x[7 - k] = sat16(static_cast<int32_t>(e[k] - o[k]) >> 12);
    }
}

// Inverse column pass on one column (stride 8), in place; every sum and
// difference saturates to 16 bits as it is formed.
void inv_column(int16_t* b) {
    const int16_t y0 = b[0], y1 = b[8], y2 = b[16], y3 = b[24];
    const int16_t y4 = b[32], y5 = b[40], y6 = b[48], y7 = b[56];
    const int16_t tp765 = adds16(mulhi16(y7, kT1), y1);
    const int16_t tp465 = subs16(mulhi16(y1, kT1), y7);
    const int16_t tm765 = adds16(adds16(mulhi16(y5, kT3), y5), y3);
    const int16_t tm465 = subs16(y5, adds16(mulhi16(y3, kT3), y3));
    const int16_t t7 = adds16(tp765, tm765), t4 = adds16(tp465, tm465);
    const int16_t e = subs16(tp765, tm765), f = subs16(tp465, tm465);
    const int16_t g = adds16(e, f), h = subs16(e, f);
    const int16_t t6 = adds16(g, mulhi16(g, kK4)), t5 = adds16(h, mulhi16(h, kK4));
    const int16_t q03 = adds16(mulhi16(y6, kT2), y2);
    const int16_t q12 = subs16(mulhi16(y2, kT2), y6);
    const int16_t p04 = adds16(y0, y4), m04 = subs16(y0, y4);
    const int16_t p0 = adds16(p04, q03), p3 = subs16(p04, q03);
    const int16_t p1 = adds16(m04, q12), p2 = subs16(m04, q12);
    b[0] = static_cast<int16_t>(adds16(p0, t7) >> 5);
    b[8] = static_cast<int16_t>(adds16(p1, t6) >> 5);
    b[16] = static_cast<int16_t>(adds16(p2, t5) >> 5);
    b[24] = static_cast<int16_t>(adds16(p3, t4) >> 5);
    b[32] = static_cast<int16_t>(subs16(p3, t4) >> 5);
    b[40] = static_cast<int16_t>(subs16(p2, t5) >> 5);
    b[48] = static_cast<int16_t>(subs16(p1, t6) >> 5);
    b[56] = static_cast<int16_t>(subs16(p0, t7) >> 5);
}

}  // namespace

void dct_fwd_c(const uint8_t* src, int32_t srcStep, int16_t* dst, const uint16_t* fwdTable) {
    for (int r = 0; r < 8; ++r)
        sub128_row_c(src + static_cast<intptr_t>(r) * srcStep, dst + 8 * r, 8);
    for (int c = 0; c < 8; ++c) fwd_column(dst + c);
    for (int r = 0; r < 8; ++r) fwd_row(dst + 8 * r, r);
    vktMulScale_16u16s(fwdTable, dst, dst, 64, 15);
}

void dct_inv_c(const int16_t* src, uint8_t* dst, int32_t dstStep, const uint16_t* invTable) {
    // Table entries are unsigned 16-bit factors, as in the stand-alone block
    // dequantization, so that the fused transform equals dequantizing the
    // block first for every table.
    alignas(16) int16_t w[64];
    for (int n = 0; n < 64; ++n) w[n] = src[n];
    vktMul_16s_I(invTable, w, 64);
    for (int r = 0; r < 8; ++r) inv_row(w + 8 * r, r);
    for (int c = 0; c < 8; ++c) inv_column(w + c);
    for (int r = 0; r < 8; ++r)
        add128_row_c(w + 8 * r, dst + static_cast<intptr_t>(r) * dstStep, 8);
}

DctKernels select_dct(unsigned isa) {
    DctKernels k = {dct_fwd_c, dct_inv_c};
#if VKT_X86
    if (!(isa & kIsaSSE2)) return k;
    k.fwd = dct_fwd_sse2;
    k.inv = dct_inv_sse2;
    if (!(isa & kIsaAVX2)) return k;
    k.fwd = dct_fwd_avx2;
    k.inv = dct_inv_avx2;
    if (!(isa & kIsaAVX512)) return k;
    k.fwd = dct_fwd_avx512;
    k.inv = dct_inv_avx512;
#elif VKT_ARM64
    if (!(isa & kIsaNEON)) return k;
    k.fwd = dct_fwd_neon;
    k.inv = dct_inv_neon;
#else
    (void)isa;
#endif
    return k;
}

const DctKernels& dct_kernels() {
    static const DctKernels k = select_dct(cpu_isa());
    return k;
}

}  // namespace vkt

extern "C" {

VKT_API vktResult vktiDCTQuantFwd8x8LS_JPEG_8u16s_C1R(const uint8_t* src, int32_t srcStep,
                                                      int16_t* dst, const uint16_t* fwdTable) {
    if (!src) return vktErrNullPtr;
    if (srcStep < 1) return vktErrStep;
    if (!dst || !fwdTable) return vktErrNullPtr;
    vkt::dct_kernels().fwd(src, srcStep, dst, fwdTable);
    return vktOk;
}

VKT_API vktResult vktiDCTQuantInv8x8LS_JPEG_16s8u_C1R(const int16_t* src, uint8_t* dst,
                                                      int32_t dstStep, const uint16_t* invTable) {
    if (!src || !dst) return vktErrNullPtr;
    if (dstStep < 1) return vktErrStep;
    if (!invTable) return vktErrNullPtr;
    vkt::dct_kernels().inv(src, dst, dstStep, invTable);
    return vktOk;
}

}  // extern "C"
