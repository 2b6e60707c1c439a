// SSE2 colour conversion rows: 16 pixels per step in the four-pixel forms
// (scale-14 inverse, scale-15 forward for planar sources, scale-14 forward
// for interleaved sources), the scalar kernel for the rest of the row. The
// SIMD part always covers a multiple of four columns, so the scalar kernel
// gives the last width mod 4 columns their form. The MCU kernels below
// convert a whole MCU one pixel row at a time.
#include <emmintrin.h>

#include <cstddef>

#include "color/color.h"

namespace vkt {

namespace {

// ---- loads, stores, (de)interleaving ---------------------------------------

static inline __m128i load16(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
static inline void store16(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

// 12 RGB bytes (bytes 0..11, the rest ignored) -> four RGB0 pixels.
static inline __m128i rgb12_to_rgbx(__m128i c) {
    const __m128i m6lo = _mm_set_epi32(0, 0, 0x0000FFFF, -1);
    const __m128i m6hi = _mm_set_epi32(0x0000FFFF, -1, 0, 0);
    const __m128i e = _mm_or_si128(_mm_and_si128(c, m6lo), _mm_and_si128(_mm_slli_si128(c, 2), m6hi));
    const __m128i m24 = _mm_set1_epi64x(0x0000000000FFFFFFll);
    const __m128i mhi = _mm_set1_epi64x(0x00FFFFFF00000000ll);
    return _mm_or_si128(_mm_and_si128(e, m24), _mm_and_si128(_mm_slli_epi64(e, 8), mhi));
}

// Two 6-byte groups, one in the low 6 bytes of each 64-bit half -> 12 bytes.
static inline __m128i join_halves6(__m128i q) {
    return _mm_or_si128(_mm_move_epi64(q), _mm_slli_si128(_mm_srli_si128(q, 8), 6));
}

// Stores 16 pixels of R, G, B planes as 48 interleaved bytes. The output is
// a sequence of 16-bit words E0 F0 H0 E1 F1 H1 ... with, for pixel pair k,
// E = r(2k) | g(2k) << 8, F = b(2k) | r(2k+1) << 8, H = g(2k+1) | b(2k+1) << 8,
// and each of E, F, H is two masks away from the planes.
static inline void store_rgb48(uint8_t* d, __m128i r, __m128i g, __m128i b) {
    const __m128i lo = _mm_set1_epi16(0x00FF), hi = _mm_set1_epi16(static_cast<int16_t>(0xFF00));
    const __m128i z = _mm_setzero_si128();
    const __m128i e = _mm_or_si128(_mm_and_si128(r, lo), _mm_slli_epi16(g, 8));
    const __m128i f = _mm_or_si128(_mm_and_si128(b, lo), _mm_and_si128(r, hi));
    const __m128i h = _mm_or_si128(_mm_srli_epi16(g, 8), _mm_and_si128(b, hi));
    const __m128i ef_lo = _mm_unpacklo_epi16(e, f), ef_hi = _mm_unpackhi_epi16(e, f);
    const __m128i h_lo = _mm_unpacklo_epi16(h, z), h_hi = _mm_unpackhi_epi16(h, z);
    const __m128i c0 = join_halves6(_mm_unpacklo_epi32(ef_lo, h_lo));  // pixels 0-3
    const __m128i c1 = join_halves6(_mm_unpackhi_epi32(ef_lo, h_lo));  // 4-7
    const __m128i c2 = join_halves6(_mm_unpacklo_epi32(ef_hi, h_hi));  // 8-11
    const __m128i c3 = join_halves6(_mm_unpackhi_epi32(ef_hi, h_hi));  // 12-15
    store16(d, _mm_or_si128(c0, _mm_slli_si128(c1, 12)));
    store16(d + 16, _mm_or_si128(_mm_srli_si128(c1, 4), _mm_slli_si128(c2, 8)));
    store16(d + 32, _mm_or_si128(_mm_srli_si128(c2, 8), _mm_slli_si128(c3, 4)));
}

// Stores 16 pixels of four planes as 64 interleaved bytes.
static inline void store_cmyk64(uint8_t* d, __m128i c, __m128i m, __m128i y, __m128i k) {
    const __m128i cm_lo = _mm_unpacklo_epi8(c, m), cm_hi = _mm_unpackhi_epi8(c, m);
    const __m128i yk_lo = _mm_unpacklo_epi8(y, k), yk_hi = _mm_unpackhi_epi8(y, k);
    store16(d, _mm_unpacklo_epi16(cm_lo, yk_lo));
    store16(d + 16, _mm_unpackhi_epi16(cm_lo, yk_lo));
    store16(d + 32, _mm_unpacklo_epi16(cm_hi, yk_hi));
    store16(d + 48, _mm_unpackhi_epi16(cm_hi, yk_hi));
}

// Channel 0, 1, 2 (or 3) of four 32-bit pixels, as 32-bit lanes.
static inline __m128i chan(__m128i px, int shift) {
    return _mm_and_si128(_mm_srli_epi32(px, shift), _mm_set1_epi32(0xFF));
}

// 16 pixels: 8 lanes of 16-bit channel values, low and high halves.
struct Rgb16 {
    __m128i r[2], g[2], b[2], k[2];
};

// Loads 16 interleaved RGB pixels (48 bytes, nothing beyond), split into
// even pixels ([0]) and odd pixels ([1]). The bytes are the words
// E0 F0 H0 E1 F1 H1 ... with, for pixel pair k, E = r(2k) | g(2k) << 8,
// F = b(2k) | r(2k+1) << 8, H = g(2k+1) | b(2k+1) << 8: the words are
// separated by unpacks, the channels are then bytes of E, F and H.
static inline Rgb16 load_rgb48(const uint8_t* s) {
    const __m128i v0 = load16(s), v1 = load16(s + 16), v2 = load16(s + 32);
    // 12-byte pieces (pixels 4j..4j+3), each spread to E F H 0 | E F H 0.
    const __m128i m6lo = _mm_set_epi32(0, 0, 0x0000FFFF, -1);
    const __m128i m6hi = _mm_set_epi32(0x0000FFFF, -1, 0, 0);
    auto spread = [&](__m128i c) {
        return _mm_or_si128(_mm_and_si128(c, m6lo), _mm_and_si128(_mm_slli_si128(c, 2), m6hi));
    };
    const __m128i q0 = spread(v0);
    const __m128i q1 = spread(_mm_or_si128(_mm_srli_si128(v0, 12), _mm_slli_si128(v1, 4)));
    const __m128i q2 = spread(_mm_or_si128(_mm_srli_si128(v1, 8), _mm_slli_si128(v2, 8)));
    const __m128i q3 = spread(_mm_srli_si128(v2, 4));
    const __m128i a = _mm_unpacklo_epi16(q0, q1), b = _mm_unpackhi_epi16(q0, q1);  // E0 E2 F0 F2 H0 H2 ..
    const __m128i c = _mm_unpacklo_epi16(q2, q3), d = _mm_unpackhi_epi16(q2, q3);
    const __m128i ab_lo = _mm_unpacklo_epi16(a, b), ab_hi = _mm_unpackhi_epi16(a, b);  // E0-3 F0-3, H0-3
    const __m128i cd_lo = _mm_unpacklo_epi16(c, d), cd_hi = _mm_unpackhi_epi16(c, d);
    const __m128i e = _mm_unpacklo_epi64(ab_lo, cd_lo), f = _mm_unpackhi_epi64(ab_lo, cd_lo);
    const __m128i h = _mm_unpacklo_epi64(ab_hi, cd_hi);
    const __m128i lo = _mm_set1_epi16(0x00FF);
    Rgb16 o;
    o.r[0] = _mm_and_si128(e, lo), o.g[0] = _mm_srli_epi16(e, 8), o.b[0] = _mm_and_si128(f, lo);
    o.r[1] = _mm_srli_epi16(f, 8), o.g[1] = _mm_and_si128(h, lo), o.b[1] = _mm_srli_epi16(h, 8);
    o.k[0] = o.k[1] = _mm_setzero_si128();
    return o;
}

// Even and odd pixels' 16-bit results -> 16 bytes in pixel order, with
// unsigned saturation (the clamp).
static inline __m128i pack_even_odd(__m128i even, __m128i odd) {
    const __m128i p = _mm_packus_epi16(even, odd);
    return _mm_unpacklo_epi8(p, _mm_srli_si128(p, 8));
}

// Loads 16 interleaved CMYK pixels (64 bytes) as complemented C, M, Y and
// the K byte as it is.
static inline Rgb16 load_cmyk64(const uint8_t* s) {
    const __m128i ones = _mm_set1_epi32(-1);
    Rgb16 o;
    for (int h = 0; h < 2; ++h) {
        const __m128i a = load16(s + 32 * h), b = load16(s + 32 * h + 16);
        const __m128i ca = _mm_xor_si128(a, ones), cb = _mm_xor_si128(b, ones);
        o.r[h] = _mm_packs_epi32(chan(ca, 0), chan(cb, 0));
        o.g[h] = _mm_packs_epi32(chan(ca, 8), chan(cb, 8));
        o.b[h] = _mm_packs_epi32(chan(ca, 16), chan(cb, 16));
        o.k[h] = _mm_packs_epi32(_mm_srli_epi32(a, 24), _mm_srli_epi32(b, 24));
    }
    return o;
}

// Loads 16 samples of up to four planes, widened to 16 bits. Complement on
// request for the first three planes.
template <bool Complement, int N>
static inline Rgb16 load_planes(const uint8_t* const* s, std::ptrdiff_t x) {
    const __m128i z = _mm_setzero_si128(), ones = _mm_set1_epi32(-1);
    __m128i v[4];
    for (int p = 0; p < N; ++p) {
        v[p] = load16(s[p] + x);
        if (Complement && p < 3) v[p] = _mm_xor_si128(v[p], ones);
    }
    Rgb16 o;
    o.r[0] = _mm_unpacklo_epi8(v[0], z), o.r[1] = _mm_unpackhi_epi8(v[0], z);
    o.g[0] = _mm_unpacklo_epi8(v[1], z), o.g[1] = _mm_unpackhi_epi8(v[1], z);
    o.b[0] = _mm_unpacklo_epi8(v[2], z), o.b[1] = _mm_unpackhi_epi8(v[2], z);
    o.k[0] = o.k[1] = z;
    return o;
}

// ---- arithmetic -------------------------------------------------------------

static inline __m128i pair(int lo, int hi) {
    return _mm_set1_epi32(static_cast<int32_t>((static_cast<uint32_t>(hi) << 16) | (static_cast<uint32_t>(lo) & 0xFFFF)));
}

// (a, b) pairs multiplied and added against k, plus a 32-bit constant,
// shifted, for the low and high halves of 8 lanes, packed back to 8 signed
// 16-bit lanes.
static inline __m128i madd_shift(__m128i a, __m128i b, __m128i k, __m128i add32, int shift) {
    const __m128i lo = _mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(a, b), k), add32);
    const __m128i hi = _mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(a, b), k), add32);
    return _mm_packs_epi32(_mm_srai_epi32(lo, shift), _mm_srai_epi32(hi, shift));
}

