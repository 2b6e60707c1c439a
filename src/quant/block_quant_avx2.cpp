// AVX2 block quantization: sixteen coefficients per register, the
// arithmetic of the SSE2 form (see there) in 256-bit registers.
#include <immintrin.h>

#include "quant/block_quant.h"

namespace vkt {
namespace {

inline __m256i mulhi_su(__m256i c, __m256i f) {
    return _mm256_add_epi16(_mm256_mulhi_epi16(c, f), _mm256_and_si256(c, _mm256_srai_epi16(f, 15)));
}
inline __m256i ld(const void* p) { return _mm256_loadu_si256(static_cast<const __m256i*>(p)); }
inline void st(void* p, __m256i v) { _mm256_storeu_si256(static_cast<__m256i*>(p), v); }

}  // namespace

void block_quant_fwd_avx2(int16_t* block, const uint16_t* table) {
    for (int i = 0; i < 64; i += 16) {
        const __m256i c = ld(block + i), f = ld(table + i);
        const __m256i lo = _mm256_mullo_epi16(c, f), hi = mulhi_su(c, f);
        const __m256i bias = _mm256_add_epi16(_mm256_srli_epi16(lo, 15), _mm256_set1_epi16(0x3FFE));
        const __m256i carry = _mm256_srli_epi16(_mm256_avg_epu16(lo, bias), 14);
        st(block + i, _mm256_adds_epi16(hi, _mm256_adds_epi16(hi, carry)));
    }
}

// The in-lane unpacks and pack keep each 128-bit half's order.
void block_quant_inv_avx2(int16_t* block, const uint16_t* table) {
    for (int i = 0; i < 64; i += 16) {
        const __m256i c = ld(block + i), f = ld(table + i);
        const __m256i lo = _mm256_mullo_epi16(c, f), hi = mulhi_su(c, f);
        st(block + i, _mm256_packs_epi32(_mm256_unpacklo_epi16(lo, hi), _mm256_unpackhi_epi16(lo, hi)));
    }
}

}  // namespace vkt
