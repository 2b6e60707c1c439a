// AVX2 forms of the fused 8x8 transforms.
//
// A block is held as four 256-bit registers of two rows each, paired so that
// both rows of a register use the same cosine set: rows (0, 4), (1, 7),
// (2, 6) and (3, 5). The row passes then work on each row in place, without
// transposes: the forward pass forms pair sums with pmaddwd and adds the
// pairs with phaddd; the inverse pass broadcasts each input pair across the
// row so that pmaddwd leaves each sum's terms in that sum's own lane. All
// sums are formed in 32-bit lanes and wrap modulo 2^32 exactly like the
// scalar form's. The forward column pass runs on the register pairs, each
// half holding the row it needs; the inverse column pass, whose saturating
// steps differ per row, uses the 128-bit form.
#include <immintrin.h>

#include "dct/dct_x86.inc"

namespace vkt {
namespace {

// Constants of one row pass for the four sets, each row of 8 repeated in
// both 128-bit halves: entry [set][j] multiplies the rearranged row in the
// j-th pmaddwd. Signed cosine indices as in the scalar sums.
struct HorizTable {
    alignas(32) int16_t v[4][4][16];
};

constexpr HorizTable make_horiz(const int8_t (&terms)[4][8]) {
    HorizTable t{};
    for (int set = 0; set < 4; ++set)
        for (int j = 0; j < 4; ++j)
            for (int i = 0; i < 16; ++i) {
                const int s = terms[j][i % 8];
                const int16_t c = kDctCos[set][(s < 0 ? -s : s) - 1];
                t.v[set][j][i] = static_cast<int16_t>(s < 0 ? -c : c);
            }
    return t;
}

// Forward: over [s0 s1 s2 s3 d0 d1 d2 d3], pmaddwd j gives the halves of
// outputs 2j (from the s pairs) and 2j + 1 (from the d pairs).
constexpr int8_t kFwdHorizTerms[4][8] = {
    {4, 4, 4, 4, 1, 3, 5, 7},
    {2, 6, -6, -2, 3, -7, -1, -5},
    {4, -4, -4, 4, 5, -1, 7, 3},
    {6, -2, 2, -6, 7, -5, 3, -1},
};
constexpr HorizTable kFwdHoriz = make_horiz(kFwdHorizTerms);

// Inverse: for the broadcast pair j ((x0, x4), (x1, x5), (x2, x6), (x3, x7)),
// 32-bit lane k holds the two constants of that pair in e_k (j even) or o_k
// (j odd).
constexpr int8_t kInvBcastTerms[4][8] = {
    {4, 4, 4, -4, 4, -4, 4, 4},     // (x0, x4) in e0..e3
    {1, 5, 3, -1, 5, 7, 7, 3},      // (x1, x5) in o0..o3
    {2, 6, 6, -2, -6, 2, -2, -6},   // (x2, x6) in e0..e3
    {3, 7, -7, -5, -1, 3, -5, -1},  // (x3, x7) in o0..o3
};
constexpr HorizTable kInvBcast = make_horiz(kInvBcastTerms);

#include "dct/dct_fwd_cols_avx2.inc"

inline __m256i ld256(const void* p) { return _mm256_load_si256(static_cast<const __m256i*>(p)); }

// Two 8-element 16-bit rows into one register: a low, b high.
inline __m256i load_rows(const void* a, const void* b) {
    return _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(static_cast<const __m128i*>(a))),
        _mm_loadu_si128(static_cast<const __m128i*>(b)), 1);
}