// Scale-14 inverse on 16-bit lanes. The red and blue terms depend on one
// 8-bit sample each, and for every such sample
//   (22970*Cr - 2932015) >> 14 == MulHi(4*Cr - 32688, 22970) + 11278
//   (29032*Cb - 3708561) >> 14 == MulHi(4*Cb - 32525, 29032) + 14182
// (checked over all 256 values by the tests through the whole-image
// results), which needs no 32-bit lanes. The green term takes both samples
// and is formed exactly with a pairwise multiply-add.
static inline void inv14(__m128i y, __m128i cb, __m128i cr, __m128i* r, __m128i* g, __m128i* b) {
    const __m128i gt = madd_shift(cb, cr, pair(5638, 11700), _mm_set1_epi32(-2211182), 14);
    const __m128i rt = _mm_add_epi16(
        _mm_mulhi_epi16(_mm_add_epi16(_mm_slli_epi16(cr, 2), _mm_set1_epi16(-32688)), _mm_set1_epi16(22970)),
        _mm_set1_epi16(11278));
    const __m128i bt = _mm_add_epi16(
        _mm_mulhi_epi16(_mm_add_epi16(_mm_slli_epi16(cb, 2), _mm_set1_epi16(-32525)), _mm_set1_epi16(29032)),
        _mm_set1_epi16(14182));
    *r = _mm_add_epi16(y, rt);
    *g = _mm_sub_epi16(y, gt);
    *b = _mm_add_epi16(y, bt);
}

