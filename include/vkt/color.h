/* vkt: colour conversion, whole image and per MCU.
 *
 * Whole-image functions convert a region of 8-bit samples row by row. Planes
 * of one side share that side's row step; interleaved pixels keep their
 * channels in consecutive bytes (R, G, B or C, M, Y, K). Every result is
 * fixed integer arithmetic and reproducible bit for bit. Two or three integer
 * forms of the JFIF equations are used, and which one a pixel gets depends
 * on its column and on the function, as stated per function; the forms
 * agree for most pixels and differ by one for some. The split never depends
 * on addresses or alignment.
 *
 * Status, whole-image functions, first failing check wins and nothing is
 * written:
 *   vktErrNullPtr  src or dst null, or any plane pointer of a planar side null
 *   vktErrStep     srcStep < 1 or dstStep < 1
 *   vktErrSize     roi.width < 1 or roi.height < 1
 * else vktOk. Only the region's bytes are read and written; bytes between the
 * end of a row and the next row step are left alone.
 *
 * MCU functions convert one minimum coded unit between interleaved 8-bit
 * pixels and signed 16-bit 8x8 blocks (natural order, level-shifted by 128).
 * Layouts: 444 one luminance block, MCU 8x8 pixels; 422 two luminance blocks
 * (left, right), MCU 16x8, chroma halved horizontally; 411 four luminance
 * blocks (top-left, top-right, bottom-left, bottom-right), MCU 16x16, chroma
 * halved horizontally and vertically (what other texts call 4:2:0). The
 * luminance and K pointers address 1, 2 or 4 consecutive blocks, Cb and Cr
 * one block each. Block pointers may have any alignment. Exactly the MCU's
 * pixels are read or written (24, 48, 32 or 64 bytes per row, 8 or 16 rows)
 * and exactly its blocks. */
#ifndef VKT_COLOR_H
#define VKT_COLOR_H

#include "vkt/types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Whole-image inverse conversion: YCbCr -> RGB, YCCK -> CMYK ----------
 *
 * Sources are planes Y, Cb, Cr (and K). With n = 4*floor(width/4), columns
 * 0..n-1 use the 14-bit form
 *   R = clamp(Y + ((22970*Cr - 2932015) >> 14))
 *   G = clamp(Y - ((5638*Cb + 11700*Cr - 2211182) >> 14))
 *   B = clamp(Y + ((29032*Cb - 3708561) >> 14))
 * and the last width mod 4 columns (all columns when width < 4) the 16-bit
 * form
 *   R = clamp(Y + ((91881*(Cr-128) + 32768) >> 16))
 *   G = clamp(Y + ((-22554*(Cb-128) - 46802*(Cr-128) + 32768) >> 16))
 *   B = clamp(Y + ((116130*(Cb-128) + 32768) >> 16))
 * (>> is a floor shift, clamp to 0..255). They differ by one for red at
 * Cr = 179, for blue at ten Cb values and for green at 436 (Cb, Cr) pairs.
 * YCCK gives C = 255-R, M = 255-G, Y = 255-B and copies K unchanged. */
VKT_API vktResult vktiYCbCrToRGB_JPEG_8u_P3R(const uint8_t* const src[3], int32_t srcStep,
                                             uint8_t* const dst[3], int32_t dstStep,
                                             vktiExtent roi);
VKT_API vktResult vktiYCbCrToRGB_JPEG_8u_P3C3R(const uint8_t* const src[3], int32_t srcStep,
                                               uint8_t* dst, int32_t dstStep, vktiExtent roi);
VKT_API vktResult vktiYCCKToCMYK_JPEG_8u_P4R(const uint8_t* const src[4], int32_t srcStep,
                                             uint8_t* const dst[4], int32_t dstStep,
                                             vktiExtent roi);
VKT_API vktResult vktiYCCKToCMYK_JPEG_8u_P4C4R(const uint8_t* const src[4], int32_t srcStep,
                                               uint8_t* dst, int32_t dstStep, vktiExtent roi);

