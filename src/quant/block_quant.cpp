// Block quantization and dequantization in place. The primitives check the
// pointers; their status is the functions' result.
#include <cstdint>

#include "core/primitives.h"
#include "vkt/quant.h"

extern "C" {

VKT_API vktResult vktiQuantFwd8x8_JPEG_16s_C1I(int16_t* block, const uint16_t* fwdTable) {
    return vktMulScale_16u16s(fwdTable, block, block, 64, 15);
}

VKT_API vktResult vktiQuantInv8x8_JPEG_16s_C1I(int16_t* block, const uint16_t* invTable) {
    return vktMul_16s_I(invTable, block, 64);
}

}  // extern "C"
