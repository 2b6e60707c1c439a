/* vkt: colour conversion, whole image and per MCU. */
#ifndef VKT_COLOR_H
#define VKT_COLOR_H

#include "vkt/types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Whole-image inverse conversion. */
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

/* Whole-image forward conversion. */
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

/* Per-MCU inverse conversion of level-shifted 16-bit blocks. */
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

/* Per-MCU forward conversion into level-shifted 16-bit blocks. */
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
