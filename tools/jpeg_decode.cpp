// JPEG decoding: marker parsing, scan scheduling with restart intervals, and
// the progressive coefficient buffer; the block work goes to the library.
#include <algorithm>
#include <cstring>

#include "codec.h"
#include "huff_objects.h"
#include "vkt.h"

namespace vktc {
namespace {

// Maps a frame marker code to a refusal text and returns nullptr for every other code. 0xC4 and
// 0xCC lie in the same range without being frame headers, so they take the default and are handled
// by the switch in run().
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

// Formats the low 8 bits as two upper-case hex digits for error texts, so 217 gives "0xD9"; higher
// bits are dropped.
std::string hex2(int v) {
    static const char* d = "0123456789ABCDEF";
    std::string s = "0x";
    s += d[(v >> 4) & 15];
    s += d[v & 15];
    return s;
}

// Parameters of one scan, filled by seg_sos and read by decode_scan. comp, td and ta are indexed
// by position in the scan, not by frame component: comp[i] leads to the component, and td[i] and
// ta[i] to its DC and AC Huffman tables. The default band 0 to 63 with no bit shift is the one a
// sequential scan must have.
struct Scan {
    int ncomp = 0;
    int comp[4] = {};  // frame component indices
    int td[4] = {}, ta[4] = {};
    int Ss = 0, Se = 63, Ah = 0, Al = 0;
};

// Walks the marker segments once, front to back. The Huffman tables, the quantization tables and
// the restart interval persist from segment to segment, so a scan uses whatever was defined last
// before it. The input bytes are borrowed and must outlive the object; results go straight into
// the caller's Frame.
class Decoder {
public:
    Decoder(const uint8_t* d, size_t n, Frame& f) : d_(d), n_(n), f_(f) {}
    bool run(std::string& err);

private:
    // Returns false so that a caller can set the message and leave in one statement.
    bool fail(std::string& err, const std::string& what) {
        err = what;
        return false;
    }
    bool seg_sof(size_t p, size_t len, int code, std::string& err);
    bool seg_dht(size_t p, size_t len, std::string& err);
    bool seg_dqt(size_t p, size_t len, std::string& err);
    bool seg_sos(size_t p, size_t len, Scan& s, std::string& err);
    bool decode_scan(const Scan& s, size_t& pos, std::string& err);
    // Finds the next 0xFF that is not followed by 0x00, since FF 00 inside entropy-coded data
    // stands for a plain data byte 0xFF. Restart markers count as markers too, which decode_scan
    // relies on to delimit its intervals. An 0xFF as the very last byte also counts; with no
    // marker left the result is n_.
    size_t find_marker(size_t from) const {
        for (size_t i = from; i < n_; ++i)
            if (d_[i] == 0xFF && (i + 1 >= n_ || d_[i + 1] != 0x00)) return i;
        return n_;
    }
    // Big-endian 16-bit read, so bytes 01 2C give 300. There is no bounds check here: the caller
    // must know that p + 1 is inside the data.
    int u16(size_t p) const { return (d_[p] << 8) | d_[p + 1]; }

