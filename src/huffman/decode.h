// Block decoders without argument checks, in two forms that read the stream
// the same way and leave the same state after every call:
//   careful: the bit reader one byte at a time, the reference form;
//   fast:    the same reader, but a refill that finds four bytes in the input
//            and no 0xFF among them takes the bytes it needs in one load.
//            Its baseline decoder goes further: a block of a DC difference
//            and an EOB is decoded from the state's accumulator alone (with
//            the careful refill taken in one load where it falls); any
//            other block, over a run of data bytes known to hold no marker
//            (the input itself up to its first 0xFF, or, for a block that
//            meets a stuffed 0xFF 0x00 near its start, a copy of the input
//            with the stuffing taken out), reads bits from a 64-bit buffer
//            and follows the careful reader's refills as bit positions only,
//            handing the block to the careful reader, at the exact state that
//            reader would have, where the run ends. Its AC refinement
//            decoder walks the band through the block's non-zero mask in
//            zigzag order, from stop to stop of the careful walk, taking the
//            same correction bits from the same reader; the per-call
//            decoders of the other progressive scans finish a call that
//            needs no refill (a block inside an EOB run, a DC bit or
//            difference already in hand) on the state's fields alone.
// The exported functions check their arguments and call the fast form.
#ifndef VKT_SRC_HUFFMAN_DECODE_H
#define VKT_SRC_HUFFMAN_DECODE_H

#include <cstdint>

#include "huffman/decode_spec.h"

namespace vkt {

using HuffDecodeBaselineFn = vktResult (*)(const uint8_t* src, int32_t srcLen, int32_t* srcPos,
                                           int16_t* dst, int16_t* lastDC, int32_t* marker,
                                           const vktiDecodeHuffmanSpec* dcSpec,
                                           const vktiDecodeHuffmanSpec* acSpec,
                                           vktiDecodeHuffmanState* state);
using HuffDecodeDCFirstFn = vktResult (*)(const uint8_t* src, int32_t srcLen, int32_t* srcPos,
                                          int16_t* dst, int16_t* lastDC, int32_t* marker, int32_t Al,
                                          const vktiDecodeHuffmanSpec* dcSpec,
                                          vktiDecodeHuffmanState* state);
using HuffDecodeDCRefineFn = vktResult (*)(const uint8_t* src, int32_t srcLen, int32_t* srcPos,
                                           int16_t* dst, int32_t* marker, int32_t Al,
                                           vktiDecodeHuffmanState* state);
using HuffDecodeACFn = vktResult (*)(const uint8_t* src, int32_t srcLen, int32_t* srcPos,
                                     int16_t* dst, int32_t* marker, int32_t Ss, int32_t Se,
                                     int32_t Al, const vktiDecodeHuffmanSpec* acSpec,
                                     vktiDecodeHuffmanState* state);

struct HuffDecodeKernels {
    HuffDecodeBaselineFn baseline;
    HuffDecodeDCFirstFn dcFirst;
    HuffDecodeDCRefineFn dcRefine;
    HuffDecodeACFn acFirst;
    HuffDecodeACFn acRefine;
};

const HuffDecodeKernels& huff_decode_careful();
// The fast forms for the instruction sets in isa (kIsa* bits): the baseline
// decoder has a build for BMI2 and LZCNT, the AC refinement decoder one for
// BMI2 and LZCNT on CPUs with AVX-512 (where pdep is fast); the same
// results.
HuffDecodeKernels select_huffman_decode(unsigned isa);
// The fast forms for this CPU, chosen once; the exported baseline decoder
// reaches its kernel through baseline_kernel().
const HuffDecodeKernels& huff_decode_fast();
HuffDecodeBaselineFn baseline_kernel();
// The same for the exported AC refinement decoder.
HuffDecodeACFn ac_refine_kernel();

}  // namespace vkt

#endif
