// The one release function behind the four ...Free names. Every object made
// by an ...InitAlloc function comes from vktAlignedAlloc, so any of the four
// names releases any of the four kinds of object.
#include "core/primitives.h"
#include "vkt/huffman_decode.h"
#include "vkt/huffman_encode.h"

extern "C" {

VKT_API vktResult vktiDecodeHuffmanSpecFree_JPEG_8u(vktiDecodeHuffmanSpec* obj) {
    if (!obj) return vktErrNullPtr;
    vktAlignedFree(obj);
    return vktOk;
}

// The other three names are aliases of the same code, not wrappers: all four
// resolve to one address.
#define VKT_RELEASE_ALIAS(name, type)                                                            \
    VKT_API vktResult name(type* obj) __attribute__((alias("vktiDecodeHuffmanSpecFree_JPEG_8u")))
VKT_RELEASE_ALIAS(vktiDecodeHuffmanStateFree_JPEG_8u, vktiDecodeHuffmanState);
VKT_RELEASE_ALIAS(vktiEncodeHuffmanSpecFree_JPEG_8u, vktiEncodeHuffmanSpec);
VKT_RELEASE_ALIAS(vktiEncodeHuffmanStateFree_JPEG_8u, vktiEncodeHuffmanState);
#undef VKT_RELEASE_ALIAS
}
