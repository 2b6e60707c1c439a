// The conversion rules written once for the tests, in forms of their own
// (centred chroma, the table decomposition), and a generic way to call every
// whole-image function and to say what each output byte must be.
#ifndef VKT_TESTS_COLOR_RULES_H
#define VKT_TESTS_COLOR_RULES_H

#include <array>
#include <cstdint>
#include <cstring>

#include "vkt/color.h"

namespace color_test {

inline int clamp8(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

// Inverse, four-pixel columns: centred chroma with the rounding offsets
// 8145, 8082 and 7535; the green term shifted before it is subtracted.
inline std::array<int, 3> inv14(int y, int cb, int cr) {
    const int r = (22970 * (cr - 128) + 8145) >> 14;
    const int g = (5638 * (cb - 128) + 11700 * (cr - 128) + 8082) >> 14;
    const int b = (29032 * (cb - 128) + 7535) >> 14;
    return {clamp8(y + r), clamp8(y - g), clamp8(y + b)};
}

// Inverse, last columns: the four 256-entry tables.
inline std::array<int, 3> inv16(int y, int cb, int cr) {
    const int tb = (116130 * (cb - 128) + 32768) >> 16;
    const int tgcb = -22554 * (cb - 128) + 32768;
    const int tgcr = -46802 * (cr - 128);
    const int tr = (91881 * (cr - 128) + 32768) >> 16;
    return {clamp8(y + tr), clamp8(y + ((tgcb + tgcr) >> 16)), clamp8(y + tb)};
}

// Forward, last columns of planar sources: the eight tables.
inline std::array<int, 3> fwd16(int r, int g, int b) {
    const int y = (19595 * r + 38470 * g + (7471 * b + 32768)) >> 16;
    const int cb = (-11059 * r + -21709 * g + (32768 * b + 8421375)) >> 16;
    const int cr = ((32768 * r + 8421375) + -27439 * g + -5329 * b) >> 16;
    return {y, cb, cr};
}

// Forward, four-pixel columns of planar sources.
inline std::array<int, 3> fwd15(int r, int g, int b) {
    const int y = (9798 * r + 19235 * g + 3736 * b + 16384) >> 15;
    return {y, clamp8(((b - y) * 18491 + (128 << 15) + (1 << 14)) >> 15),
            clamp8(((r - y) * 23373 + (128 << 15) + (1 << 14)) >> 15)};
}

// Forward, interleaved sources.
inline std::array<int, 3> fwd14(int r, int g, int b) {
    const int off = (128 << 14) + (1 << 13);
    return {(4899 * r + 9617 * g + 1868 * b + 8192) >> 14, clamp8((-2764 * r - 5428 * g + 8192 * b + off) >> 14),
            clamp8((8192 * r - 6860 * g - 1332 * b + off) >> 14)};
}

// The ten whole-image functions, described generically.
enum Fn {
    kYccRgbP3,
    kYccRgbP3C3,
    kYcckCmykP4,
    kYcckCmykP4C4,
    kRgbYP3C1,
    kRgbYC3C1,
    kRgbYccP3,
    kRgbYccC3P3,
    kCmykYcckP4,
    kCmykYcckC4P4,
    kFnCount
};

struct FnInfo {
    const char* name;
    int src_planes;  // 1 for an interleaved source
    int src_ch;      // bytes per source pixel in a plane (1) or interleaved row
    int dst_planes;
    int dst_ch;
    int channels;    // channels per pixel (3 or 4; 1 for the luminance output)
};

inline const FnInfo& info(Fn f) {
    static const FnInfo t[kFnCount] = {
        {"YCbCrToRGB_P3R", 3, 1, 3, 1, 3},   {"YCbCrToRGB_P3C3R", 3, 1, 1, 3, 3},
        {"YCCKToCMYK_P4R", 4, 1, 4, 1, 4},   {"YCCKToCMYK_P4C4R", 4, 1, 1, 4, 4},
        {"RGBToY_P3C1R", 3, 1, 1, 1, 3},     {"RGBToY_C3C1R", 1, 3, 1, 1, 3},
        {"RGBToYCbCr_P3R", 3, 1, 3, 1, 3},   {"RGBToYCbCr_C3P3R", 1, 3, 3, 1, 3},
        {"CMYKToYCCK_P4R", 4, 1, 4, 1, 4},   {"CMYKToYCCK_C4P4R", 1, 4, 4, 1, 4},
    };
    return t[f];
}

inline vktResult call(Fn f, const uint8_t* const* s, int32_t ss, uint8_t* const* d, int32_t ds, vktiExtent roi) {
    switch (f) {
        case kYccRgbP3: return vktiYCbCrToRGB_JPEG_8u_P3R(s, ss, d, ds, roi);
        case kYccRgbP3C3: return vktiYCbCrToRGB_JPEG_8u_P3C3R(s, ss, d ? d[0] : nullptr, ds, roi);
        case kYcckCmykP4: return vktiYCCKToCMYK_JPEG_8u_P4R(s, ss, d, ds, roi);
        case kYcckCmykP4C4: return vktiYCCKToCMYK_JPEG_8u_P4C4R(s, ss, d ? d[0] : nullptr, ds, roi);
        case kRgbYP3C1: return vktiRGBToY_JPEG_8u_P3C1R(s, ss, d ? d[0] : nullptr, ds, roi);
        case kRgbYC3C1: return vktiRGBToY_JPEG_8u_C3C1R(s ? s[0] : nullptr, ss, d ? d[0] : nullptr, ds, roi);
        case kRgbYccP3: return vktiRGBToYCbCr_JPEG_8u_P3R(s, ss, d, ds, roi);
        case kRgbYccC3P3: return vktiRGBToYCbCr_JPEG_8u_C3P3R(s ? s[0] : nullptr, ss, d, ds, roi);
        case kCmykYcckP4: return vktiCMYKToYCCK_JPEG_8u_P4R(s, ss, d, ds, roi);
        case kCmykYcckC4P4: return vktiCMYKToYCCK_JPEG_8u_C4P4R(s ? s[0] : nullptr, ss, d, ds, roi);
        default: return 1;
    }
}

// What pixel x of a row of the given width must become: the output
// channels (1, 3 or 4 values) from the input channels.
inline std::array<int, 4> expected(Fn f, const std::array<int, 4>& in, int x, int width) {
    const bool last = x >= (width / 4) * 4;
    std::array<int, 4> o{};
    switch (f) {
        case kYccRgbP3:
        case kYccRgbP3C3:
        case kYcckCmykP4:
        case kYcckCmykP4C4: {
            const auto p = last ? inv16(in[0], in[1], in[2]) : inv14(in[0], in[1], in[2]);
            const bool cmyk = f == kYcckCmykP4 || f == kYcckCmykP4C4;
            for (int c = 0; c < 3; ++c) o[c] = cmyk ? 255 - p[c] : p[c];
            o[3] = in[3];
            return o;
        }
        default: break;
    }
    const bool interleaved = info(f).src_planes == 1;
    const bool cmyk = f == kCmykYcckP4 || f == kCmykYcckC4P4;
    const int r = cmyk ? 255 - in[0] : in[0], g = cmyk ? 255 - in[1] : in[1], b = cmyk ? 255 - in[2] : in[2];
    const auto p = interleaved ? fwd14(r, g, b) : (last ? fwd16(r, g, b) : fwd15(r, g, b));
    o = {p[0], p[1], p[2], in[3]};
    return o;
}

inline int out_channels(Fn f) { return (f == kRgbYP3C1 || f == kRgbYC3C1) ? 1 : info(f).channels; }

}  // namespace color_test

#endif
