// The tool's N-level 5/3 decomposition against a direct rendering of the
// reversible lifting with whole-sample symmetric extension over the full
// signal, and its inverse as an exact round trip, for odd and even sizes.
#include <gtest/gtest.h>

#include "dwt.h"
#include "image_io.h"
#include "jpeg_peer.h"

namespace {

vkttool::Picture gray_picture(int w, int h, uint32_t seed) {
    const vktc::Image g = peer::make_image(w, h, 1, seed);
    vkttool::Picture p;
    p.width = g.width;
    p.height = g.height;
    p.channels = 1;
    p.pixels = g.pixels;
    return p;
}

// One 1-D forward transform of x[0..n-1] (even positions low-pass),
// deinterleaved into low then high.
std::vector<int32_t> ref_fwd_1d(const std::vector<int32_t>& x) {
    const int n = int(x.size());
    if (n == 1) return x;
    auto X = [&](int j) {
        const int p = 2 * (n - 1);
        j %= p;
        if (j < 0) j += p;
        return x[j < n ? j : p - j];
    };
    // High-pass at odd positions of the extended signal (so Y(-1) = Y(1)),
    // then low-pass at even positions.
    auto Y = [&](int j) {  // odd j only
        return X(j) - ((X(j - 1) + X(j + 1)) >> 1);
    };
    std::vector<int32_t> out(n);
    const int nl = (n + 1) / 2;
    for (int k = 0; 2 * k < n; ++k) out[k] = X(2 * k) + ((Y(2 * k - 1) + Y(2 * k + 1) + 2) >> 2);
    for (int k = 0; 2 * k + 1 < n; ++k) out[nl + k] = Y(2 * k + 1);
    return out;
}

std::vector<int32_t> ref_forward(const vkttool::Picture& g, int levels) {
    const int W = g.width, H = g.height;
    std::vector<int32_t> c(g.pixels.begin(), g.pixels.end());
    int w = W, h = H;
    for (int l = 0; l < levels; ++l) {
        for (int y = 0; y < h; ++y) {
            std::vector<int32_t> row(c.begin() + size_t(y) * W, c.begin() + size_t(y) * W + w);
            row = ref_fwd_1d(row);
            std::copy(row.begin(), row.end(), c.begin() + size_t(y) * W);
        }
        for (int x = 0; x < w; ++x) {
            std::vector<int32_t> col(h);
            for (int y = 0; y < h; ++y) col[y] = c[size_t(y) * W + x];
            col = ref_fwd_1d(col);
            for (int y = 0; y < h; ++y) c[size_t(y) * W + x] = col[y];
        }
        w = (w + 1) / 2;
        h = (h + 1) / 2;
    }
    return c;
}

TEST(Dwt, MatchesDirectLiftingAndInvertsExactly) {
    const int sizes[][2] = {{1, 1}, {1, 7}, {6, 1}, {2, 2}, {3, 5}, {17, 9}, {64, 48}, {227, 149}};
    for (const auto& s : sizes)
        for (int levels : {1, 2, 5}) {
            SCOPED_TRACE(std::to_string(s[0]) + "x" + std::to_string(s[1]) + " levels " + std::to_string(levels));
            const vkttool::Picture g = gray_picture(s[0], s[1], s[0] + s[1]);
            vkttool::Dwt d;
            std::string err;
            ASSERT_TRUE(vkttool::dwt_forward(g, levels, d, err)) << err;
            EXPECT_EQ(d.coef, ref_forward(g, levels));
            std::vector<int32_t> back;
            ASSERT_TRUE(vkttool::dwt_inverse(d, back, err)) << err;
            EXPECT_EQ(back, std::vector<int32_t>(g.pixels.begin(), g.pixels.end()));
        }
}

// Constant images have no detail: every high-pass coefficient is 0 and the
// mosaic shows grey 128 outside the low band.
TEST(Dwt, ConstantImageHasNoDetailAndTheToolReportsLossless) {
    vkttool::Picture g;
    g.width = 21;
    g.height = 13;
    g.channels = 1;
    g.pixels.assign(21 * 13, 77);
    vkttool::Dwt d;
    std::string err;
    ASSERT_TRUE(vkttool::dwt_forward(g, 3, d, err)) << err;
    const vkttool::Picture m = vkttool::dwt_mosaic(d);
    for (int y = 0; y < 13; ++y)
        for (int x = 0; x < 21; ++x) {
            const bool ll = x < 3 && y < 2;
            EXPECT_EQ(d.coef[y * 21 + x], ll ? 77 : 0);
            EXPECT_EQ(m.pixels[y * 21 + x], ll ? 77 : 128);
        }
    const std::string dir = peer::temp_dir();
    ASSERT_TRUE(peer::write_ppm(dir + "/w.pgm", peer::make_image(35, 22, 1, 4)));
    EXPECT_EQ(peer::run(std::string(VKT_TOOL) + " dwt --levels 4 " + dir + "/w.pgm " + dir + "/m.png > " + dir +
                        "/dwt.txt"),
              0);
    const std::vector<uint8_t> out = peer::slurp(dir + "/dwt.txt");
    EXPECT_NE(std::string(out.begin(), out.end()).find("lossless"), std::string::npos);
    vkttool::Picture mosaic;
    ASSERT_TRUE(vkttool::read_picture(dir + "/m.png", mosaic, err)) << err;
    EXPECT_EQ(mosaic.width, 35);
    EXPECT_EQ(mosaic.height, 22);
}

}  // namespace
