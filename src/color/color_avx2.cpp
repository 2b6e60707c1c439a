// AVX2 colour conversion rows: 32 pixels per step in the four-pixel forms,
// then the SSE2 form for what is left of the row (which in turn ends in the
// scalar form). Every step covers a multiple of four columns, so the last
// width mod 4 columns still reach the scalar kernel and take their form.
#include <immintrin.h>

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
struct Shuffles {
    alignas(16) int8_t out[3][3][16];
    alignas(16) int8_t in[3][3][16];
    constexpr Shuffles() : out{}, in{} {
        for (int c = 0; c < 3; ++c)
            for (int o = 0; o < 3; ++o)
                for (int j = 0; j < 16; ++j) {
                    const int b = 16 * o + j;
                    out[c][o][j] = static_cast<int8_t>(b % 3 == c ? b / 3 : 0x80);
                    const int s = 3 * j + c;
                    in[c][o][j] = static_cast<int8_t>(s / 16 == o ? s % 16 : 0x80);
                }
    }
};
// Built by the compiler: no code of this file runs before the CPU check.
static constexpr Shuffles kShuf{};

static inline __m128i mask(const int8_t* m) { return _mm_load_si128(reinterpret_cast<const __m128i*>(m)); }

static inline void store_rgb48(uint8_t* d, __m128i r, __m128i g, __m128i b) {
    for (int o = 0; o < 3; ++o) {
        const __m128i v = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(r, mask(kShuf.out[0][o])),
                                                    _mm_shuffle_epi8(g, mask(kShuf.out[1][o]))),
                                       _mm_shuffle_epi8(b, mask(kShuf.out[2][o])));
        store16(d + 16 * o, v);
    }
}

static inline void load_rgb48(const uint8_t* s, __m128i* r, __m128i* g, __m128i* b) {
    const __m128i v[3] = {load16(s), load16(s + 16), load16(s + 32)};
    __m128i* out[3] = {r, g, b};
    for (int c = 0; c < 3; ++c)
        *out[c] = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(v[0], mask(kShuf.in[c][0])),
                                            _mm_shuffle_epi8(v[1], mask(kShuf.in[c][1]))),
                               _mm_shuffle_epi8(v[2], mask(kShuf.in[c][2])));
}

static inline void store_cmyk64(uint8_t* d, __m128i c, __m128i m, __m128i y, __m128i k) {
    const __m128i cm_lo = _mm_unpacklo_epi8(c, m), cm_hi = _mm_unpackhi_epi8(c, m);
    const __m128i yk_lo = _mm_unpacklo_epi8(y, k), yk_hi = _mm_unpackhi_epi8(y, k);
    store16(d, _mm_unpacklo_epi16(cm_lo, yk_lo));
    store16(d + 16, _mm_unpackhi_epi16(cm_lo, yk_lo));
    store16(d + 32, _mm_unpacklo_epi16(cm_hi, yk_hi));
    store16(d + 48, _mm_unpackhi_epi16(cm_hi, yk_hi));
}

// 16 lanes of 16 bits -> 16 bytes in order (unsigned saturation: the clamp),
// two such vectors -> 32 bytes.
static inline __m256i pack_u8(__m256i a, __m256i b) {
    return _mm256_permute4x64_epi64(_mm256_packus_epi16(a, b), 0xD8);
}

// 16 pixels of one channel as 16-bit lanes.
static inline __m256i widen(__m128i v) { return _mm256_cvtepu8_epi16(v); }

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

