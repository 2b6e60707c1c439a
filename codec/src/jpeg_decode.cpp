// JPEG decoding: marker parsing, scan scheduling with restart intervals, and
// the progressive coefficient buffer; the block work goes to the library.
#include <algorithm>
#include <cstring>

#include "codec.h"
#include "huff_objects.h"
#include "vkt.h"

namespace vktc {
namespace {

const char* sof_problem(int code) {
    switch (code) {
        case 0xC3: return "lossless JPEG (SOF3) is not supported";
        case 0xC5: case 0xC6: case 0xC7:
            return "hierarchical JPEG (SOF5-7) is not supported";
        case 0xC9: case 0xCA: case 0xCB:
            return "arithmetic coding (SOF9-11) is not supported";
        case 0xCD: case 0xCE: case 0xCF:
            return "hierarchical arithmetic-coded JPEG (SOF13-15) is not supported";
        default: return nullptr;
    }
}

std::string hex2(int v) {
    static const char* d = "0123456789ABCDEF";
    std::string s = "0x";
    s += d[(v >> 4) & 15];
    s += d[v & 15];
    return s;
}

struct Scan {
    int ncomp = 0;
    int comp[4] = {};  // frame component indices
    int td[4] = {}, ta[4] = {};
    int Ss = 0, Se = 63, Ah = 0, Al = 0;
};

class Decoder {
public:
    Decoder(const uint8_t* d, size_t n, Frame& f) : d_(d), n_(n), f_(f) {}
    bool run(std::string& err);

private:
    bool fail(std::string& err, const std::string& what) {
        err = what;
        return false;
    }
    bool seg_sof(size_t p, size_t len, int code, std::string& err);
    bool seg_dht(size_t p, size_t len, std::string& err);
    bool seg_dqt(size_t p, size_t len, std::string& err);
    bool seg_sos(size_t p, size_t len, Scan& s, std::string& err);
    bool decode_scan(const Scan& s, size_t& pos, std::string& err);
    size_t find_marker(size_t from) const {
        for (size_t i = from; i < n_; ++i)
            if (d_[i] == 0xFF && (i + 1 >= n_ || d_[i + 1] != 0x00)) return i;
        return n_;
    }
    int u16(size_t p) const { return (d_[p] << 8) | d_[p + 1]; }

