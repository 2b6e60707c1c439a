// AVX2 colour conversion rows: 32 pixels per step in the four-pixel forms,
// then the SSE2 form for what is left of the row (which in turn ends in the
// scalar form). Every step covers a multiple of four columns, so the last
// width mod 4 columns still reach the scalar kernel and take their form.
//
// Lane order: 32 pixels are widened to 16 bits as a "low" vector holding
// pixels 0-7 and 16-23 and a "high" vector holding 8-15 and 24-31 (what the
// in-lane unpacks give). All arithmetic is lane-wise, and the final in-lane
// pack of low and high restores pixel order, so no cross-lane permutes are
// needed between load and store.
//
// The MCU kernels (both directions) follow the row kernels.
#include <immintrin.h>

#include <cstddef>

#include "color/color.h"

namespace vkt {

namespace {

static inline __m128i load16(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
static inline void store16(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
static inline __m256i load32(const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
static inline void store32(uint8_t* p, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }

// Byte shuffles between three planes of 16 pixels and 48 interleaved bytes.
// kOut[c][o]: for output vector o, the byte of plane c that lands at each
// position (0x80: none). kIn[c][o]: for plane c, the byte of input vector o
// that each pixel takes.
// Both 128-bit lanes carry the same masks.
struct Shuffles {
    alignas(32) int8_t out[3][3][32];
    alignas(32) int8_t in[3][3][32];
    constexpr Shuffles() : out{}, in{} {
        for (int c = 0; c < 3; ++c)
            for (int o = 0; o < 3; ++o)
                for (int j = 0; j < 32; ++j) {
                    const int b = 16 * o + j % 16;
                    out[c][o][j] = static_cast<int8_t>(b % 3 == c ? b / 3 : 0x80);
                    const int s = 3 * (j % 16) + c;
                    in[c][o][j] = static_cast<int8_t>(s / 16 == o ? s % 16 : 0x80);
                }
    }
};
// Built by the compiler: no code of this file runs before the CPU check.
static constexpr Shuffles kShuf{};

static inline __m256i mask(const int8_t* m) { return _mm256_load_si256(reinterpret_cast<const __m256i*>(m)); }
static inline __m256i load2(const uint8_t* lo, const uint8_t* hi) {
    return _mm256_inserti128_si256(_mm256_castsi128_si256(load16(lo)), load16(hi), 1);
}

// 32 pixels of R, G, B planes (in order) -> 96 interleaved bytes. Each lane
// interleaves its 16 pixels into three 16-byte pieces; the lane halves are
// then put in memory order.
static inline void store_rgb96(uint8_t* d, __m256i r, __m256i g, __m256i b) {
    __m256i o[3];
    for (int k = 0; k < 3; ++k)
        o[k] = _mm256_or_si256(_mm256_or_si256(_mm256_shuffle_epi8(r, mask(kShuf.out[0][k])),
                                               _mm256_shuffle_epi8(g, mask(kShuf.out[1][k]))),
                               _mm256_shuffle_epi8(b, mask(kShuf.out[2][k])));
    store32(d, _mm256_permute2x128_si256(o[0], o[1], 0x20));
    store32(d + 32, _mm256_permute2x128_si256(o[2], o[0], 0x30));
    store32(d + 64, _mm256_permute2x128_si256(o[1], o[2], 0x31));
}

// 96 interleaved bytes -> R, G, B of 32 pixels (bytes in pixel order).
static inline void load_rgb96(const uint8_t* s, __m256i* r, __m256i* g, __m256i* b) {
    const __m256i v[3] = {load2(s, s + 48), load2(s + 16, s + 64), load2(s + 32, s + 80)};
    __m256i* out[3] = {r, g, b};
    for (int c = 0; c < 3; ++c)
        *out[c] = _mm256_or_si256(_mm256_or_si256(_mm256_shuffle_epi8(v[0], mask(kShuf.in[c][0])),
                                                  _mm256_shuffle_epi8(v[1], mask(kShuf.in[c][1]))),
                                  _mm256_shuffle_epi8(v[2], mask(kShuf.in[c][2])));
}

// 32 pixels of four planes (in order) -> 128 interleaved bytes.
static inline void store_cmyk128(uint8_t* d, __m256i c, __m256i m, __m256i y, __m256i k) {
    const __m256i cm_lo = _mm256_unpacklo_epi8(c, m), cm_hi = _mm256_unpackhi_epi8(c, m);
    const __m256i yk_lo = _mm256_unpacklo_epi8(y, k), yk_hi = _mm256_unpackhi_epi8(y, k);
    const __m256i a = _mm256_unpacklo_epi16(cm_lo, yk_lo), b = _mm256_unpackhi_epi16(cm_lo, yk_lo);
    const __m256i e = _mm256_unpacklo_epi16(cm_hi, yk_hi), f = _mm256_unpackhi_epi16(cm_hi, yk_hi);
    store32(d, _mm256_permute2x128_si256(a, b, 0x20));
    store32(d + 32, _mm256_permute2x128_si256(e, f, 0x20));
    store32(d + 64, _mm256_permute2x128_si256(a, b, 0x31));
    store32(d + 96, _mm256_permute2x128_si256(e, f, 0x31));
}

// Bytes in pixel order -> low and high 16-bit vectors (see lane order).
static inline __m256i lo16(__m256i v) { return _mm256_unpacklo_epi8(v, _mm256_setzero_si256()); }
static inline __m256i hi16(__m256i v) { return _mm256_unpackhi_epi8(v, _mm256_setzero_si256()); }
// Low and high 16-bit vectors -> 32 bytes in pixel order, unsigned
// saturation (the clamp).
static inline __m256i pack_u8(__m256i lo, __m256i hi) { return _mm256_packus_epi16(lo, hi); }

static inline __m256i pair(int lo, int hi) {
    return _mm256_set1_epi32(static_cast<int32_t>((static_cast<uint32_t>(hi) << 16) | (static_cast<uint32_t>(lo) & 0xFFFF)));
}

// (a, b) pairs multiplied and added against k, plus a 32-bit constant,
// shifted and packed back to 16 lanes in their original order (unpack and
// pack both work within 128-bit halves).
static inline __m256i madd_shift(__m256i a, __m256i b, __m256i k, __m256i add32, int shift) {
    const __m256i lo = _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi16(a, b), k), add32);
    const __m256i hi = _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpackhi_epi16(a, b), k), add32);
    return _mm256_packs_epi32(_mm256_srai_epi32(lo, shift), _mm256_srai_epi32(hi, shift));
}

static inline __m256i dot4(__m256i a, __m256i b, __m256i kab, __m256i c, __m256i d, __m256i kcd, int shift) {
    const __m256i lo = _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi16(a, b), kab),
                                        _mm256_madd_epi16(_mm256_unpacklo_epi16(c, d), kcd));
    const __m256i hi = _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpackhi_epi16(a, b), kab),
                                        _mm256_madd_epi16(_mm256_unpackhi_epi16(c, d), kcd));
    return _mm256_packs_epi32(_mm256_srai_epi32(lo, shift), _mm256_srai_epi32(hi, shift));
}

