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

struct RefineMasks {
    uint64_t nz;   // |v| >> Al not zero
    uint64_t one;  // |v| >> Al is 1: newly non-zero
    uint64_t bit;  // the bit that goes out for the position: where the
                   // magnitude is 1 the sign bit (1 for not negative), else
                   // bit 0 of the magnitude (the correction bit)
};

// The pre-pass kernels, over all 64 positions (the callers keep the band).
// first: mag gets |v| >> Al of every coefficient in natural order, the
// result has the zigzag positions where it is not zero. refine: the three
// masks of a refinement scan.
using FirstMaskFn = uint64_t (*)(const int16_t* block, int32_t Al, uint16_t* mag);
using RefineMasksFn = RefineMasks (*)(const int16_t* block, int32_t Al);
struct ProgressiveMaskKernels {
    FirstMaskFn first;
    RefineMasksFn refine;
};
// The portable forms: a branch-free pass in natural order (vector code from
// the compiler), then the family's non-zero mask kernel for each result.
uint64_t first_mask_c(const int16_t* block, int32_t Al, uint16_t* mag);
RefineMasks refine_masks_c(const int16_t* block, int32_t Al);
// AVX-512 (F, BW): the block in zigzag order by two word permutes, the masks
// straight from vector compares.
uint64_t first_mask_avx512(const int16_t* block, int32_t Al, uint16_t* mag);
RefineMasks refine_masks_avx512(const int16_t* block, int32_t Al);
ProgressiveMaskKernels select_progressive_masks(unsigned isa);
// The kernels of this CPU, chosen on the first call.
const ProgressiveMaskKernels& progressive_mask_kernels();

inline uint64_t first_mask(const i16u* src, int32_t Ss, int32_t Se, int32_t Al, uint16_t* mag) {
    return progressive_mask_kernels().first(reinterpret_cast<const int16_t*>(src), Al, mag) &
           band_mask(Ss, Se);
}

inline RefineMasks refine_masks(const i16u* src, int32_t Ss, int32_t Se, int32_t Al) {
    RefineMasks m = progressive_mask_kernels().refine(reinterpret_cast<const int16_t*>(src), Al);
    const uint64_t band = band_mask(Ss, Se);
    m.nz &= band;
    m.one &= band;
    m.bit &= band;
    return m;
}

}  // namespace vkt

#endif
