// Internal primitives shared by the families: aligned allocation, fills and
// copies, widening, zigzag reordering, saturating multiplications and the
// reciprocal division. None of them is exported.
#ifndef VKT_SRC_CORE_PRIMITIVES_H
#define VKT_SRC_CORE_PRIMITIVES_H

#include <cstdint>

#include "vkt/types.h"

namespace vkt {

// Natural index of each zigzag position (ITU-T T.81 Figure A.6).
extern const uint8_t ZZ[64];

inline int16_t sat16(int32_t x) {
    return static_cast<int16_t>(x < -32768 ? -32768 : (x > 32767 ? 32767 : x));
}

}  // namespace vkt

// 32-byte aligned memory for the ...InitAlloc objects; null for size < 1.
void* vktAlignedAlloc(int32_t size);
// Releases memory from vktAlignedAlloc; null does nothing.
void vktAlignedFree(void* p);

vktResult vktZero_8u(uint8_t* dst, int32_t len);
vktResult vktCopy_8u(const uint8_t* src, uint8_t* dst, int32_t len);
void vktFill_32s(int32_t value, int32_t* dst, int32_t count);
// Checks: pointers, then extent, then steps (in that order).
vktResult vktConvert_8u16u_C1R(const uint8_t* src, int32_t srcStep, uint16_t* dst,
                               int32_t dstStep, vktiExtent roi);
// dst[ZZ[k]] = src[k]; src and dst are distinct.
vktResult vktZigzagToNatural_16u(const uint16_t* src, uint16_t* dst);
// srcDst[i] = sat16(src[i] * srcDst[i]).
vktResult vktMul_16s_I(const uint16_t* src, int16_t* srcDst, int32_t len);
// dst[i] = sat16(src1[i] * src2[i]); no checks.
void vktMul_16s(const int16_t* src1, const int16_t* src2, int16_t* dst, int32_t len);
// dst[i] = sat16(round-half-even(src1[i] * src2[i] / 2^scale)); dst may be src2.
vktResult vktMulScale_16u16s(const uint16_t* src1, const int16_t* src2, int16_t* dst, int32_t len,
                             int32_t scale);
// dst[i] = round-to-nearest(num / src[i]) (low 16 bits), 65535 for a zero
// divisor (then vktWarnDivByZero). Runs in round-to-nearest whatever the
// caller's mode and leaves the caller's floating-point environment (mode and
// exception flags) as it found it. dst may be src.
vktResult vktDivConstBy_16u(uint16_t num, const uint16_t* src, uint16_t* dst, int32_t len);

#endif
