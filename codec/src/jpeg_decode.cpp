// The older internal decoding entry points (whole frame of coefficients,
// then whole-image pixels) kept for the tests of tests/tools; the parsing
// and scan decoding are those of the library's decoder (decoder.h).
#include <algorithm>
#include <cstring>

#include "codec.h"
#include "decoder.h"
#include "huff_objects.h"
#include "vkt.h"

namespace vktc {
namespace {

// An 8-bit plane with a one-sample frame around it, which the up-samplers
// read as their border; at(0, 0) is the first sample.
struct Plane {
    int step = 0;
    std::vector<uint8_t> buf;
    void init(int width, int height) {
        step = width + 2;
        buf.resize(size_t(step) * (height + 2));
    }
    uint8_t* at(int x, int y) { return &buf[size_t(y + 1) * step + x + 1]; }
};

// Repeats the edge samples of the w x h region at the top left into the
// frame around it (and over the samples right of and below the region).
void replicate_edges(Plane& p, int w, int h) {
    for (int y = 0; y < h; ++y) {
        uint8_t* r = p.at(0, y);
        r[-1] = r[0];
        r[w] = r[w - 1];
    }
    std::memcpy(p.at(-1, -1), p.at(-1, 0), size_t(w) + 2);
    std::memcpy(p.at(-1, h), p.at(-1, h - 1), size_t(w) + 2);
}

// Up-samples the w x h samples of `p` (edges replicated) by rh x rv into `u`.
vktResult upsample(Plane& p, int w, int h, int rh, int rv, Plane& u) {
    if (rh == 2 && rv == 1)
        return vktiSampleUpH2V1_JPEG_8u_C1R(p.at(0, 0), p.step, {w, h}, u.at(0, 0), u.step, {2 * w, h});
    if (rh == 2 && rv == 2)
        return vktiSampleUpH2V2_JPEG_8u_C1R(p.at(0, 0), p.step, {w, h}, u.at(0, 0), u.step, {2 * w, 2 * h});
    // Vertical doubling only: the horizontal filter on the transposed plane
    // (border included).
    const int tw = h + 2, th = w + 2;
    std::vector<uint8_t> t(size_t(tw) * th), tu(size_t(2 * h) * w);
    for (int y = -1; y <= h; ++y)
        for (int x = -1; x <= w; ++x) t[size_t(x + 1) * tw + (y + 1)] = *p.at(x, y);
    const vktResult r = vktiSampleUpH2V1_JPEG_8u_C1R(&t[tw + 1], tw, {h, w}, tu.data(), 2 * h, {2 * h, w});
    for (int x = 0; x < w; ++x)
        for (int y = 0; y < 2 * h; ++y) *u.at(x, y) = tu[size_t(x) * 2 * h + y];
    return r;
}

}  // namespace

bool read_jpeg(const uint8_t* data, size_t size, Frame& f, std::string& err) {
    // The library's decoder (decoder.h), in strict mode: damaged data is an
    // error here, as this function has always had it.
    JpegReader r;
    DecodeSettings strict;
    strict.strict = true;
    const int st = decode_coefficients(data, size, strict, r, err);
    if (st < 0) return false;
    f = std::move(r.frame());
    return true;
}

bool frame_to_image(const Frame& f, Image& img, std::string& err) {
    const int W = f.width, H = f.height;
    const int nc = int(f.comps.size());
    // Planes span the whole MCU grid in width and share one row step, so
    // that a band of them goes through the colour conversion in one call.
    const int S = f.mcusWide * 8 * f.hmax, HS = f.mcusHigh * 8 * f.vmax;
    const int bandRows = 8 * f.vmax;
    struct Comp {
        int rh = 1, rv = 1;
        uint16_t inv[64];
        Plane full;  // the whole component (up-sampled components only)
        Plane band;  // the current band at full resolution
    };
    std::vector<Comp> cs(nc);
    for (int ci = 0; ci < nc; ++ci) {
        const Component& c = f.comps[ci];
        Comp& k = cs[ci];
        if (!f.qtDefined[c.tq]) {
            err = "quantization table " + std::to_string(c.tq) + " is not defined";
            return false;
        }
        vktiQuantInvTableInit_JPEG_8u16u(f.qtRaw[c.tq], k.inv);
        k.rh = f.hmax / c.h;
        k.rv = f.vmax / c.v;
        k.band.init(S, bandRows);
    }
    auto idct_rows = [&](int ci, int by0, int nby, Plane& p, int y0) {
        const Component& c = f.comps[ci];
        for (int by = by0; by < by0 + nby && by < c.blocksHigh; ++by)
            for (int bx = 0; bx < c.blocksWide; ++bx) {
                const vktResult r = vktiDCTQuantInv8x8LS_JPEG_16s8u_C1R(
                    c.block(bx, by), p.at(bx * 8, (by - by0) * 8 + y0), p.step, cs[ci].inv);
                if (r != vktOk) {
                    err = "inverse DCT failed (status " + std::to_string(r) + ")";
                    return false;
                }
            }
        return true;
    };
    // Components to be up-sampled are transformed whole first (they are the
    // small ones), with their edges repeated for the up-samplers' borders;
    // those doubled only vertically are up-sampled whole as well.
    for (int ci = 0; ci < nc; ++ci) {
        Comp& k = cs[ci];
        const Component& c = f.comps[ci];
        if (k.rh == 1 && k.rv == 1) continue;
        k.full.init(S, HS);
        if (!idct_rows(ci, 0, c.blocksHigh, k.full, 0)) return false;
        replicate_edges(k.full, c.width, c.height);
        if (k.rh == 1) {
            Plane u;
            u.init(S, HS);
            const vktResult r = upsample(k.full, c.width, c.height, k.rh, k.rv, u);
            if (r != vktOk) {
                err = "up-sampling failed (status " + std::to_string(r) + ")";
                return false;
            }
            k.full = std::move(u);
        }
    }
    img.width = W;
    img.height = H;
    img.channels = f.color == ColorModel::Gray ? 1 : nc;
    img.pixels.resize(size_t(W) * H * img.channels);
    const int T = cs[0].band.step;
    for (int my = 0; my < f.mcusHigh; ++my) {
        const int y0 = my * bandRows, rows = std::min(bandRows, H - y0);
        const uint8_t* src[4] = {};
        for (int ci = 0; ci < nc; ++ci) {
            Comp& k = cs[ci];
            const Component& c = f.comps[ci];
            vktResult r = vktOk;
            if (k.rh == 1 && k.rv == 1) {
                if (!idct_rows(ci, my * c.v, c.v, k.band, 0)) return false;
                src[ci] = k.band.at(0, 0);
            } else if (k.rh == 1) {
                src[ci] = k.full.at(0, y0);
            } else {
                // The band's component rows, one row of context above and
                // below coming from the whole plane (or its repeated edge).
                const int cr0 = y0 / k.rv, crows = (rows + k.rv - 1) / k.rv;
                if (k.rv == 1)
                    r = vktiSampleUpH2V1_JPEG_8u_C1R(k.full.at(0, cr0), k.full.step, {c.width, crows},
                                                     k.band.at(0, 0), k.band.step, {2 * c.width, crows});
                else
                    r = vktiSampleUpH2V2_JPEG_8u_C1R(k.full.at(0, cr0), k.full.step, {c.width, crows},
                                                     k.band.at(0, 0), k.band.step,
                                                     {2 * c.width, 2 * crows});
                src[ci] = k.band.at(0, 0);
            }
            if (r != vktOk) {
                err = "up-sampling failed (status " + std::to_string(r) + ")";
                return false;
            }
        }
        uint8_t* out = &img.pixels[size_t(y0) * W * img.channels];
        vktResult r = vktOk;
        switch (f.color) {
            case ColorModel::Gray:
                for (int y = 0; y < rows; ++y) std::memcpy(out + size_t(y) * W, src[0] + size_t(y) * T, W);
                break;
            case ColorModel::YCbCr:
                r = vktiYCbCrToRGB_JPEG_8u_P3C3R(src, T, out, 3 * W, {W, rows});
                break;
            case ColorModel::YCCK:
                r = vktiYCCKToCMYK_JPEG_8u_P4C4R(src, T, out, 4 * W, {W, rows});
                break;
            case ColorModel::RGB:
            case ColorModel::CMYK:
                for (int y = 0; y < rows; ++y)
                    for (int k = 0; k < nc; ++k) {
                        const uint8_t* s = src[k] + size_t(y) * T;
                        uint8_t* d = out + size_t(y) * W * nc + k;
                        for (int x = 0; x < W; ++x) d[size_t(x) * nc] = s[x];
                    }
                break;
        }
        if (r != vktOk) {
            err = "colour conversion failed (status " + std::to_string(r) + ")";
            return false;
        }
    }
    return true;
}

}  // namespace vktc
