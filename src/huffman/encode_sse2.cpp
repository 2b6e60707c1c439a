// SSE2 non-zero mask of a coefficient block: compare eight coefficients at a
// time with zero, pack the results into one bit per coefficient in natural
// order, then move each set bit to its zigzag position.
#include <emmintrin.h>

#include "huffman/encode_kernels.h"

namespace vkt {

uint64_t nonzero_mask_sse2(const int16_t* block) {
    const __m128i* p = reinterpret_cast<const __m128i*>(block);
    const __m128i zero = _mm_setzero_si128();
    uint64_t zeros = 0;
    for (int i = 0; i < 4; ++i) {
        const __m128i a = _mm_cmpeq_epi16(_mm_loadu_si128(p + 2 * i), zero);
        const __m128i b = _mm_cmpeq_epi16(_mm_loadu_si128(p + 2 * i + 1), zero);
        const uint32_t m = static_cast<uint32_t>(_mm_movemask_epi8(_mm_packs_epi16(a, b)));
        zeros |= static_cast<uint64_t>(m) << (16 * i);
    }
    uint64_t nat = ~zeros;
    uint64_t zz = 0;
    while (nat) {
        zz |= uint64_t{1} << kZigzagOf[__builtin_ctzll(nat)];
        nat &= nat - 1;
    }
    return zz;
}

}  // namespace vkt
