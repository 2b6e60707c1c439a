// Advanced SIMD (aarch64) quantization of eight coefficients, shared by the
// block quantization and the fused forward and inverse transforms. Included
// only by *_neon.cpp files.
#ifndef VKT_SRC_QUANT_QUANT_NEON_H
#define VKT_SRC_QUANT_QUANT_NEON_H

#include <arm_neon.h>

#include "core/neon_wrap.h"

namespace vkt {
namespace neon {

// round-half-even(q * c / 2^15) for four coefficients, in 32-bit lanes: the
// products are below 2^31 in magnitude. Ties go to even by adding 2^14 - 1
// plus the lowest kept bit before the floor shift.
inline int32x4_t quant4(int32x4_t c, uint16x4_t q) {
    const int32x4_t p = mul32(c, vreinterpretq_s32_u32(vmovl_u16(q)));
    const int32x4_t odd = vandq_s32(vshrq_n_s32(p, 15), vdupq_n_s32(1));
    return vshrq_n_s32(add32(add32(p, vdupq_n_s32(0x3FFF)), odd), 15);
}

// sat16(round-half-even(q * c / 2^15)) for eight coefficients.
inline int16x8_t quant8(int16x8_t c, uint16x8_t q) {
    return vcombine_s16(vqmovn_s32(quant4(vmovl_s16(vget_low_s16(c)), vget_low_u16(q))),
                        vqmovn_s32(quant4(vmovl_high_s16(c), vget_high_u16(q))));
}

// sat16(q * c) for eight coefficients: the product fits in 32 bits.
inline int16x8_t dequant8(int16x8_t c, uint16x8_t q) {
    const int32x4_t lo = mul32(vmovl_s16(vget_low_s16(c)), vreinterpretq_s32_u32(vmovl_u16(vget_low_u16(q))));
    const int32x4_t hi = mul32(vmovl_high_s16(c), vreinterpretq_s32_u32(vmovl_high_u16(q)));
    return vcombine_s16(vqmovn_s32(lo), vqmovn_s32(hi));
}

// Coefficient blocks and tables at any byte address.
inline int16x8_t load_s16(const int16_t* p) { return vreinterpretq_s16_u8(vld1q_u8(reinterpret_cast<const uint8_t*>(p))); }
inline uint16x8_t load_u16(const uint16_t* p) { return vreinterpretq_u16_u8(vld1q_u8(reinterpret_cast<const uint8_t*>(p))); }
inline void store_s16(int16_t* p, int16x8_t v) { vst1q_u8(reinterpret_cast<uint8_t*>(p), vreinterpretq_u8_s16(v)); }

}  // namespace neon
}  // namespace vkt

#endif