// Scale-14 inverse on 16-bit lanes. The red and blue terms depend on one
// 8-bit sample each, and for every such sample
//   (22970*Cr - 2932015) >> 14 == MulHi(4*Cr - 32688, 22970) + 11278
//   (29032*Cb - 3708561) >> 14 == MulHi(4*Cb - 32525, 29032) + 14182
// (checked over all 256 values by the tests through the whole-image
// results), which needs no 32-bit lanes. The green term takes both samples
// and is formed exactly with a pairwise multiply-add.
static inline void inv14(__m256i y, __m256i cb, __m256i cr, __m256i* r, __m256i* g, __m256i* b) {
    const __m256i gt = madd_shift(cb, cr, pair(5638, 11700), _mm256_set1_epi32(-2211182), 14);
    const __m256i rt = _mm256_add_epi16(
        _mm256_mulhi_epi16(_mm256_add_epi16(_mm256_slli_epi16(cr, 2), _mm256_set1_epi16(-32688)), _mm256_set1_epi16(22970)),
        _mm256_set1_epi16(11278));
    const __m256i bt = _mm256_add_epi16(
        _mm256_mulhi_epi16(_mm256_add_epi16(_mm256_slli_epi16(cb, 2), _mm256_set1_epi16(-32525)), _mm256_set1_epi16(29032)),
        _mm256_set1_epi16(14182));
    *r = _mm256_add_epi16(y, rt);
    *g = _mm256_sub_epi16(y, gt);
    *b = _mm256_add_epi16(y, bt);
}

