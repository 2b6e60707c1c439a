// Decoder table and state objects: size queries, builds, allocation.
#include <cstring>

#include "core/primitives.h"
#include "huffman/decode_spec.h"
#include "vkt/huffman_decode.h"

namespace {

// Builds the decoder tables of one DHT-style raw table. Everything is worked
// out in locals first, so that a table that is rejected leaves the object
// all zero.
vktResult build_decode_spec(const uint8_t* bits, const uint8_t* vals, vktiDecodeHuffmanSpec* spec) {
    vktZero_8u(reinterpret_cast<uint8_t*>(spec), vkt::kDecodeHuffmanSpecSize);

    // Code lengths in code order (T.81 Figure C.1); at most 256 codes.
    uint8_t huffsize[257];
    int total = 0;
    for (int len = 1; len <= 16; ++len) {
        if (total + bits[len - 1] > 256) return vktErrHuffTable;
        for (int i = 0; i < bits[len - 1]; ++i) huffsize[total++] = static_cast<uint8_t>(len);
    }
    huffsize[total] = 0;

    // Canonical codes (T.81 Figure C.2). A length whose codes do not fit in
    // its code space (more codes than 2^len minus the space the shorter codes
    // took) makes the table unusable: its codes would collide with or
    // outgrow their length. Such tables are rejected.
    uint32_t huffcode[256];
    uint32_t code = 0;
    int k = 0;
    int si = huffsize[0];
    while (huffsize[k] != 0) {
        while (huffsize[k] == si) huffcode[k++] = code++;
        if (code > (uint32_t{1} << si)) return vktErrHuffTable;
        code <<= 1;
        ++si;
    }

    k = 0;
    for (int len = 1; len <= 16; ++len) {
        const int n = bits[len - 1];
        if (n == 0) {
            spec->maxCode[len] = 0xFFFF;
            continue;
        }
        spec->valPtr[len] = static_cast<uint16_t>(k);
        spec->minCode[len] = static_cast<uint16_t>(huffcode[k]);
        for (int i = 0; i < n; ++i) spec->huffVal[k + i] = vals[k + i];
        spec->maxCode[len] = static_cast<uint16_t>(huffcode[k + n - 1]);
        k += n;
    }
    spec->maxCode[17] = 0xFFFF;

    // Direct lookup of the codes of up to 8 bits by the next 8 stream bits.
    for (k = 0; k < total && huffsize[k] <= 8; ++k) {
        const int len = huffsize[k];
        const uint32_t entry = (static_cast<uint32_t>(len) << 16) | vals[k];
        const uint32_t first = huffcode[k] << (8 - len);
        for (uint32_t i = 0; i < (uint32_t{1} << (8 - len)); ++i) spec->fastLookup[first + i] = entry;
    }
    return vktOk;
}

}  // namespace

extern "C" {

VKT_API vktResult vktiDecodeHuffmanSpecGetBufSize_JPEG_8u(int32_t* size) {
    if (!size) return vktErrNullPtr;
    *size = vkt::kDecodeHuffmanSpecSize;
    return vktOk;
}

VKT_API vktResult vktiDecodeHuffmanSpecInit_JPEG_8u(const uint8_t* bits, const uint8_t* vals,
                                                    vktiDecodeHuffmanSpec* spec) {
    if (!bits || !vals || !spec) return vktErrNullPtr;
    return build_decode_spec(bits, vals, spec);
}

VKT_API vktResult vktiDecodeHuffmanSpecInitAlloc_JPEG_8u(const uint8_t* bits, const uint8_t* vals,
                                                         vktiDecodeHuffmanSpec** pSpec) {
    if (!bits || !vals || !pSpec) return vktErrNullPtr;
    auto* spec = static_cast<vktiDecodeHuffmanSpec*>(vktAlignedAlloc(vkt::kDecodeHuffmanSpecSize));
    if (!spec) return vktErrNullPtr;
    const vktResult st = build_decode_spec(bits, vals, spec);
    *pSpec = spec;
    return st;
}

VKT_API vktResult vktiDecodeHuffmanStateGetBufSize_JPEG_8u(int32_t* size) {
    if (!size) return vktErrNullPtr;
    *size = vkt::kDecodeHuffmanStateSize;
    return vktOk;
}

VKT_API vktResult vktiDecodeHuffmanStateInit_JPEG_8u(vktiDecodeHuffmanState* state) {
    if (!state) return vktErrNullPtr;
    state->acc = 0;
    state->nBits = 0;
    state->eobRun = 0;
    return vktOk;
}

VKT_API vktResult vktiDecodeHuffmanStateInitAlloc_JPEG_8u(vktiDecodeHuffmanState** pState) {
    if (!pState) return vktErrNullPtr;
    auto* state = static_cast<vktiDecodeHuffmanState*>(vktAlignedAlloc(vkt::kDecodeHuffmanStateSize));
    if (!state) return vktErrNullPtr;
    state->acc = 0;
    state->nBits = 0;
    state->eobRun = 0;
    *pState = state;
    return vktOk;
}

}  // extern "C"
