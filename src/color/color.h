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

// Every kernel of the table, as X(field, function stem, signature of its
// table entry). Each level's forms are named stem_c, stem_sse2, stem_avx2,
// stem_avx512 or stem_neon, declared and put into the table from these
// lists, so that no level can miss a kernel the others have.
#define VKT_COLOR_ROW_KERNELS(X, isa)                                                             \
    X(ycc_rgb_p3, ycc_rgb_p3, isa) X(ycc_rgb_p3c3, ycc_rgb_p3c3, isa)                         \
    X(ycck_cmyk_p4, ycck_cmyk_p4, isa) X(ycck_cmyk_p4c4, ycck_cmyk_p4c4, isa)                 \
    X(rgb_y_p3c1, rgb_y_p3c1, isa) X(rgb_y_c3c1, rgb_y_c3c1, isa)                             \
    X(rgb_ycc_p3, rgb_ycc_p3, isa) X(rgb_ycc_c3p3, rgb_ycc_c3p3, isa)                         \
    X(cmyk_ycck_p4, cmyk_ycck_p4, isa) X(cmyk_ycck_c4p4, cmyk_ycck_c4p4, isa)
#define VKT_COLOR_MCU_INV_KERNELS(X, isa)                                                         \
    X(mcu_inv[0][kMcu444], mcu_inv_444, isa) X(mcu_inv[0][kMcu422], mcu_inv_422, isa)         \
    X(mcu_inv[0][kMcu411], mcu_inv_411, isa) X(mcu_inv[1][kMcu444], mcu_inv_ycck_444, isa)    \
    X(mcu_inv[1][kMcu422], mcu_inv_ycck_422, isa) X(mcu_inv[1][kMcu411], mcu_inv_ycck_411, isa)
#define VKT_COLOR_MCU_FWD_KERNELS(X, isa)                                                         \
    X(mcu_fwd[0][kMcu444], mcu_fwd_444, isa) X(mcu_fwd[0][kMcu422], mcu_fwd_422, isa)         \
    X(mcu_fwd[0][kMcu411], mcu_fwd_411, isa) X(mcu_fwd[1][kMcu444], mcu_fwd_ycck_444, isa)    \
    X(mcu_fwd[1][kMcu422], mcu_fwd_ycck_422, isa) X(mcu_fwd[1][kMcu411], mcu_fwd_ycck_411, isa)

#define VKT_COLOR_DECLARE_ROW(field, stem, isa) \
    void stem##_##isa(const uint8_t* const* src, uint8_t* const* dst, int32_t width);
#define VKT_COLOR_DECLARE_MCU_INV(field, stem, isa) \
    void stem##_##isa(const int16_t* const* src, uint8_t* dst, int32_t dstStep);
#define VKT_COLOR_DECLARE_MCU_FWD(field, stem, isa) \
    void stem##_##isa(const uint8_t* src, int32_t srcStep, int16_t* const* dst);
#define VKT_COLOR_DECLARE_LEVEL(isa)                      \
    VKT_COLOR_ROW_KERNELS(VKT_COLOR_DECLARE_ROW, isa)     \
    VKT_COLOR_MCU_INV_KERNELS(VKT_COLOR_DECLARE_MCU_INV, isa) \
    VKT_COLOR_MCU_FWD_KERNELS(VKT_COLOR_DECLARE_MCU_FWD, isa)

// Scalar reference forms (*_c): the rules applied literally, one pixel at a
// time. SIMD forms: the same bits as the scalar forms for every input and
// width; AVX-512 has whole-image rows only (its MCU kernels are AVX2's).
VKT_COLOR_DECLARE_LEVEL(c)
VKT_COLOR_DECLARE_LEVEL(sse2)
VKT_COLOR_DECLARE_LEVEL(avx2)
VKT_COLOR_ROW_KERNELS(VKT_COLOR_DECLARE_ROW, avx512)
VKT_COLOR_DECLARE_LEVEL(neon)

// The kernels for the instruction sets in isa (kIsa* bits).
ColorKernels select_color(unsigned isa);
// The kernels for this CPU, chosen once.
const ColorKernels& color_kernels();

}  // namespace vkt

#endif