// Scale-14 forward on 16 lanes (rounding constants 1*8192 and 257*8192 in
// the second lane of the blue pair).
static inline void fwd14(__m256i r, __m256i g, __m256i b, __m256i* y, __m256i* cb, __m256i* cr, bool luma_only) {
    const __m256i one = _mm256_set1_epi16(1), c257 = _mm256_set1_epi16(257);
    *y = dot4(r, g, pair(4899, 9617), b, one, pair(1868, 8192), 14);
    if (luma_only) return;
    *cb = dot4(r, g, pair(-2764, -5428), b, c257, pair(8192, 8192), 14);
    *cr = dot4(r, g, pair(8192, -6860), b, c257, pair(-1332, 8192), 14);
}

// Scale-15 forward on 16 lanes: rounded luminance, then the chroma from the
// differences to it (16384 = 1*16384, 4210688 = 257*16384).
static inline void fwd15(__m256i r, __m256i g, __m256i b, __m256i* y, __m256i* cb, __m256i* cr, bool luma_only) {
    const __m256i one = _mm256_set1_epi16(1), c257 = _mm256_set1_epi16(257), z = _mm256_setzero_si256();
    *y = dot4(r, g, pair(9798, 19235), b, one, pair(3736, 16384), 15);
    if (luma_only) return;
    *cb = madd_shift(_mm256_sub_epi16(b, *y), c257, pair(18491, 16384), z, 15);
    *cr = madd_shift(_mm256_sub_epi16(r, *y), c257, pair(23373, 16384), z, 15);
}

// Channel at bit offset shift of eight 32-bit pixels.
static inline __m256i chan(__m256i px, int shift) {
    return _mm256_and_si256(_mm256_srli_epi32(px, shift), _mm256_set1_epi32(0xFF));
}

template <bool Cmyk, bool Interleaved>
void inv_row(const uint8_t* const* src, uint8_t* const* dst, int32_t width, ColorRowFn tail) {
    constexpr int kN = Cmyk ? 4 : 3;
    const __m256i ones = _mm256_set1_epi32(-1);
    std::ptrdiff_t x = 0;  // byte offsets of wide rows need more than 32 bits
    for (; x + 32 <= width; x += 32) {
        const __m256i y = load32(src[0] + x), cb = load32(src[1] + x), cr = load32(src[2] + x);
        __m256i lo[3], hi[3];
        inv14(lo16(y), lo16(cb), lo16(cr), &lo[0], &lo[1], &lo[2]);
        inv14(hi16(y), hi16(cb), hi16(cr), &hi[0], &hi[1], &hi[2]);
        __m256i p[3];
        for (int c = 0; c < 3; ++c) {
            p[c] = pack_u8(lo[c], hi[c]);
            if (Cmyk) p[c] = _mm256_xor_si256(p[c], ones);
        }
        if (Interleaved) {
            if (Cmyk)
                store_cmyk128(dst[0] + 4 * x, p[0], p[1], p[2], load32(src[3] + x));
            else
                store_rgb96(dst[0] + 3 * x, p[0], p[1], p[2]);
        } else {
            for (int c = 0; c < 3; ++c) store32(dst[c] + x, p[c]);
            if (Cmyk) store32(dst[3] + x, load32(src[3] + x));
        }
    }
    if (x == width) return;
    const uint8_t* s[4];
    uint8_t* d[4];
    for (int i = 0; i < kN; ++i) s[i] = src[i] + x;
    for (int i = 0; i < (Interleaved ? 1 : kN); ++i) d[i] = dst[i] + (Interleaved ? kN : 1) * x;
    tail(s, d, static_cast<int32_t>(width - x));
}

enum Kind { kLuma, kYcc, kYcck };