// Sum over (a, b) pairs against (ka0, ka1) and (c, d) pairs against (kc0, kc1),
// shifted, packed to 16 bits.
static inline __m128i dot4(__m128i a, __m128i b, __m128i kab, __m128i c, __m128i d, __m128i kcd, int shift) {
    const __m128i lo = _mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(a, b), kab),
                                     _mm_madd_epi16(_mm_unpacklo_epi16(c, d), kcd));
    const __m128i hi = _mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(a, b), kab),
                                     _mm_madd_epi16(_mm_unpackhi_epi16(c, d), kcd));
    return _mm_packs_epi32(_mm_srai_epi32(lo, shift), _mm_srai_epi32(hi, shift));
}

// Scale-14 forward on 8 lanes. The rounding constants ride in the second
// lane of the blue pair: 8192 = 1*8192, 2105344 = 257*8192.
static inline void fwd14(__m128i r, __m128i g, __m128i b, __m128i* y, __m128i* cb, __m128i* cr, bool luma_only) {
    const __m128i one = _mm_set1_epi16(1), c257 = _mm_set1_epi16(257);
    *y = dot4(r, g, pair(4899, 9617), b, one, pair(1868, 8192), 14);
    if (luma_only) return;
    *cb = dot4(r, g, pair(-2764, -5428), b, c257, pair(8192, 8192), 14);
    *cr = dot4(r, g, pair(8192, -6860), b, c257, pair(-1332, 8192), 14);
}

