// AVX-512 (F, BW, VL) pre-pass of the progressive AC encoders and
// statistics. The block's two 32-coefficient halves give each half of the
// zigzag sequence by one two-source word permute; |v| (vpabsw leaves 0x8000
// for -32768, right as an unsigned value) shifted right by Al, and the masks
// come from word compares and tests, 32 positions at a time.
#include "core/avx512_prologue.h"

#include <immintrin.h>

#include "huffman/progressive_masks.h"
#include "huffman/zigzag_avx512.h"

namespace vkt {

namespace {

inline uint64_t join(__mmask32 lo, __mmask32 hi) {
    return static_cast<uint64_t>(lo) | static_cast<uint64_t>(hi) << 32;
}

}  // namespace

uint64_t first_mask_avx512(const int16_t* block, int32_t Al, uint16_t* mag) {
    const __m128i sh = _mm_cvtsi32_si128(Al);
    const __m512i a = _mm512_srl_epi16(_mm512_abs_epi16(_mm512_loadu_si512(block)), sh);
    const __m512i b = _mm512_srl_epi16(_mm512_abs_epi16(_mm512_loadu_si512(block + 32)), sh);
    _mm512_storeu_si512(mag, a);
    _mm512_storeu_si512(mag + 32, b);
    const __m512i z0 = zigzag_half(a, b, 0);
    const __m512i z1 = zigzag_half(a, b, 1);
    return join(_mm512_test_epi16_mask(z0, z0), _mm512_test_epi16_mask(z1, z1));
}

RefineMasks refine_masks_avx512(const int16_t* block, int32_t Al) {
    const __m128i sh = _mm_cvtsi32_si128(Al);
    const __m512i a = _mm512_loadu_si512(block);
    const __m512i b = _mm512_loadu_si512(block + 32);
    const __m512i one = _mm512_set1_epi16(1);
    __mmask32 nz[2], on[2], bit[2];
    for (int h = 0; h < 2; ++h) {
        const __m512i z = zigzag_half(a, b, h);
        const __m512i t = _mm512_srl_epi16(_mm512_abs_epi16(z), sh);
        nz[h] = _mm512_test_epi16_mask(t, t);
        on[h] = _mm512_cmpeq_epi16_mask(t, one);
        const __mmask32 low = _mm512_test_epi16_mask(t, one);
        const __mmask32 neg = _mm512_movepi16_mask(z);
        // The sign bit (1 for not negative) where the magnitude is 1, else
        // bit 0 of the magnitude.
        bit[h] = (on[h] & ~neg) | (~on[h] & low);
    }
    return {join(nz[0], nz[1]), join(on[0], on[1]), join(bit[0], bit[1])};
}

}  // namespace vkt
