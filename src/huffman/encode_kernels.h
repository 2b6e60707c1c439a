// The encoder's instruction-set kernels and the constant data they share.
// Included by the SSE2 and AVX2 files: it declares functions and data only
// (no inline functions, which those files could emit in their own
// instruction set).
#ifndef VKT_SRC_HUFFMAN_ENCODE_KERNELS_H
#define VKT_SRC_HUFFMAN_ENCODE_KERNELS_H

#include <cstdint>

namespace vkt {

// The zigzag sequence (natural index of each zigzag position), as constant
// data every file can address directly and use in constant expressions.
inline constexpr uint8_t kZigzagOrder[64] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63,
};
// Zigzag position of each natural index (the inverse of kZigzagOrder).
extern const uint8_t kZigzagOf[64];

// Bit k set when the coefficient at zigzag position k (natural index
// kZigzagOrder[k]) of the block is not zero.
using NonzeroMaskFn = uint64_t (*)(const int16_t* block);
uint64_t nonzero_mask_c(const int16_t* block);
uint64_t nonzero_mask_sse2(const int16_t* block);
uint64_t nonzero_mask_avx2(const int16_t* block);

struct HuffmanEncodeKernels {
    NonzeroMaskFn nonzeroMask;
};
// The kernels for the instruction sets in isa (kIsa* bits).
HuffmanEncodeKernels select_huffman_encode(unsigned isa);
// The kernels for this CPU, chosen once.
const HuffmanEncodeKernels& huffman_encode_kernels();

}  // namespace vkt

#endif