// Scale-15 forward on 8 lanes: the rounded luminance first, then the chroma
// from the differences to it. 16384 = 1*16384, 4210688 = 257*16384.
static inline void fwd15(__m128i r, __m128i g, __m128i b, __m128i* y, __m128i* cb, __m128i* cr, bool luma_only) {
    const __m128i one = _mm_set1_epi16(1), c257 = _mm_set1_epi16(257), z = _mm_setzero_si128();
    *y = dot4(r, g, pair(9798, 19235), b, one, pair(3736, 16384), 15);
    if (luma_only) return;
    *cb = madd_shift(_mm_sub_epi16(b, *y), c257, pair(18491, 16384), z, 15);
    *cr = madd_shift(_mm_sub_epi16(r, *y), c257, pair(23373, 16384), z, 15);
}

// ---- rows -------------------------------------------------------------------

template <bool Cmyk, bool Interleaved>
void inv_row(const uint8_t* const* src, uint8_t* const* dst, int32_t width) {
    constexpr int kN = Cmyk ? 4 : 3;
    const __m128i ones = _mm_set1_epi32(-1);
    std::ptrdiff_t x = 0;  // byte offsets of wide rows need more than 32 bits
    for (; x + 16 <= width; x += 16) {
        const Rgb16 in = load_planes<false, 3>(src, x);
        __m128i o[3][2];
        for (int h = 0; h < 2; ++h) inv14(in.r[h], in.g[h], in.b[h], &o[0][h], &o[1][h], &o[2][h]);
        __m128i p[3];
        for (int c = 0; c < 3; ++c) {
            p[c] = _mm_packus_epi16(o[c][0], o[c][1]);
            if (Cmyk) p[c] = _mm_xor_si128(p[c], ones);
        }
        if (Interleaved) {
            if (Cmyk)
                store_cmyk64(dst[0] + 4 * x, p[0], p[1], p[2], load16(src[3] + x));
            else
                store_rgb48(dst[0] + 3 * x, p[0], p[1], p[2]);
        } else {
            for (int c = 0; c < 3; ++c) store16(dst[c] + x, p[c]);
            if (Cmyk) store16(dst[3] + x, load16(src[3] + x));
        }
    }
    if (x == width) return;
    const uint8_t* s[4];
    uint8_t* d[4];
    for (int i = 0; i < kN; ++i) s[i] = src[i] + x;
    for (int i = 0; i < (Interleaved ? 1 : kN); ++i) d[i] = dst[i] + (Interleaved ? kN : 1) * x;
    if (Cmyk)
        (Interleaved ? ycck_cmyk_p4c4_c : ycck_cmyk_p4_c)(s, d, static_cast<int32_t>(width - x));
    else
        (Interleaved ? ycc_rgb_p3c3_c : ycc_rgb_p3_c)(s, d, static_cast<int32_t>(width - x));
}

enum Kind { kLuma, kYcc, kYcck };

