/* vkt: level shift, quantization tables and block quantization. */
#ifndef VKT_QUANT_H
#define VKT_QUANT_H

#include "vkt/types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Level shift for the encoder: dst(r,c) = src(r,c) - 128 over the region.
 * Checks: src or dst null -> vktErrNullPtr; srcStep or dstStep < 1 ->
 * vktErrStep; roi.width or roi.height < 1 -> vktErrSize. Exactly roi.width
 * values are written per row; bytes between rows are not touched. */
VKT_API vktResult vktiSub128_JPEG_8u16s_C1R(const uint8_t* src, int32_t srcStep, int16_t* dst,
                                            int32_t dstStep, vktiExtent roi);

/* Level shift for the decoder: dst(r,c) = clamp(src(r,c) + 128, 0, 255),
 * without wrap-around (32767 gives 255, -32768 gives 0).
 * Checks: src null -> vktErrNullPtr; srcStep < 1 -> vktErrStep; dst null ->
 * vktErrNullPtr; dstStep < 1 -> vktErrStep; extent < 1 -> vktErrSize. */
VKT_API vktResult vktiAdd128_JPEG_16s8u_C1R(const int16_t* src, int32_t srcStep, uint8_t* dst,
                                            int32_t dstStep, vktiExtent roi);

/* Scales a raw quantization table (64 bytes, zigzag order, as a DQT segment
 * holds it) in place by a quality factor. The scale s is 5000 / quality
 * (truncated) below 50 and 200 - 2 * quality from 50 up; each entry Q becomes
 * (Q * s + 50) / 100 (truncated), clamped to 1..255. Quality 50 keeps the
 * table (a 0 entry becomes 1), 100 gives all ones, so does every quality
 * above 100 and every negative quality, up to the 32-bit limits (the
 * products are formed in 64 bits). Quality 0 gives the coarsest table, all
 * 255 (the limit of the scaling as quality falls towards 0).
 * Checks: rawTable null -> vktErrNullPtr. Otherwise vktOk. */
VKT_API vktResult vktiQuantFwdRawTableInit_JPEG_8u(uint8_t* rawTable, int32_t quality);

/* Builds the forward table of reciprocals, in natural order, from a raw
 * (zigzag) table: fwdTable[ZZ[k]] = round(32768 / rawTable[k]) (32768 for 1,
 * 2048 for 16, 129 for 255). The reciprocals are rounded to nearest whatever
 * floating-point rounding mode the caller has set, and that mode (and the
 * exception flags) is restored before return. A zero raw entry gives 65535;
 * the whole table is still written and the call returns vktWarnDivByZero.
 * rawTable is not changed.
 * Checks: rawTable or fwdTable null -> vktErrNullPtr. Otherwise vktOk or
 * vktWarnDivByZero. */
VKT_API vktResult vktiQuantFwdTableInit_JPEG_8u16u(const uint8_t* rawTable, uint16_t* fwdTable);

/* Builds the inverse table in natural order from a raw (zigzag) table:
 * invTable[ZZ[k]] = rawTable[k]. rawTable is not changed.
 * Checks: invTable or rawTable null -> vktErrNullPtr. Otherwise vktOk. */
VKT_API vktResult vktiQuantInvTableInit_JPEG_8u16u(const uint8_t* rawTable, uint16_t* invTable);

/* Quantizes a natural-order block of 64 coefficients in place with a forward
 * table: block[n] = sat16(round(block[n] * fwdTable[n] / 32768)), the exact
 * product rounded to nearest with ties to even (quantizer 16: 24 -> 2,
 * 40 -> 2, -24 -> -2), then clamped to -32768..32767. Because the table holds
 * rounded reciprocals the result can differ from a rounded division by the
 * quantizer (quantizer 6: 9 -> 1).
 * Checks: fwdTable or block null -> vktErrNullPtr. Otherwise vktOk. */
VKT_API vktResult vktiQuantFwd8x8_JPEG_16s_C1I(int16_t* block, const uint16_t* fwdTable);

/* Dequantizes a natural-order block of 64 coefficients in place with an
 * inverse table: block[n] = sat16(block[n] * invTable[n]), the exact product
 * clamped to -32768..32767 (200 * 255 -> 32767).
 * Checks: invTable or block null -> vktErrNullPtr. Otherwise vktOk. */
VKT_API vktResult vktiQuantInv8x8_JPEG_16s_C1I(int16_t* block, const uint16_t* invTable);

#ifdef __cplusplus
}
#endif

#endif
