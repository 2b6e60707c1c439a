/* vkt: Huffman encoding -- encoder tables, bit writer state, block encoders,
 * symbol statistics and optimal tables. */
#ifndef VKT_HUFFMAN_ENCODE_H
#define VKT_HUFFMAN_ENCODE_H

#include "vkt/types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Encoder table object (1024 bytes). */
VKT_API vktResult vktiEncodeHuffmanSpecGetBufSize_JPEG_8u(int32_t* size);
VKT_API vktResult vktiEncodeHuffmanSpecInit_JPEG_8u(const uint8_t* bits, const uint8_t* vals,
                                                    vktiEncodeHuffmanSpec* spec);
VKT_API vktResult vktiEncodeHuffmanSpecInitAlloc_JPEG_8u(const uint8_t* bits, const uint8_t* vals,
                                                         vktiEncodeHuffmanSpec** pSpec);
/* Same function as vktiDecodeHuffmanSpecFree_JPEG_8u. */
VKT_API vktResult vktiEncodeHuffmanSpecFree_JPEG_8u(vktiEncodeHuffmanSpec* obj);

/* Encoder state object (1040 bytes). */
VKT_API vktResult vktiEncodeHuffmanStateGetBufSize_JPEG_8u(int32_t* size);
VKT_API vktResult vktiEncodeHuffmanStateInit_JPEG_8u(vktiEncodeHuffmanState* state);
VKT_API vktResult vktiEncodeHuffmanStateInitAlloc_JPEG_8u(vktiEncodeHuffmanState** pState);
/* Same function as vktiDecodeHuffmanSpecFree_JPEG_8u. */
VKT_API vktResult vktiEncodeHuffmanStateFree_JPEG_8u(vktiEncodeHuffmanState* obj);

/* Baseline block encoder. */
VKT_API vktResult vktiEncodeHuffman8x8_JPEG_16s1u_C1(const int16_t* src, uint8_t* dst,
                                                     int32_t dstLen, int32_t* dstPos,
                                                     int16_t* lastDC,
                                                     const vktiEncodeHuffmanSpec* dcSpec,
                                                     const vktiEncodeHuffmanSpec* acSpec,
                                                     vktiEncodeHuffmanState* state, int32_t flush);

/* Progressive block encoders. */
VKT_API vktResult vktiEncodeHuffman8x8_DCFirst_JPEG_16s1u_C1(const int16_t* src, uint8_t* dst,
                                                             int32_t dstLen, int32_t* dstPos,
                                                             int16_t* lastDC, int32_t Al,
                                                             const vktiEncodeHuffmanSpec* dcSpec,
                                                             vktiEncodeHuffmanState* state,
                                                             int32_t flush);
VKT_API vktResult vktiEncodeHuffman8x8_DCRefine_JPEG_16s1u_C1(const int16_t* src, uint8_t* dst,
                                                              int32_t dstLen, int32_t* dstPos,
                                                              int32_t Al,
                                                              vktiEncodeHuffmanState* state,
                                                              int32_t flush);
VKT_API vktResult vktiEncodeHuffman8x8_ACFirst_JPEG_16s1u_C1(const int16_t* src, uint8_t* dst,
                                                             int32_t dstLen, int32_t* dstPos,
                                                             int32_t Ss, int32_t Se, int32_t Al,
                                                             const vktiEncodeHuffmanSpec* acSpec,
                                                             vktiEncodeHuffmanState* state,
                                                             int32_t flush);
VKT_API vktResult vktiEncodeHuffman8x8_ACRefine_JPEG_16s1u_C1(const int16_t* src, uint8_t* dst,
                                                              int32_t dstLen, int32_t* dstPos,
                                                              int32_t Ss, int32_t Se, int32_t Al,
                                                              const vktiEncodeHuffmanSpec* acSpec,
                                                              vktiEncodeHuffmanState* state,
                                                              int32_t flush);

/* Symbol statistics for an optimising first pass. */
VKT_API vktResult vktiGetHuffmanStatistics8x8_JPEG_16s_C1(const int16_t* src, int32_t* dcStat,
                                                          int32_t* acStat, int16_t* lastDC);
VKT_API vktResult vktiGetHuffmanStatistics8x8_DCFirst_JPEG_16s_C1(const int16_t* src,
                                                                  int32_t* dcStat, int16_t* lastDC,
                                                                  int32_t Al);
VKT_API vktResult vktiGetHuffmanStatistics8x8_ACFirst_JPEG_16s_C1(const int16_t* src,
                                                                  int32_t* acStat, int32_t Ss,
                                                                  int32_t Se, int32_t Al,
                                                                  vktiEncodeHuffmanState* state,
                                                                  int32_t flush);
VKT_API vktResult vktiGetHuffmanStatistics8x8_ACRefine_JPEG_16s_C1(const int16_t* src,
                                                                   int32_t* acStat, int32_t Ss,
                                                                   int32_t Se, int32_t Al,
                                                                   vktiEncodeHuffmanState* state,
                                                                   int32_t flush);

/* Optimal raw (DHT layout) table from 256 symbol counts. */
VKT_API vktResult vktiEncodeHuffmanRawTableInit_JPEG_8u(const int32_t* freq, uint8_t* bits,
                                                        uint8_t* vals);

#ifdef __cplusplus
}
#endif

#endif
