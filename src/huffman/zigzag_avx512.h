// Zigzag order for the AVX-512 forms of the Huffman encoders' pre-passes:
// half h (0 or 1) of a block's zigzag sequence from the block's two
// 32-coefficient halves a and b by one two-source word permute. Included
// only by files built for AVX-512; everything here has internal linkage so
// that no other file can pick up these instructions.
#ifndef VKT_SRC_HUFFMAN_ZIGZAG_AVX512_H
#define VKT_SRC_HUFFMAN_ZIGZAG_AVX512_H

#include <immintrin.h>

#include <cstdint>

#include "huffman/encode_kernels.h"

namespace vkt {
namespace {

struct ZigzagIndexes {
    alignas(64) uint16_t i[64];
    constexpr ZigzagIndexes() : i() {
        // Natural index n of the block: bit 5 chooses the half, bits 0-4
        // the word in it, as the two-source permute reads its index.
        for (int k = 0; k < 64; ++k) i[k] = kZigzagOrder[k];
    }
};
constexpr ZigzagIndexes kZigzagIndexes;

inline __attribute__((always_inline)) __m512i zigzag_half(__m512i a, __m512i b, int h) {
    return _mm512_permutex2var_epi16(a, _mm512_load_si512(kZigzagIndexes.i + 32 * h), b);
}

}  // namespace
}  // namespace vkt

#endif