template <Kind K, bool Interleaved>
void fwd_row(const uint8_t* const* src, uint8_t* const* dst, int32_t width, ColorRowFn tail) {
    constexpr int kSrcCh = K == kYcck ? 4 : 3;
    constexpr int kOut = K == kLuma ? 1 : 3;
    std::ptrdiff_t x = 0;  // byte offsets of wide rows need more than 32 bits
    for (; x + 16 <= width; x += 16) {
        Rgb16 in;
        if (Interleaved)
            in = K == kYcck ? load_cmyk64(src[0] + 4 * x) : load_rgb48(src[0] + 3 * x);
        else
            in = load_planes<K == kYcck, 3>(src, x);
        __m128i o[3][2];
        for (int h = 0; h < 2; ++h) {
            if (Interleaved)
                fwd14(in.r[h], in.g[h], in.b[h], &o[0][h], &o[1][h], &o[2][h], K == kLuma);
            else
                fwd15(in.r[h], in.g[h], in.b[h], &o[0][h], &o[1][h], &o[2][h], K == kLuma);
        }
        // Interleaved RGB comes as even and odd pixels, everything else in order.
        constexpr bool kEvenOdd = Interleaved && K != kYcck;
        for (int c = 0; c < kOut; ++c)
            store16(dst[c] + x, kEvenOdd ? pack_even_odd(o[c][0], o[c][1]) : _mm_packus_epi16(o[c][0], o[c][1]));
        if (K == kYcck) {
            if (Interleaved)
                store16(dst[3] + x, _mm_packus_epi16(in.k[0], in.k[1]));
            else
                store16(dst[3] + x, load16(src[3] + x));
        }
    }
    if (x == width) return;
    const uint8_t* s[4];
    uint8_t* d[4];
    constexpr int kSrcPlanes = Interleaved ? 1 : kSrcCh;
    constexpr int kDstPlanes = K == kLuma ? 1 : (K == kYcck ? 4 : 3);
    for (int i = 0; i < kSrcPlanes; ++i) s[i] = src[i] + (Interleaved ? kSrcCh : 1) * x;
    for (int i = 0; i < kDstPlanes; ++i) d[i] = dst[i] + x;
    tail(s, d, static_cast<int32_t>(width - x));
}

// ---- MCU kernels -----------------------------------------------------------
//
// One pixel row per step, 8 or 16 pixels. Chroma terms are formed once per
// chroma row on 8 samples, then duplicated into the lanes of the pixels
// that share them.

