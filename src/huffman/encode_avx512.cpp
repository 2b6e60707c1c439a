// AVX-512 (F, BW, VL) forms of the baseline block encoder and of the
// non-zero mask.
//
// One pass over the block puts the coefficients in zigzag order (two
// two-source word permutes of the block's two 32-coefficient halves) and
// works out for every position, 32 at a time, what the symbol loop needs:
// the non-zero mask, the size category and the extra bits. The loop then
// only reads them at the positions the mask names.
//
// Size category of |v| (0 to 16): the bit length of each byte of |v| from two
// nibble lookups (vpshufb), then per word the high byte's length plus 8 when
// that byte is not zero, else the low byte's. Extra bits: v, or v - 1 when v
// is negative (v plus its sign word), in size-category bits. A block with an
// AC coefficient of -32768 (size 16, no symbol) goes to the careful form.
#include "core/avx512_prologue.h"

#include <immintrin.h>

#include "huffman/encode_fast.h"
#include "huffman/encode_kernels.h"
#include "huffman/zigzag_avx512.h"

namespace vkt {

namespace {

// Bit length of a nibble (low), and of a nibble that is the high half of a
// byte (high), repeated in each 128-bit lane for the byte shuffle.
struct NibbleLengths {
    alignas(64) int8_t low[64];
    alignas(64) int8_t high[64];
    constexpr NibbleLengths() : low(), high() {
        for (int i = 0; i < 64; ++i) {
            int n = i & 15, len = 0;
            while (n >> len) ++len;
            low[i] = static_cast<int8_t>(len);
            high[i] = static_cast<int8_t>(len ? len + 4 : 0);
        }
    }
};
constexpr NibbleLengths kNibbleLengths;

inline __attribute__((always_inline)) __m512i zigzag_half(const int16_t* block, int h) {
    const __m512i a = _mm512_loadu_si512(block);
    const __m512i b = _mm512_loadu_si512(block + 32);
    return zigzag_half(a, b, h);
}

struct PreparedSource {
    static constexpr bool kPrepared = true;
    inline __attribute__((always_inline)) uint64_t operator()(const int16_t* block,
                                                              ZigzagBlock* z) const {
        const __m512i a = _mm512_loadu_si512(block);
        const __m512i b = _mm512_loadu_si512(block + 32);
        const __m512i lenLow = _mm512_load_si512(kNibbleLengths.low);
        const __m512i lenHigh = _mm512_load_si512(kNibbleLengths.high);
        const __m512i nib = _mm512_set1_epi8(0x0F);
        const __m512i lowByte = _mm512_set1_epi16(0x00FF);
        uint64_t mask = 0, huge = 0;
        for (int h = 0; h < 2; ++h) {
            const __m512i v =
                zigzag_half(a, b, h);
            mask |= static_cast<uint64_t>(_mm512_test_epi16_mask(v, v)) << (32 * h);
            huge |= static_cast<uint64_t>(_mm512_cmpeq_epi16_mask(v, _mm512_set1_epi16(-32768)))
                    << (32 * h);
            const __m512i mag = _mm512_abs_epi16(v);
            const __m512i lo = _mm512_and_si512(mag, nib);
            const __m512i hi = _mm512_and_si512(_mm512_srli_epi16(mag, 4), nib);
            const __m512i byteLen = _mm512_max_epu8(_mm512_shuffle_epi8(lenLow, lo),
                                                    _mm512_shuffle_epi8(lenHigh, hi));
            const __m512i hiLen = _mm512_srli_epi16(byteLen, 8);
            const __m512i loLen = _mm512_and_si512(byteLen, lowByte);
            const __mmask32 hiSet = _mm512_test_epi16_mask(hiLen, hiLen);
            const __m512i size = _mm512_mask_add_epi16(loLen, hiSet, hiLen, _mm512_set1_epi16(8));
            const __m512i e = _mm512_add_epi16(v, _mm512_srai_epi16(v, 15));
            // The size-category bits: |v| with every bit below its highest
            // one set, found next to the size rather than from it.
            __m512i keep = _mm512_or_si512(mag, _mm512_srli_epi16(mag, 1));
            keep = _mm512_or_si512(keep, _mm512_srli_epi16(keep, 2));
            keep = _mm512_or_si512(keep, _mm512_srli_epi16(keep, 4));
            keep = _mm512_or_si512(keep, _mm512_srli_epi16(keep, 8));
            _mm512_storeu_si512(z->bits + 32 * h, _mm512_and_si512(e, keep));
            _mm512_storeu_si512(z->size + 32 * h, size);
        }
        // -32768 has no AC symbol; as the DC coefficient it is an ordinary
        // value (its difference is coded, with up to 16 bits).
        z->huge = (huge >> 1) != 0;
        return mask;
    }
};

}  // namespace

uint64_t nonzero_mask_avx512(const int16_t* block) {
    const __m512i lo = zigzag_half(block, 0);
    const __m512i hi = zigzag_half(block, 1);
    return static_cast<uint64_t>(_mm512_test_epi16_mask(lo, lo)) |
           static_cast<uint64_t>(_mm512_test_epi16_mask(hi, hi)) << 32;
}

// The BMI2 build of the fast form (the lengths proven once per 64 bits) over
// the prepared coefficients; every CPU with AVX-512 has BMI2 and LZCNT, and
// the selection asks for them as well.
__attribute__((target("bmi,bmi2,lzcnt"))) vktResult encode_block_fast_avx512(
    const int16_t* src, int32_t lastDC, const uint8_t* dcSpec, const uint8_t* acSpec, BitWriter& w,
    NonzeroMaskFn) {
    return fast_block<true>(src, lastDC, dcSpec, acSpec, w, PreparedSource{});
}

__attribute__((target("bmi,bmi2,lzcnt"))) vktResult block_call_avx512(
    const int16_t* src, uint8_t* dst, int32_t dstLen, int32_t* dstPos, int16_t* lastDC,
    const uint8_t* dcs, const uint8_t* acs, uint8_t* st, NonzeroMaskFn) {
    return block_call<true>(src, dst, dstLen, dstPos, lastDC, dcs, acs, st, PreparedSource{});
}

}  // namespace vkt