// Scale-14 inverse on 16 lanes.
static inline void inv14(__m256i y, __m256i cb, __m256i cr, __m256i* r, __m256i* g, __m256i* b) {
    const __m256i gt = madd_shift(cb, cr, pair(5638, 11700), _mm256_set1_epi32(-2211182), 14);
    const __m256i rt = madd_shift(cr, cr, pair(11485, 11485), _mm256_set1_epi32(-2932015), 14);
    const __m256i bt = madd_shift(cb, cb, pair(14516, 14516), _mm256_set1_epi32(-3708561), 14);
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
// Two sets of eight 32-bit lanes -> 16 lanes of 16 bits in pixel order.
static inline __m256i pack32(__m256i a, __m256i b) {
    return _mm256_permute4x64_epi64(_mm256_packs_epi32(a, b), 0xD8);
}

template <bool Cmyk, bool Interleaved>
void inv_row(const uint8_t* const* src, uint8_t* const* dst, int32_t width, ColorRowFn tail) {
    constexpr int kN = Cmyk ? 4 : 3;
    const __m256i ones = _mm256_set1_epi32(-1);
    int32_t x = 0;
    for (; x + 32 <= width; x += 32) {
        __m256i o[3][2];
        for (int h = 0; h < 2; ++h) {
            const int32_t xh = x + 16 * h;
            inv14(widen(load16(src[0] + xh)), widen(load16(src[1] + xh)), widen(load16(src[2] + xh)), &o[0][h],
                  &o[1][h], &o[2][h]);
        }
        __m256i p[3];
        for (int c = 0; c < 3; ++c) {
            p[c] = pack_u8(o[c][0], o[c][1]);
            if (Cmyk) p[c] = _mm256_xor_si256(p[c], ones);
        }
        if (Interleaved) {
            for (int h = 0; h < 2; ++h) {
                const __m128i a = h ? _mm256_extracti128_si256(p[0], 1) : _mm256_castsi256_si128(p[0]);
                const __m128i b = h ? _mm256_extracti128_si256(p[1], 1) : _mm256_castsi256_si128(p[1]);
                const __m128i c = h ? _mm256_extracti128_si256(p[2], 1) : _mm256_castsi256_si128(p[2]);
                if (Cmyk)
                    store_cmyk64(dst[0] + 4 * (x + 16 * h), a, b, c, load16(src[3] + x + 16 * h));
                else
                    store_rgb48(dst[0] + 3 * (x + 16 * h), a, b, c);
            }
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
    tail(s, d, width - x);
}

enum Kind { kLuma, kYcc, kYcck };

template <Kind K, bool Interleaved>
void fwd_row(const uint8_t* const* src, uint8_t* const* dst, int32_t width, ColorRowFn tail) {
    constexpr int kSrcCh = K == kYcck ? 4 : 3;
    constexpr int kOut = K == kLuma ? 1 : 3;
    const __m256i ones = _mm256_set1_epi32(-1);
    int32_t x = 0;
    for (; x + 32 <= width; x += 32) {
        __m256i r[2], g[2], b[2], k[2];
        for (int h = 0; h < 2; ++h) {
            const int32_t xh = x + 16 * h;
            if (Interleaved && K == kYcck) {
                const __m256i a = load32(src[0] + 4 * xh), c = load32(src[0] + 4 * xh + 32);
                const __m256i ca = _mm256_xor_si256(a, ones), cc = _mm256_xor_si256(c, ones);
                r[h] = pack32(chan(ca, 0), chan(cc, 0));
                g[h] = pack32(chan(ca, 8), chan(cc, 8));
                b[h] = pack32(chan(ca, 16), chan(cc, 16));
                k[h] = pack32(_mm256_srli_epi32(a, 24), _mm256_srli_epi32(c, 24));
            } else if (Interleaved) {
                __m128i rr, gg, bb;
                load_rgb48(src[0] + 3 * xh, &rr, &gg, &bb);
                r[h] = widen(rr);
                g[h] = widen(gg);
                b[h] = widen(bb);
            } else {
                __m128i rr = load16(src[0] + xh), gg = load16(src[1] + xh), bb = load16(src[2] + xh);
                if (K == kYcck) {
                    const __m128i o = _mm_set1_epi32(-1);
                    rr = _mm_xor_si128(rr, o);
                    gg = _mm_xor_si128(gg, o);
                    bb = _mm_xor_si128(bb, o);
                }
                r[h] = widen(rr);
                g[h] = widen(gg);
                b[h] = widen(bb);
            }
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
    tail(s, d, width - x);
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

}  // namespace vkt
