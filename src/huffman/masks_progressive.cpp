// The pre-pass of the progressive AC encoders and statistics: portable
// forms and the choice of kernel.
#include "core/cpu.h"
#include "huffman/progressive_masks.h"

namespace vkt {

uint64_t first_mask_c(const int16_t* block, int32_t Al, uint16_t* mag) {
    const i16u* src = reinterpret_cast<const i16u*>(block);
    for (int i = 0; i < 64; ++i) mag[i] = shifted_magnitude(static_cast<uint16_t>(src[i]), Al);
    // The kernel only tests for zero, so a magnitude of 0x8000 read as a negative int16_t still
    // counts as non-zero. It also turns the natural order of mag into zigzag bit positions.
    return huffman_encode_kernels().nonzeroMask(reinterpret_cast<const int16_t*>(mag));
}

RefineMasks refine_masks_c(const int16_t* block, int32_t Al) {
    const i16u* src = reinterpret_cast<const i16u*>(block);
    alignas(64) int16_t mag[64], one[64], bit[64];
    for (int i = 0; i < 64; ++i) {
        const uint16_t v = static_cast<uint16_t>(src[i]);
        const uint16_t t = shifted_magnitude(v, Al);
        const uint16_t isOne = t == 1 ? 1 : 0;
        mag[i] = static_cast<int16_t>(t);
        one[i] = static_cast<int16_t>(isOne);
        // With Al = 1, v = -3 has magnitude 1 and gives its sign, 0, while v = 3 gives 1; v = 5
        // has magnitude 2 and gives its low bit, 0.
        bit[i] = static_cast<int16_t>(isOne ? (~v >> 15) & 1 : t & 1);
    }
    const NonzeroMaskFn f = huffman_encode_kernels().nonzeroMask;
    return {f(mag), f(one), f(bit)};
}

ProgressiveMaskKernels select_progressive_masks(unsigned isa) {
    ProgressiveMaskKernels k = {first_mask_c, refine_masks_c};
#if VKT_X86
    // Both kernels are replaced together; they must give the same masks as the portable pair.
    if ((isa & kIsaAVX512)) k = {first_mask_avx512, refine_masks_avx512};
#else
    (void)isa;
#endif
    return k;
}

const ProgressiveMaskKernels& progressive_mask_kernels() {
    static const ProgressiveMaskKernels k = select_progressive_masks(cpu_isa());
    return k;
}

}  // namespace vkt
