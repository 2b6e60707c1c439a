// Colour conversion kernels: the scalar reference forms and the table through
// which the exported functions reach the fastest form this CPU runs.
//
// Whole-image kernels convert one row. They all share one signature: an
// array of source row pointers (the planes, or one interleaved row in
// element 0), an array of destination row pointers (likewise) and the width.
// Each kernel applies the column rule of its function itself: the planar
// kernels give columns 0 .. 4*floor(width/4)-1 the four-pixel form and the
// last width mod 4 columns the table form; the interleaved-source forward
// kernels use the scale-14 form in every column. A SIMD kernel that handles
// a multiple of four columns and passes the rest of the row to the scalar
// kernel therefore keeps the rule.
//
// MCU kernels convert one whole MCU.
#ifndef VKT_SRC_COLOR_COLOR_H
#define VKT_SRC_COLOR_COLOR_H

#include <cstdint>

namespace vkt {

using ColorRowFn = void (*)(const uint8_t* const* src, uint8_t* const* dst, int32_t width);
using McuInvFn = void (*)(const int16_t* const* src, uint8_t* dst, int32_t dstStep);
using McuFwdFn = void (*)(const uint8_t* src, int32_t srcStep, int16_t* const* dst);

enum McuLayout { kMcu444 = 0, kMcu422 = 1, kMcu411 = 2 };

struct ColorKernels {
    // Inverse whole-image rows.
    ColorRowFn ycc_rgb_p3;      // Y, Cb, Cr planes -> R, G, B planes
    ColorRowFn ycc_rgb_p3c3;    // Y, Cb, Cr planes -> interleaved RGB
    ColorRowFn ycck_cmyk_p4;    // Y, Cb, Cr, K planes -> C, M, Y, K planes
    ColorRowFn ycck_cmyk_p4c4;  // Y, Cb, Cr, K planes -> interleaved CMYK
    // Forward whole-image rows.
    ColorRowFn rgb_y_p3c1;      // R, G, B planes -> Y plane
    ColorRowFn rgb_y_c3c1;      // interleaved RGB -> Y plane
    ColorRowFn rgb_ycc_p3;      // R, G, B planes -> Y, Cb, Cr planes
    ColorRowFn rgb_ycc_c3p3;    // interleaved RGB -> Y, Cb, Cr planes
    ColorRowFn cmyk_ycck_p4;    // C, M, Y, K planes -> Y, Cb, Cr, K planes
    ColorRowFn cmyk_ycck_c4p4;  // interleaved CMYK -> Y, Cb, Cr, K planes
    // MCU kernels, [0] YCbCr/RGB, [1] YCCK/CMYK, by McuLayout.
    McuInvFn mcu_inv[2][3];
    McuFwdFn mcu_fwd[2][3];
};

// Scalar reference forms: the rules applied literally, one pixel at a time.
void ycc_rgb_p3_c(const uint8_t* const* src, uint8_t* const* dst, int32_t width);
void ycc_rgb_p3c3_c(const uint8_t* const* src, uint8_t* const* dst, int32_t width);
void ycck_cmyk_p4_c(const uint8_t* const* src, uint8_t* const* dst, int32_t width);
void ycck_cmyk_p4c4_c(const uint8_t* const* src, uint8_t* const* dst, int32_t width);
void rgb_y_p3c1_c(const uint8_t* const* src, uint8_t* const* dst, int32_t width);
void rgb_y_c3c1_c(const uint8_t* const* src, uint8_t* const* dst, int32_t width);
void rgb_ycc_p3_c(const uint8_t* const* src, uint8_t* const* dst, int32_t width);
void rgb_ycc_c3p3_c(const uint8_t* const* src, uint8_t* const* dst, int32_t width);
void cmyk_ycck_p4_c(const uint8_t* const* src, uint8_t* const* dst, int32_t width);
void cmyk_ycck_c4p4_c(const uint8_t* const* src, uint8_t* const* dst, int32_t width);

void mcu_inv_444_c(const int16_t* const* src, uint8_t* dst, int32_t dstStep);
void mcu_inv_422_c(const int16_t* const* src, uint8_t* dst, int32_t dstStep);
void mcu_inv_411_c(const int16_t* const* src, uint8_t* dst, int32_t dstStep);
void mcu_inv_ycck_444_c(const int16_t* const* src, uint8_t* dst, int32_t dstStep);
void mcu_inv_ycck_422_c(const int16_t* const* src, uint8_t* dst, int32_t dstStep);
void mcu_inv_ycck_411_c(const int16_t* const* src, uint8_t* dst, int32_t dstStep);
void mcu_fwd_444_c(const uint8_t* src, int32_t srcStep, int16_t* const* dst);
void mcu_fwd_422_c(const uint8_t* src, int32_t srcStep, int16_t* const* dst);
void mcu_fwd_411_c(const uint8_t* src, int32_t srcStep, int16_t* const* dst);
void mcu_fwd_ycck_444_c(const uint8_t* src, int32_t srcStep, int16_t* const* dst);
void mcu_fwd_ycck_422_c(const uint8_t* src, int32_t srcStep, int16_t* const* dst);
void mcu_fwd_ycck_411_c(const uint8_t* src, int32_t srcStep, int16_t* const* dst);

// SIMD forms: the same bits as the scalar forms for every input and width.
void ycc_rgb_p3_sse2(const uint8_t* const* src, uint8_t* const* dst, int32_t width);
void ycc_rgb_p3c3_sse2(const uint8_t* const* src, uint8_t* const* dst, int32_t width);
void ycck_cmyk_p4_sse2(const uint8_t* const* src, uint8_t* const* dst, int32_t width);
void ycck_cmyk_p4c4_sse2(const uint8_t* const* src, uint8_t* const* dst, int32_t width);
void rgb_y_p3c1_sse2(const uint8_t* const* src, uint8_t* const* dst, int32_t width);
void rgb_y_c3c1_sse2(const uint8_t* const* src, uint8_t* const* dst, int32_t width);
void rgb_ycc_p3_sse2(const uint8_t* const* src, uint8_t* const* dst, int32_t width);
void rgb_ycc_c3p3_sse2(const uint8_t* const* src, uint8_t* const* dst, int32_t width);
void cmyk_ycck_p4_sse2(const uint8_t* const* src, uint8_t* const* dst, int32_t width);
void cmyk_ycck_c4p4_sse2(const uint8_t* const* src, uint8_t* const* dst, int32_t width);

void mcu_inv_444_sse2(const int16_t* const* src, uint8_t* dst, int32_t dstStep);
void mcu_inv_422_sse2(const int16_t* const* src, uint8_t* dst, int32_t dstStep);
void mcu_inv_411_sse2(const int16_t* const* src, uint8_t* dst, int32_t dstStep);
void mcu_inv_ycck_444_sse2(const int16_t* const* src, uint8_t* dst, int32_t dstStep);
void mcu_inv_ycck_422_sse2(const int16_t* const* src, uint8_t* dst, int32_t dstStep);
void mcu_inv_ycck_411_sse2(const int16_t* const* src, uint8_t* dst, int32_t dstStep);
void mcu_fwd_444_sse2(const uint8_t* src, int32_t srcStep, int16_t* const* dst);
void mcu_fwd_422_sse2(const uint8_t* src, int32_t srcStep, int16_t* const* dst);
void mcu_fwd_411_sse2(const uint8_t* src, int32_t srcStep, int16_t* const* dst);
void mcu_fwd_ycck_444_sse2(const uint8_t* src, int32_t srcStep, int16_t* const* dst);
void mcu_fwd_ycck_422_sse2(const uint8_t* src, int32_t srcStep, int16_t* const* dst);
void mcu_fwd_ycck_411_sse2(const uint8_t* src, int32_t srcStep, int16_t* const* dst);

void ycc_rgb_p3_avx2(const uint8_t* const* src, uint8_t* const* dst, int32_t width);
void ycc_rgb_p3c3_avx2(const uint8_t* const* src, uint8_t* const* dst, int32_t width);
void ycck_cmyk_p4_avx2(const uint8_t* const* src, uint8_t* const* dst, int32_t width);
void ycck_cmyk_p4c4_avx2(const uint8_t* const* src, uint8_t* const* dst, int32_t width);
void rgb_y_p3c1_avx2(const uint8_t* const* src, uint8_t* const* dst, int32_t width);
void rgb_y_c3c1_avx2(const uint8_t* const* src, uint8_t* const* dst, int32_t width);
void rgb_ycc_p3_avx2(const uint8_t* const* src, uint8_t* const* dst, int32_t width);
void rgb_ycc_c3p3_avx2(const uint8_t* const* src, uint8_t* const* dst, int32_t width);
void cmyk_ycck_p4_avx2(const uint8_t* const* src, uint8_t* const* dst, int32_t width);
void cmyk_ycck_c4p4_avx2(const uint8_t* const* src, uint8_t* const* dst, int32_t width);
void ycc_rgb_p3_avx512(const uint8_t* const* src, uint8_t* const* dst, int32_t width);
void ycc_rgb_p3c3_avx512(const uint8_t* const* src, uint8_t* const* dst, int32_t width);
void rgb_y_p3c1_avx512(const uint8_t* const* src, uint8_t* const* dst, int32_t width);
void rgb_y_c3c1_avx512(const uint8_t* const* src, uint8_t* const* dst, int32_t width);
void rgb_ycc_p3_avx512(const uint8_t* const* src, uint8_t* const* dst, int32_t width);
void rgb_ycc_c3p3_avx512(const uint8_t* const* src, uint8_t* const* dst, int32_t width);
void ycck_cmyk_p4_avx512(const uint8_t* const* src, uint8_t* const* dst, int32_t width);
void ycck_cmyk_p4c4_avx512(const uint8_t* const* src, uint8_t* const* dst, int32_t width);
void cmyk_ycck_p4_avx512(const uint8_t* const* src, uint8_t* const* dst, int32_t width);
void cmyk_ycck_c4p4_avx512(const uint8_t* const* src, uint8_t* const* dst, int32_t width);
void mcu_inv_444_avx2(const int16_t* const* src, uint8_t* dst, int32_t dstStep);
void mcu_inv_422_avx2(const int16_t* const* src, uint8_t* dst, int32_t dstStep);
void mcu_inv_411_avx2(const int16_t* const* src, uint8_t* dst, int32_t dstStep);
void mcu_inv_ycck_444_avx2(const int16_t* const* src, uint8_t* dst, int32_t dstStep);
void mcu_inv_ycck_422_avx2(const int16_t* const* src, uint8_t* dst, int32_t dstStep);
void mcu_inv_ycck_411_avx2(const int16_t* const* src, uint8_t* dst, int32_t dstStep);
void mcu_fwd_444_avx2(const uint8_t* src, int32_t srcStep, int16_t* const* dst);
void mcu_fwd_422_avx2(const uint8_t* src, int32_t srcStep, int16_t* const* dst);
void mcu_fwd_411_avx2(const uint8_t* src, int32_t srcStep, int16_t* const* dst);
void mcu_fwd_ycck_444_avx2(const uint8_t* src, int32_t srcStep, int16_t* const* dst);
void mcu_fwd_ycck_422_avx2(const uint8_t* src, int32_t srcStep, int16_t* const* dst);
void mcu_fwd_ycck_411_avx2(const uint8_t* src, int32_t srcStep, int16_t* const* dst);

void ycc_rgb_p3_neon(const uint8_t* const* src, uint8_t* const* dst, int32_t width);
void ycc_rgb_p3c3_neon(const uint8_t* const* src, uint8_t* const* dst, int32_t width);
void ycck_cmyk_p4_neon(const uint8_t* const* src, uint8_t* const* dst, int32_t width);
void ycck_cmyk_p4c4_neon(const uint8_t* const* src, uint8_t* const* dst, int32_t width);
void rgb_y_p3c1_neon(const uint8_t* const* src, uint8_t* const* dst, int32_t width);
void rgb_y_c3c1_neon(const uint8_t* const* src, uint8_t* const* dst, int32_t width);
void rgb_ycc_p3_neon(const uint8_t* const* src, uint8_t* const* dst, int32_t width);
void rgb_ycc_c3p3_neon(const uint8_t* const* src, uint8_t* const* dst, int32_t width);
void cmyk_ycck_p4_neon(const uint8_t* const* src, uint8_t* const* dst, int32_t width);
void cmyk_ycck_c4p4_neon(const uint8_t* const* src, uint8_t* const* dst, int32_t width);
void mcu_inv_444_neon(const int16_t* const* src, uint8_t* dst, int32_t dstStep);
void mcu_inv_422_neon(const int16_t* const* src, uint8_t* dst, int32_t dstStep);
void mcu_inv_411_neon(const int16_t* const* src, uint8_t* dst, int32_t dstStep);
void mcu_inv_ycck_444_neon(const int16_t* const* src, uint8_t* dst, int32_t dstStep);
void mcu_inv_ycck_422_neon(const int16_t* const* src, uint8_t* dst, int32_t dstStep);
void mcu_inv_ycck_411_neon(const int16_t* const* src, uint8_t* dst, int32_t dstStep);
void mcu_fwd_444_neon(const uint8_t* src, int32_t srcStep, int16_t* const* dst);
void mcu_fwd_422_neon(const uint8_t* src, int32_t srcStep, int16_t* const* dst);
void mcu_fwd_411_neon(const uint8_t* src, int32_t srcStep, int16_t* const* dst);
void mcu_fwd_ycck_444_neon(const uint8_t* src, int32_t srcStep, int16_t* const* dst);
void mcu_fwd_ycck_422_neon(const uint8_t* src, int32_t srcStep, int16_t* const* dst);
void mcu_fwd_ycck_411_neon(const uint8_t* src, int32_t srcStep, int16_t* const* dst);

// The kernels for the instruction sets in isa (kIsa* bits).
ColorKernels select_color(unsigned isa);
// The kernels for this CPU, chosen once.
const ColorKernels& color_kernels();

}  // namespace vkt

#endif
