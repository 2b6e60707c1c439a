// The encoder's instruction-set kernels and the constant data they share.
// Included by the SSE2 and AVX2 files: it declares functions and data only
// (no inline functions, which those files could emit in their own
// instruction set).
#ifndef VKT_SRC_HUFFMAN_ENCODE_KERNELS_H
#define VKT_SRC_HUFFMAN_ENCODE_KERNELS_H

#include <cstdint>

#include "vkt/types.h"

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
uint64_t nonzero_mask_avx512(const int16_t* block);
uint64_t nonzero_mask_neon(const int16_t* block);

struct BitWriter;

// The fast form of the baseline block encoder (see encode.h): the portable
// build, and one for CPUs with BMI2 and LZCNT.
using BlockFastFn = vktResult (*)(const int16_t* src, int32_t lastDC, const uint8_t* dcSpec,
                                  const uint8_t* acSpec, BitWriter& w, NonzeroMaskFn mask);

// A whole baseline block call after the argument checks (writer loaded from
// the state and stored back, predictor updated, fast form when the space
// allows): block_call_c uses encode_block_fast, block_call_bmi2 the BMI2 form.
using BlockCallFn = vktResult (*)(const int16_t* src, uint8_t* dst, int32_t dstLen, int32_t* dstPos,
                                  int16_t* lastDC, const uint8_t* dcSpec, const uint8_t* acSpec,
                                  uint8_t* state, NonzeroMaskFn mask);
vktResult block_call_c(const int16_t* src, uint8_t* dst, int32_t dstLen, int32_t* dstPos,
                       int16_t* lastDC, const uint8_t* dcSpec, const uint8_t* acSpec,
                       uint8_t* state, NonzeroMaskFn mask);
vktResult block_call_bmi2(const int16_t* src, uint8_t* dst, int32_t dstLen, int32_t* dstPos,
                          int16_t* lastDC, const uint8_t* dcSpec, const uint8_t* acSpec,
                          uint8_t* state, NonzeroMaskFn mask);
// The AVX-512 forms (with BMI2 and LZCNT): the coefficients' sizes and extra
// bits prepared in zigzag order by one vector pass; the mask argument is not
// used.
vktResult encode_block_fast_avx512(const int16_t* src, int32_t lastDC, const uint8_t* dcSpec,
                                   const uint8_t* acSpec, BitWriter& w, NonzeroMaskFn mask);
vktResult block_call_avx512(const int16_t* src, uint8_t* dst, int32_t dstLen, int32_t* dstPos,
                            int16_t* lastDC, const uint8_t* dcSpec, const uint8_t* acSpec,
                            uint8_t* state, NonzeroMaskFn mask);

struct HuffmanEncodeKernels {
    NonzeroMaskFn nonzeroMask;
    BlockFastFn blockFast;
    BlockCallFn blockCall;
};
// The kernels for the instruction sets in isa (kIsa* bits).
HuffmanEncodeKernels select_huffman_encode(unsigned isa);
// The kernels for this CPU, chosen once.
const HuffmanEncodeKernels& huffman_encode_kernels();

}  // namespace vkt

#endif
