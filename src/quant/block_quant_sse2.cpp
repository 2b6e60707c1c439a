// SSE2 block quantization: eight coefficients per register, exact 32-bit
// products formed from their 16-bit halves.
#include <emmintrin.h>

#include "quant/block_quant.h"

namespace vkt {
namespace {

// High half of the 32-bit product of signed c and unsigned f: pmulhw takes
// f as signed, and where f has its top bit set the unsigned product is
// larger by c * 2^16.
inline __m128i mulhi_su(__m128i c, __m128i f) {
    return _mm_add_epi16(_mm_mulhi_epi16(c, f), _mm_and_si128(c, _mm_srai_epi16(f, 15)));
}

inline __m128i ld(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }
inline void st(void* p, __m128i v) { _mm_storeu_si128(static_cast<__m128i*>(p), v); }

}  // namespace

// sat16(round-half-even(c * f / 2^15)). With p = c * f = hi * 2^16 + lo (lo
// unsigned) the rounded quotient is 2 * hi + ((lo + 2^14 - 1 + b) >> 15),
// b = bit 15 of p (the parity of floor(p / 2^15), which sends exact halves
// to the even neighbour); pavgw forms (lo + bias) >> 1 without losing the
// carry, and hi + (hi + carry) saturates as the exact value would.
void block_quant_fwd_sse2(int16_t* block, const uint16_t* table) {
    for (int i = 0; i < 64; i += 8) {
        const __m128i c = ld(block + i), f = ld(table + i);
        const __m128i lo = _mm_mullo_epi16(c, f), hi = mulhi_su(c, f);
        const __m128i bias = _mm_add_epi16(_mm_srli_epi16(lo, 15), _mm_set1_epi16(0x3FFE));
        const __m128i carry = _mm_srli_epi16(_mm_avg_epu16(lo, bias), 14);
        st(block + i, _mm_adds_epi16(hi, _mm_adds_epi16(hi, carry)));
    }
}

// sat16(c * f): the exact products, packed with signed saturation.
void block_quant_inv_sse2(int16_t* block, const uint16_t* table) {
    for (int i = 0; i < 64; i += 8) {
        const __m128i c = ld(block + i), f = ld(table + i);
        const __m128i lo = _mm_mullo_epi16(c, f), hi = mulhi_su(c, f);
        st(block + i, _mm_packs_epi32(_mm_unpacklo_epi16(lo, hi), _mm_unpackhi_epi16(lo, hi)));
    }
}

}  // namespace vkt
