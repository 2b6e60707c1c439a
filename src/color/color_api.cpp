// Exported colour conversion functions: argument checks in each family's
// order, then the rows (or the MCU) through the kernel table.
#include <cstddef>

#include "color/color.h"
#include "vkt/color.h"

namespace {

// Only the first N entries are read, so the caller's array must hold at least N pointers. N is a
// compile-time plane count because an array parameter such as src[3] decays to a plain pointer and
// carries no length.
template <int N, typename T>
bool planes_ok(T* const* p) {
    // The array itself has to be tested before the loop, which dereferences it.
    if (!p) return false;
    for (int i = 0; i < N; ++i)
        if (!p[i]) return false;
    return true;
}

// Walks the rows: every source plane (or the one interleaved source row)
// advances by srcStep, every destination plane by dstStep.
template <int NS, int ND>
void for_each_row(const uint8_t* const* src, int32_t srcStep, uint8_t* const* dst, int32_t dstStep,
                  vktiExtent roi, vkt::ColorRowFn row) {
    for (int32_t y = 0; y < roi.height; ++y) {
        // The row index is widened before the multiplication. With a 64-bit ptrdiff_t, row 50000
        // at a step of 50000 gives 2500000000, which would overflow a 32-bit product.
        const std::ptrdiff_t so = static_cast<std::ptrdiff_t>(y) * srcStep;
        const std::ptrdiff_t d_o = static_cast<std::ptrdiff_t>(y) * dstStep;
        const uint8_t* s[NS];
        uint8_t* d[ND];
        for (int i = 0; i < NS; ++i) s[i] = src[i] + so;
        for (int i = 0; i < ND; ++i) d[i] = dst[i] + d_o;
        // The kernel gets the width in pixels and scales it by the channel count itself where a
        // row is interleaved. The steps, by contrast, are byte counts.
        row(s, d, roi.width);
    }
}

// Whole-image functions share one check order: pointers and plane pointers,
// then both steps, then the extent.
template <int NS, int ND>
vktResult convert(const uint8_t* const* src, int32_t srcStep, uint8_t* const* dst, int32_t dstStep,
                  vktiExtent roi, vkt::ColorRowFn row) {
    // When several arguments are bad, the earliest test decides the result: a null plane together
    // with a zero step returns vktErrNullPtr. No pixel is written on any error path.
    if (!planes_ok<NS>(src) || !planes_ok<ND>(dst)) return vktErrNullPtr;
    // Negative steps are refused, so a bottom-up image cannot be described by pointing at its last
    // row.
    if (srcStep < 1 || dstStep < 1) return vktErrStep;
    // An empty extent is an error rather than a successful no-op, so a row kernel called from here
    // sees a width of at least 1.
    if (roi.width < 1 || roi.height < 1) return vktErrSize;
    for_each_row<NS, ND>(src, srcStep, dst, dstStep, roi, row);
    return vktOk;
}

// Inverse MCU: every pointer, then the step.
template <int N>
vktResult mcu_inv(const int16_t* const* src, uint8_t* dst, int32_t dstStep, vkt::McuInvFn fn) {
    if (!src || !dst) return vktErrNullPtr;
    if (!planes_ok<N>(src)) return vktErrNullPtr;
    if (dstStep < 1) return vktErrStep;
    fn(src, dst, dstStep);
    return vktOk;
}

// Forward MCU: source and array, then the step, then the component pointers.
template <int N>
vktResult mcu_fwd(const uint8_t* src, int32_t srcStep, int16_t* const* dst, vkt::McuFwdFn fn) {
    // Unlike in mcu_inv, a bad step wins over a null component: srcStep 0 with dst[1] null returns
    // vktErrStep here, while the matching inverse call returns vktErrNullPtr.
    if (!src || !dst) return vktErrNullPtr;
    if (srcStep < 1) return vktErrStep;
    if (!planes_ok<N>(dst)) return vktErrNullPtr;
    fn(src, srcStep, dst);
    return vktOk;
}

// Callers evaluate this as a function argument, so the table is fetched even when the checks then
// reject the call.
const vkt::ColorKernels& K() { return vkt::color_kernels(); }

}  // namespace

