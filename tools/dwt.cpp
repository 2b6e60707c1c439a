// N-level 2-D reversible 5/3 decomposition with whole-sample symmetric
// extension, built on the library's row and column lifting. Each level splits
// the current low band (w x h at the top left) into LL, HL, LH and HH in a
// Mallat layout; the image origin is at 0, so every level starts on an even
// grid position (phase 0). A band of odd length has one more low-pass than
// high-pass value; the library's transforms take bands of equal width, so
// the extra high-pass value at the end (an extension position) is computed
// into scratch and dropped.
#include <cstring>

#include "dwt.h"
#include "vkt.h"

namespace vkttool {
namespace {

// Whole-sample symmetric extension of positions 0..n-1: ... 2 1 | 0 1 2 ... n-1 | n-2 ...
int mirror(int j, int n) {
    if (n == 1) return 0;
    const int period = 2 * (n - 1);
    j %= period;
    if (j < 0) j += period;
    return j < n ? j : period - j;
}

bool check(vktResult r, std::string& err) {
    if (r == vktOk) return true;
    err = "wavelet transform failed (status " + std::to_string(r) + ")";
    return false;
}

// One forward level over the w x h region at the top left of `c` (row step W).
bool forward_level(int32_t* c, int W, int w, int h, std::string& err) {
    if (w > 1) {  // rows
        const int n = (w + 1) / 2, nl = n, bw = 2 * n + 4;
        std::vector<int32_t> buf(size_t(bw) * h), lo(size_t(n) * h), hi(size_t(n) * h);
        for (int y = 0; y < h; ++y)
            for (int j = -2; j < 2 * n + 2; ++j) buf[size_t(y) * bw + j + 2] = c[size_t(y) * W + mirror(j, w)];
        if (!check(vktiWTFwdRow_B53_JPEG2K_32s_C1R(buf.data() + 2, bw * 4, lo.data(), n * 4, hi.data(), n * 4,
                                                   {n, h}, 0),
                   err))
            return false;
        for (int y = 0; y < h; ++y) {
            int32_t* row = c + size_t(y) * W;
            std::memcpy(row, &lo[size_t(y) * n], nl * 4);
            std::memcpy(row + nl, &hi[size_t(y) * n], (w - nl) * 4);
        }
    }
    if (h > 1) {  // columns
        const int m = (h + 1) / 2, ml = m, rows = 2 * m + 4;
        std::vector<int32_t> buf(size_t(rows) * w), lo(size_t(m) * w), hi(size_t(m) * w);
        for (int j = -2; j < 2 * m + 2; ++j)
            std::memcpy(&buf[size_t(j + 2) * w], c + size_t(mirror(j, h)) * W, w * 4);
        if (!check(vktiWTFwdCol_B53_JPEG2K_32s_C1R(buf.data() + 2 * w, w * 4, lo.data(), w * 4, hi.data(),
                                                   w * 4, {w, m}, 0),
                   err))
            return false;
        for (int k = 0; k < ml; ++k) std::memcpy(c + size_t(k) * W, &lo[size_t(k) * w], w * 4);
        for (int k = 0; k < h - ml; ++k) std::memcpy(c + size_t(ml + k) * W, &hi[size_t(k) * w], w * 4);
    }
    return true;
}

bool inverse_level(int32_t* c, int W, int w, int h, std::string& err) {
    if (h > 1) {  // columns: rebuild the interleaved signal from L (top) and H (bottom)
        const int m = (h + 1) / 2, ml = m;
        auto zrow = [&](int j) -> const int32_t* {  // row j of the interleaved coefficients
            j = mirror(j, h);
            return c + size_t(j % 2 == 0 ? j / 2 : ml + j / 2) * W;
        };
        std::vector<int32_t> lo(size_t(m + 1) * w), hi(size_t(m + 2) * w), out(size_t(2 * m) * w);
        for (int k = 0; k <= m; ++k) std::memcpy(&lo[size_t(k) * w], zrow(2 * k), w * 4);
        for (int k = -1; k <= m; ++k) std::memcpy(&hi[size_t(k + 1) * w], zrow(2 * k + 1), w * 4);
        if (!check(vktiWTInvCol_B53_JPEG2K_32s_C1R(lo.data(), w * 4, hi.data(), w * 4, {w, m}, out.data(),
                                                   w * 4, 0),
                   err))
            return false;
        for (int y = 0; y < h; ++y) std::memcpy(c + size_t(y) * W, &out[size_t(y) * w], w * 4);
    }
    if (w > 1) {  // rows
        const int n = (w + 1) / 2, nl = n;
        std::vector<int32_t> lo(size_t(n + 1) * h), hi(size_t(n + 2) * h), out(size_t(2 * n) * h);
        for (int y = 0; y < h; ++y) {
            const int32_t* row = c + size_t(y) * W;
            auto z = [&](int j) {
                j = mirror(j, w);
                return row[j % 2 == 0 ? j / 2 : nl + j / 2];
            };
            for (int k = 0; k <= n; ++k) lo[size_t(y) * (n + 1) + k] = z(2 * k);
            for (int k = -1; k <= n; ++k) hi[size_t(y) * (n + 2) + k + 1] = z(2 * k + 1);
        }
        if (!check(vktiWTInvRow_B53_JPEG2K_32s_C1R(lo.data(), (n + 1) * 4, hi.data() + 1, (n + 2) * 4, {n, h},
                                                   out.data(), 2 * n * 4, 0),
                   err))
            return false;
        for (int y = 0; y < h; ++y) std::memcpy(c + size_t(y) * W, &out[size_t(y) * 2 * n], w * 4);
    }
    return true;
}

}  // namespace

bool dwt_forward(const Picture& gray, int levels, Dwt& d, std::string& err) {
    if (gray.channels != 1) {
        err = "the wavelet transform takes a grayscale image";
        return false;
    }
    if (levels < 1 || levels > 16) {
        err = "levels must be 1 to 16";
        return false;
    }
    d.width = gray.width;
    d.height = gray.height;
    d.levels = levels;
    d.coef.assign(gray.pixels.begin(), gray.pixels.end());
    int w = d.width, h = d.height;
    for (int l = 0; l < levels; ++l) {
        if (!forward_level(d.coef.data(), d.width, w, h, err)) return false;
        w = (w + 1) / 2;
        h = (h + 1) / 2;
    }
    return true;
}

bool dwt_inverse(const Dwt& d, std::vector<int32_t>& s, std::string& err) {
    s = d.coef;
    std::vector<int> ws(d.levels), hs(d.levels);
    int w = d.width, h = d.height;
    for (int l = 0; l < d.levels; ++l) {
        ws[l] = w;
        hs[l] = h;
        w = (w + 1) / 2;
        h = (h + 1) / 2;
    }
    for (int l = d.levels - 1; l >= 0; --l)
        if (!inverse_level(s.data(), d.width, ws[l], hs[l], err)) return false;
    return true;
}

Picture dwt_mosaic(const Dwt& d) {
    Picture m;
    m.width = d.width;
    m.height = d.height;
    m.channels = 1;
    m.pixels.resize(size_t(d.width) * d.height);
    int w = d.width, h = d.height;
    for (int l = 0; l < d.levels; ++l) {
        w = (w + 1) / 2;
        h = (h + 1) / 2;
    }
    for (int y = 0; y < d.height; ++y)
        for (int x = 0; x < d.width; ++x) {
            const int32_t v = d.coef[size_t(y) * d.width + x];
            const int32_t p = (x < w && y < h) ? v : 128 + 4 * v;  // LL as is, details around grey
            m.pixels[size_t(y) * d.width + x] = static_cast<uint8_t>(p < 0 ? 0 : p > 255 ? 255 : p);
        }
    return m;
}

}  // namespace vkttool