template <Kind K, bool Interleaved>
void fwd_row(const uint8_t* const* src, uint8_t* const* dst, int32_t width, ColorRowFn tail) {
    constexpr int kSrcCh = K == kYcck ? 4 : 3;
    constexpr int kOut = K == kLuma ? 1 : 3;
    const __m256i ones = _mm256_set1_epi32(-1);
    std::ptrdiff_t x = 0;  // byte offsets of wide rows need more than 32 bits
    for (; x + 32 <= width; x += 32) {
        // r, g, b (and K) of 32 pixels as low and high 16-bit vectors.
        __m256i r[2], g[2], b[2], k[2] = {};
        if (Interleaved && K == kYcck) {
            // Low: pixels 0-7 | 16-23, from bytes 0-31 | 64-95; high: 8-15 | 24-31.
            const uint8_t* s = src[0] + 4 * x;
            for (int h = 0; h < 2; ++h) {
                const __m256i a = load2(s + 32 * h, s + 64 + 32 * h), c = load2(s + 32 * h + 16, s + 80 + 32 * h);
                const __m256i ca = _mm256_xor_si256(a, ones), cc = _mm256_xor_si256(c, ones);
                r[h] = _mm256_packs_epi32(chan(ca, 0), chan(cc, 0));
                g[h] = _mm256_packs_epi32(chan(ca, 8), chan(cc, 8));
                b[h] = _mm256_packs_epi32(chan(ca, 16), chan(cc, 16));
                k[h] = _mm256_packs_epi32(_mm256_srli_epi32(a, 24), _mm256_srli_epi32(c, 24));
            }
        } else {
            __m256i rr, gg, bb;
            if (Interleaved) {
                load_rgb96(src[0] + 3 * x, &rr, &gg, &bb);
            } else {
                rr = load32(src[0] + x), gg = load32(src[1] + x), bb = load32(src[2] + x);
                if (K == kYcck) {
                    rr = _mm256_xor_si256(rr, ones);
                    gg = _mm256_xor_si256(gg, ones);
                    bb = _mm256_xor_si256(bb, ones);
                }
            }
            r[0] = lo16(rr), r[1] = hi16(rr);
            g[0] = lo16(gg), g[1] = hi16(gg);
            b[0] = lo16(bb), b[1] = hi16(bb);
        }
        __m256i o[3][2];
        for (int h = 0; h < 2; ++h) {
            if (Interleaved)
                fwd14(r[h], g[h], b[h], &o[0][h], &o[1][h], &o[2][h], K == kLuma);
            else
                fwd15(r[h], g[h], b[h], &o[0][h], &o[1][h], &o[2][h], K == kLuma);
        }
        for (int c = 0; c < kOut; ++c) store32(dst[c] + x, pack_u8(o[c][0], o[c][1]));
        if (K == kYcck) {
            if (Interleaved)
                store32(dst[3] + x, pack_u8(k[0], k[1]));
            else
                store32(dst[3] + x, load32(src[3] + x));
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

// ---- inverse MCU kernels ----------------------------------------------------
//
// Two pixel rows of 8 (444) or one row of 16 (422, 411) per 256-bit vector
// of 16-bit lanes, each 128-bit lane holding 8 pixels. Chroma terms are
// formed for two chroma rows at once and duplicated in-lane into the lanes
// of the pixels that share them.

// Byte shuffles from RG = (R of 8 pixels, G of 8 pixels) and BK = (B, K) in
// one lane to the lane's 24 RGB or 32 CMYK bytes, as a first 16 bytes and the
// rest. Both lanes carry the same masks.
struct McuShuffles {
    alignas(32) int8_t rgb[4][32];   // first RG, first BK, rest RG, rest BK
    alignas(32) int8_t cmyk[4][32];
    constexpr McuShuffles() : rgb{}, cmyk{} {
        for (int j = 0; j < 32; ++j) {
            for (int part = 0; part < 2; ++part) {
                const int o = 16 * part + j % 16;  // byte of the lane's output
                const int p3 = o / 3, c3 = o % 3;
                const bool in3 = o < 24;
                rgb[2 * part][j] = static_cast<int8_t>(in3 && c3 < 2 ? 8 * c3 + p3 : 0x80);
                rgb[2 * part + 1][j] = static_cast<int8_t>(in3 && c3 == 2 ? p3 : 0x80);
                const int p4 = o / 4, c4 = o % 4;
                cmyk[2 * part][j] = static_cast<int8_t>(c4 < 2 ? 8 * c4 + p4 : 0x80);
                cmyk[2 * part + 1][j] = static_cast<int8_t>(c4 >= 2 ? 8 * (c4 - 2) + p4 : 0x80);
            }
        }
    }
};
static constexpr McuShuffles kMcuShuf{};

static inline __m256i load_blk2(const int16_t* lo, const int16_t* hi) {
    return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(lo))),
                                   _mm_loadu_si128(reinterpret_cast<const __m128i*>(hi)), 1);
}
static inline __m256i load_blk16(const int16_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }

