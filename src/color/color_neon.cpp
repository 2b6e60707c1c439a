// Advanced SIMD (aarch64) colour conversion: 16 pixels per step of the
// whole-image rows in the four-pixel forms (scale-14 inverse, scale-15
// forward for planar sources, scale-14 forward for interleaved sources), the
// scalar kernel for the rest of the row, and the MCU kernels one pixel row at
// a time.
//
// Every product is taken in 32-bit lanes (widening multiply-accumulate from
// 16-bit samples), exactly as the scalar forms compute it, so no rounding
// trick is needed to match their bits: the shifts are arithmetic, and the
// saturating narrowings to 16 and to unsigned 8 bits are the scalar clamps.
// The de-interleaving loads and interleaving stores (ld3/st3, ld4/st4) give
// the planes directly. The SIMD part always covers a multiple of 16 columns,
// so the scalar kernel called on the rest keeps the column rule.
#include <arm_neon.h>

#include <cstddef>

#include "color/color.h"
#include "core/neon_wrap.h"

namespace vkt {

namespace {

// ---- arithmetic in 32-bit lanes --------------------------------------------

// (k0*a + bias) >> S, (k0*a + k1*b + bias) >> S and (k0*a + k1*b + k2*c +
// bias) >> S in 32-bit lanes, narrowed to 16 bits with saturation.
template <int S>
inline int16x8_t lin1(int16x8_t a, int16_t k0, int32_t bias) {
    // The accumulator starts at the bias, so the rounding half and the level shift join the sum
    // before the single shift. A 16 by 16 bit product is at most 2^30 in magnitude and the biases
    // used here stay below 2^23, so the 32-bit lanes cannot overflow.
    const int32x4_t bv = vdupq_n_s32(bias);
    const int32x4_t lo = vmlal_n_s16(bv, vget_low_s16(a), k0);
    const int32x4_t hi = vmlal_high_n_s16(bv, a, k0);
    // The shift rounds toward minus infinity: -2932015 >> 14 is -179, not -178. Saturation matters
    // for the MCU rows, whose input may be any 16-bit value: 30000 * 11485 + 1052672 shifted by 13
    // is 42187, which is held at 32767 instead of turning negative.
    return vcombine_s16(vqmovn_s32(vshrq_n_s32(lo, S)), vqmovn_s32(vshrq_n_s32(hi, S)));
}

// Both products are summed with the bias before the shift. With the factors in use, 5638 and
// 11700, even full-range 16-bit inputs stay near 568 million, well inside 32 bits.
template <int S>
inline int16x8_t lin2(int16x8_t a, int16x8_t b, int16_t k0, int16_t k1, int32_t bias) {
    const int32x4_t bv = vdupq_n_s32(bias);
    int32x4_t lo = vmlal_n_s16(bv, vget_low_s16(a), k0);
    int32x4_t hi = vmlal_high_n_s16(bv, a, k0);
    lo = vmlal_n_s16(lo, vget_low_s16(b), k1);
    hi = vmlal_high_n_s16(hi, b, k1);
    return vcombine_s16(vqmovn_s32(vshrq_n_s32(lo, S)), vqmovn_s32(vshrq_n_s32(hi, S)));
}

// Rounding happens once, on the whole sum. With the factors 4899, 9617, 1868 and bias 8192, the
// pixel (1, 0, 2) gives 16827 >> 14 = 1, while rounding each product by itself would give 0.
template <int S>
inline int16x8_t lin3(int16x8_t a, int16x8_t b, int16x8_t c, int16_t k0, int16_t k1, int16_t k2, int32_t bias) {
    const int32x4_t bv = vdupq_n_s32(bias);
    int32x4_t lo = vmlal_n_s16(bv, vget_low_s16(a), k0);
    int32x4_t hi = vmlal_high_n_s16(bv, a, k0);
    lo = vmlal_n_s16(lo, vget_low_s16(b), k1);
    hi = vmlal_high_n_s16(hi, b, k1);
    lo = vmlal_n_s16(lo, vget_low_s16(c), k2);
    hi = vmlal_high_n_s16(hi, c, k2);
    return vcombine_s16(vqmovn_s32(vshrq_n_s32(lo, S)), vqmovn_s32(vshrq_n_s32(hi, S)));
}

// The bytes are zero-extended before the signed view is taken, so 200 stays 200 and every sample
// is a valid non-negative operand for the signed multiplies.
inline int16x8_t widen_lo(uint8x16_t v) { return vreinterpretq_s16_u16(vmovl_u8(vget_low_u8(v))); }
inline int16x8_t widen_hi(uint8x16_t v) { return vreinterpretq_s16_u16(vmovl_high_u8(v)); }
// Signed input is clamped to 0..255: -20 becomes 0 and 300 becomes 255. The low half must come
// first to keep pixel order.
inline uint8x16_t clamp_u8(int16x8_t lo, int16x8_t hi) { return vcombine_u8(vqmovun_s16(lo), vqmovun_s16(hi)); }

// 16-bit rows at any byte address.
inline int16x8_t load_s16(const int16_t* p) { return vreinterpretq_s16_u8(vld1q_u8(reinterpret_cast<const uint8_t*>(p))); }
inline void store_s16(int16_t* p, int16x8_t v) { vst1q_u8(reinterpret_cast<uint8_t*>(p), vreinterpretq_u8_s16(v)); }

// ---- inverse rows ------------------------------------------------------------

// Eight pixels of the scale-14 inverse form, clamped to 0..255 later.
struct Rgb8 {
    int16x8_t r, g, b;
};
inline Rgb8 inv14(int16x8_t y, int16x8_t cb, int16x8_t cr) {
    Rgb8 o;
    // Each bias holds minus 128 times the factors plus a rounding term a little under one half:
    // 22970 * 128 = 2940160, so -2932015 leaves 8145. Neutral chroma thus adds nothing. For y 100,
    // cb 128, cr 228 the red term is 2305145 >> 14 = 140 and the green one 71, giving r 240, g 29,
    // b 100.
    o.r = neon::add16(y, lin1<14>(cr, 22970, -2932015));
    o.g = neon::sub16(y, lin2<14>(cb, cr, 5638, 11700, -2211182));
    o.b = neon::add16(y, lin1<14>(cb, 29032, -3708561));
    return o;
}

template <bool Cmyk, bool Interleaved>
void inv_row(const uint8_t* const* src, uint8_t* const* dst, int32_t width,
             void (*tail)(const uint8_t* const*, uint8_t* const*, int32_t)) {
    constexpr int kCh = Cmyk ? 4 : 3;
    // Rounds down to a multiple of 16: width 37 gives 32 vector columns and 5 for the tail. Below
    // 16 the loop does not run and the tail takes the whole row. The 64-bit type also keeps the
    // interleaved byte offsets kCh * x from overflowing 32 bits.
    const std::ptrdiff_t n = width & ~15;
    for (std::ptrdiff_t x = 0; x < n; x += 16) {
        const uint8x16_t y = vld1q_u8(src[0] + x), cb = vld1q_u8(src[1] + x), cr = vld1q_u8(src[2] + x);
        const Rgb8 lo = inv14(widen_lo(y), widen_lo(cb), widen_lo(cr));
        const Rgb8 hi = inv14(widen_hi(y), widen_hi(cb), widen_hi(cr));
        uint8x16_t r = clamp_u8(lo.r, hi.r), g = clamp_u8(lo.g, hi.g), b = clamp_u8(lo.b, hi.b);
        // The complement is taken after the clamp, on bytes, so it cannot leave 0..255. K is
        // copied without inversion. It is loaded before the first store of the step, as the other
        // planes are.
        if (Cmyk) {
            r = vmvnq_u8(r);  // 255 - v
            g = vmvnq_u8(g);
            b = vmvnq_u8(b);
            const uint8x16_t k = vld1q_u8(src[3] + x);
            if (Interleaved) {
                const uint8x16x4_t px = {{r, g, b, k}};
                vst4q_u8(dst[0] + kCh * x, px);
            } else {
                vst1q_u8(dst[0] + x, r);
                vst1q_u8(dst[1] + x, g);
                vst1q_u8(dst[2] + x, b);
                vst1q_u8(dst[3] + x, k);
            }
        } else if (Interleaved) {
            const uint8x16x3_t px = {{r, g, b}};
            vst3q_u8(dst[0] + kCh * x, px);
        } else {
            vst1q_u8(dst[0] + x, r);
            vst1q_u8(dst[1] + x, g);
            vst1q_u8(dst[2] + x, b);
        }
    }
    // The tail is not called for an empty remainder, which includes a width of 0.
    if (n == width) return;
    const uint8_t* s[4];
    uint8_t* d[4];
    for (int c = 0; c < (Cmyk ? 4 : 3); ++c) s[c] = src[c] + n;
    // Only the entries that the layout uses are set: an interleaved destination has one pointer,
    // advanced by kCh bytes per pixel, and the other entries of d stay unset. The tail must
    // therefore be the kernel for this same layout.
    if (Interleaved) {
        d[0] = dst[0] + kCh * n;
    } else {
        for (int c = 0; c < kCh; ++c) d[c] = dst[c] + n;
    }
    tail(s, d, static_cast<int32_t>(width - n));
}

// ---- forward rows --------------------------------------------------------------

enum FwdKind { kLumaOnly, kYCbCr, kYCCK };

// Eight pixels: Y, Cb, Cr as 16-bit values.
struct Ycc8 {
    // cb and cr stay unset when only luminance is asked for, so they must not be read in that
    // case.
    int16x8_t y, cb, cr;
};

// Planar sources: 15-bit luminance, chroma from the differences to it.
template <bool Luma>
inline Ycc8 fwd15(int16x8_t r, int16x8_t g, int16x8_t b) {
    Ycc8 o;
    // The factors add up to 32769, one more than 2^15, yet white still gives 8372479 >> 15 = 255.
    // The chroma below uses this rounded value, so the luminance has to be computed first.
    o.y = lin3<15>(r, g, b, 9798, 19235, 3736, 16384);
    if (!Luma) {
        // 4210688 is 128 * 32768 + 16384, the chroma centre plus one half. Pure blue has y 29, so
        // cb is (226 * 18491 + 4210688) >> 15 = 256, and the caller's clamp is needed to bring it
        // to 255.
        o.cb = lin1<15>(neon::sub16(b, o.y), 18491, 4210688);
        o.cr = lin1<15>(neon::sub16(r, o.y), 23373, 4210688);
    }
    return o;
}

// Interleaved sources: 14-bit coefficients.
template <bool Luma>
inline Ycc8 fwd14(int16x8_t r, int16x8_t g, int16x8_t b) {
    Ycc8 o;
    o.y = lin3<14>(r, g, b, 4899, 9617, 1868, 8192);
    if (!Luma) {
        // The chroma factors of each line add up to zero, so any grey gives exactly 128. This form
        // is not interchangeable with fwd15: for the pixel (0, 1, 0) cb is 128 here and 127 there.
        o.cb = lin3<14>(r, g, b, -2764, -5428, 8192, 2105344);
        o.cr = lin3<14>(r, g, b, 8192, -6860, -1332, 2105344);
    }
    return o;
}

template <FwdKind Kind, bool Interleaved>
void fwd_row(const uint8_t* const* src, uint8_t* const* dst, int32_t width,
             void (*tail)(const uint8_t* const*, uint8_t* const*, int32_t)) {
    constexpr int kCh = Kind == kYCCK ? 4 : 3;
    constexpr bool kLuma = Kind == kLumaOnly;
    const std::ptrdiff_t n = width & ~15;
    for (std::ptrdiff_t x = 0; x < n; x += 16) {
        // k gets a value here because only the four-channel kinds load it.
        uint8x16_t r, g, b, k = vdupq_n_u8(0);
        if (Interleaved && kCh == 4) {
            const uint8x16x4_t px = vld4q_u8(src[0] + kCh * x);
            r = px.val[0];
            g = px.val[1];
            b = px.val[2];
            k = px.val[3];
        } else if (Interleaved) {
            const uint8x16x3_t px = vld3q_u8(src[0] + kCh * x);
            r = px.val[0];
            g = px.val[1];
            b = px.val[2];
        } else {
            r = vld1q_u8(src[0] + x);
            g = vld1q_u8(src[1] + x);
            b = vld1q_u8(src[2] + x);
            if (Kind == kYCCK) k = vld1q_u8(src[3] + x);
        }
        // C, M, Y are turned into R, G, B before the shared arithmetic: C = M = Y = 0 becomes
        // white and gives Y 255, Cb 128, Cr 128. K keeps its value.
        if (Kind == kYCCK) {
            r = vmvnq_u8(r);
            g = vmvnq_u8(g);
            b = vmvnq_u8(b);
        }
        Ycc8 lo, hi;
        if (Interleaved) {
            lo = fwd14<kLuma>(widen_lo(r), widen_lo(g), widen_lo(b));
            hi = fwd14<kLuma>(widen_hi(r), widen_hi(g), widen_hi(b));
        } else {
            lo = fwd15<kLuma>(widen_lo(r), widen_lo(g), widen_lo(b));
            hi = fwd15<kLuma>(widen_hi(r), widen_hi(g), widen_hi(b));
        }
        vst1q_u8(dst[0] + x, clamp_u8(lo.y, hi.y));
        // Leaves before the chroma stores, since lo.cb and the others were never computed and the
        // destination needs only one plane.
        if (kLuma) continue;
        vst1q_u8(dst[1] + x, clamp_u8(lo.cb, hi.cb));
        vst1q_u8(dst[2] + x, clamp_u8(lo.cr, hi.cr));
        if (Kind == kYCCK) vst1q_u8(dst[3] + x, k);
    }
    if (n == width) return;
    const uint8_t* s[4];
    uint8_t* d[4];
    // The source pointers depend on the layout, while the destination is planar in every form and
    // so moves by n bytes per plane.
    if (Interleaved) {
        s[0] = src[0] + kCh * n;
    } else {
        for (int c = 0; c < kCh; ++c) s[c] = src[c] + n;
    }
    const int planes = kLuma ? 1 : kCh;
    for (int c = 0; c < planes; ++c) d[c] = dst[c] + n;
    tail(s, d, static_cast<int32_t>(width - n));
}

// ---- MCU kernels ----------------------------------------------------------------

// Inverse MCU pixel rows: 16-bit terms saturated from 32-bit products, sums
// with the luminance wrapping, output clamped.
inline Rgb8 mcu_inv8(int16x8_t y, int16x8_t cb, int16x8_t cr) {
    Rgb8 o;
    // The luminance comes in with 128 subtracted, and the chroma terms put it back: 1052672 is 128
    // * 8192 + 4096, the level shift plus one half.
    o.r = neon::add16(y, lin1<13>(cr, 11485, 1052672));
    o.b = neon::add16(y, lin1<13>(cb, 14516, 1052672));
    // This term is subtracted, so its bias carries the level shift with the opposite sign: -128 *
    // 16384 + 8192. With y, cb and cr all 0 it is -2088960 >> 14 = -128, and g becomes 128 like r
    // and b.
    o.g = neon::sub16(y, lin2<14>(cb, cr, 5638, 11700, -2088960));
    return o;
}

// Writes one pixel row of 8 * halves pixels. px and k must hold that many entries, and k is read
// only for Cmyk, so the caller may leave it unset otherwise.
template <bool Cmyk>
inline void mcu_inv_store(uint8_t* p, const Rgb8* px, const int16x8_t* k, int halves) {
    uint8x16_t r, g, b, kk = vdupq_n_u8(0);
    const int16x8_t c255 = vdupq_n_s16(255), c128 = vdupq_n_s16(128);
    // For Cmyk the subtraction comes before the clamp, with the same outcome as inverting the
    // clamped value: 300 gives -45 and then 0, -20 gives 275 and then 255.
    auto out = [&](int16x8_t v) { return Cmyk ? vqmovun_s16(neon::sub16(c255, v)) : vqmovun_s16(v); };
    // The 8-pixel case has to return here, because the code after it reads px[1] and k[1], which
    // the 444 caller does not have. It also writes only 24 or 32 bytes, staying inside the 8-pixel
    // row.
    if (halves == 1) {
        const uint8x8_t r8 = out(px[0].r), g8 = out(px[0].g), b8 = out(px[0].b);
        if (Cmyk) {
            const uint8x8x4_t v = {{r8, g8, b8, vqmovun_s16(neon::add16(k[0], c128))}};
            vst4_u8(p, v);
        } else {
            const uint8x8x3_t v = {{r8, g8, b8}};
            vst3_u8(p, v);
        }
        return;
    }
    r = vcombine_u8(out(px[0].r), out(px[1].r));
    g = vcombine_u8(out(px[0].g), out(px[1].g));
    b = vcombine_u8(out(px[0].b), out(px[1].b));
    if (Cmyk) {
        // K only gets its 128 back and is clamped; it is neither mixed with the chroma nor
        // inverted.
        kk = vcombine_u8(vqmovun_s16(neon::add16(k[0], c128)), vqmovun_s16(neon::add16(k[1], c128)));
        const uint8x16x4_t v = {{r, g, b, kk}};
        vst4q_u8(p, v);
    } else {
        const uint8x16x3_t v = {{r, g, b}};
        vst3q_u8(p, v);
    }
}

// src holds one coefficient array per component, each a sequence of 64-value blocks stored row by
// row. The output is 8 rows of 8 pixels for 444, 8 rows of 16 for 422 and 16 rows of 16 for 411.
template <bool Cmyk, int Layout>
void mcu_inv(const int16_t* const* src, uint8_t* dst, int32_t dstStep) {
    constexpr int kH = Layout == kMcu411 ? 16 : 8;
    for (int i = 0; i < kH; ++i) {
        // The row offset is computed in pointer width, so large steps do not overflow and a
        // negative step walks upwards.
        uint8_t* row = dst + static_cast<std::ptrdiff_t>(i) * dstStep;
        if (Layout == kMcu444) {
            Rgb8 px[1];
            int16x8_t k[1];
            px[0] = mcu_inv8(load_s16(src[0] + 8 * i), load_s16(src[1] + 8 * i), load_s16(src[2] + 8 * i));
            if (Cmyk) k[0] = load_s16(src[3] + 8 * i);
            mcu_inv_store<Cmyk>(row, px, k, 1);
            continue;
        }
        // 16 columns: luminance (and K) from the left and right blocks of the
        // block row, each chroma sample used by two neighbouring columns.
        const int lb = 64 * (2 * (i / 8)) + 8 * (i % 8);
        // For 411 two pixel rows share a chroma row. Pixel row 11 uses chroma row 5 and has lb =
        // 64 * 2 + 8 * 3 = 152, row 3 of the third luminance block; the right half is 64 values
        // further on.
        const int crow = Layout == kMcu422 ? i : i / 2;
        const int16x8_t cb = load_s16(src[1] + 8 * crow), cr = load_s16(src[2] + 8 * crow);
        Rgb8 px[2];
        int16x8_t k[2];
        // Zipping a vector with itself doubles each sample: the low zip gives samples 0 0 1 1 2 2
        // 3 3 for columns 0..7, the high one samples 4..7 for columns 8..15. Column 5 therefore
        // takes sample 2.
        px[0] = mcu_inv8(load_s16(src[0] + lb), vzip1q_s16(cb, cb), vzip1q_s16(cr, cr));
        px[1] = mcu_inv8(load_s16(src[0] + lb + 64), vzip2q_s16(cb, cb), vzip2q_s16(cr, cr));
        if (Cmyk) {
            k[0] = load_s16(src[3] + lb);
            k[1] = load_s16(src[3] + lb + 64);
        }
        mcu_inv_store<Cmyk>(row, px, k, 2);
    }
}

// Scale-14 luminance minus 128 of eight pixels.
inline int16x8_t mcu_y8(int16x8_t r, int16x8_t g, int16x8_t b) {
    // The bias is 8192 - 128 * 16384, so rounding and level shift are one addition. Black gives
    // -128 and white 2088960 >> 14 = 127.
    return lin3<14>(r, g, b, 4899, 9617, 1868, -2088960);
}

// Chroma of eight summed r, g, b (1, 2 or 4 pixels each), shifted by S.
template <int S>
inline void mcu_chroma8(int16x8_t sr, int16x8_t sg, int16x8_t sb, int16_t* cbd, int16_t* crd) {
    // One half of the divisor, with no 128 added, so the chroma is centred on zero. Four pure blue
    // pixels at S = 16 give (1020 * 8192 + 32768) >> 16 = 128, which is stored as it is; there is
    // no clamp to 127.
    constexpr int32_t kBias = 1 << (S - 1);
    store_s16(cbd, lin3<S>(sr, sg, sb, -2764, -5428, 8192, kBias));
    store_s16(crd, lin3<S>(sr, sg, sb, 8192, -6860, -1332, kBias));
}

// One pixel row of 8 (444) or 16 (422, 411) pixels.
template <bool Cmyk, int W>
struct PixRow {
    // k is set only for Cmyk.
    uint8x16_t r, g, b, k;  // 16 pixels (only the low 8 lanes for W == 8)
};

template <bool Cmyk, int W>
inline PixRow<Cmyk, W> load_row(const uint8_t* p) {
    PixRow<Cmyk, W> o;
    // The 8-pixel loads read exactly 24 or 32 bytes, so nothing past the pixel row is touched. The
    // values are repeated in the upper half merely to fill the register.
    if (W == 8) {
        if (Cmyk) {
            const uint8x8x4_t v = vld4_u8(p);
            o.r = vcombine_u8(v.val[0], v.val[0]);
            o.g = vcombine_u8(v.val[1], v.val[1]);
            o.b = vcombine_u8(v.val[2], v.val[2]);
            o.k = vcombine_u8(v.val[3], v.val[3]);
        } else {
            const uint8x8x3_t v = vld3_u8(p);
            o.r = vcombine_u8(v.val[0], v.val[0]);
            o.g = vcombine_u8(v.val[1], v.val[1]);
            o.b = vcombine_u8(v.val[2], v.val[2]);
        }
    } else if (Cmyk) {
        const uint8x16x4_t v = vld4q_u8(p);
        o.r = v.val[0];
        o.g = v.val[1];
        o.b = v.val[2];
        o.k = v.val[3];
    } else {
        const uint8x16x3_t v = vld3q_u8(p);
        o.r = v.val[0];
        o.g = v.val[1];
        o.b = v.val[2];
    }
    // As in the whole-image rows, C, M, Y are complemented to R, G, B here, so luminance and
    // chroma share one set of factors. K is left alone.
    if (Cmyk) {
        o.r = vmvnq_u8(o.r);
        o.g = vmvnq_u8(o.g);
        o.b = vmvnq_u8(o.b);
    }
    return o;
}

// Luminance (and K) of one pixel row into the block row: columns 0..7 at
// yd[0..7], columns 8..15 at yd[64..71].
template <bool Cmyk, int W>
inline void store_luma(const PixRow<Cmyk, W>& px, int16_t* yd, int16_t* kd) {
    const int16x8_t c128 = vdupq_n_s16(128);
    store_s16(yd, mcu_y8(widen_lo(px.r), widen_lo(px.g), widen_lo(px.b)));
    if (Cmyk) store_s16(kd, neon::sub16(widen_lo(px.k), c128));
    // The right eight columns belong to the next block, hence the distance of 64 values rather
    // than 8.
    if (W == 16) {
        store_s16(yd + 64, mcu_y8(widen_hi(px.r), widen_hi(px.g), widen_hi(px.b)));
        if (Cmyk) store_s16(kd + 64, neon::sub16(widen_hi(px.k), c128));
    }
}

// Reads the pixel rows and fills whole blocks: one luminance block for 444, two for 422 and four
// for 411, with one block each of Cb and Cr. K, when present, has as many blocks as the luminance.
template <bool Cmyk, int Layout>
void mcu_fwd(const uint8_t* src, int32_t srcStep, int16_t* const* dst) {
    constexpr int kShift = 14 + Layout;  // 444: 14, 422: 15, 411: 16
    int16_t* yd = dst[0];
    int16_t* cbd = dst[1];
    int16_t* crd = dst[2];
    int16_t* kd = Cmyk ? dst[3] : nullptr;
    auto rowp = [&](int i) { return src + static_cast<std::ptrdiff_t>(i) * srcStep; };
    // Start of pixel row i in the left block of its block row: row 3 is at 24, row 11 at 128 + 24
    // = 152.
    auto luma_at = [&](int i) { return 64 * (2 * (i / 8)) + 8 * (i % 8); };
    if (Layout == kMcu444) {
        for (int i = 0; i < 8; ++i) {
            const PixRow<Cmyk, 8> px = load_row<Cmyk, 8>(rowp(i));
            // The K pointer is formed only for Cmyk, because kd is null otherwise and must not be
            // offset.
            store_luma<Cmyk, 8>(px, yd + 8 * i, Cmyk ? kd + 8 * i : nullptr);
            mcu_chroma8<kShift>(widen_lo(px.r), widen_lo(px.g), widen_lo(px.b), cbd + 8 * i, crd + 8 * i);
        }
    } else if (Layout == kMcu422) {
        for (int i = 0; i < 8; ++i) {
            const PixRow<Cmyk, 16> px = load_row<Cmyk, 16>(rowp(i));
            store_luma<Cmyk, 16>(px, yd + luma_at(i), Cmyk ? kd + luma_at(i) : nullptr);
            // Sums of horizontal pairs: chroma sample j of the row.
            const int16x8_t sr = vreinterpretq_s16_u16(vpaddlq_u8(px.r));
            const int16x8_t sg = vreinterpretq_s16_u16(vpaddlq_u8(px.g));
            const int16x8_t sb = vreinterpretq_s16_u16(vpaddlq_u8(px.b));
            mcu_chroma8<kShift>(sr, sg, sb, cbd + 8 * i, crd + 8 * i);
        }
    } else {
        // c counts chroma rows, each made from pixel rows 2c and 2c + 1. Both must be loaded
        // before the sums, while their luminance is stored separately.
        for (int c = 0; c < 8; ++c) {
            const PixRow<Cmyk, 16> p0 = load_row<Cmyk, 16>(rowp(2 * c));
            const PixRow<Cmyk, 16> p1 = load_row<Cmyk, 16>(rowp(2 * c + 1));
            store_luma<Cmyk, 16>(p0, yd + luma_at(2 * c), Cmyk ? kd + luma_at(2 * c) : nullptr);
            store_luma<Cmyk, 16>(p1, yd + luma_at(2 * c + 1), Cmyk ? kd + luma_at(2 * c + 1) : nullptr);
            // Sums of 2x2 squares.
            const int16x8_t sr = vreinterpretq_s16_u16(vpadalq_u8(vpaddlq_u8(p0.r), p1.r));
            const int16x8_t sg = vreinterpretq_s16_u16(vpadalq_u8(vpaddlq_u8(p0.g), p1.g));
            const int16x8_t sb = vreinterpretq_s16_u16(vpadalq_u8(vpaddlq_u8(p0.b), p1.b));
            mcu_chroma8<kShift>(sr, sg, sb, cbd + 8 * c, crd + 8 * c);
        }
    }
}

}  // namespace

// The template arguments and the scalar tail must describe the same layout, since inv_row hands
// the tail pointers prepared for exactly that layout.
void ycc_rgb_p3_neon(const uint8_t* const* s, uint8_t* const* d, int32_t w) {
    inv_row<false, false>(s, d, w, ycc_rgb_p3_c);
}
void ycc_rgb_p3c3_neon(const uint8_t* const* s, uint8_t* const* d, int32_t w) {
    inv_row<false, true>(s, d, w, ycc_rgb_p3c3_c);
}
void ycck_cmyk_p4_neon(const uint8_t* const* s, uint8_t* const* d, int32_t w) {
    inv_row<true, false>(s, d, w, ycck_cmyk_p4_c);
}
void ycck_cmyk_p4c4_neon(const uint8_t* const* s, uint8_t* const* d, int32_t w) {
    inv_row<true, true>(s, d, w, ycck_cmyk_p4c4_c);
}
// The second argument selects more than the loads: planar sources go through fwd15 and interleaved
// ones through fwd14, so the tail has to use the matching arithmetic or the last columns could
// differ by one.
void rgb_y_p3c1_neon(const uint8_t* const* s, uint8_t* const* d, int32_t w) {
    fwd_row<kLumaOnly, false>(s, d, w, rgb_y_p3c1_c);
}
void rgb_y_c3c1_neon(const uint8_t* const* s, uint8_t* const* d, int32_t w) {
    fwd_row<kLumaOnly, true>(s, d, w, rgb_y_c3c1_c);
}
void rgb_ycc_p3_neon(const uint8_t* const* s, uint8_t* const* d, int32_t w) {
    fwd_row<kYCbCr, false>(s, d, w, rgb_ycc_p3_c);
}
void rgb_ycc_c3p3_neon(const uint8_t* const* s, uint8_t* const* d, int32_t w) {
    fwd_row<kYCbCr, true>(s, d, w, rgb_ycc_c3p3_c);
}
void cmyk_ycck_p4_neon(const uint8_t* const* s, uint8_t* const* d, int32_t w) {
    fwd_row<kYCCK, false>(s, d, w, cmyk_ycck_p4_c);
}
void cmyk_ycck_c4p4_neon(const uint8_t* const* s, uint8_t* const* d, int32_t w) {
    fwd_row<kYCCK, true>(s, d, w, cmyk_ycck_c4p4_c);
}

// The step st is in bytes between pixel rows, and the layout constant alone decides how many rows
// and blocks are touched.
void mcu_inv_444_neon(const int16_t* const* s, uint8_t* d, int32_t st) { mcu_inv<false, kMcu444>(s, d, st); }
void mcu_inv_422_neon(const int16_t* const* s, uint8_t* d, int32_t st) { mcu_inv<false, kMcu422>(s, d, st); }
void mcu_inv_411_neon(const int16_t* const* s, uint8_t* d, int32_t st) { mcu_inv<false, kMcu411>(s, d, st); }
// The ycck forms also need s[3], with the K blocks arranged like the luminance blocks.
void mcu_inv_ycck_444_neon(const int16_t* const* s, uint8_t* d, int32_t st) { mcu_inv<true, kMcu444>(s, d, st); }
void mcu_inv_ycck_422_neon(const int16_t* const* s, uint8_t* d, int32_t st) { mcu_inv<true, kMcu422>(s, d, st); }
void mcu_inv_ycck_411_neon(const int16_t* const* s, uint8_t* d, int32_t st) { mcu_inv<true, kMcu411>(s, d, st); }
void mcu_fwd_444_neon(const uint8_t* s, int32_t st, int16_t* const* d) { mcu_fwd<false, kMcu444>(s, st, d); }
void mcu_fwd_422_neon(const uint8_t* s, int32_t st, int16_t* const* d) { mcu_fwd<false, kMcu422>(s, st, d); }
void mcu_fwd_411_neon(const uint8_t* s, int32_t st, int16_t* const* d) { mcu_fwd<false, kMcu411>(s, st, d); }
// The ycck forms read four bytes per pixel and also write d[3].
void mcu_fwd_ycck_444_neon(const uint8_t* s, int32_t st, int16_t* const* d) { mcu_fwd<true, kMcu444>(s, st, d); }
void mcu_fwd_ycck_422_neon(const uint8_t* s, int32_t st, int16_t* const* d) { mcu_fwd<true, kMcu422>(s, st, d); }
void mcu_fwd_ycck_411_neon(const uint8_t* s, int32_t st, int16_t* const* d) { mcu_fwd<true, kMcu411>(s, st, d); }

}  // namespace vkt
