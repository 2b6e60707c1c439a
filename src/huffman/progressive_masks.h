// The pre-pass of the progressive AC encoders and statistics: the
// coefficients of a band after the point transform, as bit masks in zigzag
// order, so that the symbol loops visit the positions that are not zero only.
#ifndef VKT_SRC_HUFFMAN_PROGRESSIVE_MASKS_H
#define VKT_SRC_HUFFMAN_PROGRESSIVE_MASKS_H

#include <cstdint>

#include "core/unaligned.h"
#include "huffman/encode_kernels.h"

namespace vkt {

// Bits Ss to Se.
inline uint64_t band_mask(int32_t Ss, int32_t Se) {
    return (~uint64_t{0} >> (63 - Se)) & (~uint64_t{0} << Ss);
}

// |v| >> Al in 16 bits: |-32768| is 0x8000, right as an unsigned value.
inline uint16_t shifted_magnitude(uint16_t v, int32_t Al) {
    const uint16_t sg = static_cast<uint16_t>(0u - (v >> 15));
    return static_cast<uint16_t>(static_cast<uint16_t>((v ^ sg) - sg) >> Al);
}

// A first scan: mag gets |v| >> Al of every coefficient in natural order; the
// result has the band's positions whose value is not zero. The loop has no
// branch (the compiler turns it into vector code) and the family's non-zero
// mask kernel takes the result into zigzag order.
inline uint64_t first_mask(const i16u* src, int32_t Ss, int32_t Se, int32_t Al, uint16_t* mag) {
    for (int i = 0; i < 64; ++i) mag[i] = shifted_magnitude(static_cast<uint16_t>(src[i]), Al);
    return huffman_encode_kernels().nonzeroMask(reinterpret_cast<const int16_t*>(mag)) &
           band_mask(Ss, Se);
}

struct RefineMasks {
    uint64_t nz;   // |v| >> Al not zero
    uint64_t one;  // |v| >> Al is 1: newly non-zero
    uint64_t bit;  // the bit that goes out for the position: where the
                   // magnitude is 1 the sign bit (1 for not negative), else
                   // bit 0 of the magnitude (the correction bit)
};

// A refinement scan: the three masks over the band, by the same kind of pass.
inline RefineMasks refine_masks(const i16u* src, int32_t Ss, int32_t Se, int32_t Al) {
    alignas(64) int16_t mag[64], one[64], bit[64];
    for (int i = 0; i < 64; ++i) {
        const uint16_t v = static_cast<uint16_t>(src[i]);
        const uint16_t t = shifted_magnitude(v, Al);
        const uint16_t isOne = t == 1 ? 1 : 0;
        mag[i] = static_cast<int16_t>(t);
        one[i] = static_cast<int16_t>(isOne);
        bit[i] = static_cast<int16_t>(isOne ? (~v >> 15) & 1 : t & 1);
    }
    const NonzeroMaskFn f = huffman_encode_kernels().nonzeroMask;
    const uint64_t band = band_mask(Ss, Se);
    return {f(mag) & band, f(one) & band, f(bit) & band};
}

}  // namespace vkt

#endif