/* ---- Whole-image forward conversion: RGB -> YCbCr or Y, CMYK -> YCCK -----
 *
 * Planar sources (P3, P4): columns 0..4*floor(width/4)-1 use the 15-bit form
 *   Y  = (9798*r + 19235*g + 3736*b + 16384) >> 15
 *   Cb = clamp(((b - Y)*18491 + 4210688) >> 15)
 *   Cr = clamp(((r - Y)*23373 + 4210688) >> 15)
 * and the last width mod 4 columns the 16-bit form
 *   Y  = (19595*r + 38470*g + 7471*b + 32768) >> 16
 *   Cb = (-11059*r - 21709*g + 32768*b + 8421375) >> 16
 *   Cr = (32768*r - 27439*g - 5329*b + 8421375) >> 16.
 * Interleaved sources (C3, C4) use the 14-bit form in every column
 *   Y  = (4899*r + 9617*g + 1868*b + 8192) >> 14
 *   Cb = clamp((-2764*r - 5428*g + 8192*b + 2105344) >> 14)
 *   Cr = clamp((8192*r - 6860*g - 1332*b + 2105344) >> 14).
 * The RGBToY functions store only the Y of the form the column takes. CMYK
 * is converted as r = 255-C, g = 255-M, b = 255-Y, and K is copied unchanged
 * into plane 3. An interleaved source row is read only up to its last pixel's
 * last byte. */
VKT_API vktResult vktiRGBToY_JPEG_8u_P3C1R(const uint8_t* const src[3], int32_t srcStep,
                                           uint8_t* dst, int32_t dstStep, vktiExtent roi);
VKT_API vktResult vktiRGBToY_JPEG_8u_C3C1R(const uint8_t* src, int32_t srcStep, uint8_t* dst,
                                           int32_t dstStep, vktiExtent roi);
VKT_API vktResult vktiRGBToYCbCr_JPEG_8u_P3R(const uint8_t* const src[3], int32_t srcStep,
                                             uint8_t* const dst[3], int32_t dstStep,
                                             vktiExtent roi);
VKT_API vktResult vktiRGBToYCbCr_JPEG_8u_C3P3R(const uint8_t* src, int32_t srcStep,
                                               uint8_t* const dst[3], int32_t dstStep,
                                               vktiExtent roi);
VKT_API vktResult vktiCMYKToYCCK_JPEG_8u_P4R(const uint8_t* const src[4], int32_t srcStep,
                                             uint8_t* const dst[4], int32_t dstStep,
                                             vktiExtent roi);
VKT_API vktResult vktiCMYKToYCCK_JPEG_8u_C4P4R(const uint8_t* src, int32_t srcStep,
                                               uint8_t* const dst[4], int32_t dstStep,
                                               vktiExtent roi);

/* ---- Per-MCU inverse conversion of level-shifted 16-bit blocks ----------
 *
 * src holds the luminance, Cb, Cr (and K) block pointers; dst is the MCU's
 * top-left pixel, written interleaved (RGB or CMYK) with row step dstStep.
 * Chroma is replicated over the 2 (422) or 4 (411) pixels it covers. Per
 * pixel, with y, cb, cr, k its 16-bit samples:
 *   rt = sat16((11485*cr + 1052672) >> 13)
 *   bt = sat16((14516*cb + 1052672) >> 13)
 *   gt = sat16((5638*cb + 11700*cr - 2088960) >> 14)
 *   R16 = wrap16(y + rt), G16 = wrap16(y - gt), B16 = wrap16(y + bt)
 *   RGB:  R, G, B = clamp(R16), clamp(G16), clamp(B16)
 *   CMYK: C, M, Y = clamp(wrap16(255 - R16)), ... ; K = clamp(wrap16(k + 128))
 * (sat16 saturates, wrap16 reduces modulo 2^16 into -32768..32767, clamp to
 * 0..255). Every 16-bit input is accepted; within -4096..4095 nothing
 * saturates or wraps. This rounding is its own and can differ by one from
 * the whole-image conversion for the same pixel.
 * Status, first failing check wins, nothing written:
 *   vktErrNullPtr  src or dst null, or any component pointer null
 *   vktErrStep     dstStep < 1
 * else vktOk. */
