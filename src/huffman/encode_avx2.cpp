// AVX2 non-zero mask of a coefficient block in zigzag order. Packing the
// 16-bit coefficients to bytes with signed saturation keeps every non-zero
// coefficient non-zero, and leaves the eight rows as four 16-byte chunks:
// rows 0 and 2, 1 and 3 (the two lanes of one vector), 4 and 6, 5 and 7 (the
// other). Each 128-bit lane of an output vector gathers its 16 zigzag
// positions with byte shuffles of the packed vectors and of their lane-swapped
// copies, so that every chunk is reachable from either lane. One bit per byte
// then gives the mask.
#include <immintrin.h>

#include "huffman/encode_kernels.h"

namespace vkt {

namespace {

// Shuffle controls: for output vector o (zigzag positions 32o to 32o + 31)
// and source j (0: packed rows 0-3, 1: its lanes swapped, 2: packed rows 4-7,
// 3: its lanes swapped), byte 16L + t of lane L takes the byte of zigzag
// position 32o + 16L + t when source j holds it in lane L, else 0.
struct Controls {
    alignas(32) int8_t c[2][4][32];
    constexpr Controls() : c() {
        for (int o = 0; o < 2; ++o)
            for (int L = 0; L < 2; ++L)
                for (int t = 0; t < 16; ++t) {
                    const int n = kZigzagOrder[32 * o + 16 * L + t];
                    const int row = n / 8, col = n % 8;
                    const int chunk = (row & 1) + (row >= 4 ? 2 : 0);
                    const int byte = ((row & 2) ? 8 : 0) + col;
                    // Chunk held in lane L by each source.
                    const int held[4] = {L, 1 - L, 2 + L, 3 - L};
                    for (int j = 0; j < 4; ++j)
                        c[o][j][16 * L + t] = static_cast<int8_t>(held[j] == chunk ? byte : -128);
                }
    }
};
constexpr Controls kControls;

}  // namespace

uint64_t nonzero_mask_avx2(const int16_t* block) {
    const __m256i* p = reinterpret_cast<const __m256i*>(block);
    const __m256i a = _mm256_packs_epi16(_mm256_loadu_si256(p), _mm256_loadu_si256(p + 1));
    const __m256i b = _mm256_packs_epi16(_mm256_loadu_si256(p + 2), _mm256_loadu_si256(p + 3));
    const __m256i src[4] = {a, _mm256_permute4x64_epi64(a, 0x4E), b,
                            _mm256_permute4x64_epi64(b, 0x4E)};
    const __m256i zero = _mm256_setzero_si256();
    uint64_t zeros = 0;
    for (int o = 0; o < 2; ++o) {
        const __m256i* c = reinterpret_cast<const __m256i*>(kControls.c[o]);
        __m256i v = _mm256_shuffle_epi8(src[0], _mm256_load_si256(c + 0));
        v = _mm256_or_si256(v, _mm256_shuffle_epi8(src[1], _mm256_load_si256(c + 1)));
        v = _mm256_or_si256(v, _mm256_shuffle_epi8(src[2], _mm256_load_si256(c + 2)));
        v = _mm256_or_si256(v, _mm256_shuffle_epi8(src[3], _mm256_load_si256(c + 3)));
        const uint32_t z = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, zero)));
        zeros |= static_cast<uint64_t>(z) << (32 * o);
    }
    return ~zeros;
}

}  // namespace vkt