    const uint8_t* d_;
    size_t n_;
    Frame& f_;
    bool haveFrame_ = false;
    // Table slots 0 to 3 for each class; an empty slot tests false in seg_sos, which refuses a
    // scan that needs it.
    DecSpec dc_[4], ac_[4];
    // Number of MCUs between restart markers; 0 means the scan has none.
    int restart_ = 0;
    bool jfif_ = false;
    int adobe_ = -1;  // Adobe transform flag, -1 without APP14
};

// Reads the frame header and lays out the components. haveFrame_ is set only at the very end,
// after every check has passed, because seg_sos takes it as proof that f_ is usable.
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
    // Six fixed bytes plus three per component, so 15 for three components. The exact match also
    // keeps the reads in the loop below inside the segment.
    if (len != 6 + size_t(3) * nf) return fail(err, "frame header length does not match");
    f_.comps.assign(nf, Component());
    for (int i = 0; i < nf; ++i) {
        Component& c = f_.comps[i];
        c.id = d_[p + 6 + 3 * i];
        // One byte holds both factors: 0x21 means 2 horizontally and 1 vertically.
        c.h = d_[p + 7 + 3 * i] >> 4;
        c.v = d_[p + 7 + 3 * i] & 15;
        c.tq = d_[p + 8 + 3 * i];
        // Limiting the factors to 1 and 2 is what lets upsample() get by with ratios of 1 and 2 in
        // each direction.
        if (c.h < 1 || c.h > 2 || c.v < 1 || c.v > 2)
            return fail(err, "sampling factors " + std::to_string(c.h) + "x" +
                                 std::to_string(c.v) + " are not supported (1 or 2 each)");
        if (c.tq > 3) return fail(err, "bad quantization table number in frame header");
        // Scans name their components by identifier, so two equal identifiers would leave seg_sos
        // unable to tell them apart.
        for (int j = 0; j < i; ++j)
            if (f_.comps[j].id == c.id) return fail(err, "duplicate component identifier");
    }
    // Codes 0xC0 and 0xC1 share the sequential path; only 0xC2 selects the progressive block
    // decoders.
    f_.progressive = code == 0xC2;
    if (!setup_frame(f_, err)) return false;
    // A first scan carries at least one bit per block; a header that claims
    // far more blocks than the file can hold is rejected before its buffers
    // are filled.
    int64_t blocks = 0;
    for (const Component& c : f_.comps) blocks += int64_t(c.blocksWide) * c.blocksHigh;
    // Eight bits per byte with a factor of 4 in hand, plus a fixed allowance for tiny files: a
    // file of 1000 bytes may claim up to 36096 blocks.
    if (blocks > int64_t(n_) * 8 * 4 + 4096)
        return fail(err, "image dimensions " + std::to_string(f_.width) + "x" +
                             std::to_string(f_.height) + " impossible for a file of " +
                             std::to_string(n_) + " bytes");
    haveFrame_ = true;
    return true;
}

// One segment may carry several tables back to back, each made of a class and number byte, 16 code
// counts and then the symbols. A table for a slot already in use replaces it for the scans that
// follow.
bool Decoder::seg_dht(size_t p, size_t len, std::string& err) {
    size_t q = p, end = p + len;
    while (q < end) {
        if (end - q < 17) return fail(err, "Huffman table segment too short");
        const int tc = d_[q] >> 4, th = d_[q] & 15;
        if (tc > 1 || th > 3) return fail(err, "bad Huffman table class or number");
        uint8_t bits[16];
        int total = 0;
        for (int i = 0; i < 16; ++i) total += bits[i] = d_[q + 1 + i];
        // The limit of 256 keeps the copy within vals. The subtraction cannot wrap, because at
        // least 17 bytes were found to remain above.
        if (total > 256 || end - q - 17 < size_t(total))
            return fail(err, "Huffman table segment length does not match its counts");
        uint8_t vals[256] = {};
        std::memcpy(vals, d_ + q + 17, total);
        DecSpec& s = tc ? ac_[th] : dc_[th];
        vktResult r = vktiDecodeHuffmanSpecInitAlloc_JPEG_8u(bits, vals, s.out());
        // The slot is emptied on failure so that it does not hold a half-built table.
        if (r != vktOk) {
            s.reset();
            return fail(err, "invalid Huffman table (status " + std::to_string(r) + ")");
        }
        // Steps to the next table; one with 12 symbols takes 29 bytes.
        q += 17 + total;
    }
    return true;
}

// Like seg_dht, accepts several tables in one segment. Entries are stored in the order they have
// in the file, without reordering.
bool Decoder::seg_dqt(size_t p, size_t len, std::string& err) {
    size_t q = p, end = p + len;
    while (q < end) {
        const int pq = d_[q] >> 4, tq = d_[q] & 15;
        if (pq > 1 || tq > 3) return fail(err, "bad quantization table precision or number");
        // One byte for precision and number, then 64 entries of one or two bytes: 65 or 129 bytes
        // in all.
        const size_t need = 1 + 64 * size_t(pq + 1);
        if (end - q < need) return fail(err, "quantization table segment too short");
        for (int k = 0; k < 64; ++k) {
            int v = pq ? u16(q + 1 + 2 * k) : d_[q + 1 + k];
            // qtRaw holds bytes, so a 16-bit table is accepted only if each of its values fits in
            // one.
            if (v > 255) return fail(err, "16-bit quantization values above 255 are not supported");
            f_.qtRaw[tq][k] = static_cast<uint8_t>(v);
        }
        f_.qtDefined[tq] = true;
        q += need;
    }
    return true;
}

// Parses a scan header and checks it against the frame and the tables defined so far, so that
// decode_scan can index components and tables without further checks.
bool Decoder::seg_sos(size_t p, size_t len, Scan& s, std::string& err) {
    if (!haveFrame_) return fail(err, "scan before frame header");
    if (len < 1) return fail(err, "scan header too short");
    s.ncomp = d_[p];
    // A count byte, two bytes per component and three closing bytes: a scan of three components
    // needs exactly 10.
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
        // In a progressive file DC and AC coefficients travel in separate scans, and an AC scan
        // covers a single component.
        if (s.Ss == 0 && s.Se != 0) return fail(err, "progressive DC scan with AC coefficients");
        if (s.Ss > 0 && (s.Se < s.Ss || s.Se > 63 || s.ncomp != 1))
            return fail(err, "bad progressive AC scan parameters");
        // Ah is 0 for a first pass. A refinement adds exactly one bit, so a scan with Al 1 must
        // state Ah 2.
        if (s.Al > 13 || (s.Ah != 0 && s.Ah != s.Al + 1))
            return fail(err, "bad successive approximation parameters");
    }
    int64_t mcuBlocks = 0;
    for (int i = 0; i < s.ncomp; ++i) {
        const Component& c = f_.comps[s.comp[i]];
        mcuBlocks += c.h * c.v;
        // A DC refinement scan carries plain bits and needs no Huffman table, whereas AC scans
        // need theirs in first and refinement passes alike. A sequential scan needs both tables.
        const bool needDc = s.Ss == 0 && s.Ah == 0;
        const bool needAc = s.Se > 0;
        if (needDc && !dc_[s.td[i]]) return fail(err, "scan uses an undefined DC Huffman table");
        if (needAc && !ac_[s.ta[i]]) return fail(err, "scan uses an undefined AC Huffman table");
    }
    // With 2x2 luma and two 1x1 chroma components an MCU has 4 + 1 + 1 = 6 blocks.
    // Single-component scans are exempt because their MCU is one block whatever the sampling
    // factors.
    if (s.ncomp > 1 && mcuBlocks > 10) return fail(err, "more than 10 blocks in an MCU");
    return true;
}