extern "C" {

VKT_API vktResult vktiYCbCrToRGB_JPEG_8u_P3R(const uint8_t* const src[3], int32_t srcStep,
                                             uint8_t* const dst[3], int32_t dstStep, vktiExtent roi) {
    return convert<3, 3>(src, srcStep, dst, dstStep, roi, K().ycc_rgb_p3);
}

VKT_API vktResult vktiYCbCrToRGB_JPEG_8u_P3C3R(const uint8_t* const src[3], int32_t srcStep, uint8_t* dst,
                                               int32_t dstStep, vktiExtent roi) {
    // The single interleaved plane is wrapped in a one-entry array to share the planar template. A
    // null dst goes on as a null array, which planes_ok reports as vktErrNullPtr.
    uint8_t* const d[1] = {dst};
    return convert<3, 1>(src, srcStep, dst ? d : nullptr, dstStep, roi, K().ycc_rgb_p3c3);
}

VKT_API vktResult vktiYCCKToCMYK_JPEG_8u_P4R(const uint8_t* const src[4], int32_t srcStep,
                                             uint8_t* const dst[4], int32_t dstStep, vktiExtent roi) {
    return convert<4, 4>(src, srcStep, dst, dstStep, roi, K().ycck_cmyk_p4);
}

VKT_API vktResult vktiYCCKToCMYK_JPEG_8u_P4C4R(const uint8_t* const src[4], int32_t srcStep, uint8_t* dst,
                                               int32_t dstStep, vktiExtent roi) {
    uint8_t* const d[1] = {dst};
    return convert<4, 1>(src, srcStep, dst ? d : nullptr, dstStep, roi, K().ycck_cmyk_p4c4);
}

VKT_API vktResult vktiRGBToY_JPEG_8u_P3C1R(const uint8_t* const src[3], int32_t srcStep, uint8_t* dst,
                                           int32_t dstStep, vktiExtent roi) {
    uint8_t* const d[1] = {dst};
    return convert<3, 1>(src, srcStep, dst ? d : nullptr, dstStep, roi, K().rgb_y_p3c1);
}

VKT_API vktResult vktiRGBToY_JPEG_8u_C3C1R(const uint8_t* src, int32_t srcStep, uint8_t* dst,
                                           int32_t dstStep, vktiExtent roi) {
    const uint8_t* const s[1] = {src};
    uint8_t* const d[1] = {dst};
    return convert<1, 1>(src ? s : nullptr, srcStep, dst ? d : nullptr, dstStep, roi, K().rgb_y_c3c1);
}

VKT_API vktResult vktiRGBToYCbCr_JPEG_8u_P3R(const uint8_t* const src[3], int32_t srcStep,
                                             uint8_t* const dst[3], int32_t dstStep, vktiExtent roi) {
    return convert<3, 3>(src, srcStep, dst, dstStep, roi, K().rgb_ycc_p3);
}

// Results can differ slightly from the planar function. The AVX2 loop uses scale-14 arithmetic for
// interleaved input and scale-15 for planar: pure green (0, 255, 0) gives Cb 721204 >> 14 = 44
// here, but 1437038 >> 15 = 43 there.
VKT_API vktResult vktiRGBToYCbCr_JPEG_8u_C3P3R(const uint8_t* src, int32_t srcStep, uint8_t* const dst[3],
                                               int32_t dstStep, vktiExtent roi) {
    const uint8_t* const s[1] = {src};
    return convert<1, 3>(src ? s : nullptr, srcStep, dst, dstStep, roi, K().rgb_ycc_c3p3);
}

// The AVX2 form complements C, M and Y before the RGB arithmetic and copies K unchanged, so C = M
// = Y = 0 gives Y 255 and both chroma 128.
VKT_API vktResult vktiCMYKToYCCK_JPEG_8u_P4R(const uint8_t* const src[4], int32_t srcStep,
                                             uint8_t* const dst[4], int32_t dstStep, vktiExtent roi) {
    return convert<4, 4>(src, srcStep, dst, dstStep, roi, K().cmyk_ycck_p4);
}

VKT_API vktResult vktiCMYKToYCCK_JPEG_8u_C4P4R(const uint8_t* src, int32_t srcStep, uint8_t* const dst[4],
                                               int32_t dstStep, vktiExtent roi) {
    const uint8_t* const s[1] = {src};
    return convert<1, 4>(src ? s : nullptr, srcStep, dst, dstStep, roi, K().cmyk_ycck_c4p4);
}

// Samples are centred on zero: in the AVX2 form, all-zero input gives 128 in R, G and B. Index 0
// of the table's first dimension selects three components, index 1 four.
VKT_API vktResult vktiYCbCr444ToRGBLS_MCU_16s8u_P3C3R(const int16_t* const src[3], uint8_t* dst,
                                                      int32_t dstStep) {
    return mcu_inv<3>(src, dst, dstStep, K().mcu_inv[0][vkt::kMcu444]);
}
VKT_API vktResult vktiYCbCr422ToRGBLS_MCU_16s8u_P3C3R(const int16_t* const src[3], uint8_t* dst,
                                                      int32_t dstStep) {
    return mcu_inv<3>(src, dst, dstStep, K().mcu_inv[0][vkt::kMcu422]);
}
// Luminance is four consecutive 64-sample blocks, left to right, then top to bottom. Pixel row 9
// starts at sample 64 * 2 + 8 * 1 = 136, and each chroma sample serves a 2x2 pixel group.
VKT_API vktResult vktiYCbCr411ToRGBLS_MCU_16s8u_P3C3R(const int16_t* const src[3], uint8_t* dst,
                                                      int32_t dstStep) {
    return mcu_inv<3>(src, dst, dstStep, K().mcu_inv[0][vkt::kMcu411]);
}
VKT_API vktResult vktiYCCK444ToCMYKLS_MCU_16s8u_P4C4R(const int16_t* const src[4], uint8_t* dst,
                                                      int32_t dstStep) {
    return mcu_inv<4>(src, dst, dstStep, K().mcu_inv[1][vkt::kMcu444]);
}
// K is laid out like luminance, at full resolution, so src[3] needs two blocks here and four for
// 411.
VKT_API vktResult vktiYCCK422ToCMYKLS_MCU_16s8u_P4C4R(const int16_t* const src[4], uint8_t* dst,
                                                      int32_t dstStep) {
    return mcu_inv<4>(src, dst, dstStep, K().mcu_inv[1][vkt::kMcu422]);
}
VKT_API vktResult vktiYCCK411ToCMYKLS_MCU_16s8u_P4C4R(const int16_t* const src[4], uint8_t* dst,
                                                      int32_t dstStep) {
    return mcu_inv<4>(src, dst, dstStep, K().mcu_inv[1][vkt::kMcu411]);
}

// The AVX2 form reads exactly 24 bytes from each of 8 rows. Luminance is level-shifted: black
// gives -128 and white 127.
VKT_API vktResult vktiRGBToYCbCr444LS_MCU_8u16s_C3P3R(const uint8_t* src, int32_t srcStep,
                                                      int16_t* const dst[3]) {
    return mcu_fwd<3>(src, srcStep, dst, K().mcu_fwd[0][vkt::kMcu444]);
}
VKT_API vktResult vktiRGBToYCbCr422LS_MCU_8u16s_C3P3R(const uint8_t* src, int32_t srcStep,
                                                      int16_t* const dst[3]) {
    return mcu_fwd<3>(src, srcStep, dst, K().mcu_fwd[0][vkt::kMcu422]);
}
// Chroma is summed over each 2x2 group and shifted once by 16, so rounding happens on the group
// and not on each pixel.
VKT_API vktResult vktiRGBToYCbCr411LS_MCU_8u16s_C3P3R(const uint8_t* src, int32_t srcStep,
                                                      int16_t* const dst[3]) {
    return mcu_fwd<3>(src, srcStep, dst, K().mcu_fwd[0][vkt::kMcu411]);
}
VKT_API vktResult vktiCMYKToYCCK444LS_MCU_8u16s_C4P4R(const uint8_t* src, int32_t srcStep,
                                                      int16_t* const dst[4]) {
    return mcu_fwd<4>(src, srcStep, dst, K().mcu_fwd[1][vkt::kMcu444]);
}
VKT_API vktResult vktiCMYKToYCCK422LS_MCU_8u16s_C4P4R(const uint8_t* src, int32_t srcStep,
                                                      int16_t* const dst[4]) {
    return mcu_fwd<4>(src, srcStep, dst, K().mcu_fwd[1][vkt::kMcu422]);
}
// K is only shifted down by 128, never subsampled, so dst[3] receives 256 samples, as many as
// dst[0], against 64 for each chroma component.
VKT_API vktResult vktiCMYKToYCCK411LS_MCU_8u16s_C4P4R(const uint8_t* src, int32_t srcStep,
                                                      int16_t* const dst[4]) {
    return mcu_fwd<4>(src, srcStep, dst, K().mcu_fwd[1][vkt::kMcu411]);
}

}  // extern "C"