// Forward row pass of the two rows in y (both of cosine set 'set').
inline __m256i fwd_rows(__m256i y, int set) {
    const __m256i rev = _mm256_setr_epi8(14, 15, 12, 13, 10, 11, 8, 9, 6, 7, 4, 5, 2, 3, 0, 1, 14,
                                         15, 12, 13, 10, 11, 8, 9, 6, 7, 4, 5, 2, 3, 0, 1);
    const __m256i yr = _mm256_shuffle_epi8(y, rev);
    // The column-pass outputs stay within +-8216: s and d are exact in 16 bits.
    const __m256i sd = _mm256_unpacklo_epi64(_mm256_add_epi16(y, yr), _mm256_sub_epi16(y, yr));
    const auto& k = kFwdHoriz.v[set];
    const __m256i x01 = _mm256_madd_epi16(sd, ld256(k[0]));
    const __m256i x23 = _mm256_madd_epi16(sd, ld256(k[1]));
    const __m256i x45 = _mm256_madd_epi16(sd, ld256(k[2]));
    const __m256i x67 = _mm256_madd_epi16(sd, ld256(k[3]));
    const __m256i rnd = _mm256_set1_epi32(1 << 19);
    const __m256i o03 = _mm256_srai_epi32(_mm256_add_epi32(_mm256_hadd_epi32(x01, x23), rnd), 20);
    const __m256i o47 = _mm256_srai_epi32(_mm256_add_epi32(_mm256_hadd_epi32(x45, x67), rnd), 20);
    return _mm256_packs_epi32(o03, o47);
}

// High half of signed c times unsigned f; see the 128-bit form.
inline __m256i mulhi_su(__m256i c, __m256i f) {
    return _mm256_add_epi16(_mm256_mulhi_epi16(c, f),
                            _mm256_and_si256(c, _mm256_srai_epi16(f, 15)));
}

// Quantizes two rows at once; see quantize_row.
inline __m256i quantize_rows(__m256i c, __m256i f) {
    const __m256i lo = _mm256_mullo_epi16(c, f);
    const __m256i hi = mulhi_su(c, f);
    const __m256i bias = _mm256_add_epi16(_mm256_srli_epi16(lo, 15), _mm256_set1_epi16(0x3FFE));
    const __m256i carry = _mm256_srli_epi16(_mm256_avg_epu16(lo, bias), 14);
    return _mm256_adds_epi16(hi, _mm256_adds_epi16(hi, carry));
}

inline void store_rows(int16_t* dst, int a, int b, __m256i v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 8 * a), _mm256_castsi256_si128(v));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 8 * b), _mm256_extracti128_si256(v, 1));
}

// Inverse row pass of the two rows in w (cosine set 'set'), with rounding
// constants ra (low row) and rb (high row). Each 32-bit pair (x0, x4),
// (x1, x5), (x2, x6), (x3, x7) is broadcast across its half, so that pmaddwd
// with the set's constants gives the terms of e0..e3 or o0..o3 in their own
// lanes: two pmaddwd and one add form the four sums.
inline __m256i inv_rows(__m256i w, int set, int32_t ra, int32_t rb) {
    const __m256i x =
        _mm256_unpacklo_epi16(w, _mm256_unpackhi_epi64(w, w));  // x0 x4 x1 x5 x2 x6 x3 x7
    const auto& k = kInvBcast.v[set];
    const __m256i rnd = _mm256_setr_epi32(ra, ra, ra, ra, rb, rb, rb, rb);
    const __m256i e = _mm256_add_epi32(
        _mm256_add_epi32(_mm256_madd_epi16(_mm256_shuffle_epi32(x, 0x00), ld256(k[0])),
                         _mm256_madd_epi16(_mm256_shuffle_epi32(x, 0xAA), ld256(k[2]))),
        rnd);
    const __m256i o =
        _mm256_add_epi32(_mm256_madd_epi16(_mm256_shuffle_epi32(x, 0x55), ld256(k[1])),
                         _mm256_madd_epi16(_mm256_shuffle_epi32(x, 0xFF), ld256(k[3])));
    const __m256i lo = _mm256_srai_epi32(_mm256_add_epi32(e, o), 12);  // y0..y3
    const __m256i hi = _mm256_srai_epi32(_mm256_sub_epi32(e, o), 12);  // y7..y4
    return _mm256_packs_epi32(lo, _mm256_shuffle_epi32(hi, 0x1B));
}

}  // namespace

