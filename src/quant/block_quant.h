// Block quantization kernels: the scalar reference forms and the table
// through which the exported functions reach the fastest form this CPU runs.
#ifndef VKT_SRC_QUANT_BLOCK_QUANT_H
#define VKT_SRC_QUANT_BLOCK_QUANT_H

#include <cstdint>

namespace vkt {

// In place on the 64 coefficients of a block (16-bit aligned, as for the
// exported functions):
// fwd: block[i] = sat16(round-half-even(table[i] * block[i] / 2^15));
// inv: block[i] = sat16(table[i] * block[i]).
using BlockQuantFn = void (*)(int16_t* block, const uint16_t* table);

struct BlockQuantKernels {
    BlockQuantFn fwd;
    BlockQuantFn inv;
};

void block_quant_fwd_c(int16_t* block, const uint16_t* table);
void block_quant_inv_c(int16_t* block, const uint16_t* table);
void block_quant_fwd_neon(int16_t* block, const uint16_t* table);
void block_quant_inv_neon(int16_t* block, const uint16_t* table);
void block_quant_fwd_sse2(int16_t* block, const uint16_t* table);
void block_quant_inv_sse2(int16_t* block, const uint16_t* table);
void block_quant_fwd_avx2(int16_t* block, const uint16_t* table);
void block_quant_inv_avx2(int16_t* block, const uint16_t* table);
void block_quant_fwd_avx512(int16_t* block, const uint16_t* table);
void block_quant_inv_avx512(int16_t* block, const uint16_t* table);

// The kernels for the instruction sets in isa (kIsa* bits).
BlockQuantKernels select_block_quant(unsigned isa);
// The kernels for this CPU, chosen once.
const BlockQuantKernels& block_quant_kernels();

}  // namespace vkt

#endif
