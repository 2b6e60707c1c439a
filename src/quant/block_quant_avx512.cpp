// AVX-512 (F, BW, VL) block quantization: 32 coefficients per register, the
// arithmetic of the SSE2 form (see there) in 512-bit registers.
#include "core/avx512_prologue.h"

#include "quant/block_quant.h"

namespace vkt {
namespace {

inline __m512i mulhi_su(__m512i c, __m512i f) {
    // Adds c back where f has its top bit set. For c = 2, f = 0x8000 the signed high half is -1,
    // and adding 2 gives 1, the high half of 65536.
    return _mm512_add_epi16(_mm512_mulhi_epi16(c, f), _mm512_and_si512(c, _mm512_srai_epi16(f, 15)));
}

}  // namespace

void block_quant_fwd_avx512(int16_t* block, const uint16_t* table) {
    for (int i = 0; i < 64; i += 32) {
        const __m512i c = _mm512_loadu_si512(block + i), f = _mm512_loadu_si512(table + i);
        const __m512i lo = _mm512_mullo_epi16(c, f), hi = mulhi_su(c, f);
        const __m512i bias = _mm512_add_epi16(_mm512_srli_epi16(lo, 15), _mm512_set1_epi16(0x3FFE));
        const __m512i carry = _mm512_srli_epi16(_mm512_avg_epu16(lo, bias), 14);
        // The carry (0 to 2) must go in before the doubling. For hi = -16385, carry = 2 this gives
        // -32768, the exact value, whereas saturating hi + hi first would give -32766.
        _mm512_storeu_si512(block + i, _mm512_adds_epi16(hi, _mm512_adds_epi16(hi, carry)));
    }
}

void block_quant_inv_avx512(int16_t* block, const uint16_t* table) {
    for (int i = 0; i < 64; i += 32) {
        const __m512i c = _mm512_loadu_si512(block + i), f = _mm512_loadu_si512(table + i);
        const __m512i lo = _mm512_mullo_epi16(c, f), hi = mulhi_su(c, f);
        // Unpack and pack both work within 128-bit lanes, so their reorderings cancel and no
        // permute is needed.
        _mm512_storeu_si512(block + i, _mm512_packs_epi32(_mm512_unpacklo_epi16(lo, hi), _mm512_unpackhi_epi16(lo, hi)));
    }
}

}  // namespace vkt
