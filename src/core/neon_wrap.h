// Wrapping lane arithmetic for the Advanced SIMD (aarch64) forms. Included
// only by *_neon.cpp files.
//
// GCC's arm_neon.h spells vaddq_s16, vsubq_s16, vaddq_s32, vsubq_s32 and
// vmulq_s32 as the C operators on vector types, where signed overflow is
// undefined behaviour like on scalars (and is reported by UBSan). The
// kernels rely on lanes wrapping modulo 2^16 or 2^32 exactly as the scalar
// forms' wrap16 and unsigned sums do, so these forms go through unsigned
// lanes, which wrap by definition, and compile to the same instructions.
#ifndef VKT_SRC_CORE_NEON_WRAP_H
#define VKT_SRC_CORE_NEON_WRAP_H

#include <arm_neon.h>

namespace vkt {
namespace neon {

inline int16x8_t add16(int16x8_t a, int16x8_t b) {
    return vreinterpretq_s16_u16(vaddq_u16(vreinterpretq_u16_s16(a), vreinterpretq_u16_s16(b)));
}
inline int16x8_t sub16(int16x8_t a, int16x8_t b) {
    return vreinterpretq_s16_u16(vsubq_u16(vreinterpretq_u16_s16(a), vreinterpretq_u16_s16(b)));
}
inline int32x4_t add32(int32x4_t a, int32x4_t b) {
    return vreinterpretq_s32_u32(vaddq_u32(vreinterpretq_u32_s32(a), vreinterpretq_u32_s32(b)));
}
inline int32x4_t sub32(int32x4_t a, int32x4_t b) {
    return vreinterpretq_s32_u32(vsubq_u32(vreinterpretq_u32_s32(a), vreinterpretq_u32_s32(b)));
}
inline int32x4_t mul32(int32x4_t a, int32x4_t b) {
    return vreinterpretq_s32_u32(vmulq_u32(vreinterpretq_u32_s32(a), vreinterpretq_u32_s32(b)));
}

}  // namespace neon
}  // namespace vkt

#endif