    const uint8_t* d_;
    size_t n_;
    Frame& f_;
    bool haveFrame_ = false;
    DecSpec dc_[4], ac_[4];
    int restart_ = 0;
    bool jfif_ = false;
    int adobe_ = -1;  // Adobe transform flag, -1 without APP14
};

bool Decoder::seg_sof(size_t p, size_t len, int code, std::string& err) {
    if (haveFrame_) return fail(err, "more than one frame header");
    if (len < 6) return fail(err, "frame header too short");
    const int precision = d_[p];
    if (precision != 8)
        return fail(err, std::to_string(precision) + "-bit samples are not supported (only 8-bit)");
    f_.height = u16(p + 1);
    f_.width = u16(p + 3);
    const int nf = d_[p + 5];
    if (f_.height == 0) return fail(err, "image height defined by DNL is not supported");
    if (f_.width == 0) return fail(err, "image width is 0");
    if (nf > 4) return fail(err, std::to_string(nf) + " components are not supported (at most 4)");
    if (nf != 1 && nf != 3 && nf != 4)
        return fail(err, std::to_string(nf) + " components are not supported (1, 3 or 4)");
    if (len != 6 + size_t(3) * nf) return fail(err, "frame header length does not match");
    f_.comps.assign(nf, Component());
    for (int i = 0; i < nf; ++i) {
        Component& c = f_.comps[i];
        c.id = d_[p + 6 + 3 * i];
        c.h = d_[p + 7 + 3 * i] >> 4;
        c.v = d_[p + 7 + 3 * i] & 15;
        c.tq = d_[p + 8 + 3 * i];
        if (c.h < 1 || c.h > 2 || c.v < 1 || c.v > 2)
            return fail(err, "sampling factors " + std::to_string(c.h) + "x" +
                                 std::to_string(c.v) + " are not supported (1 or 2 each)");
        if (c.tq > 3) return fail(err, "bad quantization table number in frame header");
        for (int j = 0; j < i; ++j)
            if (f_.comps[j].id == c.id) return fail(err, "duplicate component identifier");
    }
    f_.progressive = code == 0xC2;
    if (!setup_frame(f_, err)) return false;
    // A first scan carries at least one bit per block; a header that claims
    // far more blocks than the file can hold is rejected before its buffers
    // are filled.
    int64_t blocks = 0;
    for (const Component& c : f_.comps) blocks += int64_t(c.blocksWide) * c.blocksHigh;
    if (blocks > int64_t(n_) * 8 * 4 + 4096)
        return fail(err, "image dimensions " + std::to_string(f_.width) + "x" +
                             std::to_string(f_.height) + " impossible for a file of " +
                             std::to_string(n_) + " bytes");
    haveFrame_ = true;
    return true;
}

bool Decoder::seg_dht(size_t p, size_t len, std::string& err) {
    size_t q = p, end = p + len;
    while (q < end) {
        if (end - q < 17) return fail(err, "Huffman table segment too short");
        const int tc = d_[q] >> 4, th = d_[q] & 15;
        if (tc > 1 || th > 3) return fail(err, "bad Huffman table class or number");
        uint8_t bits[16];
        int total = 0;
        for (int i = 0; i < 16; ++i) total += bits[i] = d_[q + 1 + i];
        if (total > 256 || end - q - 17 < size_t(total))
            return fail(err, "Huffman table segment length does not match its counts");
        uint8_t vals[256] = {};
        std::memcpy(vals, d_ + q + 17, total);
        DecSpec& s = tc ? ac_[th] : dc_[th];
        vktResult r = vktiDecodeHuffmanSpecInitAlloc_JPEG_8u(bits, vals, s.out());
        if (r != vktOk) {
            s.reset();
            return fail(err, "invalid Huffman table (status " + std::to_string(r) + ")");
        }
        q += 17 + total;
    }
    return true;
}

bool Decoder::seg_dqt(size_t p, size_t len, std::string& err) {
    size_t q = p, end = p + len;
    while (q < end) {
        const int pq = d_[q] >> 4, tq = d_[q] & 15;
        if (pq > 1 || tq > 3) return fail(err, "bad quantization table precision or number");
        const size_t need = 1 + 64 * size_t(pq + 1);
        if (end - q < need) return fail(err, "quantization table segment too short");
        for (int k = 0; k < 64; ++k) {
            int v = pq ? u16(q + 1 + 2 * k) : d_[q + 1 + k];
            if (v > 255) return fail(err, "16-bit quantization values above 255 are not supported");
            f_.qtRaw[tq][k] = static_cast<uint8_t>(v);
        }
        f_.qtDefined[tq] = true;
        q += need;
    }
    return true;
}

bool Decoder::seg_sos(size_t p, size_t len, Scan& s, std::string& err) {
    if (!haveFrame_) return fail(err, "scan before frame header");
    if (len < 1) return fail(err, "scan header too short");
    s.ncomp = d_[p];
    if (s.ncomp < 1 || s.ncomp > 4 || len != 4 + size_t(2) * s.ncomp)
        return fail(err, "bad scan header");
    for (int i = 0; i < s.ncomp; ++i) {
        const int id = d_[p + 1 + 2 * i];
        int idx = -1;
        for (size_t j = 0; j < f_.comps.size(); ++j)
            if (f_.comps[j].id == id) idx = int(j);
        if (idx < 0) return fail(err, "scan refers to an unknown component");
        for (int j = 0; j < i; ++j)
            if (s.comp[j] == idx) return fail(err, "component repeated in a scan");
        s.comp[i] = idx;
        s.td[i] = d_[p + 2 + 2 * i] >> 4;
        s.ta[i] = d_[p + 2 + 2 * i] & 15;
        if (s.td[i] > 3 || s.ta[i] > 3) return fail(err, "bad Huffman table number in scan");
    }
    const size_t q = p + 1 + 2 * s.ncomp;
    s.Ss = d_[q];
    s.Se = d_[q + 1];
    s.Ah = d_[q + 2] >> 4;
    s.Al = d_[q + 2] & 15;
    if (!f_.progressive) {
        if (s.Ss != 0 || s.Se != 63 || s.Ah != 0 || s.Al != 0)
            return fail(err, "bad spectral selection in a sequential scan");
    } else {
        if (s.Ss == 0 && s.Se != 0) return fail(err, "progressive DC scan with AC coefficients");
        if (s.Ss > 0 && (s.Se < s.Ss || s.Se > 63 || s.ncomp != 1))
            return fail(err, "bad progressive AC scan parameters");
        if (s.Al > 13 || (s.Ah != 0 && s.Ah != s.Al + 1))
            return fail(err, "bad successive approximation parameters");
    }
    int64_t mcuBlocks = 0;
    for (int i = 0; i < s.ncomp; ++i) {
        const Component& c = f_.comps[s.comp[i]];
        mcuBlocks += c.h * c.v;
        const bool needDc = s.Ss == 0 && s.Ah == 0;
        const bool needAc = s.Se > 0;
        if (needDc && !dc_[s.td[i]]) return fail(err, "scan uses an undefined DC Huffman table");
        if (needAc && !ac_[s.ta[i]]) return fail(err, "scan uses an undefined AC Huffman table");
    }
    if (s.ncomp > 1 && mcuBlocks > 10) return fail(err, "more than 10 blocks in an MCU");
    return true;
}

bool Decoder::decode_scan(const Scan& s, size_t& pos, std::string& err) {
    const bool single = s.ncomp == 1;
    const Component& c0 = f_.comps[s.comp[0]];
    const int across = single ? c0.blocksWide : f_.mcusWide;
    const int down = single ? c0.blocksHigh : f_.mcusHigh;
    const int64_t total = int64_t(across) * down;
    const int64_t interval = restart_ > 0 ? restart_ : total;

    DecState state;
    if (vktiDecodeHuffmanStateInitAlloc_JPEG_8u(state.out()) != vktOk)
        return fail(err, "out of memory");
    const bool dcFirst = f_.progressive && s.Ss == 0 && s.Ah == 0;
    const bool dcRefine = f_.progressive && s.Ss == 0 && s.Ah != 0;
    const bool acFirst = f_.progressive && s.Ss > 0 && s.Ah == 0;
    const bool acRefine = f_.progressive && s.Ss > 0 && s.Ah != 0;

    int64_t mcu = 0;
    int rst = 0;
    while (mcu < total) {
        const size_t end = find_marker(pos);
        const int64_t count = std::min(interval, total - mcu);
        if (end == pos) return fail(err, "entropy-coded data missing (truncated or corrupt file)");
        const uint8_t* src = d_ + pos;
        const int32_t srcLen = static_cast<int32_t>(std::min<size_t>(end - pos, 0x7FFFFFFF));
        int32_t srcPos = 0, marker = 0;
        int16_t lastDC[4] = {0, 0, 0, 0};
        vktiDecodeHuffmanStateInit_JPEG_8u(state.get());
        for (int64_t m = mcu; m < mcu + count; ++m) {
            const int mx = int(m % across), my = int(m / across);
            for (int i = 0; i < s.ncomp; ++i) {
                Component& c = f_.comps[s.comp[i]];
                const int bh = single ? 1 : c.h, bv = single ? 1 : c.v;
                for (int y = 0; y < bv; ++y)
                    for (int x = 0; x < bh; ++x) {
                        int16_t* blk = single ? c.block(mx, my) : c.block(mx * c.h + x, my * c.v + y);
                        const vktiDecodeHuffmanSpec* dc = dc_[s.td[i]].get();
                        const vktiDecodeHuffmanSpec* ac = ac_[s.ta[i]].get();
                        vktResult r;
                        if (!f_.progressive)
                            r = vktiDecodeHuffman8x8_JPEG_1u16s_C1(src, srcLen, &srcPos, blk, &lastDC[i],
                                                                   &marker, dc, ac, state.get());
                        else if (dcFirst)
                            r = vktiDecodeHuffman8x8_DCFirst_JPEG_1u16s_C1(
                                src, srcLen, &srcPos, blk, &lastDC[i], &marker, s.Al, dc, state.get());
                        else if (dcRefine)
                            r = vktiDecodeHuffman8x8_DCRefine_JPEG_1u16s_C1(src, srcLen, &srcPos, blk,
                                                                            &marker, s.Al, state.get());
                        else if (acFirst)
                            r = vktiDecodeHuffman8x8_ACFirst_JPEG_1u16s_C1(
                                src, srcLen, &srcPos, blk, &marker, s.Ss, s.Se, s.Al, ac, state.get());
                        else
                            r = vktiDecodeHuffman8x8_ACRefine_JPEG_1u16s_C1(
                                src, srcLen, &srcPos, blk, &marker, s.Ss, s.Se, s.Al, ac, state.get());
                        (void)acRefine;
                        if (r == vktErrShortBuffer)
                            return fail(err, "entropy-coded data ends early (truncated or corrupt file)");
                        if (r < 0)
                            return fail(err, "corrupt entropy-coded data (status " + std::to_string(r) + ")");
                    }
            }
        }
        mcu += count;
        pos = end;
        if (mcu < total) {
            size_t q = end;
            while (q < n_ && d_[q] == 0xFF) ++q;
            if (q >= n_) return fail(err, "file ends inside a scan (truncated)");
            if (d_[q] != 0xD0 + (rst & 7))
                return fail(err, "expected restart marker RST" + std::to_string(rst & 7) + ", found " +
                                     hex2(d_[q]) + " (corrupt data)");
            pos = q + 1;
            ++rst;
        }
    }
    return true;
}

bool Decoder::run(std::string& err) {
    if (n_ < 2 || d_[0] != 0xFF || d_[1] != 0xD8) return fail(err, "not a JPEG file (no SOI marker)");
    size_t pos = 2;
    int scans = 0;
    for (;;) {
        // Markers may be preceded by any number of fill bytes 0xFF.
        if (pos >= n_) return fail(err, scans ? "file ends before the EOI marker (truncated)"
                                              : "file ends before any image data (truncated)");
        if (d_[pos] != 0xFF) return fail(err, "marker expected at offset " + std::to_string(pos) +
                                                  " (corrupt file)");
        while (pos < n_ && d_[pos] == 0xFF) ++pos;
        if (pos >= n_) return fail(err, "file ends inside a marker (truncated)");
        const int code = d_[pos++];
        if (code == 0xD9) {
            if (!haveFrame_) return fail(err, "no frame header before EOI");
            if (!scans) return fail(err, "no scan before EOI");
            break;
        }
        if (code == 0x00 || (code >= 0xD0 && code <= 0xD8) || code == 0x01) {
            if (code >= 0xD0 && code <= 0xD7) continue;  // stray restart marker: nothing to do
            return fail(err, "unexpected marker " + hex2(code));
        }
        if (pos + 2 > n_) return fail(err, "file ends inside a marker segment (truncated)");
        const size_t seglen = u16(pos);
        if (seglen < 2) return fail(err, "bad marker segment length");
        if (pos + seglen > n_) return fail(err, "file ends inside a marker segment (truncated)");
        const size_t p = pos + 2, len = seglen - 2;
        pos += seglen;
        if (const char* why = sof_problem(code)) return fail(err, why);
        switch (code) {
            case 0xC0: case 0xC1: case 0xC2:
                if (!seg_sof(p, len, code, err)) return false;
                break;
            case 0xC4:
                if (!seg_dht(p, len, err)) return false;
                break;
            case 0xCC: return fail(err, "arithmetic coding is not supported");
            case 0xDB:
                if (!seg_dqt(p, len, err)) return false;
                break;
            case 0xDD:
                if (len < 2) return fail(err, "restart interval segment too short");
                restart_ = u16(p);
                break;
            case 0xDE: case 0xDF: return fail(err, "hierarchical JPEG is not supported");
            case 0xDA: {
                Scan s;
                if (!seg_sos(p, len, s, err)) return false;
                if (!decode_scan(s, pos, err)) return false;
                ++scans;
                if (!f_.progressive && scans > 1 && f_.comps.size() == 1)
                    return fail(err, "more than one scan for a single-component sequential image");
                if (scans > 1000) return fail(err, "too many scans");
                break;
            }
            case 0xE0:
                if (len >= 5 && std::memcmp(d_ + p, "JFIF\0", 5) == 0) jfif_ = true;
                break;
            case 0xEE:
                if (len >= 12 && std::memcmp(d_ + p, "Adobe", 5) == 0) adobe_ = d_[p + 11];
                break;
            default: break;  // APPn, COM and other segments are skipped
        }
    }
    f_.scans = scans;
    const size_t nc = f_.comps.size();
    if (nc == 1) {
        f_.color = ColorModel::Gray;
    } else if (nc == 3) {
        if (jfif_) f_.color = ColorModel::YCbCr;
        else if (adobe_ >= 0) f_.color = adobe_ == 0 ? ColorModel::RGB : ColorModel::YCbCr;
        else if (f_.comps[0].id == 'R' && f_.comps[1].id == 'G' && f_.comps[2].id == 'B')
            f_.color = ColorModel::RGB;
        else f_.color = ColorModel::YCbCr;
    } else {
        f_.color = adobe_ == 2 ? ColorModel::YCCK : ColorModel::CMYK;
    }
    return true;
}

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
    f = Frame();
    Decoder d(data, size, f);
    return d.run(err);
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
