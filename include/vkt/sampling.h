/* vkt: chroma down- and up-sampling of one plane. */
#ifndef VKT_SAMPLING_H
#define VKT_SAMPLING_H

#include "vkt/types.h"

#ifdef __cplusplus
extern "C" {
#endif

VKT_API vktResult vktiSampleDownH2V1_JPEG_8u_C1R(const uint8_t* src, int32_t srcStep,
                                                 vktiExtent srcSize, uint8_t* dst, int32_t dstStep,
                                                 vktiExtent dstSize);
VKT_API vktResult vktiSampleDownH2V2_JPEG_8u_C1R(const uint8_t* src, int32_t srcStep,
                                                 vktiExtent srcSize, uint8_t* dst, int32_t dstStep,
                                                 vktiExtent dstSize);
VKT_API vktResult vktiSampleUpH2V1_JPEG_8u_C1R(const uint8_t* src, int32_t srcStep,
                                               vktiExtent srcSize, uint8_t* dst, int32_t dstStep,
                                               vktiExtent dstSize);
VKT_API vktResult vktiSampleUpH2V2_JPEG_8u_C1R(const uint8_t* src, int32_t srcStep,
                                               vktiExtent srcSize, uint8_t* dst, int32_t dstStep,
                                               vktiExtent dstSize);

#ifdef __cplusplus
}
#endif

#endif
