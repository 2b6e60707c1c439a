// libjpeg-turbo's SIMD colour converters compute the same 16-bit table forms
// as the last width mod 4 columns of the planar whole-image functions. A
// 3-pixel-wide region is converted wholly in that form, so every (Cb, Cr)
// pair and a large sample of RGB pixels can be compared with the peer.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <vector>

#include <jpeglib.h>

#include "vkt/color.h"

extern "C" {
void jsimd_rgb_ycc_convert_sse2(JDIMENSION img_width, JSAMPARRAY input_buf, JSAMPIMAGE output_buf,
                                JDIMENSION output_row, int num_rows);
void jsimd_ycc_rgb_convert_sse2(JDIMENSION out_width, JSAMPIMAGE input_buf, JDIMENSION input_row,
                                JSAMPARRAY output_buf, int num_rows);
}

namespace {
constexpr int kPad = 64;  // the peer works in whole vectors past the width
}

TEST(ColorPeer, InverseTableFormMatchesLibjpeg) {
    // 65536 pixels: Cb, Cr over all pairs, Y spread over its range.
    const int n = 65536;
    std::vector<uint8_t> y(n + kPad), cb(n + kPad), cr(n + kPad), peer(3 * (n + kPad));
    for (int i = 0; i < n; ++i) {
        cb[i] = static_cast<uint8_t>(i);
        cr[i] = static_cast<uint8_t>(i >> 8);
        y[i] = static_cast<uint8_t>(i * 7 + (i >> 8) * 3);
    }
    JSAMPROW rows[3] = {y.data(), cb.data(), cr.data()};
    JSAMPARRAY comp[3] = {&rows[0], &rows[1], &rows[2]};
    JSAMPROW out = peer.data();
    jsimd_ycc_rgb_convert_sse2(n, comp, 0, &out, 1);
    // Ours: a region 3 pixels wide (table form in every column), rows of 3.
    std::vector<uint8_t> rgb(3 * (n + 2));
    const int h = (n + 2) / 3;
    y.resize(3 * h + kPad);
    cb.resize(3 * h + kPad);
    cr.resize(3 * h + kPad);
    const uint8_t* src[3] = {y.data(), cb.data(), cr.data()};
    ASSERT_EQ(vktiYCbCrToRGB_JPEG_8u_P3C3R(src, 3, rgb.data(), 9, {3, h}), vktOk);
    for (int i = 0; i < n; ++i)
        for (int c = 0; c < 3; ++c)
            ASSERT_EQ(rgb[3 * i + c], peer[3 * i + c]) << "Y " << int(y[i]) << " Cb " << int(cb[i]) << " Cr "
                                                        << int(cr[i]) << " channel " << c;
}

TEST(ColorPeer, ForwardTableFormMatchesLibjpeg) {
    std::mt19937 rng(12345);
    const int n = 3 * 100000;
    std::vector<uint8_t> rgb(3 * (n + kPad)), planes[3], ours[3];
    for (int i = 0; i < 3 * n; ++i) rgb[i] = static_cast<uint8_t>((i % 97 == 0) ? ((i & 1) ? 255 : 0) : rng());
    JSAMPROW rows[3];
    for (int p = 0; p < 3; ++p) {
        planes[p].resize(n + kPad);
        ours[p].resize(n);
        rows[p] = planes[p].data();
    }
    JSAMPARRAY comp[3] = {&rows[0], &rows[1], &rows[2]};
    JSAMPROW in = rgb.data();
    jsimd_rgb_ycc_convert_sse2(n, &in, comp, 0, 1);
    // Ours from planar R, G, B, 3 pixels per row: the table form throughout.
    std::vector<uint8_t> r(n), g(n), b(n);
    for (int i = 0; i < n; ++i) r[i] = rgb[3 * i], g[i] = rgb[3 * i + 1], b[i] = rgb[3 * i + 2];
    const uint8_t* src[3] = {r.data(), g.data(), b.data()};
    uint8_t* dst[3] = {ours[0].data(), ours[1].data(), ours[2].data()};
    ASSERT_EQ(vktiRGBToYCbCr_JPEG_8u_P3R(src, 3, dst, 3, {3, n / 3}), vktOk);
    for (int i = 0; i < n; ++i)
        for (int c = 0; c < 3; ++c)
            ASSERT_EQ(ours[c][i], planes[c][i]) << "pixel " << int(r[i]) << "," << int(g[i]) << "," << int(b[i])
                                                << " channel " << c;
}
