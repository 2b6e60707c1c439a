/* vkt: JPEG 2000 reversible 5/3 lifting wavelet over rows and columns. */
#ifndef VKT_WAVELET_H
#define VKT_WAVELET_H

#include "vkt/types.h"

#ifdef __cplusplus
extern "C" {
#endif

VKT_API vktResult vktiWTFwdRow_B53_JPEG2K_16s_C1R(const int16_t* src, int32_t srcStep,
                                                  int16_t* dstLow, int32_t dstLowStep,
                                                  int16_t* dstHigh, int32_t dstHighStep,
                                                  vktiExtent roi, int32_t phase);
VKT_API vktResult vktiWTInvRow_B53_JPEG2K_16s_C1R(const int16_t* srcLow, int32_t srcLowStep,
                                                  const int16_t* srcHigh, int32_t srcHighStep,
                                                  vktiExtent roi, int16_t* dst, int32_t dstStep,
                                                  int32_t phase);
VKT_API vktResult vktiWTFwdRow_B53_JPEG2K_32s_C1R(const int32_t* src, int32_t srcStep,
                                                  int32_t* dstLow, int32_t dstLowStep,
                                                  int32_t* dstHigh, int32_t dstHighStep,
                                                  vktiExtent roi, int32_t phase);
VKT_API vktResult vktiWTInvRow_B53_JPEG2K_32s_C1R(const int32_t* srcLow, int32_t srcLowStep,
                                                  const int32_t* srcHigh, int32_t srcHighStep,
                                                  vktiExtent roi, int32_t* dst, int32_t dstStep,
                                                  int32_t phase);
VKT_API vktResult vktiWTFwdCol_B53_JPEG2K_16s_C1R(const int16_t* src, int32_t srcStep,
                                                  int16_t* dstLow, int32_t dstLowStep,
                                                  int16_t* dstHigh, int32_t dstHighStep,
                                                  vktiExtent roi, int32_t phase);
VKT_API vktResult vktiWTInvCol_B53_JPEG2K_16s_C1R(const int16_t* srcLow, int32_t srcLowStep,
                                                  const int16_t* srcHigh, int32_t srcHighStep,
                                                  vktiExtent roi, int16_t* dst, int32_t dstStep,
                                                  int32_t phase);
VKT_API vktResult vktiWTFwdCol_B53_JPEG2K_32s_C1R(const int32_t* src, int32_t srcStep,
                                                  int32_t* dstLow, int32_t dstLowStep,
                                                  int32_t* dstHigh, int32_t dstHighStep,
                                                  vktiExtent roi, int32_t phase);
VKT_API vktResult vktiWTInvCol_B53_JPEG2K_32s_C1R(const int32_t* srcLow, int32_t srcLowStep,
                                                  const int32_t* srcHigh, int32_t srcHighStep,
                                                  vktiExtent roi, int32_t* dst, int32_t dstStep,
                                                  int32_t phase);

#ifdef __cplusplus
}
#endif

#endif