struct Terms {
    __m256i r, g, b;
};
// rt = sat16((11485*cr + 257*4096) >> 13), bt likewise with 14516*cb,
// gt = sat16((5638*cb + 11700*cr - 2088960) >> 14), for 16 chroma samples.
static inline Terms mcu_terms(__m256i cb, __m256i cr) {
    const __m256i c4096 = _mm256_set1_epi16(4096), z = _mm256_setzero_si256();
    Terms t;
    t.r = madd_shift(cr, c4096, pair(11485, 257), z, 13);
    t.b = madd_shift(cb, c4096, pair(14516, 257), z, 13);
    t.g = madd_shift(cb, cr, pair(5638, 11700), _mm256_set1_epi32(-2088960), 14);
    return t;
}

// Converts 16 pixels (8 per lane) and stores lane 0's pixels at d0, lane 1's
// at d1.
template <bool Cmyk>
static inline void mcu_store16(uint8_t* d0, uint8_t* d1, __m256i y, __m256i k, const Terms& t) {
    const __m256i r16 = _mm256_add_epi16(y, t.r), g16 = _mm256_sub_epi16(y, t.g), b16 = _mm256_add_epi16(y, t.b);
    __m256i rg, bk;
    if (Cmyk) {
        const __m256i c255 = _mm256_set1_epi16(255);
        rg = _mm256_packus_epi16(_mm256_sub_epi16(c255, r16), _mm256_sub_epi16(c255, g16));
        bk = _mm256_packus_epi16(_mm256_sub_epi16(c255, b16), _mm256_add_epi16(k, _mm256_set1_epi16(128)));
    } else {
        rg = _mm256_packus_epi16(r16, g16);
        bk = _mm256_packus_epi16(b16, b16);
    }
    const int8_t(*m)[32] = Cmyk ? kMcuShuf.cmyk : kMcuShuf.rgb;
    const __m256i first = _mm256_or_si256(_mm256_shuffle_epi8(rg, mask(m[0])), _mm256_shuffle_epi8(bk, mask(m[1])));
    const __m256i rest = _mm256_or_si256(_mm256_shuffle_epi8(rg, mask(m[2])), _mm256_shuffle_epi8(bk, mask(m[3])));
    store16(d0, _mm256_castsi256_si128(first));
    store16(d1, _mm256_extracti128_si256(first, 1));
    if (Cmyk) {
        store16(d0 + 16, _mm256_castsi256_si128(rest));
        store16(d1 + 16, _mm256_extracti128_si256(rest, 1));
    } else {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(d0 + 16), _mm256_castsi256_si128(rest));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(d1 + 16), _mm256_extracti128_si256(rest, 1));
    }
}

template <bool Cmyk, int Layout>
void mcu_inv_avx2(const int16_t* const* src, uint8_t* dst, int32_t dstStep) {
    constexpr int kCh = Cmyk ? 4 : 3;
    const int16_t* ys = src[0];
    const int16_t* ks = Cmyk ? src[3] : src[0];
    auto row = [&](int i) { return dst + static_cast<std::ptrdiff_t>(i) * dstStep; };
    if (Layout == kMcu444) {
        for (int i = 0; i < 8; i += 2) {
            const Terms t = mcu_terms(load_blk16(src[1] + 8 * i), load_blk16(src[2] + 8 * i));
            mcu_store16<Cmyk>(row(i), row(i + 1), load_blk16(ys + 8 * i), load_blk16(ks + 8 * i), t);
        }
        return;
    }
    // Chroma rows c and c+1 at once; in-lane duplication gives the terms of
    // pixels 0-7 (lo) and 8-15 (hi) of each, row c in lane 0, c+1 in lane 1.
    for (int c = 0; c < 8; c += 2) {
        const Terms t = mcu_terms(load_blk16(src[1] + 8 * c), load_blk16(src[2] + 8 * c));
        const Terms lo = {_mm256_unpacklo_epi16(t.r, t.r), _mm256_unpacklo_epi16(t.g, t.g),
                          _mm256_unpacklo_epi16(t.b, t.b)};
        const Terms hi = {_mm256_unpackhi_epi16(t.r, t.r), _mm256_unpackhi_epi16(t.g, t.g),
                          _mm256_unpackhi_epi16(t.b, t.b)};
        const Terms rows[2] = {
            {_mm256_permute2x128_si256(lo.r, hi.r, 0x20), _mm256_permute2x128_si256(lo.g, hi.g, 0x20),
             _mm256_permute2x128_si256(lo.b, hi.b, 0x20)},
            {_mm256_permute2x128_si256(lo.r, hi.r, 0x31), _mm256_permute2x128_si256(lo.g, hi.g, 0x31),
             _mm256_permute2x128_si256(lo.b, hi.b, 0x31)}};
        for (int half = 0; half < 2; ++half) {
            const int crow = c + half;
            const int first = Layout == kMcu411 ? 2 * crow : crow, count = Layout == kMcu411 ? 2 : 1;
            for (int i = first; i < first + count; ++i) {
                const int blk = Layout == kMcu411 ? 2 * (i / 8) : 0;
                const int e = 64 * blk + 8 * (i % 8);
                mcu_store16<Cmyk>(row(i), row(i) + 8 * kCh, load_blk2(ys + e, ys + e + 64),
                                  load_blk2(ks + e, ks + e + 64), rows[half]);
            }
        }
    }
}

