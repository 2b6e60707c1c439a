// JPEG encoding: colour conversion, down-sampling, DCT and quantization
// through the library into a coefficient frame, then scans (baseline or the
// default progression) with optional two-pass optimal Huffman tables.
#include <algorithm>
#include <cstring>

#include "codec.h"
#include "huff_objects.h"
#include "vkt.h"

namespace vktc {
namespace {

struct ScanSpec {
    int ncomp = 0;
    int comp[4] = {};
    int Ss = 0, Se = 63, Ah = 0, Al = 0;
};

ScanSpec scan(std::initializer_list<int> comps, int Ss, int Se, int Ah, int Al) {
    ScanSpec s;
    for (int c : comps) s.comp[s.ncomp++] = c;
    s.Ss = Ss;
    s.Se = Se;
    s.Ah = Ah;
    s.Al = Al;
    return s;
}

// The progression of common encoders: DC first with one bit held back, the
// low luminance band, chroma bands and the rest of luminance with two (one)
// bits held back, then the refinements.
std::vector<ScanSpec> default_progression(int nc) {
    std::vector<ScanSpec> s;
    if (nc == 3) {
        s.push_back(scan({0, 1, 2}, 0, 0, 0, 1));
        s.push_back(scan({0}, 1, 5, 0, 2));
        s.push_back(scan({2}, 1, 63, 0, 1));
        s.push_back(scan({1}, 1, 63, 0, 1));
        s.push_back(scan({0}, 6, 63, 0, 2));
        s.push_back(scan({0}, 1, 63, 2, 1));
        s.push_back(scan({0, 1, 2}, 0, 0, 1, 0));
        s.push_back(scan({2}, 1, 63, 1, 0));
        s.push_back(scan({1}, 1, 63, 1, 0));
        s.push_back(scan({0}, 1, 63, 1, 0));
        return s;
    }
    ScanSpec dc;
    dc.ncomp = nc;
    for (int i = 0; i < nc; ++i) dc.comp[i] = i;
    dc.Ss = dc.Se = 0;
    dc.Al = 1;
    s.push_back(dc);
    for (int i = 0; i < nc; ++i) s.push_back(scan({i}, 1, 5, 0, 2));
    for (int i = 0; i < nc; ++i) s.push_back(scan({i}, 6, 63, 0, 2));
    for (int i = 0; i < nc; ++i) s.push_back(scan({i}, 1, 63, 2, 1));
    dc.Ah = 1;
    dc.Al = 0;
    s.push_back(dc);
    for (int i = 0; i < nc; ++i) s.push_back(scan({i}, 1, 63, 1, 0));
    return s;
}

class Writer {
public:
    explicit Writer(std::vector<uint8_t>& out) : out_(out) { out_.clear(); }
    void byte(int b) { out_.push_back(static_cast<uint8_t>(b)); }
    void u16(int v) {
        byte(v >> 8);
        byte(v & 255);
    }
    void marker(int code) {
        byte(0xFF);
        byte(code);
    }
    void bytes(const uint8_t* p, size_t n) { out_.insert(out_.end(), p, p + n); }
    std::vector<uint8_t>& out() { return out_; }

private:
    std::vector<uint8_t>& out_;
};

void write_dht(Writer& w, int tc, int th, const uint8_t* bits, const uint8_t* vals) {
    int n = 0;
    for (int i = 0; i < 16; ++i) n += bits[i];
    w.marker(0xC4);
    w.u16(2 + 17 + n);
    w.byte(tc << 4 | th);
    w.bytes(bits, 16);
    w.bytes(vals, n);
}

// Walks the MCUs of a scan in order: block(blk, indexInScan) for every block,
// intervalEnd(last) after every restart interval (and the whole scan).
template <typename Block, typename IntervalEnd>
void walk_scan(Frame& f, const ScanSpec& s, int64_t interval, Block&& block, IntervalEnd&& intervalEnd) {
    const bool single = s.ncomp == 1;
    Component& c0 = f.comps[s.comp[0]];
    const int across = single ? c0.blocksWide : f.mcusWide;
    const int down = single ? c0.blocksHigh : f.mcusHigh;
    const int64_t total = int64_t(across) * down;
    if (interval <= 0) interval = total;
    int rst = 0;
    for (int64_t m = 0; m < total; ++m) {
        const int mx = int(m % across), my = int(m / across);
        for (int i = 0; i < s.ncomp; ++i) {
            Component& c = f.comps[s.comp[i]];
            const int bh = single ? 1 : c.h, bv = single ? 1 : c.v;
            for (int y = 0; y < bv; ++y)
                for (int x = 0; x < bh; ++x) {
                    int16_t* blk = single ? c.block(mx, my) : c.block(mx * c.h + x, my * c.v + y);
                    if (!block(blk, i)) return;
                }
        }
        if ((m + 1) % interval == 0 || m + 1 == total) {
            if (!intervalEnd(m + 1 == total, rst++)) return;
        }
    }
}

int64_t scan_interval(const Frame& f, const ScanSpec& s, const EncodeOptions& opt) {
    int64_t r = 0;
    if (opt.restartMcus > 0) {
        r = opt.restartMcus;
    } else if (opt.restartRows > 0) {
        const int perRow = s.ncomp == 1 ? f.comps[s.comp[0]].blocksWide : f.mcusWide;
        r = int64_t(opt.restartRows) * perRow;
    }
    return std::min<int64_t>(r, 65535);
}

std::string status_text(vktResult r) {
    switch (r) {
        case vktErrHuffValue: return "a coefficient is too large for progressive Huffman codes";
        case vktErrHuffTable: return "a symbol has no Huffman code";
        case vktErrShortBuffer: return "output buffer full";
        default: return "library status " + std::to_string(r);
    }
}

}  // namespace

bool encode_jpeg(const Image& img, const EncodeOptions& opt, std::vector<uint8_t>& out, Frame& f,
                 std::string& err) {
    f = Frame();
    if (img.width < 1 || img.height < 1 ||
        img.pixels.size() != size_t(img.width) * img.height * img.channels) {
        err = "empty or inconsistent image";
        return false;
    }
    if (opt.quality < 1 || opt.quality > 100) {
        err = "quality must be 1 to 100";
        return false;
    }
    int nc;
    if (img.channels == 1 || (opt.grayscale && img.channels == 3)) {
        nc = 1;
        f.color = ColorModel::Gray;
    } else if (img.channels == 3) {
        nc = 3;
        f.color = ColorModel::YCbCr;
    } else if (img.channels == 4) {
        if (opt.grayscale) {
            err = "grayscale encoding of CMYK input is not supported";
            return false;
        }
        nc = 4;
        f.color = ColorModel::YCCK;
    } else {
        err = "unsupported number of channels";
        return false;
    }
    f.width = img.width;
    f.height = img.height;
    f.progressive = opt.progressive;
    int lh = 1, lv = 1;
    if (nc > 1 && opt.sampling == Sampling::S422) lh = 2;
    if (nc > 1 && opt.sampling == Sampling::S420) lh = lv = 2;
    f.comps.assign(nc, Component());
    for (int i = 0; i < nc; ++i) {
        Component& c = f.comps[i];
        c.id = i + 1;
        const bool luma = i == 0 || i == 3;
        c.h = luma ? lh : 1;
        c.v = luma ? lv : 1;
        c.tq = luma ? 0 : 1;
    }
    if (!setup_frame(f, err)) return false;

    // Quantization tables: the standard tables in zigzag order, scaled.
    uint16_t fwd[2][64];
    for (int t = 0; t < (nc > 1 ? 2 : 1); ++t) {
        const uint8_t* base = t ? kStdChromaQuant : kStdLumaQuant;
        for (int k = 0; k < 64; ++k) f.qtRaw[t][k] = base[kZigzag[k]];
        vktResult r = vktiQuantFwdRawTableInit_JPEG_8u(f.qtRaw[t], opt.quality);
        if (r == vktOk) r = vktiQuantFwdTableInit_JPEG_8u16u(f.qtRaw[t], fwd[t]);
        if (r != vktOk) {
            err = "quantization table setup failed (" + status_text(r) + ")";
            return false;
        }
        f.qtDefined[t] = true;
    }

    // One band of MCU rows at a time: colour conversion into full-resolution
    // planes padded to whole MCUs (edges repeated), down-sampling, then the
    // forward DCT with quantization of every block of the band.
    const int W = f.width, H = f.height;
    const int Wp = f.mcusWide * 8 * f.hmax, bandRows = 8 * f.vmax;
    std::vector<std::vector<uint8_t>> band(nc, std::vector<uint8_t>(size_t(Wp) * bandRows));
    std::vector<uint8_t> reduced(size_t(Wp) * bandRows);
    vktResult r = vktOk;
    for (int my = 0; my < f.mcusHigh; ++my) {
        const int y0 = my * bandRows, rows = std::min(bandRows, H - y0);
        const vktiExtent roi = {W, rows};
        if (nc == 1) {
            if (img.channels == 1) {
                for (int y = 0; y < rows; ++y)
                    std::memcpy(&band[0][size_t(y) * Wp], &img.pixels[size_t(y0 + y) * W], W);
            } else {
                r = vktiRGBToY_JPEG_8u_C3C1R(&img.pixels[size_t(y0) * W * 3], 3 * W, band[0].data(), Wp, roi);
            }
        } else if (nc == 3) {
            uint8_t* planes[3] = {band[0].data(), band[1].data(), band[2].data()};
            r = vktiRGBToYCbCr_JPEG_8u_C3P3R(&img.pixels[size_t(y0) * W * 3], 3 * W, planes, Wp, roi);
        } else {
            uint8_t* planes[4] = {band[0].data(), band[1].data(), band[2].data(), band[3].data()};
            r = vktiCMYKToYCCK_JPEG_8u_C4P4R(&img.pixels[size_t(y0) * W * 4], 4 * W, planes, Wp, roi);
        }
        if (r != vktOk) {
            err = "colour conversion failed (" + status_text(r) + ")";
            return false;
        }
        for (auto& p : band) {
            for (int y = 0; y < rows; ++y) {
                uint8_t* row = &p[size_t(y) * Wp];
                std::memset(row + W, row[W - 1], Wp - W);
            }
            for (int y = rows; y < bandRows; ++y)
                std::memcpy(&p[size_t(y) * Wp], &p[size_t(rows - 1) * Wp], Wp);
        }
        for (int i = 0; i < nc; ++i) {
            Component& c = f.comps[i];
            const int pw = c.stride * 8, ph = 8 * c.v;
            const uint8_t* src = band[i].data();
            int step = Wp;
            if (c.h != f.hmax || c.v != f.vmax) {
                if (c.v != f.vmax)
                    r = vktiSampleDownH2V2_JPEG_8u_C1R(src, Wp, {Wp, bandRows}, reduced.data(), pw, {pw, ph});
                else
                    r = vktiSampleDownH2V1_JPEG_8u_C1R(src, Wp, {Wp, bandRows}, reduced.data(), pw, {pw, ph});
                if (r != vktOk) {
                    err = "down-sampling failed (" + status_text(r) + ")";
                    return false;
                }
                src = reduced.data();
                step = pw;
            }
            for (int j = 0; j < c.v; ++j)
                for (int bx = 0; bx < c.stride; ++bx) {
                    r = vktiDCTQuantFwd8x8LS_JPEG_8u16s_C1R(src + size_t(j) * 8 * step + bx * 8, step,
                                                            c.block(bx, my * c.v + j), fwd[c.tq]);
                    if (r != vktOk) {
                        err = "forward DCT failed (" + status_text(r) + ")";
                        return false;
                    }
                }
        }
    }

    // Headers.
    Writer w(out);
    w.marker(0xD8);
    if (f.color == ColorModel::YCCK) {
        static const uint8_t adobe[12] = {'A', 'd', 'o', 'b', 'e', 0, 100, 0, 0, 0, 0, 2};
        w.marker(0xEE);
        w.u16(14);
        w.bytes(adobe, 12);
    } else {
        static const uint8_t jfif[14] = {'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0};
        w.marker(0xE0);
        w.u16(16);
        w.bytes(jfif, 14);
    }
    for (int t = 0; t < 4; ++t) {
        if (!f.qtDefined[t]) continue;
        w.marker(0xDB);
        w.u16(67);
        w.byte(t);
        w.bytes(f.qtRaw[t], 64);
    }
    w.marker(f.progressive ? 0xC2 : 0xC0);
    w.u16(8 + 3 * nc);
    w.byte(8);
    w.u16(H);
    w.u16(W);
    w.byte(nc);
    for (const Component& c : f.comps) {
        w.byte(c.id);
        w.byte(c.h << 4 | c.v);
        w.byte(c.tq);
    }

    std::vector<ScanSpec> scans;
    if (f.progressive) {
        scans = default_progression(nc);
    } else {
        ScanSpec s;
        s.ncomp = nc;
        for (int i = 0; i < nc; ++i) s.comp[i] = i;
        scans.push_back(s);
    }
    const bool optimize = opt.optimize || f.progressive;

    EncState state;
    if (vktiEncodeHuffmanStateInitAlloc_JPEG_8u(state.out()) != vktOk) {
        err = "out of memory";
        return false;
    }
    for (const ScanSpec& s : scans) {
        const bool dcScan = s.Ss == 0;
        const bool refine = s.Ah != 0;
        // Table slot of each component of the scan.
        int slot[4];
        for (int i = 0; i < s.ncomp; ++i)
            slot[i] = f.progressive ? i : (s.comp[i] == 0 || s.comp[i] == 3 ? 0 : 1);
        const int nslots = f.progressive ? s.ncomp : (nc > 1 ? 2 : 1);
        const bool needDc = dcScan && !refine;
        const bool needAc = !f.progressive || !dcScan;
        HuffRaw dcRaw[4], acRaw[4];
        if (optimize && (needDc || needAc)) {
            // First pass: count the symbols every block of the scan will use.
            std::vector<int32_t> dcStat(4 * 256, 0), acStat(4 * 256, 0);
            int16_t lastDC[4] = {};
            vktiEncodeHuffmanStateInit_JPEG_8u(state.get());
            vktResult st = vktOk;
            walk_scan(
                f, s, scan_interval(f, s, opt),
                [&](int16_t* blk, int i) {
                    int32_t* dcs = &dcStat[slot[i] * 256];
                    int32_t* acs = &acStat[slot[i] * 256];
                    if (!f.progressive)
                        st = vktiGetHuffmanStatistics8x8_JPEG_16s_C1(blk, dcs, acs, &lastDC[i]);
                    else if (dcScan)
                        st = vktiGetHuffmanStatistics8x8_DCFirst_JPEG_16s_C1(blk, dcs, &lastDC[i], s.Al);
                    else if (!refine)
                        st = vktiGetHuffmanStatistics8x8_ACFirst_JPEG_16s_C1(blk, acs, s.Ss, s.Se, s.Al,
                                                                             state.get(), 0);
                    else
                        st = vktiGetHuffmanStatistics8x8_ACRefine_JPEG_16s_C1(blk, acs, s.Ss, s.Se, s.Al,
                                                                              state.get(), 0);
                    return st == vktOk;
                },
                [&](bool, int) {
                    std::fill(lastDC, lastDC + 4, int16_t(0));
                    if (f.progressive && !dcScan) {
                        int16_t dummy[64] = {};
                        st = refine ? vktiGetHuffmanStatistics8x8_ACRefine_JPEG_16s_C1(
                                          dummy, acStat.data(), s.Ss, s.Se, s.Al, state.get(), 1)
                                    : vktiGetHuffmanStatistics8x8_ACFirst_JPEG_16s_C1(
                                          dummy, acStat.data(), s.Ss, s.Se, s.Al, state.get(), 1);
                    }
                    return st == vktOk;
                });
            if (st != vktOk) {
                err = "symbol statistics failed (" + status_text(st) + ")";
                return false;
            }
            for (int t = 0; t < nslots; ++t) {
                std::fill(dcRaw[t].bits, dcRaw[t].bits + 16, 0);
                std::fill(acRaw[t].bits, acRaw[t].bits + 16, 0);
                vktResult a = vktOk, b = vktOk;
                if (needDc) a = vktiEncodeHuffmanRawTableInit_JPEG_8u(&dcStat[t * 256], dcRaw[t].bits, dcRaw[t].vals);
                if (needAc) b = vktiEncodeHuffmanRawTableInit_JPEG_8u(&acStat[t * 256], acRaw[t].bits, acRaw[t].vals);
                if (a != vktOk || b != vktOk) {
                    err = "optimal Huffman table generation failed";
                    return false;
                }
            }
        } else if (needDc || needAc) {
            dcRaw[0] = kStdDcLuma;
            acRaw[0] = kStdAcLuma;
            dcRaw[1] = kStdDcChroma;
            acRaw[1] = kStdAcChroma;
        }
        EncSpec dcSpec[4], acSpec[4];
        for (int t = 0; t < nslots; ++t) {
            if (needDc && dcRaw[t].count() > 0) {
                write_dht(w, 0, t, dcRaw[t].bits, dcRaw[t].vals);
                if (vktiEncodeHuffmanSpecInitAlloc_JPEG_8u(dcRaw[t].bits, dcRaw[t].vals, dcSpec[t].out()) != vktOk) {
                    err = "Huffman table build failed";
                    return false;
                }
            }
            if (needAc && acRaw[t].count() > 0) {
                write_dht(w, 1, t, acRaw[t].bits, acRaw[t].vals);
                if (vktiEncodeHuffmanSpecInitAlloc_JPEG_8u(acRaw[t].bits, acRaw[t].vals, acSpec[t].out()) != vktOk) {
                    err = "Huffman table build failed";
                    return false;
                }
            }
        }
        const int64_t interval = scan_interval(f, s, opt);
        if (interval > 0) {
            w.marker(0xDD);
            w.u16(4);
            w.u16(int(interval));
        }
        w.marker(0xDA);
        w.u16(6 + 2 * s.ncomp);
        w.byte(s.ncomp);
        for (int i = 0; i < s.ncomp; ++i) {
            w.byte(f.comps[s.comp[i]].id);
            w.byte(slot[i] << 4 | slot[i]);
        }
        w.byte(s.Ss);
        w.byte(s.Se);
        w.byte(s.Ah << 4 | s.Al);

        // Second pass: the entropy-coded segment, written in place behind the
        // headers; the buffer grows between blocks, never during a call.
        std::vector<uint8_t>& o = w.out();
        int32_t pos = int32_t(o.size());
        int16_t lastDC[4] = {};
        vktiEncodeHuffmanStateInit_JPEG_8u(state.get());
        vktResult st = vktOk;
        auto room = [&] {
            if (o.size() - size_t(pos) < 8192) o.resize(o.size() * 2 + 65536);
            if (o.size() > 0x7FFFFFFF) o.resize(0x7FFFFFFF);
        };
        auto dst = [&] { return o.data(); };
        auto len = [&] { return int32_t(o.size()); };
        auto flush = [&](const ScanSpec& sc) {
            int16_t dummy[64] = {};
            const vktiEncodeHuffmanSpec* ac = acSpec[0].get();
            if (!f.progressive)
                return vktiEncodeHuffman8x8_JPEG_16s1u_C1(dummy, dst(), len(), &pos, lastDC, dcSpec[0].get(),
                                                          acSpec[0].get(), state.get(), 1);
            if (sc.Ss == 0 && sc.Ah == 0)
                return vktiEncodeHuffman8x8_DCFirst_JPEG_16s1u_C1(dummy, dst(), len(), &pos, lastDC, sc.Al,
                                                                  dcSpec[0].get(), state.get(), 1);
            if (sc.Ss == 0)
                return vktiEncodeHuffman8x8_DCRefine_JPEG_16s1u_C1(dummy, dst(), len(), &pos, sc.Al,
                                                                   state.get(), 1);
            if (sc.Ah == 0)
                return vktiEncodeHuffman8x8_ACFirst_JPEG_16s1u_C1(dummy, dst(), len(), &pos, sc.Ss, sc.Se,
                                                                  sc.Al, ac, state.get(), 1);
            return vktiEncodeHuffman8x8_ACRefine_JPEG_16s1u_C1(dummy, dst(), len(), &pos, sc.Ss, sc.Se, sc.Al,
                                                               ac, state.get(), 1);
        };
        room();
        walk_scan(
            f, s, interval,
            [&](int16_t* blk, int i) {
                room();
                const int t = slot[i];
                if (!f.progressive)
                    st = vktiEncodeHuffman8x8_JPEG_16s1u_C1(blk, dst(), len(), &pos, &lastDC[i], dcSpec[t].get(),
                                                            acSpec[t].get(), state.get(), 0);
                else if (dcScan && !refine)
                    st = vktiEncodeHuffman8x8_DCFirst_JPEG_16s1u_C1(blk, dst(), len(), &pos, &lastDC[i], s.Al,
                                                                    dcSpec[t].get(), state.get(), 0);
                else if (dcScan)
                    st = vktiEncodeHuffman8x8_DCRefine_JPEG_16s1u_C1(blk, dst(), len(), &pos, s.Al, state.get(), 0);
                else if (!refine)
                    st = vktiEncodeHuffman8x8_ACFirst_JPEG_16s1u_C1(blk, dst(), len(), &pos, s.Ss, s.Se, s.Al,
                                                                    acSpec[t].get(), state.get(), 0);
                else
                    st = vktiEncodeHuffman8x8_ACRefine_JPEG_16s1u_C1(blk, dst(), len(), &pos, s.Ss, s.Se, s.Al,
                                                                     acSpec[t].get(), state.get(), 0);
                return st == vktOk;
            },
            [&](bool last, int rst) {
                room();
                st = flush(s);
                if (st != vktOk) return false;
                vktiEncodeHuffmanStateInit_JPEG_8u(state.get());
                std::fill(lastDC, lastDC + 4, int16_t(0));
                if (!last) {
                    o[pos++] = 0xFF;
                    o[pos++] = static_cast<uint8_t>(0xD0 + (rst & 7));
                }
                return true;
            });
        if (st != vktOk) {
            err = "entropy coding failed (" + status_text(st) + ")";
            return false;
        }
        o.resize(size_t(pos));
        ++f.scans;
    }
    w.marker(0xD9);
    return true;
}

}  // namespace vktc
