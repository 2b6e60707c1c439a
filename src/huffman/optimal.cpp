// Optimal raw Huffman tables from symbol counts: code sizes by repeated
// merging of the two least frequent subtrees, one reserved code point so that
// no code is all 1-bits, lengths limited to 16, symbols listed by length.
#include "core/primitives.h"
#include "vkt/huffman_encode.h"

namespace {

// Counts above this are never picked for a merge.
constexpr int32_t kSelectBound = 1000000000;
constexpr int kReserved = 256;

// The symbol with the smallest non-zero count up to the bound, the largest
// symbol number among equal counts; -1 if there is none.
int smallest(const int32_t* fw, int skip) {
    int c = -1;
    int32_t v = kSelectBound;
    for (int i = 0; i <= kReserved; ++i) {
        if (fw[i] != 0 && fw[i] <= v && i != skip) {
            v = fw[i];
            c = i;
        }
    }
    return c;
}

}  // namespace

extern "C" {

VKT_API vktResult vktiEncodeHuffmanRawTableInit_JPEG_8u(const int32_t* freq, uint8_t* bits,
                                                        uint8_t* vals) {
    if (!freq || !bits || !vals) return vktErrNullPtr;

    int32_t freqWork[257];
    int32_t codeSize[257];
    int32_t others[257];
    bool root[257];
    vktCopy_8u(reinterpret_cast<const uint8_t*>(freq), reinterpret_cast<uint8_t*>(freqWork),
               256 * 4);
    freqWork[kReserved] = 1;
    vktZero_8u(reinterpret_cast<uint8_t*>(codeSize), sizeof(codeSize));
    vktFill_32s(-1, others, 257);
    int roots = 0;
    for (int i = 0; i <= kReserved; ++i) roots += (root[i] = freqWork[i] != 0);

    // Code sizes: merge the two smallest subtrees until one is left or none
    // can be picked any more.
    for (;;) {
        int c1 = smallest(freqWork, -1);
        int c2 = smallest(freqWork, c1);
        if (c1 < 0 || c2 < 0) break;
        freqWork[c1] = static_cast<int32_t>(static_cast<uint32_t>(freqWork[c1]) +
                                            static_cast<uint32_t>(freqWork[c2]));
        freqWork[c2] = 0;
        root[c2] = false;
        --roots;
        ++codeSize[c1];
        while (others[c1] >= 0) {
            c1 = others[c1];
            ++codeSize[c1];
        }
        others[c1] = c2;
        ++codeSize[c2];
        while (others[c2] >= 0) {
            c2 = others[c2];
            ++codeSize[c2];
        }
    }
    // Subtrees that were never merged into one tree (counts too large to be
    // picked) leave symbols without a complete code: no sound table exists.
    if (roots > 1) return vktErrHuffTable;

    // Number of codes per length, in integers wide enough for any count.
    int32_t bitsWork[33] = {};
    for (int i = 0; i <= kReserved; ++i) {
        if (codeSize[i] == 0) continue;
        if (codeSize[i] > 32) return vktErrHuffTable;
        ++bitsWork[codeSize[i]];
    }

    // Lengths above 16: move a pair of codes of the longest length up one
    // level and split a shorter code into two.
    for (int i = 32; i > 16; --i) {
        while (bitsWork[i] > 0) {
            int j = i - 2;
            while (j > 0 && bitsWork[j] == 0) --j;
            if (j == 0) return vktErrHuffTable;  // no complete tree has this shape
            bitsWork[i] -= 2;
            bitsWork[i - 1] += 1;
            bitsWork[j + 1] += 2;
            bitsWork[j] -= 1;
        }
    }

    // The reserved point takes the last code of the longest length. With all
    // counts 0 there is no code at all: an empty table.
    int longest = 16;
    while (longest > 0 && bitsWork[longest] == 0) --longest;
    if (longest > 0) bitsWork[longest] -= 1;

    uint8_t out[16];
    for (int L = 1; L <= 16; ++L) {
        if (bitsWork[L] > 255) return vktErrHuffTable;  // a DHT count is one byte
        out[L - 1] = static_cast<uint8_t>(bitsWork[L]);
    }
    vktCopy_8u(out, bits, 16);

    // Symbols by code length (before limiting), then by symbol value.
    int p = 0;
    for (int L = 1; L <= 32; ++L)
        for (int j = 0; j < 256; ++j)
            if (codeSize[j] == L) vals[p++] = static_cast<uint8_t>(j);
    return vktOk;
}

}  // extern "C"
