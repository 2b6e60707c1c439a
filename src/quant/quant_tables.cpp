// Quantization tables: quality scaling of a raw (zigzag) table, and the
// natural-order forward (reciprocal) and inverse tables built from it.
#include <cstdint>

#include "core/primitives.h"
#include "vkt/quant.h"

namespace {

// Widens the 64 raw bytes into 16-bit values and reorders them from zigzag
// into natural order in out.
void raw_to_natural(const uint8_t* rawTable, uint16_t* out) {
    uint16_t wide[64];
    // Neither call can fail: both pointers are valid, the extent and steps
    // are fixed.
    vktConvert_8u16u_C1R(rawTable, 8, wide, 16, vktiExtent{8, 8});
    vktZigzagToNatural_16u(wide, out);
}

}  // namespace

extern "C" {

VKT_API vktResult vktiQuantFwdRawTableInit_JPEG_8u(uint8_t* rawTable, int32_t quality) {
    if (!rawTable) return vktErrNullPtr;
    if (quality == 0) {
        // The coarsest table: the limit of the scaling as quality falls to 0.
        for (int k = 0; k < 64; ++k) rawTable[k] = 255;
        return vktOk;
    }
    // 64-bit arithmetic: 2 * quality and Q * s overflow 32 bits for
    // qualities near the 32-bit limits; every quality above 100 and every
    // negative one then still gives entries of 1.
    const int64_t q = quality;
    const int64_t s = q < 50 ? 5000 / q : 200 - 2 * q;
    for (int k = 0; k < 64; ++k) {
        const int64_t e = (int64_t{rawTable[k]} * s + 50) / 100;
        rawTable[k] = static_cast<uint8_t>(e <= 0 ? 1 : (e > 255 ? 255 : e));
    }
    return vktOk;
}

VKT_API vktResult vktiQuantFwdTableInit_JPEG_8u16u(const uint8_t* rawTable, uint16_t* fwdTable) {
    if (!rawTable || !fwdTable) return vktErrNullPtr;
    raw_to_natural(rawTable, fwdTable);
    return vktDivConstBy_16u(32768, fwdTable, fwdTable, 64);
}

VKT_API vktResult vktiQuantInvTableInit_JPEG_8u16u(const uint8_t* rawTable, uint16_t* invTable) {
    if (!invTable || !rawTable) return vktErrNullPtr;
    raw_to_natural(rawTable, invTable);
    return vktOk;
}

}  // extern "C"
