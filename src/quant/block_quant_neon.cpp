// Advanced SIMD (aarch64) block quantization and dequantization: eight
// coefficients per step in 32-bit lanes.
#include "quant/block_quant.h"
#include "quant/quant_neon.h"

namespace vkt {

void block_quant_fwd_neon(int16_t* block, const uint16_t* table) {
    for (int i = 0; i < 64; i += 8)
        neon::store_s16(block + i, neon::quant8(neon::load_s16(block + i), neon::load_u16(table + i)));
}

void block_quant_inv_neon(int16_t* block, const uint16_t* table) {
    for (int i = 0; i < 64; i += 8)
        neon::store_s16(block + i, neon::dequant8(neon::load_s16(block + i), neon::load_u16(table + i)));
}

}  // namespace vkt
