// Advanced SIMD (aarch64) sampling rows: 16 destination samples per step for
// down-sampling, 32 per step (16 source samples) for up-sampling, and the
// scalar form for the rest of the row. The sums are exact in 16-bit lanes
// (at most 4 * 1020 + 8 for the H2V2 triangle), and the shifts truncate as
// the scalar forms do; the pairwise forms give the even and odd columns
// directly through the two-way de-interleaving loads and interleaving
// stores. The up-sampling steps read source columns i-1 .. i+16 only while
// the step's last destination pair lies inside the row, so never past
// column width/2.
#include <arm_neon.h>

#include <cstddef>

#include "sampling/sampling.h"

namespace vkt {

void down_h2v1_row_neon(const uint8_t* src, uint8_t* dst, int32_t width) {
    std::ptrdiff_t x = 0;
    for (; x + 16 <= width; x += 16) {
        const uint8x16x2_t s = vld2q_u8(src + 2 * x);
        vst1q_u8(dst + x, vrhaddq_u8(s.val[0], s.val[1]));  // (a + b + 1) >> 1
    }
    if (x < width) down_h2v1_row_c(src + 2 * x, dst + x, static_cast<int32_t>(width - x));
}

void down_h2v2_row_neon(const uint8_t* src0, const uint8_t* src1, uint8_t* dst, int32_t width) {
    const uint16x8_t three = vdupq_n_u16(3);
    std::ptrdiff_t x = 0;
    for (; x + 16 <= width; x += 16) {
        const uint8_t* a = src0 + 2 * x;
        const uint8_t* b = src1 + 2 * x;
        const uint16x8_t lo = vpadalq_u8(vpaddlq_u8(vld1q_u8(a)), vld1q_u8(b));
        const uint16x8_t hi = vpadalq_u8(vpaddlq_u8(vld1q_u8(a + 16)), vld1q_u8(b + 16));
        vst1q_u8(dst + x, vcombine_u8(vshrn_n_u16(vaddq_u16(lo, three), 2), vshrn_n_u16(vaddq_u16(hi, three), 2)));
    }
    if (x < width) down_h2v2_row_c(src0 + 2 * x, src1 + 2 * x, dst + x, static_cast<int32_t>(width - x));
}

namespace {

// Eight output pairs of the H2V1 triangle from the centre, left and right
// samples: (3c + l + 1) >> 2 and (3c + r + 2) >> 2.
inline uint8x8x2_t tri_h2v1(uint8x8_t c, uint8x8_t l, uint8x8_t r) {
    const uint16x8_t c3 = vmull_u8(c, vdup_n_u8(3));
    uint8x8x2_t o;
    o.val[0] = vshrn_n_u16(vaddq_u16(vaddw_u8(c3, l), vdupq_n_u16(1)), 2);
    o.val[1] = vshrn_n_u16(vaddq_u16(vaddw_u8(c3, r), vdupq_n_u16(2)), 2);
    return o;
}

// 3 * near + far of eight columns.
inline uint16x8_t vert(const uint8_t* n, const uint8_t* f) {
    return vaddw_u8(vmull_u8(vld1_u8(n), vdup_n_u8(3)), vld1_u8(f));
}

// Eight output pairs of the H2V2 triangle from the vertical sums of the
// centre, left and right columns: (3c + l + 8) >> 4 and (3c + r + 7) >> 4.
inline uint8x8x2_t tri_h2v2(uint16x8_t c, uint16x8_t l, uint16x8_t r) {
    uint8x8x2_t o;
    o.val[0] = vshrn_n_u16(vaddq_u16(vmlaq_n_u16(l, c, 3), vdupq_n_u16(8)), 4);
    o.val[1] = vshrn_n_u16(vaddq_u16(vmlaq_n_u16(r, c, 3), vdupq_n_u16(7)), 4);
    return o;
}

}  // namespace

void up_h2v1_row_neon(const uint8_t* src, uint8_t* dst, int32_t width) {
    std::ptrdiff_t i = 0;
    for (; 2 * i + 32 <= width; i += 16) {
        for (int h = 0; h < 16; h += 8) {
            const uint8_t* s = src + i + h;
            vst2_u8(dst + 2 * (i + h), tri_h2v1(vld1_u8(s), vld1_u8(s - 1), vld1_u8(s + 1)));
        }
    }
    if (2 * i < width) up_h2v1_row_c(src + i, dst + 2 * i, static_cast<int32_t>(width - 2 * i));
}

void up_h2v2_row_neon(const uint8_t* nearRow, const uint8_t* farRow, uint8_t* dst, int32_t width) {
    std::ptrdiff_t i = 0;
    for (; 2 * i + 32 <= width; i += 16) {
        for (int h = 0; h < 16; h += 8) {
            const uint8_t* n = nearRow + i + h;
            const uint8_t* f = farRow + i + h;
            vst2_u8(dst + 2 * (i + h), tri_h2v2(vert(n, f), vert(n - 1, f - 1), vert(n + 1, f + 1)));
        }
    }
    if (2 * i < width) up_h2v2_row_c(nearRow + i, farRow + i, dst + 2 * i, static_cast<int32_t>(width - 2 * i));
}

}  // namespace vkt
