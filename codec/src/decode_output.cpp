// The pixel pipeline and the streamed / buffered drivers of JpegReader.
#include <algorithm>
#include <cstring>

#include "decode_pipeline.h"
#include "decode_scan.h"
#include "vkt.h"
#include "vktcodec.h"

namespace vktc {

namespace {

// Turns decoded coefficients into pixels one MCU row at a time and hands them out as horizontal
// bands. After start() has set up the source, nextBand() calls loadRow() until the pipeline is
// ready, then emit() writes one band in the caller's format. Coefficients come from a single scan
// decoded row by row, or from the frame's full buffers once every scan is in. load() runs the
// inverse DCT into sample planes, emit() up-samples the reduced planes, and convert() maps the
// colour model. The counters loaded_ and emitted_ tie the steps together, and smooth up-sampling
// holds emission one MCU row behind loading because its filter reads the row below.
struct Layout {
    int r, g, b, x, size;
};
// Byte positions of red, green, blue and the filler in each RGB-family format.
const Layout kLayouts[6] = {{0, 1, 2, -1, 3}, {2, 1, 0, -1, 3}, {0, 1, 2, 3, 4},
                            {2, 1, 0, 3, 4},  {1, 2, 3, 0, 4},  {3, 2, 1, 0, 4}};

inline uint8_t inv8(uint8_t v) { return uint8_t(255 - v); }

}  // namespace

// Bytes per pixel, or 0 for a format it does not know. The layout table is indexed by the format
// constant itself, so its six entries must stay in the order of the constants from VKTC_PF_RGB to
// VKTC_PF_XBGR.
int pixel_size(int format) {
    if (format >= VKTC_PF_RGB && format <= VKTC_PF_XBGR) return kLayouts[format].size;
    if (format == VKTC_PF_GRAY) return 1;
    if (format == VKTC_PF_CMYK) return 4;
    return 0;
}

// Only binds the reader and its frame. The component table stays empty until init() succeeds, so
// init() has to come before load() and emit().
PixelPipeline::PixelPipeline(JpegReader& r, int format) : r_(r), f_(r.frame()), format_(format) {}

// Rounds up to a multiple of 32: 642 becomes 672, and 640 stays as it is.
static size_t round32(size_t v) { return (v + 31) & ~size_t(31); }

// Sizes everything first, compares the sum with the memory limit, and only then allocates, so an
// oversized image is refused before the row buffers are requested.
int PixelPipeline::init() {
    const int nc = int(f_.comps.size());
    cs_.resize(nc);
    // Row step shared by all full-resolution planes. The two extra bytes hold one border sample at
    // each side. A 640-pixel-wide 4:2:0 image has 40 MCUs of 16 pixels, so 642 rounds up to 672.
    T_ = int(round32(size_t(f_.mcusWide) * 8 * f_.hmax + 2));
    int64_t bytes = 0;
    for (int ci = 0; ci < nc; ++ci) {
        const Component& c = f_.comps[ci];
        Comp& k = cs_[ci];
        // Up-sampling ratios of this component: with hmax 2 and h 1, each sample has to cover two
        // output columns.
        k.rh = f_.hmax / c.h;
        k.rv = f_.vmax / c.v;
        k.up = k.rh > 1 || k.rv > 1;
        if (k.up) context_ = true;
        const uint16_t* q = r_.quant()[c.tq];
        // The quantizer steps arrive in zigzag order while the coefficients are in natural order,
        // so the table is reordered to match. Zigzag position 2, for example, goes to natural
        // index 8.
        for (int i = 0; i < 64; ++i) k.inv[kZigzag[i]] = q[i];
        // convert() passes one step for all planes. A component that needs no up-sampling is read
        // straight from its slot, so that slot must use T_ as the bands do. Horizontally reduced
        // planes keep a smaller step, since only their up-sampled band reaches convert().
        k.pstep = k.rh == 1 ? T_ : int(round32(size_t(c.stride) * 8 + 2));
        // Each slot holds the 8 * v sample rows of an MCU row plus one context row above and one
        // below. Two slots are counted even where only one is allocated later, so this part of the
        // estimate errs high.
        bytes += int64_t(k.pstep) * (8 * c.v + 2) * 2;
        if (k.up) bytes += int64_t(T_) * 8 * f_.vmax;
    }
    end_ = f_.mcusHigh;
    // Per-MCU colour where the library has it for this sampling.
    if (r_.settings.fastUpsample && f_.color == ColorModel::YCbCr && nc == 3 && format_ <= VKTC_PF_XBGR &&
        f_.comps[1].h == 1 && f_.comps[1].v == 1 && f_.comps[2].h == 1 && f_.comps[2].v == 1) {
        const Component& y = f_.comps[0];
        // 0 is one luma block per MCU, 1 is two side by side, 2 is a two by two square. Other luma
        // shapes, such as h 1 with v 2, leave the kind unset and take the general path.
        if (y.h == 1 && y.v == 1) mcuKind_ = 0;
        else if (y.h == 2 && y.v == 1) mcuKind_ = 1;
        else if (y.h == 2 && y.v == 2) mcuKind_ = 2;
    }
    if (mcuKind_ >= 0) {
        // The per-MCU conversion expands chroma inside its own MCU and reads no neighbours, so the
        // second slot, the bands and the one-row delay are all dropped.
        context_ = false;
        for (Comp& k : cs_) k.up = false;
        // The RGB band spans whole MCUs and may be wider than the image. emitMcuColour() copies
        // out only the image width.
        rgbStep_ = size_t(f_.mcusWide) * 8 * f_.hmax * 3;
        bytes += int64_t(rgbStep_) * 8 * f_.vmax;
    }
    // One band at four bytes per pixel, enough for the CMYK intermediate as well as for RGB.
    const int64_t tmpBytes = int64_t(f_.width) * 4 * 8 * f_.vmax;
    bytes += 2 * tmpBytes;
    if (bytes > r_.settings.maxMemory)
        return r_.fail(VKTC_ERR_LIMIT, "the row buffers need more memory than the limit allows");
    try {
        for (int ci = 0; ci < nc; ++ci) {
            const Component& c = f_.comps[ci];
            Comp& k = cs_[ci];
            const size_t sz = size_t(k.pstep) * (8 * c.v + 2);
            k.slot[0].resize(sz, &r_.pool);
            if (context_) k.slot[1].resize(sz, &r_.pool);
            if (k.up) k.band.resize(size_t(T_) * 8 * f_.vmax, &r_.pool);
            // Work areas for components reduced only vertically: t holds the transposed rows with
            // their two context rows, tu the doubled result before it is turned back.
            if (k.up && k.rh == 1) {
                k.t.resize(size_t(8 * c.v + 2) * (c.width + 2));
                k.tu.resize(size_t(16 * c.v) * c.width);
            }
        }
        tmp_.resize(size_t(tmpBytes), &r_.pool);
        if (mcuKind_ >= 0) rgb_.resize(rgbStep_ * 8 * f_.vmax);
        if (format_ == VKTC_PF_GRAY && (f_.color == ColorModel::CMYK || f_.color == ColorModel::YCCK ||
                                        f_.color == ColorModel::RGB))
            tmp2_.resize(size_t(f_.width) * 3);
    } catch (const std::bad_alloc&) {
        return r_.fail(VKTC_ERR_NOMEM, "out of memory for the row buffers");
    }
    return VKTC_OK;
}

// True when emit() can run without loading more. At the end it is also true, so that emit() gets
// to report zero rows. With context, row j needs row j + 1 loaded unless j is the last: of three
// MCU rows, band 0 waits for two loads, while band 2 is ready as soon as the third is in.
bool PixelPipeline::ready() const {
    if (emitted_ >= end_) return true;
    if (!context_) return loaded_ > emitted_;
    return loaded_ > emitted_ + 1 || (loaded_ == f_.mcusHigh && emitted_ < loaded_);
}

// One MCU at a time: each block through the inverse DCT, level-shifted to
// 16 bits, then the library's per-MCU conversion into the RGB band.
void PixelPipeline::loadMcuColour(const int16_t* const* rows) {
    alignas(32) uint8_t px[64];
    alignas(32) int16_t blk[6][64];
    const int nY = mcuKind_ == 0 ? 1 : mcuKind_ == 1 ? 2 : 4;
    const Component& cy = f_.comps[0];
    // Blocks are gathered in MCU order, luma first. For two by two luma nY is 4, so Cb is block 4
    // and Cr is block 5.
    const int16_t* const src[3] = {blk[0], blk[nY], blk[nY + 1]};
    // Runs over every MCU including the padding blocks at the right edge, because the library
    // converts whole MCUs.
    for (int mx = 0; mx < f_.mcusWide; ++mx) {
        int b = 0;
        for (int ci = 0; ci < 3; ++ci) {
            const Component& c = f_.comps[ci];
            for (int y = 0; y < c.v; ++y)
                for (int x = 0; x < c.h; ++x, ++b) {
                    // Block address inside the MCU row: row y of the component's blocks, then mx
                    // MCUs of h blocks each, then x.
                    const int16_t* coef = rows[ci] + (size_t(y) * c.stride + size_t(mx) * c.h + x) * 64;
                    vktiDCTQuantInv8x8LS_JPEG_16s8u_C1R(coef, px, 8, cs_[ci].inv);
                    vktiSub128_JPEG_8u16s_C1R(px, 8, blk[b], 16, {8, 8});  // steps in bytes
                }
        }
        // Each MCU starts 8 * h pixels after the last: 48 bytes further when luma has two blocks
        // across.
        uint8_t* out = rgb_.data() + size_t(mx) * 8 * cy.h * 3;
        if (mcuKind_ == 0) vktiYCbCr444ToRGBLS_MCU_16s8u_P3C3R(src, out, int32_t(rgbStep_));
        else if (mcuKind_ == 1) vktiYCbCr422ToRGBLS_MCU_16s8u_P3C3R(src, out, int32_t(rgbStep_));
        else vktiYCbCr411ToRGBLS_MCU_16s8u_P3C3R(src, out, int32_t(rgbStep_));
    }
}

// Crops the whole-MCU band to the image width and reorders bytes where needed. It must run before
// the next load(), which overwrites the single RGB band.
void PixelPipeline::emitMcuColour(int rows, uint8_t* dst, size_t pitch) {
    const int W = f_.width;
    const Layout L = kLayouts[format_];
    for (int y = 0; y < rows; ++y) {
        const uint8_t* s = rgb_.data() + size_t(y) * rgbStep_;
        uint8_t* d = dst + size_t(y) * pitch;
        if (format_ == VKTC_PF_RGB) {
            std::memcpy(d, s, size_t(W) * 3);
            continue;
        }
        for (int x = 0; x < W; ++x, s += 3, d += L.size) {
            d[L.r] = s[0];
            d[L.g] = s[1];
            d[L.b] = s[2];
            if (L.x >= 0) d[L.x] = 255;
        }
    }
}

// Fills the slot for MCU row k; rows[ci] points at the first block of that row for component ci. A
// partial load handles only components that need up-sampling, since it serves to give a
// neighbouring row its context samples.
int PixelPipeline::load(int k, const int16_t* const* rows, Part part) {
    if (mcuKind_ >= 0) {
        if (part == All) {
            loadMcuColour(rows);
            loaded_ = k + 1;
        }
        return VKTC_OK;
    }
    // Neighbouring MCU rows alternate between the two slots, so row k + 2 overwrites row k.
    // Loading must therefore never run more than one row ahead of emission.
    const int s = context_ ? (k & 1) : 0;
    for (size_t ci = 0; ci < cs_.size(); ++ci) {
        const Component& c = f_.comps[ci];
        Comp& p = cs_[ci];
        if (part != All && !p.up) continue;
        const int16_t* base = rows[ci];
        const int by0 = k * c.v;
        // The last MCU row can hold fewer block rows than v. With v 2 and 5 block rows, MCU row 2
        // starts at block row 4 and has just one with image data.
        const int nby = std::min(c.v, c.blocksHigh - by0);
        const int first = part == LastBlockRow ? c.v - 1 : 0;
        const int last = part == FirstBlockRow ? std::min(nby, 1) : nby;
        for (int by = first; by < last; ++by) {
            const int16_t* blk = base + size_t(by) * c.stride * 64;
            uint8_t* out = p.at(s, 0, by * 8);
            for (int bx = 0; bx < c.blocksWide; ++bx, blk += 64, out += 8)
                vktiDCTQuantInv8x8LS_JPEG_16s8u_C1R(blk, out, p.pstep, p.inv);
        }
        if (!p.up) continue;
        // Borders for the up-samplers: the edge samples repeated left and
        // right, the row above (the last of the MCU row before, or the first
        // row repeated), and below the last row of the image its repeat.
        const int real = std::min(8 * c.v, c.height - k * 8 * c.v);
        // The side borders come first because the vertical copies below start at column -1 and
        // take width + 2 samples, which carries the corners along.
        for (int y = 0; y < real; ++y) {
            uint8_t* row = p.at(s, 0, y);
            row[-1] = row[0];
            row[c.width] = row[c.width - 1];
        }
        // The row above is taken from the other slot while that still holds row k - 1. For k of 0
        // there is nothing above, so the first row stands in for it.
        if (k == 0) std::memcpy(p.at(s, -1, -1), p.at(s, -1, 0), size_t(c.width) + 2);
        else std::memcpy(p.at(s, -1, -1), p.at(s ^ 1, -1, 8 * c.v - 1), size_t(c.width) + 2);
        // For the other rows the border below is not known yet; emit() fills it in from the next
        // MCU row.
        if (k == f_.mcusHigh - 1) std::memcpy(p.at(s, -1, real), p.at(s, -1, real - 1), size_t(c.width) + 2);
    }
    // A LastBlockRow load only leaves its bottom samples for the following row to copy, so it does
    // not count as a row that can be emitted.
    if (part != LastBlockRow) loaded_ = k + 1;
    return VKTC_OK;
}

// Writes the next band and advances emitted_. The caller must have seen ready() return true. y0
// and rows receive the band's position and height, and rows of 0 marks the end of the image.
int PixelPipeline::emit(uint8_t* dst, size_t pitch, int& y0, int& rows) {
    if (emitted_ >= end_) {
        rows = 0;
        y0 = f_.height;
        return VKTC_OK;
    }
    const int j = emitted_;
    const int s = context_ ? (j & 1) : 0;
    y0 = j * 8 * f_.vmax;
    rows = std::min(8 * f_.vmax, f_.height - y0);
    if (mcuKind_ >= 0) {
        emitMcuColour(rows, dst, pitch);
        ++emitted_;
        return VKTC_OK;
    }
    const uint8_t* src[4] = {};
    for (size_t ci = 0; ci < cs_.size(); ++ci) {
        const Component& c = f_.comps[ci];
        Comp& p = cs_[ci];
        if (!p.up) {
            src[ci] = p.at(s, 0, 0);
            continue;
        }
        // Completes the bottom context now that the next MCU row sits in the other slot. Its side
        // borders were set by load(), so the corners come with it.
        if (j + 1 < f_.mcusHigh)  // the first row of the MCU row below
            std::memcpy(p.at(s, -1, 8 * c.v), p.at(s ^ 1, -1, 0), size_t(c.width) + 2);
        // Component rows needed for the band, rounded up: 7 output lines at ratio 2 need 4. The
        // filter then makes 8, which still fits the band, and convert() reads only 7.
        const int crows = (rows + p.rv - 1) / p.rv;
        uint8_t* band = p.band.data() + 1;
        vktResult r;
        if (p.rh == 2 && p.rv == 1) {
            r = vktiSampleUpH2V1_JPEG_8u_C1R(p.at(s, 0, 0), p.pstep, {c.width, crows}, band, T_,
                                             {2 * c.width, crows});
        } else if (p.rh == 2) {
            r = vktiSampleUpH2V2_JPEG_8u_C1R(p.at(s, 0, 0), p.pstep, {c.width, crows}, band, T_,
                                             {2 * c.width, 2 * crows});
        } else {
            // Vertical doubling only: the horizontal filter over the
            // transposed rows (their borders included).
            const int tw = crows + 2, th = c.width;
            for (int y = -1; y <= crows; ++y) {
                const uint8_t* row = p.at(s, 0, y);
                for (int x = 0; x < th; ++x) p.t[size_t(x) * tw + (y + 1)] = row[x];
            }
            // Left and right borders of the transposed rows are the rows above and below.
            r = vktiSampleUpH2V1_JPEG_8u_C1R(p.t.data() + 1, tw, {crows, th}, p.tu.data(), 2 * crows,
                                             {2 * crows, th});
            // Turns the doubled columns back into rows of the band.
            for (int x = 0; x < th; ++x)
                for (int y = 0; y < 2 * crows; ++y) band[size_t(y) * T_ + x] = p.tu[size_t(x) * 2 * crows + y];
        }
        if (r != vktOk) return r_.fail(VKTC_ERR_FORMAT, "up-sampling failed (status " + std::to_string(r) + ")");
        src[ci] = band;
    }
    ++emitted_;
    return convert(src, rows, dst, pitch);
}

// Converts rows lines of full-resolution planes, all with step T_, to the caller's format. Some
// pairs go straight to dst; the rest pass through tmp_.
int PixelPipeline::convert(const uint8_t* const* src, int rows, uint8_t* dst, size_t pitch) {
    const int W = f_.width, T = T_;
    const vktiExtent roi = {W, rows};
    const int fmt = format_;
    const bool rgbFamily = fmt <= VKTC_PF_XBGR;
    const Layout L = rgbFamily ? kLayouts[fmt] : Layout{0, 1, 2, -1, 3};
    // Interleaved RGB (3 bytes a pixel) in tmp_ -> the caller's format.
    auto from_rgb = [&](const uint8_t* rgb, size_t rgbPitch) {
        for (int y = 0; y < rows; ++y) {
            const uint8_t* s = rgb + size_t(y) * rgbPitch;
            uint8_t* d = dst + size_t(y) * pitch;
            if (rgbFamily) {
                for (int x = 0; x < W; ++x, s += 3, d += L.size) {
                    d[L.r] = s[0];
                    d[L.g] = s[1];
                    d[L.b] = s[2];
                    if (L.x >= 0) d[L.x] = 255;
                }
            } else if (fmt == VKTC_PF_CMYK) {
                for (int x = 0; x < W; ++x, s += 3, d += 4) {
                    // Inks are the complement of light and black ink stays unused: RGB 255, 200, 0
                    // becomes CMY 0, 55, 255 with K 0.
                    d[0] = inv8(s[0]);
                    d[1] = inv8(s[1]);
                    d[2] = inv8(s[2]);
                    d[3] = 0;
                }
            } else {
                vktiRGBToY_JPEG_8u_C3C1R(s, 3 * W, d, int32_t(pitch), {W, 1});
            }
        }
    };
    vktResult r = vktOk;
    switch (f_.color) {
        case ColorModel::Gray:
            for (int y = 0; y < rows; ++y) {
                const uint8_t* s = src[0] + size_t(y) * T;
                uint8_t* d = dst + size_t(y) * pitch;
                if (fmt == VKTC_PF_GRAY) {
                    std::memcpy(d, s, size_t(W));
                } else if (fmt == VKTC_PF_CMYK) {
                    for (int x = 0; x < W; ++x, d += 4) {
                        // Gray is printed with black ink alone: a sample of 200 gives K 55.
                        d[0] = d[1] = d[2] = 0;
                        d[3] = inv8(s[x]);
                    }
                } else {
                    for (int x = 0; x < W; ++x, d += L.size) {
                        d[L.r] = d[L.g] = d[L.b] = s[x];
                        if (L.x >= 0) d[L.x] = 255;
                    }
                }
            }
            break;
        case ColorModel::YCbCr:
            if (fmt == VKTC_PF_RGB) {
                r = vktiYCbCrToRGB_JPEG_8u_P3C3R(src, T, dst, int32_t(pitch), roi);
            } else if (fmt == VKTC_PF_GRAY) {
                // Luma already is the gray picture, so the chroma planes are ignored.
                for (int y = 0; y < rows; ++y) std::memcpy(dst + size_t(y) * pitch, src[0] + size_t(y) * T, size_t(W));
            } else {
                r = vktiYCbCrToRGB_JPEG_8u_P3C3R(src, T, tmp_.data(), 3 * W, roi);
                from_rgb(tmp_.data(), size_t(3) * W);
            }
            break;
        case ColorModel::RGB:
            for (int y = 0; y < rows; ++y) {
                uint8_t* d = tmp_.data() + size_t(y) * 3 * W;
                const uint8_t* a = src[0] + size_t(y) * T;
                const uint8_t* b = src[1] + size_t(y) * T;
                const uint8_t* c = src[2] + size_t(y) * T;
                for (int x = 0; x < W; ++x, d += 3) {
                    d[0] = a[x];
                    d[1] = b[x];
                    d[2] = c[x];
                }
            }
            from_rgb(tmp_.data(), size_t(3) * W);
            break;
        case ColorModel::CMYK:
        case ColorModel::YCCK: {
            // Into PAM's CMYK (0 = no ink). Adobe writers store every
            // channel inverted (255 = no ink); a file with the Adobe marker
            // is taken to be stored that way, as the other readers do.
            uint8_t* cmyk = fmt == VKTC_PF_CMYK ? dst : tmp_.data();
            const size_t cp = fmt == VKTC_PF_CMYK ? pitch : size_t(4) * W;
            const bool invert = r_.adobe() >= 0;
            if (f_.color == ColorModel::YCCK) {
                r = vktiYCCKToCMYK_JPEG_8u_P4C4R(src, T, cmyk, int32_t(cp), roi);
            } else {
                for (int y = 0; y < rows; ++y) {
                    uint8_t* d = cmyk + size_t(y) * cp;
                    for (int x = 0; x < W; ++x, d += 4)
                        for (int k = 0; k < 4; ++k) d[k] = src[k][size_t(y) * T + x];
                }
            }
            // This also applies after the YCCK conversion, whose result keeps the polarity the
            // file was stored in.
            if (invert)
                for (int y = 0; y < rows; ++y) {
                    uint8_t* d = cmyk + size_t(y) * cp;
                    for (int x = 0; x < 4 * W; ++x) d[x] = inv8(d[x]);
                }
            if (fmt == VKTC_PF_CMYK) break;
            // CMYK inks to RGB: each channel's light times the light K lets through.
            for (int y = 0; y < rows; ++y) {
                const uint8_t* s = cmyk + size_t(y) * cp;
                // Gray output needs a whole RGB row for the library's luma conversion, so it
                // collects one in tmp2_ instead of writing pixels to dst.
                uint8_t* rgb = fmt == VKTC_PF_GRAY ? tmp2_.data() : nullptr;
                uint8_t* d = dst + size_t(y) * pitch;
                for (int x = 0; x < W; ++x, s += 4) {
                    const int k = 255 - s[3];
                    // Adding 127 before the division rounds to nearest. With C 100 and K 55 the
                    // light is 155 * 200 / 255 = 121.57, stored as 122.
                    const uint8_t R = uint8_t(((255 - s[0]) * k + 127) / 255);
                    const uint8_t G = uint8_t(((255 - s[1]) * k + 127) / 255);
                    const uint8_t B = uint8_t(((255 - s[2]) * k + 127) / 255);
                    if (rgb) {
                        rgb[3 * x] = R;
                        rgb[3 * x + 1] = G;
                        rgb[3 * x + 2] = B;
                    } else {
                        d[L.r] = R;
                        d[L.g] = G;
                        d[L.b] = B;
                        if (L.x >= 0) d[L.x] = 255;
                        d += L.size;
                    }
                }
                if (rgb) vktiRGBToY_JPEG_8u_C3C1R(rgb, 3 * W, d, int32_t(pitch), {W, 1});
            }
            break;
        }
    }
    if (r != vktOk) return r_.fail(VKTC_ERR_FORMAT, "colour conversion failed (status " + std::to_string(r) + ")");
    return VKTC_OK;
}

// ---------------------------------------------------------------------------
// Drivers.

int JpegReader::start(int format) {
    if (failed_) return VKTC_ERR_STATE;
    int st = readHeader();
    // Only negative codes stop here; a positive status is not an error.
    if (st < 0) return st;
    if (pipe_) return fail(VKTC_ERR_STATE, "the image is already being decoded");
    const bool streamed = streamable();
    if (!streamed && !coefficientsDone_) {
        st = decodeBufferedScans();
        if (st < 0) return st;
    }
    std::unique_ptr<PixelPipeline> pipe(new PixelPipeline(*this, format));
    st = pipe->init();
    if (st != VKTC_OK) return st;
    stream_.reset();
    if (streamed) {
        std::unique_ptr<StreamState> ss(new StreamState);
        ss->rowCoef.resize(f_.comps.size());
        try {
            for (size_t ci = 0; ci < f_.comps.size(); ++ci)
                ss->rowCoef[ci].resize(size_t(f_.comps[ci].stride) * f_.comps[ci].v * 64, &pool);
        } catch (const std::bad_alloc&) {
            return fail(VKTC_ERR_NOMEM, "out of memory for the row buffers");
        }
        if (settings.strict) {
            st = validateScan();
            if (st != VKTC_OK) return st;
        }
        ss->scan.reset(new ScanDecoder(*this, scan_, pos_));
        st = ss->scan->init();
        if (st != VKTC_OK) return st;
        // The stream now owns this scan, which also makes streamable() false from here on.
        scanPending_ = false;
        stream_ = std::move(ss);
    }
    pipe_ = std::move(pipe);
    return VKTC_OK;
}

// Streaming works only when one sequential scan carries every component, because then an MCU row
// is final once it has been read. Progressive files and files with a scan per component complete a
// row only after later scans.
bool JpegReader::streamable() const {
    return !coefficientsDone_ && !f_.progressive && scanPending_ && scans_ == 1 &&
           size_t(scan_.ncomp) == f_.comps.size();
}

// Strict mode delivers nothing from a damaged file: a streamed scan's
// entropy data is checked through once before any row is produced.
int JpegReader::validateScan() {
    // Uses a decoder of its own, so start() can build the real one afterwards from the same scan
    // and position.
    ScanDecoder check(*this, scan_, pos_);
    int st = check.init();
    if (st != VKTC_OK) return st;
    std::vector<int16_t> scratch(size_t(check.blocksPerMcu) * 64);
    // Ten is the most blocks JPEG allows in one interleaved MCU.
    int16_t* blocks[10];
    for (int b = 0; b < check.blocksPerMcu; ++b) blocks[b] = &scratch[size_t(b) * 64];
    for (int64_t m = 0; m < check.total; ++m) {
        st = check.decodeMcu(blocks);
        if (st != VKTC_OK) return st;
    }
    return VKTC_OK;
}

// Obtains the coefficients of MCU row k and passes them to the pipeline. For a stream, k must rise
// by one from 0, since entropy-coded data can only be read in order; nextBand() ensures this by
// passing loaded().
int JpegReader::loadRow(int k) {
    const int nc = int(f_.comps.size());
    const int16_t* rows[4] = {};
    if (!stream_) {
        for (int ci = 0; ci < nc; ++ci) {
            const Component& c = f_.comps[ci];
            rows[ci] = c.block(0, k * c.v);
        }
        return pipe_->load(k, rows);
    }
    StreamState& ss = *stream_;
    ScanDecoder& sd = *ss.scan;
    int st;
    // A scan with one component is not interleaved: its MCU is a single block and it covers only
    // blocks with image data, row by row, whatever the sampling factors. The padding blocks are
    // not in the file and must not be read.
    if (nc == 1) {
        const Component& c = f_.comps[0];
        for (int y = 0; y < c.v && k * c.v + y < c.blocksHigh; ++y)
            for (int bx = 0; bx < c.blocksWide; ++bx) {
                int16_t* b = &ss.rowCoef[0][(size_t(y) * c.stride + bx) * 64];
                st = sd.decodeMcu(&b);
                if (st != VKTC_OK) return st;
            }
    } else {
        int16_t* first[10];
        ptrdiff_t advance[10];
        int b = 0;
        for (int i = 0; i < scan_.ncomp; ++i) {
            const int ci = scan_.comp[i];
            const Component& c = f_.comps[ci];
            for (int y = 0; y < c.v; ++y)
                for (int x = 0; x < c.h; ++x, ++b) {
                    // Where each block of the first MCU goes, and how far it moves per MCU. With
                    // 4:2:0 the luma blocks start at 0, 64, stride * 64 and (stride + 1) * 64 and
                    // advance by 128 coefficients; the chroma blocks start at 0 and advance by 64.
                    first[b] = &ss.rowCoef[ci][(size_t(y) * c.stride + x) * 64];
                    advance[b] = ptrdiff_t(c.h) * 64;
                }
        }
        st = sd.decodeRun(first, advance, f_.mcusWide);
        if (st != VKTC_OK) return st;
    }
    // After the last row the reader's position moves behind the scan's data and the scan is
    // counted, which cannot happen earlier because the end is not known until then.
    if (k == f_.mcusHigh - 1) {
        pos_ = sd.endPos();
        ++f_.scans;
    }
    for (int ci = 0; ci < nc; ++ci) rows[ci] = ss.rowCoef[ci].data();
    return pipe_->load(k, rows);
}

// Delivers the next band, loading as many MCU rows as it needs: two for the first band with
// context, usually one after that, and none for the last. dst needs room for up to 8 * vmax lines
// of pitch bytes.
int JpegReader::nextBand(uint8_t* dst, size_t pitch, int& y0, int& rows) {
    if (failed_) return VKTC_ERR_STATE;
    if (!pipe_) return fail(VKTC_ERR_STATE, "decoding has not been started");
    // Set before loading, so a failure also leaves the caller with an empty band.
    rows = 0;
    y0 = f_.height;
    while (!pipe_->ready()) {
        const int st = loadRow(pipe_->loaded());
        if (st != VKTC_OK) return st;
    }
    const int st = pipe_->emit(dst, pitch, y0, rows);
    if (st != VKTC_OK) return st;
    // VKTC_WARNING still means the band was written; a caller must not treat it as a missing one.
    return warned_ ? VKTC_WARNING : VKTC_OK;
}

}  // namespace vktc