// Decodes one scan into the coefficient blocks of the frame, one restart interval per turn of the
// outer loop. On entry pos is the first entropy-coded byte; on success it stands on the marker
// that ended the data, or at n_ if there was none, which is where run() continues.
bool Decoder::decode_scan(const Scan& s, size_t& pos, std::string& err) {
    const bool single = s.ncomp == 1;
    const Component& c0 = f_.comps[s.comp[0]];
    // A lone component is walked block by block over its own extent; several components are
    // interleaved and walked by MCU.
    const int across = single ? c0.blocksWide : f_.mcusWide;
    const int down = single ? c0.blocksHigh : f_.mcusHigh;
    const int64_t total = int64_t(across) * down;
    // Without restart markers the whole scan is one interval and the outer loop runs once.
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
        // The block decoders are given only the bytes up to the next marker, so an interval that
        // is too short shows up as an error instead of running on into the next one.
        const size_t end = find_marker(pos);
        const int64_t count = std::min(interval, total - mcu);
        if (end == pos) return fail(err, "entropy-coded data missing (truncated or corrupt file)");
        const uint8_t* src = d_ + pos;
        const int32_t srcLen = static_cast<int32_t>(std::min<size_t>(end - pos, 0x7FFFFFFF));
        int32_t srcPos = 0, marker = 0;
        // DC values are coded as differences from the previous block of the same component. A
        // restart marker resets that prediction, so both the predictors and the decoder state must
        // begin afresh in each interval.
        int16_t lastDC[4] = {0, 0, 0, 0};
        vktiDecodeHuffmanStateInit_JPEG_8u(state.get());
        for (int64_t m = mcu; m < mcu + count; ++m) {
            const int mx = int(m % across), my = int(m / across);
            // Blocks of an MCU follow in the order component, block row, block column; the stream
            // has no other indication of which block comes next.
            for (int i = 0; i < s.ncomp; ++i) {
                Component& c = f_.comps[s.comp[i]];
                const int bh = single ? 1 : c.h, bv = single ? 1 : c.v;
                for (int y = 0; y < bv; ++y)
                    for (int x = 0; x < bh; ++x) {
                        // For a component with h = 2, MCU column 3 covers block columns 6 and 7.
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
                        // Tested ahead of the general check so that the message tells missing data
                        // from corrupt data. Only negative statuses count as errors below.
                        if (r == vktErrShortBuffer)
                            return fail(err, "entropy-coded data ends early (truncated or corrupt file)");
                        if (r < 0)
                            return fail(err, "corrupt entropy-coded data (status " + std::to_string(r) + ")");
                    }
            }
        }
        mcu += count;
        // Bytes left over between the last decoded block and the marker are skipped.
        pos = end;
        if (mcu < total) {
            size_t q = end;
            while (q < n_ && d_[q] == 0xFF) ++q;
            if (q >= n_) return fail(err, "file ends inside a scan (truncated)");
            // Restart markers are numbered 0 to 7 in turn, so the ninth one expected is RST0
            // again. A wrong number means that data was lost or damaged, and decoding stops
            // because later blocks would land in the wrong place.
            if (d_[q] != 0xD0 + (rst & 7))
                return fail(err, "expected restart marker RST" + std::to_string(rst & 7) + ", found " +
                                     hex2(d_[q]) + " (corrupt data)");
            pos = q + 1;
            ++rst;
        }
    }
    return true;
}

