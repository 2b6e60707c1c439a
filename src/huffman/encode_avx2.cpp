// AVX2 non-zero mask of a coefficient block in zigzag order: one byte per
// coefficient (0xFF for a zero) from compares and packs, the 64 bytes
// reordered into zigzag order with byte shuffles (each output vector gathers
// from the four input vectors), then one bit per byte.
#include <immintrin.h>

#include "huffman/encode_kernels.h"

namespace vkt {

namespace {

// Shuffle controls: for output vector o and input vector j, byte t takes
// input byte ZZ[16o + t] mod 16 when that index lies in vector j, else 0.
struct Controls {
    alignas(16) int8_t c[4][4][16];
    constexpr Controls() : c() {
        for (int o = 0; o < 4; ++o)
            for (int j = 0; j < 4; ++j)
                for (int t = 0; t < 16; ++t) {
                    const int n = kZigzagOrder[16 * o + t];
                    c[o][j][t] = static_cast<int8_t>(n / 16 == j ? n % 16 : -128);
                }
    }
};
constexpr Controls kControls;

}  // namespace

uint64_t nonzero_mask_avx2(const int16_t* block) {
    const __m128i* p = reinterpret_cast<const __m128i*>(block);
    const __m128i zero = _mm_setzero_si128();
    __m128i in[4];
    for (int i = 0; i < 4; ++i)
        in[i] = _mm_packs_epi16(_mm_cmpeq_epi16(_mm_loadu_si128(p + 2 * i), zero),
                                _mm_cmpeq_epi16(_mm_loadu_si128(p + 2 * i + 1), zero));
    uint64_t zeros = 0;
    for (int o = 0; o < 4; ++o) {
        const __m128i* c = reinterpret_cast<const __m128i*>(kControls.c[o]);
        __m128i v = _mm_shuffle_epi8(in[0], _mm_load_si128(c + 0));
        v = _mm_or_si128(v, _mm_shuffle_epi8(in[1], _mm_load_si128(c + 1)));
        v = _mm_or_si128(v, _mm_shuffle_epi8(in[2], _mm_load_si128(c + 2)));
        v = _mm_or_si128(v, _mm_shuffle_epi8(in[3], _mm_load_si128(c + 3)));
        zeros |= static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(v))) << (16 * o);
    }
    return ~zeros;
}

}  // namespace vkt