void dct_fwd_avx2(const uint8_t* src, int32_t srcStep, int16_t* dst, const uint16_t* fwdTable) {
    __m256i Y04, Y17, Y26, Y35;
    fwd_columns_avx2(src, srcStep, &Y04, &Y17, &Y26, &Y35);

    // Row pass and quantization, two rows at a time.
    store_rows(dst, 0, 4, quantize_rows(fwd_rows(Y04, 0), load_rows(fwdTable, fwdTable + 32)));
    store_rows(dst, 1, 7, quantize_rows(fwd_rows(Y17, 1), load_rows(fwdTable + 8, fwdTable + 56)));
    store_rows(dst, 2, 6, quantize_rows(fwd_rows(Y26, 2), load_rows(fwdTable + 16, fwdTable + 48)));
    store_rows(dst, 3, 5, quantize_rows(fwd_rows(Y35, 3), load_rows(fwdTable + 24, fwdTable + 40)));
}

void dct_inv_avx2(const int16_t* src, uint8_t* dst, int32_t dstStep, const uint16_t* invTable) {
    // Dequantization of two rows at a time: exact products with unsigned
    // factors, saturating pack.
    auto deq = [&](int a, int b) {
        const __m256i c = load_rows(src + 8 * a, src + 8 * b);
        const __m256i q = load_rows(invTable + 8 * a, invTable + 8 * b);
        const __m256i lo = _mm256_mullo_epi16(c, q), hi = mulhi_su(c, q);
        return _mm256_packs_epi32(_mm256_unpacklo_epi16(lo, hi), _mm256_unpackhi_epi16(lo, hi));
    };
    // A row of zero coefficients leaves the row pass with its rounding
    // constant alone: e = R, o = 0, so all eight outputs are R >> 12 (16 for
    // row 0; 1 for rows 1 and 2; 0 for rows 3 to 7). When rows 1..7 are all
    // zero (every block with only horizontal frequencies, DC-only blocks
    // among them) only the pair of rows 0 and 4 goes through the row pass;
    // the other pairs are those constants, bit for bit.
    const __m256i any17 = _mm256_or_si256(
        _mm256_or_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + 8)),
                        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + 24))),
        _mm256_or_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + 40)),
                        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + 48))));
    const bool rows17zero = _mm256_testz_si256(any17, any17);
    if (rows17zero && row0_ac_zero(src)) {
        inv_dc_only(src[0], invTable[0], dst, dstStep);
        return;
    }
    const __m256i W04 = inv_rows(deq(0, 4), 0, kIdctRowRound[0], kIdctRowRound[4]);
    __m256i W17, W26, W35;
    if (rows17zero) {
        auto rowconst = [](int a, int b) {
            return _mm256_setr_m128i(_mm_set1_epi16(static_cast<int16_t>(kIdctRowRound[a] >> 12)),
                                     _mm_set1_epi16(static_cast<int16_t>(kIdctRowRound[b] >> 12)));
        };
        W17 = rowconst(1, 7);
        W26 = rowconst(2, 6);
        W35 = rowconst(3, 5);
    } else {
        W17 = inv_rows(deq(1, 7), 1, kIdctRowRound[1], kIdctRowRound[7]);
        W26 = inv_rows(deq(2, 6), 2, kIdctRowRound[2], kIdctRowRound[6]);
        W35 = inv_rows(deq(3, 5), 3, kIdctRowRound[3], kIdctRowRound[5]);
    }
    __m128i r[8] = {
        _mm256_castsi256_si128(W04),      _mm256_castsi256_si128(W17),
        _mm256_castsi256_si128(W26),      _mm256_castsi256_si128(W35),
        _mm256_extracti128_si256(W04, 1), _mm256_extracti128_si256(W35, 1),
        _mm256_extracti128_si256(W26, 1), _mm256_extracti128_si256(W17, 1),
    };
    inv_columns(r);
    inv_store(r, dst, dstStep);
}

}  // namespace vkt