// The main loop: each turn reads one marker, bounds its segment and hands it to the matching seg_
// method. A scan header is followed directly by entropy-coded data, which decode_scan consumes
// before the loop looks for the next marker. Success requires an EOI marker after at least one
// frame and one scan.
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
            // These carry no length field, so the loop must go on before one is read.
            if (code >= 0xD0 && code <= 0xD7) continue;  // stray restart marker: nothing to do
            return fail(err, "unexpected marker " + hex2(code));
        }
        if (pos + 2 > n_) return fail(err, "file ends inside a marker segment (truncated)");
        // The stored length includes its own two bytes: 67 for a segment with one 8-bit
        // quantization table, which leaves 65 of payload.
        const size_t seglen = u16(pos);
        if (seglen < 2) return fail(err, "bad marker segment length");
        // With the whole segment known to lie inside the data, the seg_ methods need to check only
        // against len.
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
                // A progressive image spreads its data over several scans, and a sequential one
                // may give each component its own, but a lone sequential component is complete
                // after one.
                if (!f_.progressive && scans > 1 && f_.comps.size() == 1)
                    return fail(err, "more than one scan for a single-component sequential image");
                // Each scan walks every block of its components again, so this bounds the time a
                // small file can take.
                if (scans > 1000) return fail(err, "too many scans");
                break;
            }
            case 0xE0:
                if (len >= 5 && std::memcmp(d_ + p, "JFIF\0", 5) == 0) jfif_ = true;
                break;
            case 0xEE:
                // The transform flag is the twelfth byte of the segment, hence the minimum length.
                if (len >= 12 && std::memcmp(d_ + p, "Adobe", 5) == 0) adobe_ = d_[p + 11];
                break;
            default: break;  // APPn, COM and other segments are skipped
        }
    }
    f_.scans = scans;
    const size_t nc = f_.comps.size();
    // The component count does not fix the colour model, so hints are tried in order. With three
    // components a JFIF segment wins, then the Adobe flag (0 is RGB, anything else YCbCr), then
    // the identifiers 'R', 'G', 'B', and YCbCr is the fallback.
    if (nc == 1) {
        f_.color = ColorModel::Gray;
    } else if (nc == 3) {
        if (jfif_) f_.color = ColorModel::YCbCr;
        else if (adobe_ >= 0) f_.color = adobe_ == 0 ? ColorModel::RGB : ColorModel::YCbCr;
        else if (f_.comps[0].id == 'R' && f_.comps[1].id == 'G' && f_.comps[2].id == 'B')
            f_.color = ColorModel::RGB;
        else f_.color = ColorModel::YCbCr;
    } else {
        // Without an Adobe segment adobe_ is -1, which gives CMYK.
        f_.color = adobe_ == 2 ? ColorModel::YCCK : ColorModel::CMYK;
    }
    return true;
}