VKT_API vktResult vktiYCbCr444ToRGBLS_MCU_16s8u_P3C3R(const int16_t* const src[3], uint8_t* dst,
                                                      int32_t dstStep);
VKT_API vktResult vktiYCbCr422ToRGBLS_MCU_16s8u_P3C3R(const int16_t* const src[3], uint8_t* dst,
                                                      int32_t dstStep);
VKT_API vktResult vktiYCbCr411ToRGBLS_MCU_16s8u_P3C3R(const int16_t* const src[3], uint8_t* dst,
                                                      int32_t dstStep);
VKT_API vktResult vktiYCCK444ToCMYKLS_MCU_16s8u_P4C4R(const int16_t* const src[4], uint8_t* dst,
                                                      int32_t dstStep);
VKT_API vktResult vktiYCCK422ToCMYKLS_MCU_16s8u_P4C4R(const int16_t* const src[4], uint8_t* dst,
                                                      int32_t dstStep);
VKT_API vktResult vktiYCCK411ToCMYKLS_MCU_16s8u_P4C4R(const int16_t* const src[4], uint8_t* dst,
                                                      int32_t dstStep);

/* ---- Per-MCU forward conversion into level-shifted 16-bit blocks --------
 *
 * src is the MCU's top-left interleaved pixel (RGB, or CMYK converted as
 * r = 255-C, g = 255-M, b = 255-Y), srcStep its row step; dst holds the
 * luminance, Cb, Cr (and K) block pointers. Per pixel
 *   Y = (4899*r + 9617*g + 1868*b - 2088960) >> 14      (-128..127)
 *   K = K byte - 128                                    (CMYK only; 1, 2 or 4 blocks)
 * Per chroma sample, with R, G, B the sums of r, g, b over the N = 1, 2 or 4
 * pixels behind it and s = 14, 15 or 16 (444, 422, 411):
 *   Cb = (-2764*R - 5428*G + 8192*B + 2^(s-1)) >> s
 *   Cr = (8192*R - 6860*G - 1332*B + 2^(s-1)) >> s
 * i.e. the rounded chroma of the group's mean pixel, centred on zero. Nothing
 * is clamped: a pure blue group gives Cb 128, a pure red group Cr 128.
 * Status, first failing check wins, nothing written:
 *   vktErrNullPtr  src or dst null
 *   vktErrStep     srcStep < 1
 *   vktErrNullPtr  a component pointer null (checked after the step)
 * else vktOk. */
VKT_API vktResult vktiRGBToYCbCr444LS_MCU_8u16s_C3P3R(const uint8_t* src, int32_t srcStep,
                                                      int16_t* const dst[3]);
VKT_API vktResult vktiRGBToYCbCr422LS_MCU_8u16s_C3P3R(const uint8_t* src, int32_t srcStep,
                                                      int16_t* const dst[3]);
VKT_API vktResult vktiRGBToYCbCr411LS_MCU_8u16s_C3P3R(const uint8_t* src, int32_t srcStep,
                                                      int16_t* const dst[3]);
VKT_API vktResult vktiCMYKToYCCK444LS_MCU_8u16s_C4P4R(const uint8_t* src, int32_t srcStep,
                                                      int16_t* const dst[4]);
VKT_API vktResult vktiCMYKToYCCK422LS_MCU_8u16s_C4P4R(const uint8_t* src, int32_t srcStep,
                                                      int16_t* const dst[4]);
VKT_API vktResult vktiCMYKToYCCK411LS_MCU_8u16s_C4P4R(const uint8_t* src, int32_t srcStep,
                                                      int16_t* const dst[4]);

#ifdef __cplusplus
}
#endif

#endif
