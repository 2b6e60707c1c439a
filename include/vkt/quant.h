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

/* Scales a 64-entry raw (zigzag order) quantization table in place by a
 * quality factor: s = 5000/quality below 50, else 200 - 2*quality; each entry
 * becomes clamp((Q*s + 50)/100, 1, 255). Quality 50 keeps the table.
 * Checks: rawTable null -> vktErrNullPtr. */
VKT_API vktResult vktiQuantFwdRawTableInit_JPEG_8u(uint8_t* rawTable, int32_t quality);

/* Builds the natural-order forward table of reciprocals, fwdTable[ZZ[k]] =
 * round(32768 / rawTable[k]); a zero raw entry gives 65535 and the call
 * returns vktWarnDivByZero with the whole table written.
 * Checks: rawTable or fwdTable null -> vktErrNullPtr. */
VKT_API vktResult vktiQuantFwdTableInit_JPEG_8u16u(const uint8_t* rawTable, uint16_t* fwdTable);

/* Builds the natural-order inverse table, invTable[ZZ[k]] = rawTable[k].
 * Checks: invTable or rawTable null -> vktErrNullPtr. */
VKT_API vktResult vktiQuantInvTableInit_JPEG_8u16u(const uint8_t* rawTable, uint16_t* invTable);

/* Quantizes a natural-order block in place: block[n] = sat16(round-half-even(
 * block[n] * fwdTable[n] / 32768)). Checks: fwdTable or block null ->
 * vktErrNullPtr. */
VKT_API vktResult vktiQuantFwd8x8_JPEG_16s_C1I(int16_t* block, const uint16_t* fwdTable);

/* Dequantizes a natural-order block in place: block[n] = sat16(block[n] *
 * invTable[n]). Checks: invTable or block null -> vktErrNullPtr. */
VKT_API vktResult vktiQuantInv8x8_JPEG_16s_C1I(int16_t* block, const uint16_t* invTable);

#ifdef __cplusplus
}
#endif

#endif