// Replicates the edges of a w x h plane into a buffer with a one-sample
// border on every side; returns the buffer, row step w + 2.
std::vector<uint8_t> bordered(const uint8_t* src, int step, int w, int h) {
    // A row 5 7 9 becomes 5 5 7 9 9. The up-sampling filters look at neighbouring samples, and the
    // border gives them something to read at the edges of the plane.
    const int bw = w + 2;
    std::vector<uint8_t> b(size_t(bw) * (h + 2));
    for (int y = -1; y <= h; ++y) {
        // Rows -1 and h repeat the first and last row. As each row's ends are filled after its
        // copy, the corners are covered too.
        const int sy = y < 0 ? 0 : (y >= h ? h - 1 : y);
        uint8_t* row = &b[size_t(y + 1) * bw];
        std::memcpy(row + 1, src + size_t(sy) * step, w);
        row[0] = row[1];
        row[w + 1] = row[w];
    }
    return b;
}

// Sample (x, y) moves to (y, x); the source must be packed with row step w, and the result has row
// step h.
std::vector<uint8_t> transpose(const uint8_t* src, int w, int h) {
    std::vector<uint8_t> t(size_t(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) t[size_t(x) * h + y] = src[size_t(y) * w + x];
    return t;
}

// Up-samples a component plane (w x h samples, row step `step`) by 1 or 2 in
// each direction into `out` (row step returned in outStep).
bool upsample(const uint8_t* src, int step, int w, int h, int rh, int rv, std::vector<uint8_t>& out,
              int& outStep, std::string& err) {
    vktResult r = vktOk;
    // Nothing to filter; the copy only drops the padding between w and step.
    if (rh == 1 && rv == 1) {
        out.resize(size_t(w) * h);
        for (int y = 0; y < h; ++y) std::memcpy(&out[size_t(y) * w], src + size_t(y) * step, w);
        outStep = w;
        return true;
    }
    std::vector<uint8_t> b = bordered(src, step, w, h);
    const int bw = w + 2;
    if (rh == 2 && rv == 1) {
        outStep = 2 * w;
        out.resize(size_t(outStep) * h);
        // Index bw + 1 skips the border row and the border column, so the pointer is at the first
        // real sample.
        r = vktiSampleUpH2V1_JPEG_8u_C1R(&b[bw + 1], bw, {w, h}, out.data(), outStep, {2 * w, h});
    } else if (rh == 2 && rv == 2) {
        outStep = 2 * w;
        out.resize(size_t(outStep) * 2 * h);
        r = vktiSampleUpH2V2_JPEG_8u_C1R(&b[bw + 1], bw, {w, h}, out.data(), outStep,
                                         {2 * w, 2 * h});
    } else {
        // Vertical doubling only: the horizontal filter on the transposed plane.
        std::vector<uint8_t> t = transpose(b.data(), bw, h + 2);  // (h + 2) wide, bw high
        // After the transpose a row holds a former column, border included, so the step is h + 2
        // and tw + 1 is again the first real sample.
        const int tw = h + 2;
        std::vector<uint8_t> tu(size_t(2 * h) * w);
        r = vktiSampleUpH2V1_JPEG_8u_C1R(&t[tw + 1], tw, {h, w}, tu.data(), 2 * h, {2 * h, w});
        // tu has rows of 2 * h samples, w of them; turning it back gives rows of w samples, 2 * h
        // of them.
        out = transpose(tu.data(), 2 * h, w);
        outStep = w;
    }
    if (r != vktOk) {
        err = "up-sampling failed (status " + std::to_string(r) + ")";
        return false;
    }
    return true;
}

}  // namespace

