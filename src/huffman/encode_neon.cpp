// Advanced SIMD (aarch64) non-zero mask of a coefficient block: one byte per
// coefficient (all ones when it is not zero) in natural order, reordered to
// zigzag order by four 64-byte table lookups, then each byte weighted by its
// bit within its group of eight and the groups summed by pairwise adds into
// the eight bytes of the mask.
#include <arm_neon.h>

#include "huffman/encode_kernels.h"

namespace vkt {

uint64_t nonzero_mask_neon(const int16_t* block) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(block);  // any address
    uint8x16x4_t nz;
    for (int i = 0; i < 4; ++i) {
        const int16x8_t a = vreinterpretq_s16_u8(vld1q_u8(p + 32 * i));
        const int16x8_t b = vreinterpretq_s16_u8(vld1q_u8(p + 32 * i + 16));
        nz.val[i] = vcombine_u8(vmovn_u16(vtstq_s16(a, a)), vmovn_u16(vtstq_s16(b, b)));
    }
    static const uint8_t kWeights[16] = {1, 2, 4, 8, 16, 32, 64, 128, 1, 2, 4, 8, 16, 32, 64, 128};
    const uint8x16_t w = vld1q_u8(kWeights);
    uint8x16_t t[4];
    for (int k = 0; k < 4; ++k) t[k] = vandq_u8(vqtbl4q_u8(nz, vld1q_u8(kZigzagOrder + 16 * k)), w);
    // Pairs, quads, then groups of eight: byte g of the low half holds the
    // bits of zigzag positions 8g .. 8g+7.
    const uint8x16_t q = vpaddq_u8(vpaddq_u8(t[0], t[1]), vpaddq_u8(t[2], t[3]));
    return vgetq_lane_u64(vreinterpretq_u64_u8(vpaddq_u8(q, q)), 0);
}

}  // namespace vkt
