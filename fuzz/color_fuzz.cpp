// Whole-image and per-MCU colour conversions with extents, steps and samples
// from the input; every plane and interleaved region is a heap block of
// exactly the bytes the call may touch (see kernel_harness.h).
#include "kernel_harness.h"

using namespace vkt_fuzz;

namespace {

// Whole-image functions: planar side (planes) or interleaved (channels).
struct ImageFn {
    // A plane count above 0 marks that side as planar, with one byte per sample in each plane; the
    // channel count is then ignored. With 0 planes the side is one interleaved block with that
    // many bytes per pixel.
    int srcPlanes, srcChannels, dstPlanes, dstChannels;
};
// The index is the case number in image()'s switch, so a new or moved row needs the same change
// there, and in the split at 10 in the entry point.
const ImageFn kImage[10] = {
    {3, 1, 3, 1},  // YCbCrToRGB P3R
    {3, 1, 0, 3},  // YCbCrToRGB P3C3R
    {4, 1, 4, 1},  // YCCKToCMYK P4R
    {4, 1, 0, 4},  // YCCKToCMYK P4C4R
    {3, 1, 0, 1},  // RGBToY P3C1R
    {0, 3, 0, 1},  // RGBToY C3C1R
    {3, 1, 3, 1},  // RGBToYCbCr P3R
    {0, 3, 3, 1},  // RGBToYCbCr C3P3R
    {4, 1, 4, 1},  // CMYKToYCCK P4R
    {0, 4, 4, 1},  // CMYKToYCCK C4P4R
};

// Picks extents and steps, builds the regions from them, passes each pointer through the null
// chooser and then makes the one call that the number selects.
void image(Harness& h, Reader& in, int which) {
    const ImageFn f = kImage[which];
    vktiExtent roi{pick_extent(in, 70), pick_extent(in, 9)};
    // Extents can be 0 or negative. The clamped copies only size the regions; the call still gets
    // the raw roi.
    const int64_t w = roi.width > 0 ? roi.width : 1, hh = roi.height > 0 ? roi.height : 1;
    const int32_t sRow = roi.width * (f.srcPlanes ? 1 : f.srcChannels);
    const int32_t dRow = roi.width * (f.dstPlanes ? 1 : f.dstChannels);
    const int32_t sStep = pick_step(in, sRow), dStep = pick_step(in, dRow);
    // Bytes per row: width 5 gives 15 for a three-channel side, columns 0..14, but 5 for each
    // plane of a planar side.
    const int64_t sCols = w * (f.srcPlanes ? 1 : f.srcChannels), dCols = w * (f.dstPlanes ? 1 : f.dstChannels);
    const uint8_t* sp[4] = {};
    uint8_t* dp[4] = {};
    const uint8_t* s1 = nullptr;
    uint8_t* d1 = nullptr;
    if (f.srcPlanes) for (int i = 0; i < f.srcPlanes; ++i) sp[i] = h.region(sStep, 0, hh - 1, 0, sCols - 1, 1, false);
    else s1 = h.region(sStep, 0, hh - 1, 0, sCols - 1, 1, false);
    if (f.dstPlanes) for (int i = 0; i < f.dstPlanes; ++i) dp[i] = h.region(dStep, 0, hh - 1, 0, dCols - 1, 1, true, 0, hh - 1, 0, dCols - 1);
    else d1 = h.region(dStep, 0, hh - 1, 0, dCols - 1, 1, true, 0, hh - 1, 0, dCols - 1);
    // Pointer arrays go through the null chooser too, as do their members.
    const uint8_t* const* sArr = f.srcPlanes ? h.P(static_cast<const uint8_t* const*>(sp)) : nullptr;
    // sArr points at sp itself, so members replaced after it was taken are still the ones the call
    // sees.
    for (int i = 0; i < f.srcPlanes; ++i) sp[i] = h.P(sp[i]);
    if (!f.srcPlanes) s1 = h.P(s1);
    uint8_t* const* dArr = f.dstPlanes ? h.P(static_cast<uint8_t* const*>(dp)) : nullptr;
    for (int i = 0; i < f.dstPlanes; ++i) dp[i] = h.P(dp[i]);
    if (!f.dstPlanes) d1 = h.P(d1);
    vktResult r;
    switch (which) {
        case 0: r = vktiYCbCrToRGB_JPEG_8u_P3R(sArr, sStep, dArr, dStep, roi); break;
        case 1: r = vktiYCbCrToRGB_JPEG_8u_P3C3R(sArr, sStep, d1, dStep, roi); break;
        case 2: r = vktiYCCKToCMYK_JPEG_8u_P4R(sArr, sStep, dArr, dStep, roi); break;
        case 3: r = vktiYCCKToCMYK_JPEG_8u_P4C4R(sArr, sStep, d1, dStep, roi); break;
        case 4: r = vktiRGBToY_JPEG_8u_P3C1R(sArr, sStep, d1, dStep, roi); break;
        case 5: r = vktiRGBToY_JPEG_8u_C3C1R(s1, sStep, d1, dStep, roi); break;
        case 6: r = vktiRGBToYCbCr_JPEG_8u_P3R(sArr, sStep, dArr, dStep, roi); break;
        case 7: r = vktiRGBToYCbCr_JPEG_8u_C3P3R(s1, sStep, dArr, dStep, roi); break;
        case 8: r = vktiCMYKToYCCK_JPEG_8u_P4R(sArr, sStep, dArr, dStep, roi); break;
        default: r = vktiCMYKToYCCK_JPEG_8u_C4P4R(s1, sStep, dArr, dStep, roi); break;
    }
    // A step shorter than the row, whose rows overlap, still counts as valid here; only steps and
    // extents below 1 do not.
    h.check(r, sStep >= 1 && dStep >= 1 && roi.width >= 1 && roi.height >= 1);
}

// Per-MCU functions: layout 0 = 444, 1 = 422, 2 = 411.
void mcu(Harness& h, Reader& in, int which) {
    // 0..5 go from coefficients to pixels, 6..11 back; within each six, three layouts with three
    // channels come before three with four. So 10 is a forward call, layout 1, four channels:
    // fn[4], CMYK to YCCK 422.
    const bool inverse = which < 6;
    const int layout = which % 3;
    const bool cmyk = (which % 6) >= 3;
    const int ch = cmyk ? 4 : 3;
    const int lumaBlocks = layout == 0 ? 1 : layout == 1 ? 2 : 4;
    const int cols = layout == 0 ? 8 : 16, rows = layout == 2 ? 16 : 8;
    const int32_t rowBytes = cols * ch;
    const int32_t step = pick_step(in, rowBytes);
    int16_t* comp[4] = {};
    // The fourth component is sampled like the first. A block is 64 int16_t values, 128 bytes, so
    // layout 2 gives components 0 and 3 512 bytes each.
    const int blocks[4] = {lumaBlocks, 1, 1, lumaBlocks};
    vktResult r;
    if (inverse) {
        for (int c = 0; c < ch; ++c) comp[c] = reinterpret_cast<int16_t*>(h.block(128u * blocks[c], false));
        uint8_t* d = h.region(step, 0, rows - 1, 0, rowBytes - 1, 1, true, 0, rows - 1, 0, rowBytes - 1);
        const int16_t* cs[4] = {comp[0], comp[1], comp[2], comp[3]};
        const int16_t* const* arr = h.P(static_cast<const int16_t* const*>(cs));
        for (int c = 0; c < ch; ++c) cs[c] = h.P(cs[c]);
        d = h.P(d);
        // The order must follow the layout and cmyk arithmetic above, or the buffers would be
        // sized for another function.
        static vktResult (*const fn[6])(const int16_t* const*, uint8_t*, int32_t) = {
            vktiYCbCr444ToRGBLS_MCU_16s8u_P3C3R, vktiYCbCr422ToRGBLS_MCU_16s8u_P3C3R,
            vktiYCbCr411ToRGBLS_MCU_16s8u_P3C3R, vktiYCCK444ToCMYKLS_MCU_16s8u_P4C4R,
            vktiYCCK422ToCMYKLS_MCU_16s8u_P4C4R, vktiYCCK411ToCMYKLS_MCU_16s8u_P4C4R};
        r = fn[which](arr, d, step);
    } else {
        const uint8_t* s = h.region(step, 0, rows - 1, 0, rowBytes - 1, 1, false);
        for (int c = 0; c < ch; ++c) comp[c] = reinterpret_cast<int16_t*>(h.block(128u * blocks[c], true));
        s = h.P(s);
        int16_t* const* arr = h.P(static_cast<int16_t* const*>(comp));
        for (int c = 0; c < ch; ++c) comp[c] = h.P(comp[c]);
        static vktResult (*const fn[6])(const uint8_t*, int32_t, int16_t* const*) = {
            vktiRGBToYCbCr444LS_MCU_8u16s_C3P3R, vktiRGBToYCbCr422LS_MCU_8u16s_C3P3R,
            vktiRGBToYCbCr411LS_MCU_8u16s_C3P3R, vktiCMYKToYCCK444LS_MCU_8u16s_C4P4R,
            vktiCMYKToYCCK422LS_MCU_8u16s_C4P4R, vktiCMYKToYCCK411LS_MCU_8u16s_C4P4R};
        r = fn[which - 6](s, step, arr);
    }
    // The MCU's size is fixed by the layout, so the step is the only numeric argument that can be
    // invalid.
    h.check(r, step >= 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Reader in(data, size);
    const uint8_t sel = in.u8();
    // The second argument depends only on the input's length and first byte, so a saved input
    // gives the same value again.
    Harness h(in, size * 104729u + sel);
    // 0..9 select image() and 10..21 become 0..11 for mcu(). An empty input reads as 0 and so
    // makes the first image call, with zero extents and steps.
    const int which = sel % 22;
    if (which < 10) image(h, in, which);
    else mcu(h, in, which - 10);
    return 0;
}