static inline __m128i load_blk(const int16_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
static inline void store_blk(int16_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

// Stores 8 pixels (the low 8 bytes of r, g, b) as 24 interleaved bytes, with
// the words of store_rgb48.
static inline void store_rgb24(uint8_t* d, __m128i r, __m128i g, __m128i b) {
    const __m128i lo = _mm_set1_epi16(0x00FF), hi = _mm_set1_epi16(static_cast<int16_t>(0xFF00));
    const __m128i e = _mm_or_si128(_mm_and_si128(r, lo), _mm_slli_epi16(g, 8));
    const __m128i f = _mm_or_si128(_mm_and_si128(b, lo), _mm_and_si128(r, hi));
    const __m128i h = _mm_unpacklo_epi16(_mm_or_si128(_mm_srli_epi16(g, 8), _mm_and_si128(b, hi)), _mm_setzero_si128());
    const __m128i ef = _mm_unpacklo_epi16(e, f);
    const __m128i c0 = join_halves6(_mm_unpacklo_epi32(ef, h));
    const __m128i c1 = join_halves6(_mm_unpackhi_epi32(ef, h));
    store16(d, _mm_or_si128(c0, _mm_slli_si128(c1, 12)));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(d + 16), _mm_srli_si128(c1, 4));
}

static inline void store_cmyk32(uint8_t* d, __m128i c, __m128i m, __m128i y, __m128i k) {
    const __m128i cm = _mm_unpacklo_epi8(c, m), yk = _mm_unpacklo_epi8(y, k);
    store16(d, _mm_unpacklo_epi16(cm, yk));
    store16(d + 16, _mm_unpackhi_epi16(cm, yk));
}

// The three chroma terms of 8 chroma samples, each saturated to 16 bits:
//   rt = sat16((11485*cr + 257*4096) >> 13), bt likewise with 14516*cb,
//   gt = sat16((5638*cb + 11700*cr - 2088960) >> 14).
struct Terms {
    __m128i r, g, b;
};
static inline Terms mcu_terms(__m128i cb, __m128i cr) {
    const __m128i c4096 = _mm_set1_epi16(4096);
    Terms t;
    t.r = madd_shift(cr, c4096, pair(11485, 257), _mm_setzero_si128(), 13);
    t.b = madd_shift(cb, c4096, pair(14516, 257), _mm_setzero_si128(), 13);
    t.g = madd_shift(cb, cr, pair(5638, 11700), _mm_set1_epi32(-2088960), 14);
    return t;
}

// 8 pixels: wrapping 16-bit sums, then clamp; YCCK complements the wrapped
// sums and adds 128 to K, wrapping, before the clamp.
template <bool Cmyk>
static inline void mcu_pixels8(__m128i y, __m128i rt, __m128i gt, __m128i bt, __m128i k, __m128i* o) {
    const __m128i r16 = _mm_add_epi16(y, rt), g16 = _mm_sub_epi16(y, gt), b16 = _mm_add_epi16(y, bt);
    if (Cmyk) {
        const __m128i c255 = _mm_set1_epi16(255);
        o[0] = _mm_sub_epi16(c255, r16);
        o[1] = _mm_sub_epi16(c255, g16);
        o[2] = _mm_sub_epi16(c255, b16);
        o[3] = _mm_add_epi16(k, _mm_set1_epi16(128));
    } else {
        o[0] = r16;
        o[1] = g16;
        o[2] = b16;
    }
}

template <bool Cmyk, int Layout>
void mcu_inv_sse2(const int16_t* const* src, uint8_t* dst, int32_t dstStep) {
    constexpr int kRows = Layout == kMcu411 ? 16 : 8;
    const int16_t* ys = src[0];
    const int16_t* ks = Cmyk ? src[3] : nullptr;
    Terms t{};
    for (int i = 0; i < kRows; ++i) {
        uint8_t* row = dst + static_cast<std::ptrdiff_t>(i) * dstStep;
        const int crow = Layout == kMcu411 ? i / 2 : i;
        if (Layout != kMcu411 || (i & 1) == 0) t = mcu_terms(load_blk(src[1] + 8 * crow), load_blk(src[2] + 8 * crow));
        if (Layout == kMcu444) {
            __m128i o[4];
            mcu_pixels8<Cmyk>(load_blk(ys + 8 * i), t.r, t.g, t.b, Cmyk ? load_blk(ks + 8 * i) : t.r, o);
            if (Cmyk)
                store_cmyk32(row, _mm_packus_epi16(o[0], o[0]), _mm_packus_epi16(o[1], o[1]),
                             _mm_packus_epi16(o[2], o[2]), _mm_packus_epi16(o[3], o[3]));
            else
                store_rgb24(row, _mm_packus_epi16(o[0], o[0]), _mm_packus_epi16(o[1], o[1]),
                            _mm_packus_epi16(o[2], o[2]));
            continue;
        }
        // Two luminance blocks side by side: left and right 8 pixels.
        const int blk = Layout == kMcu411 ? 2 * (i / 8) : 0;
        const int e = 8 * (i % 8);
        __m128i o[2][4];
        for (int h = 0; h < 2; ++h) {
            const __m128i rt = h ? _mm_unpackhi_epi16(t.r, t.r) : _mm_unpacklo_epi16(t.r, t.r);
            const __m128i gt = h ? _mm_unpackhi_epi16(t.g, t.g) : _mm_unpacklo_epi16(t.g, t.g);
            const __m128i bt = h ? _mm_unpackhi_epi16(t.b, t.b) : _mm_unpacklo_epi16(t.b, t.b);
            const int off = 64 * (blk + h) + e;
            mcu_pixels8<Cmyk>(load_blk(ys + off), rt, gt, bt, Cmyk ? load_blk(ks + off) : rt, o[h]);
        }
        __m128i p[4];
        for (int c = 0; c < (Cmyk ? 4 : 3); ++c) p[c] = _mm_packus_epi16(o[0][c], o[1][c]);
        if (Cmyk)
            store_cmyk64(row, p[0], p[1], p[2], p[3]);
        else
            store_rgb48(row, p[0], p[1], p[2]);
    }
}

// 8 RGB pixels (24 bytes exactly) or 8 CMYK pixels (32 bytes) as 16-bit
// channel lanes; CMYK complemented, K as it is.
template <bool Cmyk>
static inline void load_px8(const uint8_t* s, __m128i* r, __m128i* g, __m128i* b, __m128i* k) {
    __m128i px0, px1;
    if (Cmyk) {
        const __m128i a = load16(s), c = load16(s + 16);
        *k = _mm_packs_epi32(_mm_srli_epi32(a, 24), _mm_srli_epi32(c, 24));
        px0 = _mm_xor_si128(a, _mm_set1_epi32(-1));
        px1 = _mm_xor_si128(c, _mm_set1_epi32(-1));
    } else {
        const __m128i v0 = load16(s), v1 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s + 16));
        px0 = rgb12_to_rgbx(v0);
        px1 = rgb12_to_rgbx(_mm_or_si128(_mm_srli_si128(v0, 12), _mm_slli_si128(v1, 4)));
    }
    *r = _mm_packs_epi32(chan(px0, 0), chan(px1, 0));
    *g = _mm_packs_epi32(chan(px0, 8), chan(px1, 8));
    *b = _mm_packs_epi32(chan(px0, 16), chan(px1, 16));
}

