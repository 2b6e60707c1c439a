// AVX-512 (F, BW, VL) forms of the ten whole-image colour rows: 64 pixels
// per step with the arithmetic of the AVX2 forms in 512-bit registers, then
// the AVX2 form for what is left of the row (which ends in the SSE2 and the scalar forms).
// Every step covers a multiple of four columns, so the last width mod 4
// columns still reach the scalar kernel and take their form.
//
// Lane order, as in the AVX2 forms: 64 pixels widened to 16 bits by the
// in-lane unpacks give a "low" vector (pixels 0-7, 16-23, 32-39, 48-55) and
// a "high" one (the other eight of each sixteen); all arithmetic is
// lane-wise and the in-lane pack of low and high restores pixel order.
// Interleaved RGB is split and joined sixteen pixels (48 bytes) per 128-bit
// lane with the AVX2 form's byte shuffles.
//
// CMYK/YCCK rows: C, M, Y are the inverted R, G, B, K goes through as it
// is. Interleaved CMYK is split and joined four pixels (16 bytes) per lane
// piece. The MCU kernels keep their AVX2 forms.
#include "core/avx512_prologue.h"

#include <cstddef>

#include "color/color.h"

namespace vkt {
namespace {

inline __m128i load16(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void store16(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
inline __m512i load64(const uint8_t* p) { return _mm512_loadu_si512(p); }
inline void store64(uint8_t* p, __m512i v) { _mm512_storeu_si512(p, v); }

// Byte shuffles between three planes of 16 pixels and 48 interleaved bytes,
// the same in every 128-bit lane. out[c][o]: for output piece o, the byte
// of plane c at each position (0x80: none). in[c][o]: for plane c, the byte
// of input piece o that each pixel takes.
struct Shuffles {
    alignas(64) int8_t out[3][3][64];
    alignas(64) int8_t in[3][3][64];
    constexpr Shuffles() : out{}, in{} {
        for (int c = 0; c < 3; ++c)
            for (int o = 0; o < 3; ++o)
                for (int j = 0; j < 64; ++j) {
                    const int b = 16 * o + j % 16;
                    out[c][o][j] = static_cast<int8_t>(b % 3 == c ? b / 3 : 0x80);
                    const int s = 3 * (j % 16) + c;
                    in[c][o][j] = static_cast<int8_t>(s / 16 == o ? s % 16 : 0x80);
                }
    }
};
// Built by the compiler: no code of this file runs before the CPU check.
constexpr Shuffles kShuf{};

inline __m512i mask(const int8_t* m) { return _mm512_load_si512(m); }

// Four 16-byte pieces into the four lanes.
inline __m512i load4(const uint8_t* a, const uint8_t* b, const uint8_t* c, const uint8_t* d) {
    const __m512i lo = _mm512_inserti32x4(_mm512_castsi128_si512(load16(a)), load16(b), 1);
    return _mm512_inserti32x4(_mm512_inserti32x4(lo, load16(c), 2), load16(d), 3);
}

// 192 interleaved bytes -> R, G, B of 64 pixels (bytes in pixel order):
// lane j takes pixels 16j..16j+15, bytes 48j..48j+47, as three pieces.
inline void load_rgb192(const uint8_t* s, __m512i* r, __m512i* g, __m512i* b) {
    const __m512i v[3] = {load4(s, s + 48, s + 96, s + 144), load4(s + 16, s + 64, s + 112, s + 160),
                          load4(s + 32, s + 80, s + 128, s + 176)};
    __m512i* out[3] = {r, g, b};
    for (int c = 0; c < 3; ++c)
        *out[c] = _mm512_or_si512(_mm512_or_si512(_mm512_shuffle_epi8(v[0], mask(kShuf.in[c][0])),
                                                  _mm512_shuffle_epi8(v[1], mask(kShuf.in[c][1]))),
                                  _mm512_shuffle_epi8(v[2], mask(kShuf.in[c][2])));
}

// 64 pixels of R, G, B planes -> 192 interleaved bytes: each lane makes its
// three 16-byte pieces, stored at 48j, 48j + 16 and 48j + 32.
inline void store_rgb192(uint8_t* d, __m512i r, __m512i g, __m512i b) {
    __m512i o[3];
    for (int k = 0; k < 3; ++k)
        o[k] = _mm512_or_si512(_mm512_or_si512(_mm512_shuffle_epi8(r, mask(kShuf.out[0][k])),
                                               _mm512_shuffle_epi8(g, mask(kShuf.out[1][k]))),
                               _mm512_shuffle_epi8(b, mask(kShuf.out[2][k])));
    for (int k = 0; k < 3; ++k) {
        store16(d + 16 * k, _mm512_castsi512_si128(o[k]));
        store16(d + 48 + 16 * k, _mm512_extracti32x4_epi32(o[k], 1));
        store16(d + 96 + 16 * k, _mm512_extracti32x4_epi32(o[k], 2));
        store16(d + 144 + 16 * k, _mm512_extracti32x4_epi32(o[k], 3));
    }
}

// 64 pixels of four planes (in order) -> 256 interleaved bytes. In each
// lane the byte and word unpacks give four 16-byte pieces of pixels 16j..,
// 16j+4.., 16j+8.., 16j+12..; a 4x4 transpose of 128-bit lanes puts the
// pieces of lane j together at byte 64j.
inline void store_cmyk256(uint8_t* d, __m512i c, __m512i m, __m512i y, __m512i k) {
    const __m512i cm_lo = _mm512_unpacklo_epi8(c, m), cm_hi = _mm512_unpackhi_epi8(c, m);
    const __m512i yk_lo = _mm512_unpacklo_epi8(y, k), yk_hi = _mm512_unpackhi_epi8(y, k);
    const __m512i a = _mm512_unpacklo_epi16(cm_lo, yk_lo), b = _mm512_unpackhi_epi16(cm_lo, yk_lo);
    const __m512i e = _mm512_unpacklo_epi16(cm_hi, yk_hi), f = _mm512_unpackhi_epi16(cm_hi, yk_hi);
    const __m512i t0 = _mm512_shuffle_i64x2(a, b, 0x44), t1 = _mm512_shuffle_i64x2(e, f, 0x44);
    const __m512i t2 = _mm512_shuffle_i64x2(a, b, 0xEE), t3 = _mm512_shuffle_i64x2(e, f, 0xEE);
    store64(d, _mm512_shuffle_i64x2(t0, t1, 0x88));
    store64(d + 64, _mm512_shuffle_i64x2(t0, t1, 0xDD));
    store64(d + 128, _mm512_shuffle_i64x2(t2, t3, 0x88));
    store64(d + 192, _mm512_shuffle_i64x2(t2, t3, 0xDD));
}

// Channel at bit offset shift of sixteen 32-bit pixels.
inline __m512i chan(__m512i px, int shift) {
    return _mm512_and_si512(_mm512_srli_epi32(px, shift), _mm512_set1_epi32(0xFF));
}

inline __m512i lo16(__m512i v) { return _mm512_unpacklo_epi8(v, _mm512_setzero_si512()); }
inline __m512i hi16(__m512i v) { return _mm512_unpackhi_epi8(v, _mm512_setzero_si512()); }
// Unsigned saturation: the clamp.
inline __m512i pack_u8(__m512i lo, __m512i hi) { return _mm512_packus_epi16(lo, hi); }

inline __m512i pair(int lo, int hi) {
    return _mm512_set1_epi32(static_cast<int32_t>((static_cast<uint32_t>(hi) << 16) | (static_cast<uint32_t>(lo) & 0xFFFF)));
}

inline __m512i madd_shift(__m512i a, __m512i b, __m512i k, __m512i add32, int shift) {
    const __m512i lo = _mm512_add_epi32(_mm512_madd_epi16(_mm512_unpacklo_epi16(a, b), k), add32);
    const __m512i hi = _mm512_add_epi32(_mm512_madd_epi16(_mm512_unpackhi_epi16(a, b), k), add32);
    return _mm512_packs_epi32(_mm512_srai_epi32(lo, shift), _mm512_srai_epi32(hi, shift));
}

inline __m512i dot4(__m512i a, __m512i b, __m512i kab, __m512i c, __m512i d, __m512i kcd, int shift) {
    const __m512i lo = _mm512_add_epi32(_mm512_madd_epi16(_mm512_unpacklo_epi16(a, b), kab),
                                        _mm512_madd_epi16(_mm512_unpacklo_epi16(c, d), kcd));
    const __m512i hi = _mm512_add_epi32(_mm512_madd_epi16(_mm512_unpackhi_epi16(a, b), kab),
                                        _mm512_madd_epi16(_mm512_unpackhi_epi16(c, d), kcd));
    return _mm512_packs_epi32(_mm512_srai_epi32(lo, shift), _mm512_srai_epi32(hi, shift));
}

// Scale-14 inverse on 16-bit lanes; the red and blue terms as MulHi forms
// that equal the exact shifts for every 8-bit sample (see the AVX2 form).
inline void inv14(__m512i y, __m512i cb, __m512i cr, __m512i* r, __m512i* g, __m512i* b) {
    const __m512i gt = madd_shift(cb, cr, pair(5638, 11700), _mm512_set1_epi32(-2211182), 14);
    const __m512i rt = _mm512_add_epi16(
        _mm512_mulhi_epi16(_mm512_add_epi16(_mm512_slli_epi16(cr, 2), _mm512_set1_epi16(-32688)), _mm512_set1_epi16(22970)),
        _mm512_set1_epi16(11278));
    const __m512i bt = _mm512_add_epi16(
        _mm512_mulhi_epi16(_mm512_add_epi16(_mm512_slli_epi16(cb, 2), _mm512_set1_epi16(-32525)), _mm512_set1_epi16(29032)),
        _mm512_set1_epi16(14182));
    *r = _mm512_add_epi16(y, rt);
    *g = _mm512_sub_epi16(y, gt);
    *b = _mm512_add_epi16(y, bt);
}

// Scale-14 forward (rounding constants 1*8192 and 257*8192 in the second
// lane of the blue pair).
inline void fwd14(__m512i r, __m512i g, __m512i b, __m512i* y, __m512i* cb, __m512i* cr, bool luma_only) {
    const __m512i one = _mm512_set1_epi16(1), c257 = _mm512_set1_epi16(257);
    *y = dot4(r, g, pair(4899, 9617), b, one, pair(1868, 8192), 14);
    if (luma_only) return;
    *cb = dot4(r, g, pair(-2764, -5428), b, c257, pair(8192, 8192), 14);
    *cr = dot4(r, g, pair(8192, -6860), b, c257, pair(-1332, 8192), 14);
}

// Scale-15 forward: rounded luminance, then the chroma from the differences
// to it.
inline void fwd15(__m512i r, __m512i g, __m512i b, __m512i* y, __m512i* cb, __m512i* cr, bool luma_only) {
    const __m512i one = _mm512_set1_epi16(1), c257 = _mm512_set1_epi16(257), z = _mm512_setzero_si512();
    *y = dot4(r, g, pair(9798, 19235), b, one, pair(3736, 16384), 15);
    if (luma_only) return;
    *cb = madd_shift(_mm512_sub_epi16(b, *y), c257, pair(18491, 16384), z, 15);
    *cr = madd_shift(_mm512_sub_epi16(r, *y), c257, pair(23373, 16384), z, 15);
}

template <bool Cmyk, bool Interleaved>
void inv_row(const uint8_t* const* src, uint8_t* const* dst, int32_t width, ColorRowFn tail) {
    constexpr int kN = Cmyk ? 4 : 3;
    const __m512i ones = _mm512_set1_epi32(-1);
    std::ptrdiff_t x = 0;  // byte offsets of wide rows need more than 32 bits
    for (; x + 64 <= width; x += 64) {
        const __m512i y = load64(src[0] + x), cb = load64(src[1] + x), cr = load64(src[2] + x);
        __m512i lo[3], hi[3];
        inv14(lo16(y), lo16(cb), lo16(cr), &lo[0], &lo[1], &lo[2]);
        inv14(hi16(y), hi16(cb), hi16(cr), &hi[0], &hi[1], &hi[2]);
        __m512i p[3];
        for (int c = 0; c < 3; ++c) {
            p[c] = pack_u8(lo[c], hi[c]);
            if (Cmyk) p[c] = _mm512_xor_si512(p[c], ones);
        }
        if (Interleaved) {
            if (Cmyk)
                store_cmyk256(dst[0] + 4 * x, p[0], p[1], p[2], load64(src[3] + x));
            else
                store_rgb192(dst[0] + 3 * x, p[0], p[1], p[2]);
        } else {
            for (int c = 0; c < 3; ++c) store64(dst[c] + x, p[c]);
            if (Cmyk) store64(dst[3] + x, load64(src[3] + x));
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
    const __m512i ones = _mm512_set1_epi32(-1);
    std::ptrdiff_t x = 0;
    for (; x + 64 <= width; x += 64) {
        // r, g, b (and K) of 64 pixels as low and high 16-bit vectors.
        __m512i r[2], g[2], b[2], k[2] = {};
        if (Interleaved && K == kYcck) {
            // Lane j of the low vectors: pixels 16j..16j+7, from bytes 64j..64j+31;
            // of the high ones: 16j+8..16j+15, from bytes 64j+32..64j+63.
            const uint8_t* s = src[0] + 4 * x;
            for (int h = 0; h < 2; ++h) {
                const uint8_t* q = s + 32 * h;
                const __m512i a = load4(q, q + 64, q + 128, q + 192), c = load4(q + 16, q + 80, q + 144, q + 208);
                const __m512i ca = _mm512_xor_si512(a, ones), cc = _mm512_xor_si512(c, ones);
                r[h] = _mm512_packs_epi32(chan(ca, 0), chan(cc, 0));
                g[h] = _mm512_packs_epi32(chan(ca, 8), chan(cc, 8));
                b[h] = _mm512_packs_epi32(chan(ca, 16), chan(cc, 16));
                k[h] = _mm512_packs_epi32(_mm512_srli_epi32(a, 24), _mm512_srli_epi32(c, 24));
            }
        } else {
            __m512i rr, gg, bb;
            if (Interleaved) {
                load_rgb192(src[0] + 3 * x, &rr, &gg, &bb);
            } else {
                rr = load64(src[0] + x), gg = load64(src[1] + x), bb = load64(src[2] + x);
                if (K == kYcck) {
                    rr = _mm512_xor_si512(rr, ones);
                    gg = _mm512_xor_si512(gg, ones);
                    bb = _mm512_xor_si512(bb, ones);
                }
            }
            r[0] = lo16(rr), r[1] = hi16(rr);
            g[0] = lo16(gg), g[1] = hi16(gg);
            b[0] = lo16(bb), b[1] = hi16(bb);
        }
        __m512i o[3][2];
        for (int h = 0; h < 2; ++h) {
            if (Interleaved)
                fwd14(r[h], g[h], b[h], &o[0][h], &o[1][h], &o[2][h], K == kLuma);
            else
                fwd15(r[h], g[h], b[h], &o[0][h], &o[1][h], &o[2][h], K == kLuma);
        }
        for (int c = 0; c < kOut; ++c) store64(dst[c] + x, pack_u8(o[c][0], o[c][1]));
        if (K == kYcck) {
            if (Interleaved)
                store64(dst[3] + x, pack_u8(k[0], k[1]));
            else
                store64(dst[3] + x, load64(src[3] + x));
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

}  // namespace

void ycc_rgb_p3_avx512(const uint8_t* const* s, uint8_t* const* d, int32_t w) {
    inv_row<false, false>(s, d, w, ycc_rgb_p3_avx2);
}
void ycc_rgb_p3c3_avx512(const uint8_t* const* s, uint8_t* const* d, int32_t w) {
    inv_row<false, true>(s, d, w, ycc_rgb_p3c3_avx2);
}
void ycck_cmyk_p4_avx512(const uint8_t* const* s, uint8_t* const* d, int32_t w) {
    inv_row<true, false>(s, d, w, ycck_cmyk_p4_avx2);
}
void ycck_cmyk_p4c4_avx512(const uint8_t* const* s, uint8_t* const* d, int32_t w) {
    inv_row<true, true>(s, d, w, ycck_cmyk_p4c4_avx2);
}
void rgb_y_p3c1_avx512(const uint8_t* const* s, uint8_t* const* d, int32_t w) {
    fwd_row<kLuma, false>(s, d, w, rgb_y_p3c1_avx2);
}
void rgb_y_c3c1_avx512(const uint8_t* const* s, uint8_t* const* d, int32_t w) {
    fwd_row<kLuma, true>(s, d, w, rgb_y_c3c1_avx2);
}
void rgb_ycc_p3_avx512(const uint8_t* const* s, uint8_t* const* d, int32_t w) {
    fwd_row<kYcc, false>(s, d, w, rgb_ycc_p3_avx2);
}
void rgb_ycc_c3p3_avx512(const uint8_t* const* s, uint8_t* const* d, int32_t w) {
    fwd_row<kYcc, true>(s, d, w, rgb_ycc_c3p3_avx2);
}
void cmyk_ycck_p4_avx512(const uint8_t* const* s, uint8_t* const* d, int32_t w) {
    fwd_row<kYcck, false>(s, d, w, cmyk_ycck_p4_avx2);
}
void cmyk_ycck_c4p4_avx512(const uint8_t* const* s, uint8_t* const* d, int32_t w) {
    fwd_row<kYcck, true>(s, d, w, cmyk_ycck_c4p4_avx2);
}

}  // namespace vkt