// Fills f with quantized coefficients and tables; frame_to_image turns them into pixels. f is
// cleared first, and after a failure it may be partly filled, so it must not be used then.
bool read_jpeg(const uint8_t* data, size_t size, Frame& f, std::string& err) {
    f = Frame();
    Decoder d(data, size, f);
    return d.run(err);
}

// Takes each component through dequantization and inverse DCT, up-sampling and cropping to a W x H
// plane, and then merges the planes by colour model. The frame is not changed.
bool frame_to_image(const Frame& f, Image& img, std::string& err) {
    const int W = f.width, H = f.height;
    const size_t nc = f.comps.size();
    std::vector<std::vector<uint8_t>> full(nc);
    for (size_t ci = 0; ci < nc; ++ci) {
        const Component& c = f.comps[ci];
        // Checked only here because a quantization table may legally come after the frame header
        // that refers to it.
        if (!f.qtDefined[c.tq]) {
            err = "quantization table " + std::to_string(c.tq) + " is not defined";
            return false;
        }
        uint16_t inv[64];
        vktiQuantInvTableInit_JPEG_8u16u(f.qtRaw[c.tq], inv);
        // stride counts blocks, so a stride of 5 gives rows of 40 samples.
        const int pw = c.stride * 8;
        std::vector<uint8_t> plane(size_t(pw) * c.rows * 8);
        // Only these blocks are transformed; the rest of the plane stays zero, and upsample()
        // reads no more than c.width by c.height samples of it.
        for (int by = 0; by < c.blocksHigh; ++by)
            for (int bx = 0; bx < c.blocksWide; ++bx) {
                vktResult r = vktiDCTQuantInv8x8LS_JPEG_16s8u_C1R(
                    c.block(bx, by), &plane[size_t(by) * 8 * pw + size_t(bx) * 8], pw, inv);
                if (r != vktOk) {
                    err = "inverse DCT failed (status " + std::to_string(r) + ")";
                    return false;
                }
            }
        std::vector<uint8_t> up;
        int upStep = 0;
        if (!upsample(plane.data(), pw, c.width, c.height, f.hmax / c.h, f.vmax / c.v, up, upStep, err))
            return false;
        full[ci].resize(size_t(W) * H);
        // Doubling can overshoot an odd size: a component 3 samples wide becomes 6, of which a
        // picture 5 wide keeps the first 5.
        for (int y = 0; y < H; ++y) std::memcpy(&full[ci][size_t(y) * W], &up[size_t(y) * upStep], W);
    }
    img.width = W;
    img.height = H;
    vktResult r = vktOk;
    // All planes now have row step W, which is why W is the source step in both conversions.
    switch (f.color) {
        case ColorModel::Gray:
            img.channels = 1;
            img.pixels = full[0];
            break;
        case ColorModel::YCbCr: {
            img.channels = 3;
            img.pixels.resize(size_t(W) * H * 3);
            const uint8_t* planes[3] = {full[0].data(), full[1].data(), full[2].data()};
            r = vktiYCbCrToRGB_JPEG_8u_P3C3R(planes, W, img.pixels.data(), 3 * W, {W, H});
            break;
        }
        case ColorModel::YCCK: {
            img.channels = 4;
            img.pixels.resize(size_t(W) * H * 4);
            const uint8_t* planes[4] = {full[0].data(), full[1].data(), full[2].data(), full[3].data()};
            r = vktiYCCKToCMYK_JPEG_8u_P4C4R(planes, W, img.pixels.data(), 4 * W, {W, H});
            break;
        }
        // These samples are already in their final colour model and are only interleaved.
        case ColorModel::RGB:
        case ColorModel::CMYK: {
            const int ch = int(nc);
            img.channels = ch;
            img.pixels.resize(size_t(W) * H * ch);
            for (size_t i = 0; i < size_t(W) * H; ++i)
                for (int k = 0; k < ch; ++k) img.pixels[i * ch + k] = full[k][i];
            break;
        }
    }
    if (r != vktOk) {
        err = "colour conversion failed (status " + std::to_string(r) + ")";
        return false;
    }
    return true;
}

}  // namespace vktc