// Level-shifted scale-14 luminance of 8 pixels: 1868*b - 2088960 rides in
// the (b, -255) pair against (1868, 8192).
static inline __m128i mcu_luma(__m128i r, __m128i g, __m128i b) {
    return dot4(r, g, pair(4899, 9617), b, _mm_set1_epi16(-255), pair(1868, 8192), 14);
}

// Sums of adjacent lanes of a (pixels 0..7) and b (pixels 8..15): 8 lanes.
static inline __m128i pair_sums(__m128i a, __m128i b) {
    const __m128i one = _mm_set1_epi16(1);
    return _mm_packs_epi32(_mm_madd_epi16(a, one), _mm_madd_epi16(b, one));
}

// Chroma of 8 summed groups, shift 14, 15 or 16, bias 2^(shift-1) carried by
// (B, m) against (coefficient, 8192 or 16384).
template <int Shift>
static inline void mcu_chroma(__m128i R, __m128i G, __m128i B, int16_t* cb, int16_t* cr) {
    const __m128i m = _mm_set1_epi16(Shift == 16 ? 2 : 1);
    const int bias = Shift == 14 ? 8192 : 16384;
    store_blk(cb, dot4(R, G, pair(-2764, -5428), B, m, pair(8192, bias), Shift));
    store_blk(cr, dot4(R, G, pair(8192, -6860), B, m, pair(-1332, bias), Shift));
}

template <bool Cmyk, int Layout>
void mcu_fwd_sse2(const uint8_t* src, int32_t srcStep, int16_t* const* dst) {
    constexpr int kCh = Cmyk ? 4 : 3;
    constexpr int kRows = Layout == kMcu411 ? 16 : 8;
    const __m128i k128 = _mm_set1_epi16(128);
    const __m128i z = _mm_setzero_si128();
    __m128i sr = z, sg = z, sb = z;  // 411: the channel sums of the first row of a pair
    for (int i = 0; i < kRows; ++i) {
        const uint8_t* row = src + static_cast<std::ptrdiff_t>(i) * srcStep;
        if (Layout == kMcu444) {
            __m128i r, g, b, k = z;
            load_px8<Cmyk>(row, &r, &g, &b, &k);
            store_blk(dst[0] + 8 * i, mcu_luma(r, g, b));
            if (Cmyk) store_blk(dst[3] + 8 * i, _mm_sub_epi16(k, k128));
            mcu_chroma<14>(r, g, b, dst[1] + 8 * i, dst[2] + 8 * i);
            continue;
        }
        // 16 pixels: the left 8 go to luminance block blk, the right 8 to
        // blk + 1. R, G, B end as the sums of horizontal pixel pairs.
        const int off = 64 * (Layout == kMcu411 ? 2 * (i / 8) : 0) + 8 * (i % 8);
        __m128i R, G, B;
        if (Cmyk) {
            __m128i r[2], g[2], b[2], k[2];
            for (int h = 0; h < 2; ++h) {
                load_px8<Cmyk>(row + 8 * kCh * h, &r[h], &g[h], &b[h], &k[h]);
                store_blk(dst[0] + off + 64 * h, mcu_luma(r[h], g[h], b[h]));
                store_blk(dst[3] + off + 64 * h, _mm_sub_epi16(k[h], k128));
            }
            R = pair_sums(r[0], r[1]);
            G = pair_sums(g[0], g[1]);
            B = pair_sums(b[0], b[1]);
        } else {
            // Even and odd pixels: the pair sums are plain additions.
            const Rgb16 in = load_rgb48(row);
            const __m128i ye = mcu_luma(in.r[0], in.g[0], in.b[0]), yo = mcu_luma(in.r[1], in.g[1], in.b[1]);
            store_blk(dst[0] + off, _mm_unpacklo_epi16(ye, yo));
            store_blk(dst[0] + off + 64, _mm_unpackhi_epi16(ye, yo));
            R = _mm_add_epi16(in.r[0], in.r[1]);
            G = _mm_add_epi16(in.g[0], in.g[1]);
            B = _mm_add_epi16(in.b[0], in.b[1]);
        }
        if (Layout == kMcu422) {
            mcu_chroma<15>(R, G, B, dst[1] + 8 * i, dst[2] + 8 * i);
        } else if ((i & 1) == 0) {
            sr = R, sg = G, sb = B;
        } else {
            mcu_chroma<16>(_mm_add_epi16(sr, R), _mm_add_epi16(sg, G), _mm_add_epi16(sb, B), dst[1] + 8 * (i / 2),
                           dst[2] + 8 * (i / 2));
        }
    }
}

}  // namespace

