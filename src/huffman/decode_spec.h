// Layouts of the two decoder objects, and the sign extension of a received
// value. Small and stable: the encoder side may include it too.
//
// Both objects may sit at any byte address in caller memory, so every field
// is declared through a one-byte-aligned type; on x86 these are ordinary
// loads and stores.
#ifndef VKT_SRC_HUFFMAN_DECODE_SPEC_H
#define VKT_SRC_HUFFMAN_DECODE_SPEC_H

#include <cstdint>

#include "core/unaligned.h"
#include "vkt/types.h"

namespace vkt {

typedef uint32_t u32u __attribute__((aligned(1)));

}  // namespace vkt

// The decoder table object: 1644 bytes, fields in this order.
struct vktiDecodeHuffmanSpec {
    vkt::u16u huffVal[256];    // HUFFVAL in code order, zero-extended; 0 past the last symbol
    vkt::u32u fastLookup[256]; // by the next 8 stream bits: (length << 16) | symbol, 0 = longer code
    vkt::u16u minCode[18];     // first code of each length 0..17 (0 where none)
    vkt::u16u maxCode[18];     // last code of each length; 0xFFFF = no code of that length
    vkt::u16u valPtr[18];      // index in huffVal of the first symbol of each length
};

// The decoder state object: 12 bytes.
struct vktiDecodeHuffmanState {
    vkt::u32u acc;    // bit accumulator; bytes enter from the right
    vkt::i32u nBits;  // unread bits, the oldest at bit nBits - 1 of acc
    vkt::i32u eobRun; // pending end-of-band run of the progressive AC scans
};

static_assert(sizeof(vktiDecodeHuffmanSpec) == 1644, "decoder table object is 1644 bytes");
static_assert(sizeof(vktiDecodeHuffmanState) == 12, "decoder state object is 12 bytes");
static_assert(alignof(vktiDecodeHuffmanSpec) == 1 && alignof(vktiDecodeHuffmanState) == 1,
              "objects may be placed at any address");

namespace vkt {

constexpr int32_t kDecodeHuffmanSpecSize = 1644;
constexpr int32_t kDecodeHuffmanStateSize = 12;

// T.81 EXTEND: a value v of t bits (1..15) whose top bit is clear stands for
// the negative value v + 1 - 2^t; t = 0 stands for 0.
inline int32_t huff_extend(uint32_t v, int t) {
    if (t == 0) return 0;
    const int32_t x = static_cast<int32_t>(v);
    return (v >> (t - 1)) ? x : x + 1 - (int32_t{1} << t);
}

}  // namespace vkt

#endif
