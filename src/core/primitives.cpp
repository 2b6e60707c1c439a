/*
 * Small building blocks that work on raw arrays: aligned heap memory, fills, copies, widening,
 * reordering and 16-bit arithmetic. They share no mutable state. Those returning a vktResult check
 * pointers before sizes and write nothing when a check fails, while vktFill_32s and vktMul_16s
 * trust their caller. The products are formed in a type wide enough to be exact, and narrowed only
 * at the end through sat16.
 */
#include "core/primitives.h"

#include <cfenv>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace vkt {

const uint8_t ZZ[64] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
    12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
    35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
    58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63,
};

}  // namespace vkt

// The heap block's address is kept in the pointer-sized slot just below the
// aligned address; the slack of 32 + sizeof(void*) bytes always leaves room
// for it.
void* vktAlignedAlloc(int32_t size) {
    if (size < 1) return nullptr;
    // Widened before adding, so that a size near the 32-bit maximum does not overflow a signed
    // sum.
    const size_t total = static_cast<size_t>(size) + 32 + sizeof(void*);
    void* heap = std::malloc(total);
    if (!heap) return nullptr;
    // Room for the slot is reserved before rounding up, so the slot cannot fall below the heap
    // block. With 8-byte pointers, a heap address of 0x1010 gives base 0x1018 and aligned 0x1020,
    // and the slot sits at 0x1018.
    const uintptr_t base = reinterpret_cast<uintptr_t>(heap) + sizeof(void*);
    const uintptr_t aligned = (base + 31) & ~static_cast<uintptr_t>(31);
    void** slot = reinterpret_cast<void**>(aligned) - 1;
    *slot = heap;
    return reinterpret_cast<void*>(aligned);
}

void vktAlignedFree(void* p) {
    if (!p) return;
    // p must be the exact address vktAlignedAlloc returned, since the word below it is what goes
    // to free.
    std::free(*(reinterpret_cast<void**>(p) - 1));
}

vktResult vktZero_8u(uint8_t* dst, int32_t len) {
    if (!dst) return vktErrNullPtr;
    if (len < 1) return vktErrSize;
    std::memset(dst, 0, static_cast<size_t>(len));
    return vktOk;
}

vktResult vktCopy_8u(const uint8_t* src, uint8_t* dst, int32_t len) {
    if (!src || !dst) return vktErrNullPtr;
    if (len < 1) return vktErrSize;
    std::memcpy(dst, src, static_cast<size_t>(len));
    return vktOk;
}

void vktFill_32s(int32_t value, int32_t* dst, int32_t count) {
    for (int32_t i = 0; i < count; ++i) dst[i] = value;
}

vktResult vktConvert_8u16u_C1R(const uint8_t* src, int32_t srcStep, uint16_t* dst,
                               int32_t dstStep, vktiExtent roi) {
    if (!src || !dst) return vktErrNullPtr;
    if (roi.width < 1 || roi.height < 1) return vktErrSize;
    if (srcStep < 1 || dstStep < 1) return vktErrStep;
    const uint8_t* s = src;
    uint8_t* d = reinterpret_cast<uint8_t*>(dst);
    // Steps count bytes, so the rows advance through byte pointers even for the 16-bit
    // destination.
    for (int32_t r = 0; r < roi.height; ++r, s += srcStep, d += dstStep) {
        uint16_t* row = reinterpret_cast<uint16_t*>(d);
        for (int32_t c = 0; c < roi.width; ++c) row[c] = s[c];
    }
    return vktOk;
}

vktResult vktZigzagToNatural_16u(const uint16_t* src, uint16_t* dst) {
    if (!src || !dst) return vktErrNullPtr;
    // Scattered writes: src[2] lands in dst[8], so working in place would overwrite entries not
    // yet read.
    for (int k = 0; k < 64; ++k) dst[vkt::ZZ[k]] = src[k];
    return vktOk;
}

vktResult vktMul_16s_I(const uint16_t* src, int16_t* srcDst, int32_t len) {
    if (!src || !srcDst) return vktErrNullPtr;
    if (len < 1) return vktErrSize;
    // The extreme product, 65535 * -32768, still fits in 32 bits.
    for (int32_t i = 0; i < len; ++i)
        srcDst[i] = vkt::sat16(static_cast<int32_t>(src[i]) * srcDst[i]);
    return vktOk;
}

void vktMul_16s(const int16_t* src1, const int16_t* src2, int16_t* dst, int32_t len) {
    for (int32_t i = 0; i < len; ++i) dst[i] = vkt::sat16(static_cast<int32_t>(src1[i]) * src2[i]);
}

vktResult vktMulScale_16u16s(const uint16_t* src1, const int16_t* src2, int16_t* dst, int32_t len,
                             int32_t scale) {
    if (!src1 || !src2 || !dst) return vktErrNullPtr;
    if (len < 1) return vktErrSize;
    // scale must be at least 1, or this shift count goes negative.
    const int64_t half = int64_t{1} << (scale - 1);
    const int64_t mask = (int64_t{1} << scale) - 1;
    for (int32_t i = 0; i < len; ++i) {
        const int64_t p = static_cast<int64_t>(src1[i]) * src2[i];
        int64_t q = p >> scale;           // floor
        const int64_t rem = p & mask;     // p - q * 2^scale, in 0 .. 2^scale - 1
        // Floor plus remainder handles negative products too. With scale 1, p = -3 gives q = -2
        // and a tie, and even q stays; p = -1 gives q = -1, which is odd and becomes 0.
        if (rem > half || (rem == half && (q & 1))) ++q;
        dst[i] = vkt::sat16(static_cast<int32_t>(q));  // |p| < 2^31, so q fits
    }
    return vktOk;
}

vktResult vktDivConstBy_16u(uint16_t num, const uint16_t* src, uint16_t* dst, int32_t len) {
    if (!src || !dst) return vktErrNullPtr;
    if (len < 1) return vktErrSize;
    // The quotients are rounded to nearest (ties to even) whatever the
    // caller's rounding mode; the whole floating-point environment, mode and
    // exception flags, is put back as it was.
    std::fenv_t saved;
    std::fegetenv(&saved);
    std::fesetround(FE_TONEAREST);
    bool zero = false;
    for (int32_t i = 0; i < len; ++i) {
        const uint16_t d = src[i];
        if (d == 0) {
            // A zero divisor does not stop the loop; the remaining entries are still computed.
            dst[i] = 65535;
            zero = true;
            continue;
        }
        // Ties go to even: 5 / 2 gives 2 and 7 / 2 gives 4.
        volatile double q = static_cast<double>(num) / static_cast<double>(d);
        const double r = std::nearbyint(q);
        dst[i] = static_cast<uint16_t>(static_cast<uint32_t>(r));
    }
    std::fesetenv(&saved);
    return zero ? vktWarnDivByZero : vktOk;
}