void ycc_rgb_p3_sse2(const uint8_t* const* s, uint8_t* const* d, int32_t w) { inv_row<false, false>(s, d, w); }
void ycc_rgb_p3c3_sse2(const uint8_t* const* s, uint8_t* const* d, int32_t w) { inv_row<false, true>(s, d, w); }
void ycck_cmyk_p4_sse2(const uint8_t* const* s, uint8_t* const* d, int32_t w) { inv_row<true, false>(s, d, w); }
void ycck_cmyk_p4c4_sse2(const uint8_t* const* s, uint8_t* const* d, int32_t w) { inv_row<true, true>(s, d, w); }
void rgb_y_p3c1_sse2(const uint8_t* const* s, uint8_t* const* d, int32_t w) {
    fwd_row<kLuma, false>(s, d, w, rgb_y_p3c1_c);
}
void rgb_y_c3c1_sse2(const uint8_t* const* s, uint8_t* const* d, int32_t w) {
    fwd_row<kLuma, true>(s, d, w, rgb_y_c3c1_c);
}
void rgb_ycc_p3_sse2(const uint8_t* const* s, uint8_t* const* d, int32_t w) {
    fwd_row<kYcc, false>(s, d, w, rgb_ycc_p3_c);
}
void rgb_ycc_c3p3_sse2(const uint8_t* const* s, uint8_t* const* d, int32_t w) {
    fwd_row<kYcc, true>(s, d, w, rgb_ycc_c3p3_c);
}
void cmyk_ycck_p4_sse2(const uint8_t* const* s, uint8_t* const* d, int32_t w) {
    fwd_row<kYcck, false>(s, d, w, cmyk_ycck_p4_c);
}
void cmyk_ycck_c4p4_sse2(const uint8_t* const* s, uint8_t* const* d, int32_t w) {
    fwd_row<kYcck, true>(s, d, w, cmyk_ycck_c4p4_c);
}

void mcu_inv_444_sse2(const int16_t* const* s, uint8_t* d, int32_t st) { mcu_inv_sse2<false, kMcu444>(s, d, st); }
void mcu_inv_422_sse2(const int16_t* const* s, uint8_t* d, int32_t st) { mcu_inv_sse2<false, kMcu422>(s, d, st); }
void mcu_inv_411_sse2(const int16_t* const* s, uint8_t* d, int32_t st) { mcu_inv_sse2<false, kMcu411>(s, d, st); }
void mcu_inv_ycck_444_sse2(const int16_t* const* s, uint8_t* d, int32_t st) { mcu_inv_sse2<true, kMcu444>(s, d, st); }
void mcu_inv_ycck_422_sse2(const int16_t* const* s, uint8_t* d, int32_t st) { mcu_inv_sse2<true, kMcu422>(s, d, st); }
void mcu_inv_ycck_411_sse2(const int16_t* const* s, uint8_t* d, int32_t st) { mcu_inv_sse2<true, kMcu411>(s, d, st); }
void mcu_fwd_444_sse2(const uint8_t* s, int32_t st, int16_t* const* d) { mcu_fwd_sse2<false, kMcu444>(s, st, d); }
void mcu_fwd_422_sse2(const uint8_t* s, int32_t st, int16_t* const* d) { mcu_fwd_sse2<false, kMcu422>(s, st, d); }
void mcu_fwd_411_sse2(const uint8_t* s, int32_t st, int16_t* const* d) { mcu_fwd_sse2<false, kMcu411>(s, st, d); }
void mcu_fwd_ycck_444_sse2(const uint8_t* s, int32_t st, int16_t* const* d) { mcu_fwd_sse2<true, kMcu444>(s, st, d); }
void mcu_fwd_ycck_422_sse2(const uint8_t* s, int32_t st, int16_t* const* d) { mcu_fwd_sse2<true, kMcu422>(s, st, d); }
void mcu_fwd_ycck_411_sse2(const uint8_t* s, int32_t st, int16_t* const* d) { mcu_fwd_sse2<true, kMcu411>(s, st, d); }

}  // namespace vkt
