/* vkt: fused 8x8 transforms. */
#ifndef VKT_DCT_H
#define VKT_DCT_H

#include "vkt/types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Level shift by -128, forward 8x8 DCT and quantization of one block of
 * 8-bit samples (rows srcStep bytes apart) into 64 natural-order
 * coefficients. Checks: src null; srcStep < 1; dst null; fwdTable null. */
VKT_API vktResult vktiDCTQuantFwd8x8LS_JPEG_8u16s_C1R(const uint8_t* src, int32_t srcStep,
                                                      int16_t* dst, const uint16_t* fwdTable);

/* Dequantization, inverse 8x8 DCT, level shift by +128 and clamping of one
 * natural-order coefficient block into 8-bit samples (rows dstStep bytes
 * apart). Checks: src null; dst null; dstStep < 1; invTable null. */
VKT_API vktResult vktiDCTQuantInv8x8LS_JPEG_16s8u_C1R(const int16_t* src, uint8_t* dst,
                                                      int32_t dstStep, const uint16_t* invTable);

#ifdef __cplusplus
}
#endif

#endif
