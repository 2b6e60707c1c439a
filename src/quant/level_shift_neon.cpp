// Advanced SIMD (aarch64) level-shift rows: 16 samples per step, the scalar
// form for the tail.
#include <arm_neon.h>

#include "quant/level_shift.h"

namespace vkt {

void sub128_row_neon(const uint8_t* src, int16_t* dst, int32_t width) {
    // x - 128 of an 8-bit sample: the widening subtract in unsigned lanes
    // gives the same 16 bits as the signed difference.
    const uint8x8_t k128 = vdup_n_u8(128);
    uint8_t* d = reinterpret_cast<uint8_t*>(dst);  // rows may start at odd addresses
    int32_t c = 0;
    for (; c + 16 <= width; c += 16) {
        const uint8x16_t v = vld1q_u8(src + c);
        vst1q_u8(d + 2 * c, vreinterpretq_u8_u16(vsubl_u8(vget_low_u8(v), k128)));
        vst1q_u8(d + 2 * c + 16, vreinterpretq_u8_u16(vsubl_high_u8(v, vdupq_n_u8(128))));
    }
    sub128_row_c(src + c, dst + c, width - c);
}

void add128_row_neon(const int16_t* src, uint8_t* dst, int32_t width) {
    // A saturating 16-bit add cannot wrap, and the unsigned-saturating
    // narrowing then clamps to 0..255: together the exact clamp(src + 128).
    const int16x8_t k128 = vdupq_n_s16(128);
    const uint8_t* s = reinterpret_cast<const uint8_t*>(src);
    int32_t c = 0;
    for (; c + 16 <= width; c += 16) {
        const int16x8_t a = vreinterpretq_s16_u8(vld1q_u8(s + 2 * c));
        const int16x8_t b = vreinterpretq_s16_u8(vld1q_u8(s + 2 * c + 16));
        vst1q_u8(dst + c, vcombine_u8(vqmovun_s16(vqaddq_s16(a, k128)), vqmovun_s16(vqaddq_s16(b, k128))));
    }
    add128_row_c(src + c, dst + c, width - c);
}

}  // namespace vkt