// ---- forward MCU kernels ----------------------------------------------------
//
// Pixel rows are separated into channels with byte shuffles: a row of 8
// pixels in pixel order, a row of 16 as its 8 even then its 8 odd pixels (so
// that the sums of horizontal pairs are plain additions). Two rows of 8, or
// the even and odd halves of one row of 16, fill one 256-bit vector of 16-bit
// lanes.

// m[cmyk][mode][c][o]: the bytes of input vector o that channel c takes;
// mode 0: 8 pixels in order (bytes 8-15 unused), mode 1: 16 pixels even/odd.
struct FwdMcuShuffles {
    alignas(16) int8_t m[2][2][4][4][16];
    constexpr FwdMcuShuffles() : m{} {
        for (int cm = 0; cm < 2; ++cm)
            for (int mode = 0; mode < 2; ++mode)
                for (int c = 0; c < 4; ++c)
                    for (int o = 0; o < 4; ++o)
                        for (int j = 0; j < 16; ++j) {
                            const int p = mode == 0 ? j : (j < 8 ? 2 * j : 2 * (j - 8) + 1);
                            const int b = (cm ? 4 : 3) * p + c;
                            const bool use = (mode == 1 || j < 8) && b / 16 == o;
                            m[cm][mode][c][o][j] = static_cast<int8_t>(use ? b % 16 : 0x80);
                        }
    }
};
static constexpr FwdMcuShuffles kFwdShuf{};

// Channel c of a row held in n input vectors.
template <bool Cmyk, int Mode>
static inline __m128i mcu_channel(const __m128i* v, int n, int c) {
    __m128i x = _mm_shuffle_epi8(v[0], _mm_load_si128(reinterpret_cast<const __m128i*>(kFwdShuf.m[Cmyk][Mode][c][0])));
    for (int o = 1; o < n; ++o)
        x = _mm_or_si128(x, _mm_shuffle_epi8(v[o], _mm_load_si128(reinterpret_cast<const __m128i*>(kFwdShuf.m[Cmyk][Mode][c][o]))));
    return x;
}

// Loads one MCU row: exactly 24, 32, 48 or 64 bytes.
template <bool Cmyk, int Mode>
static inline int load_mcu_row(const uint8_t* s, __m128i* v) {
    constexpr int kBytes = (Cmyk ? 4 : 3) * (Mode == 0 ? 8 : 16);
    int n = 0;
    for (; 16 * (n + 1) <= kBytes; ++n) v[n] = load16(s + 16 * n);
    if (16 * n < kBytes) {
        v[n] = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s + 16 * n));
        ++n;
    }
    return n;
}

struct McuPix {
    __m256i r, g, b, k;
};
// Channel bytes (16 of them) -> 16-bit lanes; CMYK's C, M, Y complemented.
template <bool Cmyk>
static inline McuPix widen_mcu(const __m128i* ch) {
    const __m128i ones = _mm_set1_epi32(-1);
    McuPix p;
    p.r = _mm256_cvtepu8_epi16(Cmyk ? _mm_xor_si128(ch[0], ones) : ch[0]);
    p.g = _mm256_cvtepu8_epi16(Cmyk ? _mm_xor_si128(ch[1], ones) : ch[1]);
    p.b = _mm256_cvtepu8_epi16(Cmyk ? _mm_xor_si128(ch[2], ones) : ch[2]);
    p.k = Cmyk ? _mm256_cvtepu8_epi16(ch[3]) : _mm256_setzero_si256();
    return p;
}

