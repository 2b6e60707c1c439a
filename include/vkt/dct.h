/* vkt: fused 8x8 transforms. */
#ifndef VKT_DCT_H
#define VKT_DCT_H

#include "vkt/types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Forward transform of one 8x8 block of 8-bit samples: subtracts 128,
 * applies the fixed-point 2-D forward DCT and quantizes with a forward table
 * (vktiQuantFwdTableInit_JPEG_8u16u) into 64 coefficients in natural order
 * (index 8 * v + u; v the vertical, u the horizontal frequency). Sample
 * (r, c) is the byte at src + r * srcStep + c. The result is bit-exact; with
 * a table of all 32768 (quantizer 1) it is the unquantized transform, within
 * one unit of the exact T.81 DCT, in -1024..1016 (a constant block of s
 * gives 8 * (s - 128) at index 0 and zeros elsewhere). Quantization rounds
 * ties to even, as vktiQuantFwd8x8_JPEG_16s_C1I does. dst is also the work
 * area; nothing else is written and nothing is allocated.
 * Checks, in order: src null -> vktErrNullPtr; srcStep < 1 -> vktErrStep;
 * dst or fwdTable null -> vktErrNullPtr. Otherwise vktOk. */
VKT_API vktResult vktiDCTQuantFwd8x8LS_JPEG_8u16s_C1R(const uint8_t* src, int32_t srcStep,
                                                      int16_t* dst, const uint16_t* fwdTable);

/* Inverse transform of one natural-order block of 64 coefficients:
 * dequantizes with an inverse table (each product saturated to 16 bits),
 * applies the fixed-point 2-D inverse DCT, adds 128 and clamps to 0..255,
 * writing sample (r, c) to dst + r * dstStep + c; the bytes between rows are
 * not touched. Table entries are unsigned factors, as in
 * vktiQuantInv8x8_JPEG_16s_C1I, so that for every table the result equals
 * dequantizing with that function and transforming with a table of ones
 * (vktiQuantInvTableInit_JPEG_8u16u makes entries 0..255; larger ones
 * simply saturate more products). The result is bit-exact for every input,
 * extreme coefficients included (internal sums wrap or saturate in a fixed
 * way); a DC of 8 * d alone gives 128 + d everywhere (clamped). src is not changed;
 * the only work storage is a 128-byte block on the stack.
 * Checks, in order: src or dst null -> vktErrNullPtr; dstStep < 1 ->
 * vktErrStep; invTable null -> vktErrNullPtr. Otherwise vktOk. */
VKT_API vktResult vktiDCTQuantInv8x8LS_JPEG_16s8u_C1R(const int16_t* src, uint8_t* dst,
                                                      int32_t dstStep, const uint16_t* invTable);

#ifdef __cplusplus
}
#endif

#endif
