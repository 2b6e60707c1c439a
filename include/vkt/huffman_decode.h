/* vkt: Huffman decoding -- decoder tables, bit reader state, block decoders. */
#ifndef VKT_HUFFMAN_DECODE_H
#define VKT_HUFFMAN_DECODE_H

#include "vkt/types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Decoder table object (1644 bytes). */
VKT_API vktResult vktiDecodeHuffmanSpecGetBufSize_JPEG_8u(int32_t* size);
VKT_API vktResult vktiDecodeHuffmanSpecInit_JPEG_8u(const uint8_t* bits, const uint8_t* vals,
                                                    vktiDecodeHuffmanSpec* spec);
VKT_API vktResult vktiDecodeHuffmanSpecInitAlloc_JPEG_8u(const uint8_t* bits, const uint8_t* vals,
                                                         vktiDecodeHuffmanSpec** pSpec);

/* The release function of every ...InitAlloc object. The four ...Free names
 * (decoder and encoder, table and state) are one and the same function; any
 * of them releases any object from any ...InitAlloc. Null -> vktErrNullPtr. */
VKT_API vktResult vktiDecodeHuffmanSpecFree_JPEG_8u(vktiDecodeHuffmanSpec* obj);

/* Decoder state object (12 bytes). */
VKT_API vktResult vktiDecodeHuffmanStateGetBufSize_JPEG_8u(int32_t* size);
VKT_API vktResult vktiDecodeHuffmanStateInit_JPEG_8u(vktiDecodeHuffmanState* state);
VKT_API vktResult vktiDecodeHuffmanStateInitAlloc_JPEG_8u(vktiDecodeHuffmanState** pState);
VKT_API vktResult vktiDecodeHuffmanStateFree_JPEG_8u(vktiDecodeHuffmanState* obj);

/* Baseline (sequential) block decoder. */
VKT_API vktResult vktiDecodeHuffman8x8_JPEG_1u16s_C1(const uint8_t* src, int32_t srcLen,
                                                     int32_t* srcPos, int16_t* dst, int16_t* lastDC,
                                                     int32_t* marker,
                                                     const vktiDecodeHuffmanSpec* dcSpec,
                                                     const vktiDecodeHuffmanSpec* acSpec,
                                                     vktiDecodeHuffmanState* state);

/* Progressive block decoders. */
VKT_API vktResult vktiDecodeHuffman8x8_DCFirst_JPEG_1u16s_C1(const uint8_t* src, int32_t srcLen,
                                                             int32_t* srcPos, int16_t* dst,
                                                             int16_t* lastDC, int32_t* marker,
                                                             int32_t Al,
                                                             const vktiDecodeHuffmanSpec* dcSpec,
                                                             vktiDecodeHuffmanState* state);
VKT_API vktResult vktiDecodeHuffman8x8_DCRefine_JPEG_1u16s_C1(const uint8_t* src, int32_t srcLen,
                                                              int32_t* srcPos, int16_t* dst,
                                                              int32_t* marker, int32_t Al,
                                                              vktiDecodeHuffmanState* state);
VKT_API vktResult vktiDecodeHuffman8x8_ACFirst_JPEG_1u16s_C1(const uint8_t* src, int32_t srcLen,
                                                             int32_t* srcPos, int16_t* dst,
                                                             int32_t* marker, int32_t Ss, int32_t Se,
                                                             int32_t Al,
                                                             const vktiDecodeHuffmanSpec* acSpec,
                                                             vktiDecodeHuffmanState* state);
VKT_API vktResult vktiDecodeHuffman8x8_ACRefine_JPEG_1u16s_C1(const uint8_t* src, int32_t srcLen,
                                                              int32_t* srcPos, int16_t* dst,
                                                              int32_t* marker, int32_t Ss,
                                                              int32_t Se, int32_t Al,
                                                              const vktiDecodeHuffmanSpec* acSpec,
                                                              vktiDecodeHuffmanState* state);

#ifdef __cplusplus
}
#endif

#endif