static inline void store_blk16(int16_t* p, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
static inline void store_blk8(int16_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

// Level-shifted scale-14 luminance (1868*b - 2088960 from (b, -255)).
static inline __m256i mcu_luma(const McuPix& p) {
    return dot4(p.r, p.g, pair(4899, 9617), p.b, _mm256_set1_epi16(-255), pair(1868, 8192), 14);
}

// Chroma of 16 summed groups, bias 2^(Shift-1) carried by (B, m).
template <int Shift>
static inline void mcu_chroma(__m256i R, __m256i G, __m256i B, int16_t* cb, int16_t* cr) {
    const __m256i m = _mm256_set1_epi16(Shift == 16 ? 2 : 1);
    const int bias = Shift == 14 ? 8192 : 16384;
    store_blk16(cb, dot4(R, G, pair(-2764, -5428), B, m, pair(8192, bias), Shift));
    store_blk16(cr, dot4(R, G, pair(8192, -6860), B, m, pair(-1332, bias), Shift));
}

// Even | odd lanes -> pixels 0-7 at lo, 8-15 at hi.
static inline void store_even_odd(int16_t* lo, int16_t* hi, __m256i v) {
    const __m128i e = _mm256_castsi256_si128(v), o = _mm256_extracti128_si256(v, 1);
    store_blk8(lo, _mm_unpacklo_epi16(e, o));
    store_blk8(hi, _mm_unpackhi_epi16(e, o));
}
// Even + odd lanes: the sums of horizontal pixel pairs, 8 lanes.
static inline __m128i pair_sums(__m256i v) {
    return _mm_add_epi16(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
}
static inline __m256i join(__m128i lo, __m128i hi) {
    return _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1);
}

template <bool Cmyk, int Layout>
void mcu_fwd_avx2(const uint8_t* src, int32_t srcStep, int16_t* const* dst) {
    constexpr int kNch = Cmyk ? 4 : 3;
    const __m256i k128 = _mm256_set1_epi16(128);
    auto row = [&](int i) { return src + static_cast<std::ptrdiff_t>(i) * srcStep; };
    if (Layout == kMcu444) {
        // Rows i and i + 1 in one vector; both blocks are row-major, so the
        // 16 results are 16 consecutive samples.
        for (int i = 0; i < 8; i += 2) {
            __m128i v0[4], v1[4], ch[4];
            const int n0 = load_mcu_row<Cmyk, 0>(row(i), v0), n1 = load_mcu_row<Cmyk, 0>(row(i + 1), v1);
            for (int c = 0; c < kNch; ++c)
                ch[c] = _mm_unpacklo_epi64(mcu_channel<Cmyk, 0>(v0, n0, c), mcu_channel<Cmyk, 0>(v1, n1, c));
            const McuPix p = widen_mcu<Cmyk>(ch);
            store_blk16(dst[0] + 8 * i, mcu_luma(p));
            if (Cmyk) store_blk16(dst[3] + 8 * i, _mm256_sub_epi16(p.k, k128));
            mcu_chroma<14>(p.r, p.g, p.b, dst[1] + 8 * i, dst[2] + 8 * i);
        }
        return;
    }
    // Two chroma rows per step: pixel rows i .. i + 1 (422) or i .. i + 3 (411).
    constexpr int kPerChroma = Layout == kMcu411 ? 2 : 1;
    constexpr int kRows = 8 * kPerChroma;
    for (int i = 0; i < kRows; i += 2 * kPerChroma) {
        __m128i sums[2][3];
        for (int c2 = 0; c2 < 2; ++c2) {
            for (int q = 0; q < kPerChroma; ++q) {
                const int pr = i + c2 * kPerChroma + q;
                __m128i v[4], ch[4];
                const int n = load_mcu_row<Cmyk, 1>(row(pr), v);
                for (int c = 0; c < kNch; ++c) ch[c] = mcu_channel<Cmyk, 1>(v, n, c);
                const McuPix p = widen_mcu<Cmyk>(ch);
                const int off = 64 * (Layout == kMcu411 ? 2 * (pr / 8) : 0) + 8 * (pr % 8);
                store_even_odd(dst[0] + off, dst[0] + off + 64, mcu_luma(p));
                if (Cmyk) store_even_odd(dst[3] + off, dst[3] + off + 64, _mm256_sub_epi16(p.k, k128));
                const __m128i s3[3] = {pair_sums(p.r), pair_sums(p.g), pair_sums(p.b)};
                for (int c = 0; c < 3; ++c) sums[c2][c] = q ? _mm_add_epi16(sums[c2][c], s3[c]) : s3[c];
            }
        }
        const int crow = i / kPerChroma;
        mcu_chroma<Layout == kMcu411 ? 16 : 15>(join(sums[0][0], sums[1][0]), join(sums[0][1], sums[1][1]),
                                                join(sums[0][2], sums[1][2]), dst[1] + 8 * crow, dst[2] + 8 * crow);
    }
}

}  // namespace

void ycc_rgb_p3_avx2(const uint8_t* const* s, uint8_t* const* d, int32_t w) {
    inv_row<false, false>(s, d, w, ycc_rgb_p3_sse2);
}
void ycc_rgb_p3c3_avx2(const uint8_t* const* s, uint8_t* const* d, int32_t w) {
    inv_row<false, true>(s, d, w, ycc_rgb_p3c3_sse2);
}
void ycck_cmyk_p4_avx2(const uint8_t* const* s, uint8_t* const* d, int32_t w) {
    inv_row<true, false>(s, d, w, ycck_cmyk_p4_sse2);
}
void ycck_cmyk_p4c4_avx2(const uint8_t* const* s, uint8_t* const* d, int32_t w) {
    inv_row<true, true>(s, d, w, ycck_cmyk_p4c4_sse2);
}
void rgb_y_p3c1_avx2(const uint8_t* const* s, uint8_t* const* d, int32_t w) {
    fwd_row<kLuma, false>(s, d, w, rgb_y_p3c1_sse2);
}
void rgb_y_c3c1_avx2(const uint8_t* const* s, uint8_t* const* d, int32_t w) {
    fwd_row<kLuma, true>(s, d, w, rgb_y_c3c1_sse2);
}
void rgb_ycc_p3_avx2(const uint8_t* const* s, uint8_t* const* d, int32_t w) {
    fwd_row<kYcc, false>(s, d, w, rgb_ycc_p3_sse2);
}
void rgb_ycc_c3p3_avx2(const uint8_t* const* s, uint8_t* const* d, int32_t w) {
    fwd_row<kYcc, true>(s, d, w, rgb_ycc_c3p3_sse2);
}
void cmyk_ycck_p4_avx2(const uint8_t* const* s, uint8_t* const* d, int32_t w) {
    fwd_row<kYcck, false>(s, d, w, cmyk_ycck_p4_sse2);
}
void cmyk_ycck_c4p4_avx2(const uint8_t* const* s, uint8_t* const* d, int32_t w) {
    fwd_row<kYcck, true>(s, d, w, cmyk_ycck_c4p4_sse2);
}

void mcu_inv_444_avx2(const int16_t* const* s, uint8_t* d, int32_t st) { mcu_inv_avx2<false, kMcu444>(s, d, st); }
void mcu_inv_422_avx2(const int16_t* const* s, uint8_t* d, int32_t st) { mcu_inv_avx2<false, kMcu422>(s, d, st); }
void mcu_inv_411_avx2(const int16_t* const* s, uint8_t* d, int32_t st) { mcu_inv_avx2<false, kMcu411>(s, d, st); }
void mcu_inv_ycck_444_avx2(const int16_t* const* s, uint8_t* d, int32_t st) { mcu_inv_avx2<true, kMcu444>(s, d, st); }
void mcu_inv_ycck_422_avx2(const int16_t* const* s, uint8_t* d, int32_t st) { mcu_inv_avx2<true, kMcu422>(s, d, st); }
void mcu_inv_ycck_411_avx2(const int16_t* const* s, uint8_t* d, int32_t st) { mcu_inv_avx2<true, kMcu411>(s, d, st); }

void mcu_fwd_444_avx2(const uint8_t* s, int32_t st, int16_t* const* d) { mcu_fwd_avx2<false, kMcu444>(s, st, d); }
void mcu_fwd_422_avx2(const uint8_t* s, int32_t st, int16_t* const* d) { mcu_fwd_avx2<false, kMcu422>(s, st, d); }
void mcu_fwd_411_avx2(const uint8_t* s, int32_t st, int16_t* const* d) { mcu_fwd_avx2<false, kMcu411>(s, st, d); }
void mcu_fwd_ycck_444_avx2(const uint8_t* s, int32_t st, int16_t* const* d) { mcu_fwd_avx2<true, kMcu444>(s, st, d); }
void mcu_fwd_ycck_422_avx2(const uint8_t* s, int32_t st, int16_t* const* d) { mcu_fwd_avx2<true, kMcu422>(s, st, d); }
void mcu_fwd_ycck_411_avx2(const uint8_t* s, int32_t st, int16_t* const* d) { mcu_fwd_avx2<true, kMcu411>(s, st, d); }

}  // namespace vkt
