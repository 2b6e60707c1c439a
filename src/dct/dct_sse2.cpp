// SSE2 forms of the fused 8x8 transforms.
#include "dct/dct_x86.inc"

namespace vkt {

void dct_fwd_sse2(const uint8_t* src, int32_t srcStep, int16_t* dst, const uint16_t* fwdTable) {
    fwd_block(src, srcStep, dst, fwdTable);
}

void dct_inv_sse2(const int16_t* src, uint8_t* dst, int32_t dstStep, const uint16_t* invTable) {
    inv_block(src, dst, dstStep, invTable);
}

}  // namespace vkt
