// AVX-512 (F, BW, VL) forms of the fused transforms.
//
// Forward: the column pass of the AVX2 form (two rows per 256-bit register),
// then the row pass and the quantization four rows per register: rows 0, 4,
// 1, 7 in one, 2, 6, 3, 5 in the other, one row per 128-bit lane, with the
// AVX2 form's arithmetic per lane; the pairwise horizontal add that AVX-512
// lacks is two dword shuffles and an add, which sum the same pairs.
//
// Inverse: the row pass is the AVX2 form's, four rows per register instead of two:
// one register holds rows 0, 4, 1 and 7 (cosine sets 0, 0, 1, 1), the other
// rows 2, 6, 3 and 5 (sets 2, 2, 3, 3), one row per 128-bit lane. Each
// 32-bit pair (x0, x4), (x1, x5), (x2, x6), (x3, x7) is broadcast across its
// lane, so that pmaddwd with the lane's constants gives the terms of e0..e3
// or o0..o3 in their own 32-bit lanes; the sums wrap modulo 2^32 exactly as
// the scalar form's. The column pass, whose saturating steps differ per row,
// and the store are the 128-bit forms shared with SSE2 and AVX2.
#include "core/avx512_prologue.h"

#include "dct/dct_x86.inc"

namespace vkt {
namespace {

#include "dct/dct_fwd_cols_avx2.inc"

// Row order in the two registers, and the cosine set of each 128-bit lane.
constexpr int kRowOf[2][4] = {{0, 4, 1, 7}, {2, 6, 3, 5}};

struct Bcast512 {
    alignas(64) int16_t v[2][4][32];  // [register][broadcast pair j][lane]
};

// As the AVX2 form's table: for the broadcast pair j, 32-bit lane k of a row
// holds the two constants of that pair in e_k (j even) or o_k (j odd).
constexpr int8_t kInvBcastTerms512[4][8] = {
    {4, 4, 4, -4, 4, -4, 4, 4},     // (x0, x4) in e0..e3
    {1, 5, 3, -1, 5, 7, 7, 3},      // (x1, x5) in o0..o3
    {2, 6, 6, -2, -6, 2, -2, -6},   // (x2, x6) in e0..e3
    {3, 7, -7, -5, -1, 3, -5, -1},  // (x3, x7) in o0..o3
};

constexpr Bcast512 make_bcast512() {
    Bcast512 t{};
    for (int z = 0; z < 2; ++z)
        for (int j = 0; j < 4; ++j)
            for (int i = 0; i < 32; ++i) {
                const int set = kDctRowSet[kRowOf[z][i / 8]];
                const int s = kInvBcastTerms512[j][i % 8];
                const int16_t c = kDctCos[set][(s < 0 ? -s : s) - 1];
                t.v[z][j][i] = static_cast<int16_t>(s < 0 ? -c : c);
            }
    return t;
}
constexpr Bcast512 kBcast512 = make_bcast512();

struct Round512 {
    alignas(64) int32_t v[2][16];
};
constexpr Round512 make_round512() {
    Round512 t{};
    for (int z = 0; z < 2; ++z)
        for (int i = 0; i < 16; ++i) t.v[z][i] = kIdctRowRound[kRowOf[z][i / 4]];
    return t;
}
constexpr Round512 kRound512 = make_round512();

// Dequantization of four rows: exact products with unsigned factors,
// saturating pack.
inline __m512i deq4(const int16_t* c16, const uint16_t* q16) {
    const __m512i c = _mm512_loadu_si512(c16), q = _mm512_loadu_si512(q16);
    const __m512i lo = _mm512_mullo_epi16(c, q);
    const __m512i hi = _mm512_add_epi16(_mm512_mulhi_epi16(c, q), _mm512_and_si512(c, _mm512_srai_epi16(q, 15)));
    return _mm512_packs_epi32(_mm512_unpacklo_epi16(lo, hi), _mm512_unpackhi_epi16(lo, hi));
}

// Row pass of the four rows of register z (one row per 128-bit lane).
inline __m512i inv_rows4(__m512i w, int z) {
    const __m512i x = _mm512_unpacklo_epi16(w, _mm512_unpackhi_epi64(w, w));  // x0 x4 x1 x5 x2 x6 x3 x7
    const auto& k = kBcast512.v[z];
    const __m512i e = _mm512_add_epi32(
        _mm512_add_epi32(_mm512_madd_epi16(_mm512_shuffle_epi32(x, _MM_PERM_AAAA), _mm512_load_si512(k[0])),
                         _mm512_madd_epi16(_mm512_shuffle_epi32(x, _MM_PERM_CCCC), _mm512_load_si512(k[2]))),
        _mm512_load_si512(kRound512.v[z]));
    const __m512i o =
        _mm512_add_epi32(_mm512_madd_epi16(_mm512_shuffle_epi32(x, _MM_PERM_BBBB), _mm512_load_si512(k[1])),
                         _mm512_madd_epi16(_mm512_shuffle_epi32(x, _MM_PERM_DDDD), _mm512_load_si512(k[3])));
    const __m512i lo = _mm512_srai_epi32(_mm512_add_epi32(e, o), 12);  // y0..y3
    const __m512i hi = _mm512_srai_epi32(_mm512_sub_epi32(e, o), 12);  // y7..y4
    return _mm512_packs_epi32(lo, _mm512_shuffle_epi32(hi, _MM_PERM_ABCD));
}

// Forward row pass: over [s0 s1 s2 s3 d0 d1 d2 d3] of each row, pmaddwd j
// gives the halves of outputs 2j (from the s pairs) and 2j + 1 (from the d
// pairs), as in the AVX2 form.
constexpr int8_t kFwdTerms512[4][8] = {
    {4, 4, 4, 4, 1, 3, 5, 7},
    {2, 6, -6, -2, 3, -7, -1, -5},
    {4, -4, -4, 4, 5, -1, 7, 3},
    {6, -2, 2, -6, 7, -5, 3, -1},
};

constexpr Bcast512 make_fwd512() {
    Bcast512 t{};
    for (int z = 0; z < 2; ++z)
        for (int j = 0; j < 4; ++j)
            for (int i = 0; i < 32; ++i) {
                const int set = kDctRowSet[kRowOf[z][i / 8]];
                const int s = kFwdTerms512[j][i % 8];
                const int16_t c = kDctCos[set][(s < 0 ? -s : s) - 1];
                t.v[z][j][i] = static_cast<int16_t>(s < 0 ? -c : c);
            }
    return t;
}
constexpr Bcast512 kFwd512 = make_fwd512();

// Per 128-bit lane: { a0 + a1, a2 + a3, b0 + b1, b2 + b3 } (phaddd).
inline __m512i hadd32(__m512i a, __m512i b) {
    const __m512 fa = _mm512_castsi512_ps(a), fb = _mm512_castsi512_ps(b);
    return _mm512_add_epi32(_mm512_castps_si512(_mm512_shuffle_ps(fa, fb, _MM_SHUFFLE(2, 0, 2, 0))),
                            _mm512_castps_si512(_mm512_shuffle_ps(fa, fb, _MM_SHUFFLE(3, 1, 3, 1))));
}

inline __m512i fwd_rows4(__m512i y, int z) {
    const __m512i rev = _mm512_set4_epi32(0x01000302, 0x05040706, 0x09080B0A, 0x0D0C0F0E);
    const __m512i yr = _mm512_shuffle_epi8(y, rev);
    // The column-pass outputs stay within +-8216: s and d are exact in 16 bits.
    const __m512i sd = _mm512_unpacklo_epi64(_mm512_add_epi16(y, yr), _mm512_sub_epi16(y, yr));
    const auto& k = kFwd512.v[z];
    const __m512i x01 = _mm512_madd_epi16(sd, _mm512_load_si512(k[0]));
    const __m512i x23 = _mm512_madd_epi16(sd, _mm512_load_si512(k[1]));
    const __m512i x45 = _mm512_madd_epi16(sd, _mm512_load_si512(k[2]));
    const __m512i x67 = _mm512_madd_epi16(sd, _mm512_load_si512(k[3]));
    const __m512i rnd = _mm512_set1_epi32(1 << 19);
    const __m512i o03 = _mm512_srai_epi32(_mm512_add_epi32(hadd32(x01, x23), rnd), 20);
    const __m512i o47 = _mm512_srai_epi32(_mm512_add_epi32(hadd32(x45, x67), rnd), 20);
    return _mm512_packs_epi32(o03, o47);
}

// Quantizes four rows at once; see quantize_row in the 128-bit form.
inline __m512i quantize4(__m512i c, __m512i f) {
    const __m512i lo = _mm512_mullo_epi16(c, f);
    const __m512i hi = _mm512_add_epi16(_mm512_mulhi_epi16(c, f), _mm512_and_si512(c, _mm512_srai_epi16(f, 15)));
    const __m512i bias = _mm512_add_epi16(_mm512_srli_epi16(lo, 15), _mm512_set1_epi16(0x3FFE));
    const __m512i carry = _mm512_srli_epi16(_mm512_avg_epu16(lo, bias), 14);
    return _mm512_adds_epi16(hi, _mm512_adds_epi16(hi, carry));
}

inline __m512i join(__m256i lo, __m256i hi) { return _mm512_inserti64x4(_mm512_castsi256_si512(lo), hi, 1); }

}  // namespace

void dct_fwd_avx512(const uint8_t* src, int32_t srcStep, int16_t* dst, const uint16_t* fwdTable) {
    __m256i Y04, Y17, Y26, Y35;
    fwd_columns_avx2(src, srcStep, &Y04, &Y17, &Y26, &Y35);
    // The table rows in the registers' row order, gathered by 128-bit lanes
    // from its two natural-order halves; the results go back the same way.
    const __m512i TA = _mm512_loadu_si512(fwdTable), TB = _mm512_loadu_si512(fwdTable + 32);
    const __m512i i0 = _mm512_setr_epi64(0, 1, 8, 9, 2, 3, 14, 15);    // rows 0, 4, 1, 7
    const __m512i i1 = _mm512_setr_epi64(4, 5, 12, 13, 6, 7, 10, 11);  // rows 2, 6, 3, 5
    const __m512i Q0 = quantize4(fwd_rows4(join(Y04, Y17), 0), _mm512_permutex2var_epi64(TA, i0, TB));
    const __m512i Q1 = quantize4(fwd_rows4(join(Y26, Y35), 1), _mm512_permutex2var_epi64(TA, i1, TB));
    // Rows 0..3 are lanes 0, 2 of Q0 and 0, 2 of Q1; rows 4..7 lanes 1 of
    // Q0, 3 of Q1, 1 of Q1, 3 of Q0.
    _mm512_storeu_si512(dst, _mm512_permutex2var_epi64(Q0, _mm512_setr_epi64(0, 1, 4, 5, 8, 9, 12, 13), Q1));
    _mm512_storeu_si512(dst + 32, _mm512_permutex2var_epi64(Q0, _mm512_setr_epi64(2, 3, 14, 15, 10, 11, 6, 7), Q1));
}

void dct_inv_avx512(const int16_t* src, uint8_t* dst, int32_t dstStep, const uint16_t* invTable) {
    // Lanes holding a non-zero coefficient, rows 0..3 and rows 4..7.
    const __m512i A = _mm512_loadu_si512(src), B = _mm512_loadu_si512(src + 32);
    if ((_mm512_test_epi16_mask(A, A) & ~__mmask32{1}) == 0 && _mm512_test_epi16_mask(B, B) == 0) {
        inv_dc_only(src[0], invTable[0], dst, dstStep);
        return;
    }
    // Rows 0..3 and 4..7 dequantized in natural order, then gathered into
    // the two registers of the row pass by 128-bit lanes.
    const __m512i DA = deq4(src, invTable), DB = deq4(src + 32, invTable + 32);
    const __m512i W0 = inv_rows4(_mm512_permutex2var_epi64(DA, _mm512_setr_epi64(0, 1, 8, 9, 2, 3, 14, 15), DB), 0);
    const __m512i W1 = inv_rows4(_mm512_permutex2var_epi64(DA, _mm512_setr_epi64(4, 5, 12, 13, 6, 7, 10, 11), DB), 1);
    __m128i r[8] = {
        _mm512_castsi512_si128(W0),      _mm512_extracti32x4_epi32(W0, 2),
        _mm512_castsi512_si128(W1),      _mm512_extracti32x4_epi32(W1, 2),
        _mm512_extracti32x4_epi32(W0, 1), _mm512_extracti32x4_epi32(W1, 3),
        _mm512_extracti32x4_epi32(W1, 1), _mm512_extracti32x4_epi32(W0, 3),
    };
    inv_columns(r);
    inv_store(r, dst, dstStep);
}

}  // namespace vkt
