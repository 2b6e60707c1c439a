// Marker writing and the entropy coding of scans from planes of quantized
// coefficients, shared by the pixel encoder, coefficient writing and the
// transcoder.
#include <algorithm>
#include <cstring>

#include <climits>
#include <condition_variable>
#include <mutex>

#include "encode_internal.h"
#include "encode_pixels.h"

namespace vktc {

// One text for a coefficient that is too large to code. code_scan and code_sequential_parts both
// use it for vktErrHuffValue and vktErrHuffTable, so the caller reads the same message whether the
// statistics or the coding noticed the value.
const char* const kCoefficientRange = "a DCT coefficient is out of range for 8-bit JPEG";

// ---------------------------------------------------------------------------
// Output

Output::Output(ByteSink sink, size_t chunk) : sink_(std::move(sink)), buf_(std::max<size_t>(chunk, 4096)) {}

// Hands the buffered bytes to the sink and empties the buffer, even when the sink refuses them. A
// failure is sticky: later calls return false without calling the sink again. A sink result of 1
// is kept as failure 1, which callers report as a stop by the callback, and any other nonzero
// result becomes 2, a write error.
bool Output::flush() {
    if (failed_) return false;
    if (pos_ > 0) {
        const int r = sink_(buf_.data(), size_t(pos_));
        written_ += uint64_t(pos_);
        pos_ = 0;
        if (r != 0) {
            failed_ = r == 1 ? 1 : 2;
            return false;
        }
    }
    return true;
}

// Makes n free bytes in one run behind pos_, first by flushing and then by growing the buffer.
// With 4096 bytes and pos_ at 4000, a request for 200 flushes and does not grow. Both steps can
// invalidate what a caller took from data(), pos() or capacity(), so these are read after the
// call, not before it.
bool Output::room(size_t n) {
    if (failed_) return false;
    if (buf_.size() - size_t(pos_) >= n) return true;
    if (!flush()) return false;
    if (buf_.size() < n) buf_.resize(n);
    return true;
}

// Asks for one byte at a time, so the buffer is flushed just when it is full and a long run passes
// through in buffer-sized pieces without growing it. A sink failure drops the rest silently; the
// caller finds it through failure().
void Output::bytes(const uint8_t* p, size_t n) {
    while (n > 0) {
        if (!room(1)) return;
        const size_t k = std::min(n, buf_.size() - size_t(pos_));
        std::memcpy(&buf_[size_t(pos_)], p, k);
        pos_ += int32_t(k);
        p += k;
        n -= k;
    }
}

// The length field counts its own two bytes but not the marker: a 14-byte payload is written with
// length 16. As the field has 16 bits, a payload can have at most 65533 bytes.
void Output::segment(int code, const uint8_t* payload, size_t n) {
    if (!room(4)) return;
    marker(code);
    u16(int(n + 2));
    bytes(payload, n);
}

// ---------------------------------------------------------------------------
// Joining pieces of a scan

namespace {

// Whether any byte of w is 0xFF: a zero byte of ~w (the usual borrow test).
inline bool any_ff(uint64_t w) {
    const uint64_t v = ~w;
    // Good as a yes or no, not for finding the byte: a borrow out of a zero byte of v can also set
    // the mark of a 0x01 byte just above it.
    return ((v - 0x0101010101010101ull) & ~v & 0x8080808080808080ull) != 0;
}

// The memcpy permits any alignment. On a little-endian machine the swap puts the first byte of the
// stream into the top bits, so that shifting the word right moves bits towards later bytes, as the
// bit stream needs.
inline uint64_t load_be64(const uint8_t* p) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    return __builtin_bswap64(w);
}

}  // namespace

// Adds one piece behind the n_ bits (0 to 7) waiting in carry_, then its tail bits. A piece that
// contains restart markers may come only while n_ is 0: the shifting path takes the byte after a
// 0xFF for stuffing and would swallow the second byte of a marker. Returns false when the output
// has failed.
bool BitSplicer::append(Output& out, const uint8_t* p, size_t n, PendingBits tail) {
    if (n_ == 0) {
        // On a byte boundary: the piece's bytes are already right.
        out.bytes(p, n);
    } else {
        // Every data byte r of the piece becomes (carry, r >> s) and leaves
        // its low s bits as the next carry. Eight bytes at a time while
        // neither the input word nor the shifted word holds a 0xFF (no
        // stuffing to remove or to add), a byte at a time around them.
        const unsigned sh = unsigned(n_);
        const uint32_t mask = (1u << sh) - 1;
        uint64_t c = carry_;
        size_t i = 0;
        const size_t kChunk = 4096;
        while (i < n) {
            // A chunk of input gives at most twice its size (all 0xFF
            // restuffed) plus the byte before it.
            if (!out.room(2 * kChunk + 16)) return false;
            // Taken anew for each chunk, because room() may have emptied or moved the buffer.
            // Until pos() is advanced after the chunk, the bytes written through d do not count as
            // output.
            uint8_t* d = out.data() + out.pos();
            uint8_t* const d0 = d;
            const size_t end = std::min(n, i + kChunk);
            while (i < end) {
                if (i + 8 <= end) {
                    const uint64_t w = load_be64(p + i);
                    if (!any_ff(w)) {
                        // The carry fills the top sh bits and the word follows. sh is 1 to 7 here,
                        // so neither shift reaches the width of the type; the byte-aligned case,
                        // where 64 - sh would be 64, has its own branch above.
                        const uint64_t o = (c << (64 - sh)) | (w >> sh);
                        c = w & mask;
                        i += 8;
                        if (!any_ff(o)) {
                            const uint64_t be = __builtin_bswap64(o);
                            std::memcpy(d, &be, 8);
                            d += 8;
                        } else {
                            // The input word had no 0xFF but the shift has made one, so the eight
                            // bytes go out singly, highest first, and each new 0xFF gets its
                            // stuffed zero.
                            for (int k = 56; k >= 0; k -= 8) {
                                const uint8_t b = uint8_t(o >> k);
                                *d++ = b;
                                if (b == 0xFF) *d++ = 0;
                            }
                        }
                        continue;
                    }
                }
                const uint32_t r = p[i++];
                // If the 0xFF is the last byte of the chunk, i ends one past end, and the next
                // chunk starts correctly behind the stuffed zero.
                if (r == 0xFF) ++i;  // the stuffed 0x00 after it
                // With sh = 3, a carry of 101 and r = 11001010, the byte is 101 followed by 11001,
                // which is 0xB9, and 010 becomes the next carry.
                const uint8_t b = uint8_t((c << (8 - sh)) | (r >> sh));
                c = r & mask;
                *d++ = b;
                if (b == 0xFF) *d++ = 0;
            }
            out.pos() += int32_t(d - d0);
        }
        carry_ = uint32_t(c);
    }
    if (out.failure()) return false;
    // The piece's own held-back bits go behind the carry.
    uint32_t c = (carry_ << tail.n) | tail.bits;
    // Just one byte is taken off below, so this relies on n_ and tail.n being at most 7 each. With
    // 5 waiting bits and a tail of 6 the total is 11: the upper 8 go out and 3 stay as the new
    // carry.
    int total = n_ + tail.n;
    if (total >= 8) {
        if (!out.room(2)) return false;
        total -= 8;
        const uint8_t b = uint8_t(c >> total);
        out.byte(b);
        if (b == 0xFF) out.byte(0);
        c &= (1u << total) - 1;
    }
    carry_ = c;
    n_ = total;
    return true;
}

// Ends the joined stream on a byte boundary by filling the last byte with one bits, as JPEG asks.
// Three waiting bits 101 give 10111111, or 0xBF; waiting bits that are all ones give 0xFF, which
// needs a stuffed zero too. Afterwards the splicer is empty and can start another stream.
bool BitSplicer::finish(Output& out) {
    if (n_ > 0) {
        if (!out.room(2)) return false;
        const uint8_t b = uint8_t((carry_ << (8 - n_)) | ((1u << (8 - n_)) - 1));
        out.byte(b);
        if (b == 0xFF) out.byte(0);
    }
    carry_ = 0;
    n_ = 0;
    return out.failure() == 0;
}

std::string vkt_status_text(vktResult r) {
    switch (r) {
        case vktErrHuffValue: return "a coefficient is too large for its Huffman codes";
        case vktErrHuffTable: return "a symbol has no Huffman code";
        case vktErrShortBuffer: return "output buffer full";
        case vktErrNullPtr: return "null pointer";
        default: return "library status " + std::to_string(int(r));
    }
}

// ---------------------------------------------------------------------------
// Headers

std::vector<HeaderParams::Segment> icc_segments(const uint8_t* data, size_t size) {
    std::vector<HeaderParams::Segment> out;
    // A segment payload holds at most 65533 bytes, and 14 of them go to the 12-byte tag, the chunk
    // number and the chunk count. That leaves 65519 for the profile, so 100000 bytes become two
    // segments of 65519 and 34481. A size of 0 gives no segment.
    const size_t per = 65533 - 14;
    const size_t n = (size + per - 1) / per;
    for (size_t i = 0; i < n; ++i) {
        HeaderParams::Segment s;
        s.code = 0xE2;
        static const char tag[12] = {'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0};
        s.data.assign(tag, tag + 12);
        // Chunk numbers start at 1, and each segment repeats the total, so a reader can tell when
        // the profile is complete.
        s.data.push_back(uint8_t(i + 1));
        s.data.push_back(uint8_t(n));
        const size_t k = std::min(per, size - i * per);
        s.data.insert(s.data.end(), data + i * per, data + i * per + k);
        out.push_back(std::move(s));
    }
    return out;
}

// Writes everything from the start marker to the frame header; Huffman tables, restart interval
// and scan headers follow from write_scans or SequentialCoder::begin. Output failures are sticky,
// so most writes go unchecked and one test at the end covers them.
bool write_headers(Output& out, const FrameGeometry& g, const std::vector<CoefPlane>& planes,
                   const HeaderParams& hp, bool progressive, std::string& err) {
    if (!out.room(64)) return false;
    out.marker(0xD8);
    if (hp.jfif) {
        const uint8_t jfif[14] = {'J', 'F', 'I', 'F', 0, uint8_t(hp.jfifMajor), uint8_t(hp.jfifMinor),
                                  uint8_t(hp.densityUnit), uint8_t(hp.xDensity >> 8), uint8_t(hp.xDensity),
                                  uint8_t(hp.yDensity >> 8), uint8_t(hp.yDensity), 0, 0};
        out.segment(0xE0, jfif, 14);
    }
    if (hp.adobeTransform >= 0) {
        const uint8_t adobe[12] = {'A', 'd', 'o', 'b', 'e', 0, 100, 0, 0, 0, 0, uint8_t(hp.adobeTransform)};
        out.segment(0xEE, adobe, 12);
    }
    for (const auto& s : hp.segments) out.segment(s.code, s.data.data(), s.data.size());

    // One DQT segment per table, in the order the components first use them.
    bool sent[4] = {};
    // One quantizer above 255 makes its whole table 16 bits wide, and one such table is enough to
    // rule out the baseline frame type further down.
    bool wide = false;
    for (const CoefPlane& p : planes) {
        const int t = p.tq;
        if (sent[t]) continue;
        sent[t] = true;
        bool w16 = false;
        for (int k = 0; k < 64; ++k) w16 |= hp.qt[t][k] > 255;
        wide |= w16;
        if (!out.room(4 + 1 + 128)) return false;
        out.marker(0xDB);
        // The length is 67 for a table of 8-bit entries and 131 for 16-bit entries: two bytes for
        // the length, one for precision and slot, then the 64 values.
        out.u16(2 + 1 + (w16 ? 128 : 64));
        out.byte((w16 ? 0x10 : 0) | t);
        for (int k = 0; k < 64; ++k) {
            // hp.qt is indexed in natural row order, while the file stores tables in zigzag order;
            // kZigzag maps the file position k to the natural index.
            const int q = hp.qt[t][kZigzag[k]];
            if (w16) out.byte(q >> 8);
            out.byte(q & 255);
        }
    }
    // A baseline decoder needs to know just 8-bit quantizers and Huffman slots 0 and 1. A
    // sequential file that goes beyond either is marked 0xC1, extended sequential, so that such a
    // decoder can refuse it early.
    bool baseline = !progressive && !wide;
    for (const CoefPlane& p : planes) baseline &= p.dcTable <= 1 && p.acTable <= 1;
    if (!out.room(32)) return false;
    out.marker(progressive ? 0xC2 : baseline ? 0xC0 : 0xC1);
    out.u16(8 + 3 * int(planes.size()));
    out.byte(8);
    out.u16(g.height);
    out.u16(g.width);
    out.byte(int(planes.size()));
    for (const CoefPlane& p : planes) {
        out.byte(p.id);
        // Both sampling factors share a byte: 2 across and 1 down is written as 0x21.
        out.byte(p.h << 4 | p.v);
        out.byte(p.tq);
    }
    if (out.failure()) {
        err = out.failure() == 1 ? "stopped by the output callback" : "write failed";
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Scans

namespace {

// Ss to Se is the band of zigzag positions. Ah is 0 for the first pass over a band; otherwise it
// is the bit position reached before, and the scan refines down to Al. Ah 2 with Al 1 adds bit 1
// to values that were first sent without their two lowest bits.
ScanSpec make_scan(std::initializer_list<int> comps, int Ss, int Se, int Ah, int Al) {
    ScanSpec s;
    for (int c : comps) s.comp[s.ncomp++] = c;
    s.Ss = Ss;
    s.Se = Se;
    s.Ah = Ah;
    s.Al = Al;
    return s;
}

// tc is 0 for a DC table and 1 for an AC table, th the slot. The segment length is 19 plus the
// number of symbols, so a DC table with 12 symbols is written with length 31.
void write_dht(Output& out, int tc, int th, const HuffRaw& t) {
    const int n = t.count();
    out.room(size_t(5 + 17 + n));
    out.marker(0xC4);
    out.u16(2 + 17 + n);
    out.byte(tc << 4 | th);
    for (int i = 0; i < 16; ++i) out.byte(t.bits[i]);
    for (int i = 0; i < n; ++i) out.byte(t.vals[i]);
}

// In a progressive file a first DC scan names its DC table, a DC refinement names none because it
// sends plain bits, and an AC scan names its AC table. An AC scan of a component in slot 1 thus
// gets the selector byte 0x01, and a sequential scan of it 0x11.
void write_sos(Output& out, const std::vector<CoefPlane>& planes, const ScanSpec& s, bool progressive) {
    out.room(32);
    out.marker(0xDA);
    out.u16(6 + 2 * s.ncomp);
    out.byte(s.ncomp);
    for (int i = 0; i < s.ncomp; ++i) {
        const CoefPlane& p = planes[size_t(s.comp[i])];
        int td = p.dcTable, ta = p.acTable;
        if (progressive) {
            // Selectors a scan does not use are written as 0.
            if (s.Ss == 0) {
                ta = 0;
                if (s.Ah != 0) td = 0;
            } else {
                td = 0;
            }
        }
        out.byte(p.id);
        out.byte(td << 4 | ta);
    }
    out.byte(s.Ss);
    out.byte(s.Se);
    out.byte(s.Ah << 4 | s.Al);
}

// Walks the blocks of MCUs [m0, m1) of a scan: block(ptr, i) for each block
// (i = index of its component in the scan), intervalEnd(last) after every
// restart interval and at the end of the scan. In an interleaved scan the
// blocks of an edge MCU that lie past a component's last block column or
// row are dummy blocks: zero AC and the DC of the block before them in the
// MCU, so that their DC differences are zero.
template <typename Block, typename IntervalEnd>
bool walk(const FrameGeometry& g, const std::vector<CoefPlane>& planes, const ScanSpec& s, int64_t interval,
          int64_t m0, int64_t m1, Block&& block, IntervalEnd&& intervalEnd) {
    // A scan of one component has no MCU structure: its unit is a single block, and the grid is
    // the component's own, without dummy blocks. A component with 3 block columns and h = 2 has 3
    // units across here, but fills 2 MCUs, so 4 columns, in an interleaved scan. All MCU numbers
    // passed to walk count these units.
    const bool single = s.ncomp == 1;
    const CoefPlane& c0 = planes[size_t(s.comp[0])];
    const int across = single ? c0.blocksWide : g.mcusWide;
    const int64_t total = single ? int64_t(c0.blocksWide) * c0.blocksHigh : int64_t(g.mcusWide) * g.mcusHigh;
    // Without restart markers the whole scan is one interval, so intervalEnd is called once, after
    // the last MCU of the scan.
    if (interval <= 0) interval = total;
    alignas(16) int16_t dummy[64] = {};
    // Counters instead of divisions per MCU: the position in the row and
    // the MCUs left in the restart interval.
    int mx = int(m0 % across), my = int(m0 / across);
    // A walk may start inside an interval: with an interval of 10 and m0 = 23, 7 MCUs remain
    // before the next end. This keeps interval ends at the same places however the scan is divided
    // into parts.
    int64_t left = interval - m0 % interval;
    for (int64_t m = m0; m < m1; ++m) {
        if (single) {
            if (!block(c0.block(mx, my), 0)) return false;
        } else {
            for (int i = 0; i < s.ncomp; ++i) {
                const CoefPlane& c = planes[size_t(s.comp[i])];
                int16_t prevDC = 0;
                for (int y = 0; y < c.v; ++y) {
                    const int by = my * c.v + y;
                    for (int x = 0; x < c.h; ++x) {
                        const int bx = mx * c.h + x;
                        const int16_t* b;
                        if (bx < c.blocksWide && by < c.blocksHigh) {
                            b = c.block(bx, by);
                        } else {
                            // Just the DC is set, as nothing writes the other 63 values and they
                            // stay zero. The buffer is reused for the next dummy block, so a
                            // callback must not keep the pointer.
                            dummy[0] = prevDC;
                            b = dummy;
                        }
                        prevDC = b[0];
                        if (!block(b, i)) return false;
                    }
                }
            }
        }
        if (++mx == across) {
            mx = 0;
            ++my;
        }
        // The test is against the end of the scan, not against m1: a part that stops in the middle
        // of an interval gets no call, and its predictions and unfinished bits stay with the
        // caller. If the last interval is exactly full, both conditions hold together and there is
        // still one call.
        if (--left == 0 || m + 1 == total) {
            left = interval;
            if (!intervalEnd(m + 1 == total)) return false;
        }
    }
    return true;
}

}  // namespace

// The order of scans is bound by the refinements: a band must have had its first pass before Ah
// can refer to it, and the passes over 1 to 5 and 6 to 63 must both precede the refinement of 1 to
// 63. Each list ends with all bits sent. Three YCbCr components give 10 scans, other files 2 + 4 *
// nc, so 6 for one component.
std::vector<ScanSpec> default_progression(int nc, bool ycbcr) {
    std::vector<ScanSpec> s;
    if (nc == 3 && ycbcr) {
        s.push_back(make_scan({0, 1, 2}, 0, 0, 0, 1));
        s.push_back(make_scan({0}, 1, 5, 0, 2));
        s.push_back(make_scan({2}, 1, 63, 0, 1));
        s.push_back(make_scan({1}, 1, 63, 0, 1));
        s.push_back(make_scan({0}, 6, 63, 0, 2));
        s.push_back(make_scan({0}, 1, 63, 2, 1));
        s.push_back(make_scan({0, 1, 2}, 0, 0, 1, 0));
        s.push_back(make_scan({2}, 1, 63, 1, 0));
        s.push_back(make_scan({1}, 1, 63, 1, 0));
        s.push_back(make_scan({0}, 1, 63, 1, 0));
        return s;
    }
    ScanSpec dc;
    dc.ncomp = nc;
    for (int i = 0; i < nc; ++i) dc.comp[i] = i;
    dc.Ss = dc.Se = 0;
    dc.Al = 1;
    s.push_back(dc);
    for (int i = 0; i < nc; ++i) s.push_back(make_scan({i}, 1, 5, 0, 2));
    for (int i = 0; i < nc; ++i) s.push_back(make_scan({i}, 6, 63, 0, 2));
    for (int i = 0; i < nc; ++i) s.push_back(make_scan({i}, 1, 63, 2, 1));
    // The DC spec is used a second time, now as the refinement that adds bit 0 to values sent
    // without it.
    dc.Ah = 1;
    dc.Al = 0;
    s.push_back(dc);
    for (int i = 0; i < nc; ++i) s.push_back(make_scan({i}, 1, 63, 1, 0));
    return s;
}

// Restart interval of one scan in its own units, 0 for none; restartMcus takes precedence over
// restartRows. One row means 100 MCUs in an interleaved scan of a frame 100 MCUs wide, but 200 in
// a scan of one component that has 200 block columns, so the interval can change between scans of
// a file. The cap is the range of the 16-bit DRI field.
int64_t scan_interval(const FrameGeometry& g, const std::vector<CoefPlane>& planes, const ScanSpec& s,
                      int restartRows, int restartMcus) {
    int64_t r = 0;
    if (restartMcus > 0) {
        r = restartMcus;
    } else if (restartRows > 0) {
        const int perRow = s.ncomp == 1 ? planes[size_t(s.comp[0])].blocksWide : g.mcusWide;
        r = int64_t(restartRows) * perRow;
    }
    return std::min<int64_t>(r, 65535);
}

// Gives the DC predictions a coder would hold after MCU m, so that coding can start at m + 1
// without coding what precedes it. Dummy blocks repeat the DC before them, hence the last real
// block of a component decides. The coefficients of MCU m must be final, and the caller must not
// use this across a restart, where predictions are zero.
void dc_after(const FrameGeometry& g, const std::vector<CoefPlane>& planes, const ScanSpec& s, int64_t m,
              int16_t* dc) {
    const int across = s.ncomp == 1 ? planes[size_t(s.comp[0])].blocksWide : g.mcusWide;
    const int mx = int(m % across), my = int(m / across);
    for (int i = 0; i < s.ncomp; ++i) {
        const CoefPlane& c = planes[size_t(s.comp[i])];
        if (s.ncomp == 1) {
            dc[i] = c.block(mx, my)[0];
            continue;
        }
        // The MCU's first block of every component is a real one.
        for (int y = 0; y < c.v; ++y)
            for (int x = 0; x < c.h; ++x) {
                const int bx = mx * c.h + x, by = my * c.v + y;
                if (bx < c.blocksWide && by < c.blocksHigh) dc[i] = c.block(bx, by)[0];
            }
    }
}

// Counts the symbols of MCUs [m0, m1). lastDC must hold the predictions for m0 on entry and holds
// those for m1 on return. It needs four entries whatever the number of components, because an
// interval end clears four. Components that share a table slot count into the same 256 entries,
// since one table will code them all.
vktResult sequential_statistics(const FrameGeometry& g, const std::vector<CoefPlane>& planes, const ScanSpec& s,
                                int64_t interval, int64_t m0, int64_t m1, int16_t* lastDC, int32_t* dcStat,
                                int32_t* acStat) {
    vktResult st = vktOk;
    int dcSlot[4], acSlot[4];
    for (int i = 0; i < s.ncomp; ++i) {
        dcSlot[i] = planes[size_t(s.comp[i])].dcTable;
        acSlot[i] = planes[size_t(s.comp[i])].acTable;
    }
    walk(
        g, planes, s, interval, m0, m1,
        [&](const int16_t* blk, int i) {
            st = vktiGetHuffmanStatistics8x8_JPEG_16s_C1(blk, &dcStat[size_t(dcSlot[i]) * 256],
                                                         &acStat[size_t(acSlot[i]) * 256], &lastDC[i]);
            return st == vktOk;
        },
        [&](bool) {
            std::fill(lastDC, lastDC + 4, int16_t(0));
            return true;
        });
    return st;
}

namespace {

// The entropy-coded segment of a sequential scan, coded in parts on the
// workers and joined in order. Without restart markers each part starts
// from the DC predictions after the MCU before it and leaves its last bits
// unflushed, and BitSplicer joins the parts into one bit stream. With
// restart markers the parts are runs of whole intervals, each complete with
// its flushes and markers, and simply follow each other.
bool code_sequential_parts(Output& out, const FrameGeometry& g, const std::vector<CoefPlane>& planes,
                           const ScanSpec& s, int64_t interval, const EncSpec* dcSpec, const EncSpec* acSpec,
                           const int* dcSlot, const int* acSlot, WorkerPool* pool, std::string& err) {
    const CoefPlane& c0 = planes[size_t(s.comp[0])];
    const int64_t total = s.ncomp == 1 ? int64_t(c0.blocksWide) * c0.blocksHigh : int64_t(g.mcusWide) * g.mcusHigh;
    // Parts are cut at multiples of this unit: whole intervals when there are restart markers, so
    // that no interval is shared by two parts, and single MCUs otherwise.
    const int64_t unit = interval > 0 ? interval : 1;
    const int64_t units = (total + unit - 1) / unit;
    // About four parts per worker even out differences in coding time, while total / 16 keeps the
    // parts from becoming tiny. With 1000 MCUs and 4 workers this gives 16 parts, or 10 if the
    // interval is 100, as there are just 10 intervals to share out.
    const int parts = int(std::max<int64_t>(1, std::min<int64_t>({units, total / 16, int64_t(pool->size()) * 4})));
    struct Part {
        std::vector<uint8_t> bytes;
        PendingBits tail;
        vktResult st = vktOk;
        bool ok = false;
        bool done = false;  // guarded by m
    };
    std::vector<Part> part(static_cast<size_t>(parts));
    std::mutex m;
    std::condition_variable cv;
    int done = 0;
    for (int k = 0; k < parts; ++k) {
        // Each part starts where the one before it ends. With 950 MCUs, an interval of 100 and 8
        // parts, the cuts are at 0, 100, 200, 300, 500, 600, 700, 800 and, through the min, 950
        // instead of 1000.
        const int64_t a = std::min(total, units * k / parts * unit);
        const int64_t b = std::min(total, units * (k + 1) / parts * unit);
        pool->submit([&, k, a, b](int) {
            Part& q = part[size_t(k)];
            EncState state;
            if (vktiEncodeHuffmanStateInitAlloc_JPEG_8u(state.out()) != vktOk) {
                q.st = vktErrNullPtr;
            } else {
                Output o(append_to(q.bytes), size_t(1) << 16);
                int16_t lastDC[4] = {};
                // The prediction is read from the coefficients and not taken from the previous
                // part, which may still be running. With restart markers a part starts on an
                // interval, where zero is right.
                if (interval == 0 && a > 0) dc_after(g, planes, s, a - 1, lastDC);
                // The number of markers that precede this part. With an interval of 100, a part
                // starting at MCU 500 ends its first interval with marker number 5, just as a
                // single coder would.
                int rst = interval > 0 ? int(a / interval) : 0;
                vktResult st = vktOk;
                walk(
                    g, planes, s, interval, a, b,
                    [&](const int16_t* blk, int i) {
                        // A block has at most 64 codes of up to 16 bits, each with fewer than 16
                        // value bits: under 256 bytes, and under 512 if each byte had to be
                        // stuffed. 1024 leaves a margin for bits carried over from the block
                        // before.
                        if (!o.room(1024)) {
                            st = vktErrShortBuffer;
                            return false;
                        }
                        st = vktiEncodeHuffman8x8_JPEG_16s1u_C1(blk, o.data(), o.capacity(), &o.pos(), &lastDC[i],
                                                                dcSpec[dcSlot[i]].get(), acSpec[acSlot[i]].get(),
                                                                state.get(), 0);
                        return st == vktOk;
                    },
                    [&](bool last) {
                        if (last && interval == 0) return true;  // joined and flushed by the splice
                        if (!o.room(64)) {
                            st = vktErrShortBuffer;
                            return false;
                        }
                        static const int16_t zero[64] = {};
                        // The final argument of 1 asks for a flush of the remaining bits. No block
                        // is coded by this call, which is why the Huffman tables may be null.
                        st = vktiEncodeHuffman8x8_JPEG_16s1u_C1(zero, o.data(), o.capacity(), &o.pos(), lastDC,
                                                                nullptr, nullptr, state.get(), 1);
                        if (st != vktOk) return false;
                        // A decoder forgets its DC predictions at a restart marker, so the coder
                        // state and the predictions have to begin again here too; otherwise the
                        // first DC differences of the next interval would decode wrongly.
                        vktiEncodeHuffmanStateInit_JPEG_8u(state.get());
                        std::fill(lastDC, lastDC + 4, int16_t(0));
                        if (!last) {
                            o.byte(0xFF);
                            // Marker numbers run from 0 to 7 and start over: the ninth marker is
                            // 0xD0 again.
                            o.byte(0xD0 + (rst++ & 7));
                        }
                        return true;
                    });
                // Without restart markers these are the bits that do not fill a byte at the end of
                // the part. They have to be taken from the state before it is destroyed with this
                // job.
                q.tail = pending_bits(state.get());
                q.ok = st == vktOk && o.flush();
                q.st = st;
            }
            // The notification is sent with the lock held on purpose. The mutex and the condition
            // variable live in the waiting function, which may return as soon as it sees the last
            // part done; a notification after unlocking could then touch a destroyed object.
            std::lock_guard<std::mutex> l(m);
            q.done = true;
            ++done;
            cv.notify_all();
        });
    }
    // Parts are joined as soon as they and those before them are done,
    // while the workers code the rest; every part is waited for before
    // returning (they use this frame's variables).
    auto wait_all = [&] {
        std::unique_lock<std::mutex> l(m);
        cv.wait(l, [&] { return done == parts; });
    };
    BitSplicer splice;
    for (Part& q : part) {
        {
            std::unique_lock<std::mutex> l(m);
            cv.wait(l, [&] { return q.done; });
        }
        if (!q.ok) {
            // The jobs still running hold references to this function's variables, so even the
            // error path waits for them before it returns.
            wait_all();
            if (q.st == vktErrHuffValue || q.st == vktErrHuffTable)
                err = kCoefficientRange;
            else if (q.st == vktOk || q.st == vktErrNullPtr)
                err = "out of memory";
            else
                err = "entropy coding failed (" + vkt_status_text(q.st) + ")";
            return false;
        }
        // A refused append means that the output has failed. The loop stops, and the reason is
        // read from out.failure() after the other parts have ended.
        if (!splice.append(out, q.bytes.data(), q.bytes.size(), q.tail)) break;
        // Swapping with an empty vector gives the memory back at once, where clear() would keep
        // the capacity of each joined part until the end of the scan.
        std::vector<uint8_t>().swap(q.bytes);
    }
    wait_all();
    if (out.failure() || !splice.finish(out)) {
        err = out.failure() == 1 ? "stopped by the output callback" : "write failed";
        return false;
    }
    return true;
}

// One scan: optimal tables from a statistics pass when asked, DHT, DRI (when
// the interval changes), SOS and the entropy-coded segment.
bool code_scan(Output& out, const FrameGeometry& g, const std::vector<CoefPlane>& planes, const ScanSpec& s,
               bool prog, bool optimize, int64_t interval, bool emitDri, EncState& state, std::string& err,
               WorkerPool* pool, const int32_t* dcPre = nullptr,
               const int32_t* acPre = nullptr) {
    // A sequential scan also has Ss = 0 and Ah = 0, so dcScan is true for it, and needAc has to
    // look at prog to give it AC tables. A DC refinement needs neither kind, because it writes one
    // plain bit per block.
    const bool dcScan = s.Ss == 0;
    const bool refine = s.Ah != 0;
    const bool needDc = dcScan && !refine;
    const bool needAc = !prog || !dcScan;
    int dcSlot[4], acSlot[4];
    for (int i = 0; i < s.ncomp; ++i) {
        dcSlot[i] = planes[size_t(s.comp[i])].dcTable;
        acSlot[i] = planes[size_t(s.comp[i])].acTable;
    }
    HuffRaw dcRaw[4], acRaw[4];
    bool dcHave[4] = {}, acHave[4] = {};
    for (int i = 0; i < s.ncomp; ++i) {
        if (needDc) dcHave[dcSlot[i]] = true;
        if (needAc) acHave[acSlot[i]] = true;
    }
    vktResult st = vktOk;
    if (optimize && (needDc || needAc)) {
        // First pass: the symbols each table will code.
        std::vector<int32_t> dcStat(4 * 256, 0), acStat(4 * 256, 0);
        int16_t lastDC[4] = {};
        vktiEncodeHuffmanStateInit_JPEG_8u(state.get());
        const int64_t total = s.ncomp == 1 ? int64_t(planes[size_t(s.comp[0])].blocksWide) *
                                                 planes[size_t(s.comp[0])].blocksHigh
                                           : int64_t(g.mcusWide) * g.mcusHigh;
        // The counts are used as they are, so they must have been made with the same restart
        // interval and table slots as this scan: both change which symbols occur and where they
        // are counted.
        if (dcPre && !prog) {
            // Counted already, as the coefficients were made.
            std::copy(dcPre, dcPre + 4 * 256, dcStat.begin());
            std::copy(acPre, acPre + 4 * 256, acStat.begin());
        } else if (!prog && pool && pool->size() > 1 && total >= 64) {
            // Sequential statistics are sums over blocks, and each block's DC
            // difference needs only the DC before it: parts of the scan are
            // counted on the workers, each starting from the DC prediction
            // at its first MCU, and the counts added.
            const int parts = int(std::min<int64_t>(total / 16, int64_t(pool->size()) * 4));
            struct Part {
                std::vector<int32_t> dc, ac;
                vktResult st = vktOk;
            };
            std::vector<Part> part(static_cast<size_t>(parts));
            std::mutex m;
            std::condition_variable cv;
            int done = 0;
            const int64_t iv = interval > 0 ? interval : total;
            for (int k = 0; k < parts; ++k) {
                const int64_t a = total * k / parts, b = total * (k + 1) / parts;
                pool->submit([&, k, a, b](int) {
                    Part& q = part[size_t(k)];
                    q.dc.assign(4 * 256, 0);
                    q.ac.assign(4 * 256, 0);
                    int16_t dcp[4] = {};
                    // Counting parts may begin inside an interval, unlike coding parts with
                    // restart markers, because sums have no bits to join. With 1000 MCUs, an
                    // interval of 100 and 8 parts, the part at 125 needs the DC after MCU 124,
                    // while the part at 500 begins an interval and keeps zeros.
                    if (a > 0 && a % iv != 0) dc_after(g, planes, s, a - 1, dcp);
                    q.st = sequential_statistics(g, planes, s, interval, a, b, dcp, q.dc.data(), q.ac.data());
                    std::lock_guard<std::mutex> l(m);
                    ++done;
                    cv.notify_all();
                });
            }
            {
                std::unique_lock<std::mutex> l(m);
                cv.wait(l, [&] { return done == parts; });
            }
            for (const Part& q : part) {
                if (q.st != vktOk) st = q.st;
                for (size_t j = 0; j < dcStat.size(); ++j) {
                    dcStat[j] += q.dc[j];
                    acStat[j] += q.ac[j];
                }
            }
        } else {
            walk(
                g, planes, s, interval, 0, total,
                [&](const int16_t* blk, int i) {
                    int32_t* dcs = &dcStat[size_t(dcSlot[i]) * 256];
                    int32_t* acs = &acStat[size_t(acSlot[i]) * 256];
                    if (!prog)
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
                [&](bool) {
                    std::fill(lastDC, lastDC + 4, int16_t(0));
                    // A progressive AC scan gathers blocks without further coefficients into runs
                    // that are still open at the end of an interval. They must be counted here;
                    // otherwise the coding pass could need a run symbol for which the optimal
                    // table has no code. AC scans have one component, hence slot 0 of acSlot.
                    if (prog && !dcScan) {
                        int32_t* acs = &acStat[size_t(acSlot[0]) * 256];
                        st = refine ? vktiGetHuffmanStatistics8x8_ACRefine_JPEG_16s_C1(nullptr, acs, s.Ss, s.Se,
                                                                                       s.Al, state.get(), 1)
                                    : vktiGetHuffmanStatistics8x8_ACFirst_JPEG_16s_C1(nullptr, acs, s.Ss, s.Se,
                                                                                      s.Al, state.get(), 1);
                    }
                    return st == vktOk;
                });
        }
        if (!prog && st == vktOk) {
            // 8-bit JPEG codes DC differences of up to 11 bits and AC values
            // of up to 10 (libjpeg refuses more, "DCT coefficient out of
            // range"); the counters take larger sizes, which decoders do not
            // read back.
            for (int t = 0; t < 4; ++t) {
                // The index into the DC counts is the bit length of the difference, so an entry
                // from 12 upwards is a difference of 2048 or more in size.
                for (int k = 12; k < 256; ++k)
                    if (dcStat[size_t(t) * 256 + size_t(k)]) st = vktErrHuffValue;
                for (int k = 0; k < 256; ++k)
                    if ((k & 15) > 10 && acStat[size_t(t) * 256 + size_t(k)]) st = vktErrHuffValue;
            }
        }
        if (st == vktErrHuffValue || st == vktErrHuffTable) {
            err = kCoefficientRange;
            return false;
        }
        if (st != vktOk) {
            err = "symbol statistics failed (" + vkt_status_text(st) + ")";
            return false;
        }
        // Tables are built just for the slots this scan uses. A slot without counts would have no
        // symbols to build a code from.
        for (int t = 0; t < 4; ++t) {
            vktResult a = vktOk, b = vktOk;
            if (dcHave[t]) {
                std::fill(dcRaw[t].bits, dcRaw[t].bits + 16, 0);
                a = vktiEncodeHuffmanRawTableInit_JPEG_8u(&dcStat[size_t(t) * 256], dcRaw[t].bits, dcRaw[t].vals);
            }
            if (acHave[t]) {
                std::fill(acRaw[t].bits, acRaw[t].bits + 16, 0);
                b = vktiEncodeHuffmanRawTableInit_JPEG_8u(&acStat[size_t(t) * 256], acRaw[t].bits, acRaw[t].vals);
            }
            if (a != vktOk || b != vktOk) {
                err = "optimal Huffman table generation failed";
                return false;
            }
        }
    } else if (needDc || needAc) {
        // There are two standard pairs of tables: slot 0 takes the luma pair and the other slots
        // take the chroma pair.
        for (int t = 0; t < 4; ++t) {
            dcRaw[t] = t == 0 ? kStdDcLuma : kStdDcChroma;
            acRaw[t] = t == 0 ? kStdAcLuma : kStdAcChroma;
        }
    }
    // Tables in the order the scan's components first use them: DC then
    // AC of each component.
    EncSpec dcSpec[4], acSpec[4];
    // A slot shared by several components is written once per scan. With slots 0, 1, 1 the order
    // is DC 0, AC 0, DC 1, AC 1, and the third component adds nothing.
    bool dcSent[4] = {}, acSent[4] = {};
    for (int i = 0; i < s.ncomp; ++i) {
        const int td = dcSlot[i], ta = acSlot[i];
        if (needDc && !dcSent[td]) {
            dcSent[td] = true;
            write_dht(out, 0, td, dcRaw[td]);
            if (vktiEncodeHuffmanSpecInitAlloc_JPEG_8u(dcRaw[td].bits, dcRaw[td].vals, dcSpec[td].out()) != vktOk) {
                err = "Huffman table build failed";
                return false;
            }
        }
        if (needAc && !acSent[ta]) {
            acSent[ta] = true;
            write_dht(out, 1, ta, acRaw[ta]);
            if (vktiEncodeHuffmanSpecInitAlloc_JPEG_8u(acRaw[ta].bits, acRaw[ta].vals, acSpec[ta].out()) != vktOk) {
                err = "Huffman table build failed";
                return false;
            }
        }
    }
    // The interval has to be announced before the scan header. It can also be 0 here, which
    // switches restart markers off again after a scan that used them.
    if (emitDri) {
        out.room(6);
        out.marker(0xDD);
        out.u16(4);
        out.u16(int(interval));
    }
    write_sos(out, planes, s, prog);

    // Second pass: the entropy-coded segment.
    if (!prog && pool && pool->size() > 1) {
        const CoefPlane& c0 = planes[size_t(s.comp[0])];
        const int64_t blocks =
            s.ncomp == 1 ? int64_t(c0.blocksWide) * c0.blocksHigh : int64_t(g.mcusWide) * g.mcusHigh;
        // From 64 units on, total / 16 allows at least four parts; smaller scans are coded on this
        // thread. The tables and the scan header are already in out, so the parts add just the
        // coded data.
        if (blocks >= 64)
            return code_sequential_parts(out, g, planes, s, interval, dcSpec, acSpec, dcSlot, acSlot, pool, err);
    }
    int16_t lastDC[4] = {};
    // The statistics pass of a progressive scan has used the same state for its runs, so it is
    // reset before the first block is coded.
    vktiEncodeHuffmanStateInit_JPEG_8u(state.get());
    int rst = 0;
    const int64_t total = s.ncomp == 1 ? int64_t(planes[size_t(s.comp[0])].blocksWide) *
                                             planes[size_t(s.comp[0])].blocksHigh
                                       : int64_t(g.mcusWide) * g.mcusHigh;
    walk(
        g, planes, s, interval, 0, total,
        [&](const int16_t* blk, int i) {
            if (!out.room(1024)) {
                st = vktErrShortBuffer;
                return false;
            }
            // Read after room(), which may have replaced the buffer or set the position back to 0.
            uint8_t* d = out.data();
            const int32_t len = out.capacity();
            int32_t* pos = &out.pos();
            if (!prog)
                st = vktiEncodeHuffman8x8_JPEG_16s1u_C1(blk, d, len, pos, &lastDC[i], dcSpec[dcSlot[i]].get(),
                                                        acSpec[acSlot[i]].get(), state.get(), 0);
            else if (dcScan && !refine)
                st = vktiEncodeHuffman8x8_DCFirst_JPEG_16s1u_C1(blk, d, len, pos, &lastDC[i], s.Al,
                                                                dcSpec[dcSlot[i]].get(), state.get(), 0);
            else if (dcScan)
                st = vktiEncodeHuffman8x8_DCRefine_JPEG_16s1u_C1(blk, d, len, pos, s.Al, state.get(), 0);
            else if (!refine)
                st = vktiEncodeHuffman8x8_ACFirst_JPEG_16s1u_C1(blk, d, len, pos, s.Ss, s.Se, s.Al,
                                                                acSpec[acSlot[i]].get(), state.get(), 0);
            else
                st = vktiEncodeHuffman8x8_ACRefine_JPEG_16s1u_C1(blk, d, len, pos, s.Ss, s.Se, s.Al,
                                                                 acSpec[acSlot[i]].get(), state.get(), 0);
            return st == vktOk;
        },
        [&](bool last) {
            // An AC refinement flush writes up to 937 held-back bits.
            if (!out.room(4096)) {
                st = vktErrShortBuffer;
                return false;
            }
            uint8_t* d = out.data();
            const int32_t len = out.capacity();
            int32_t* pos = &out.pos();
            static const int16_t zero[64] = {};
            // Matters to AC scans alone, which have a single component. In a DC scan of a
            // progressive file this slot was never built, and the DC calls below do not receive
            // it.
            const vktiEncodeHuffmanSpec* ac = acSpec[acSlot[0]].get();
            if (!prog)
                st = vktiEncodeHuffman8x8_JPEG_16s1u_C1(zero, d, len, pos, lastDC, nullptr, nullptr, state.get(), 1);
            else if (dcScan && !refine)
                st = vktiEncodeHuffman8x8_DCFirst_JPEG_16s1u_C1(zero, d, len, pos, lastDC, s.Al, nullptr,
                                                                state.get(), 1);
            else if (dcScan)
                st = vktiEncodeHuffman8x8_DCRefine_JPEG_16s1u_C1(zero, d, len, pos, s.Al, state.get(), 1);
            else if (!refine)
                st = vktiEncodeHuffman8x8_ACFirst_JPEG_16s1u_C1(zero, d, len, pos, s.Ss, s.Se, s.Al, ac,
                                                                state.get(), 1);
            else
                st = vktiEncodeHuffman8x8_ACRefine_JPEG_16s1u_C1(zero, d, len, pos, s.Ss, s.Se, s.Al, ac,
                                                                 state.get(), 1);
            if (st != vktOk) return false;
            vktiEncodeHuffmanStateInit_JPEG_8u(state.get());
            std::fill(lastDC, lastDC + 4, int16_t(0));
            if (!last) {
                out.byte(0xFF);
                out.byte(0xD0 + (rst++ & 7));
            }
            return true;
        });
    if (st != vktOk) {
        // The output is asked first: when room() fails, st is set to vktErrShortBuffer, and
        // reporting that would hide that the callback stopped the encoding or the write failed.
        if (out.failure()) {
            err = out.failure() == 1 ? "stopped by the output callback" : "write failed";
        } else if (st == vktErrHuffValue || st == vktErrHuffTable) {
            // The standard tables code every size 8-bit data has.
            err = kCoefficientRange;
        } else {
            err = "entropy coding failed (" + vkt_status_text(st) + ")";
        }
        return false;
    }
    return true;
}

}  // namespace

bool write_scans(Output& out, const FrameGeometry& g, const std::vector<CoefPlane>& planes,
                 const ScanOptions& so, int* scanCount, std::string& err, WorkerPool* pool) {
    const int nc = int(planes.size());
    std::vector<ScanSpec> scans;
    if (so.progressive) {
        scans = default_progression(nc, so.ycbcr);
    } else {
        ScanSpec s;
        s.ncomp = nc;
        for (int i = 0; i < nc; ++i) s.comp[i] = i;
        scans.push_back(s);
    }
    // Progressive files need optimal tables: the standard AC tables have no codes for the
    // end-of-band runs that progressive AC scans produce.
    const bool optimize = so.optimize || so.progressive;
    const bool prog = so.progressive;
    EncState state;
    if (vktiEncodeHuffmanStateInitAlloc_JPEG_8u(state.out()) != vktOk) {
        err = "out of memory";
        return false;
    }
    // The DRI segments: before the first scan with a restart interval and
    // wherever the interval changes.
    std::vector<int64_t> interval(scans.size());
    std::vector<char> emitDri(scans.size());
    // Starting from 0 means that a file without restart markers gets no DRI at all. Intervals of
    // 100, 200, 200 give one before the first scan and one before the second. Working this out
    // beforehand frees the scans from being coded in file order.
    int64_t lastInterval = 0;
    for (size_t i = 0; i < scans.size(); ++i) {
        interval[i] = scan_interval(g, planes, scans[i], so.restartRows, so.restartMcus);
        emitDri[i] = interval[i] != lastInterval;
        lastInterval = interval[i];
    }
    // Several scans are coded side by side, one per job. A single sequential scan takes the loop
    // at the end instead, where code_scan itself divides the work among the pool.
    if (pool && pool->size() > 1 && scans.size() > 1) {
        // Scans depend on the coefficients only: each is coded on a worker
        // into a buffer of its own, and the buffers go out in order.
        struct Job {
            std::vector<uint8_t> bytes;
            std::string err;
            bool ok = false;
        };
        std::vector<Job> jobs(scans.size());
        std::mutex m;
        std::condition_variable cv;
        size_t done = 0;
        // The longest scans first, so that none starts last and holds up
        // the end. What a scan costs goes mostly with its blocks, whatever
        // its band: a first DC or AC scan about one unit per block, an AC
        // refinement (with its correction bits) about 1.6, a DC refinement
        // (one bit per block) about half.
        std::vector<size_t> order(scans.size());
        std::vector<int64_t> cost(scans.size());
        for (size_t i = 0; i < scans.size(); ++i) {
            order[i] = i;
            const ScanSpec& sc = scans[i];
            int64_t blocks = 0;
            for (int k = 0; k < sc.ncomp; ++k) {
                const CoefPlane& p = planes[size_t(sc.comp[k])];
                blocks += int64_t(p.blocksWide) * p.blocksHigh;
            }
            // Costs are kept in tenths. With 4000 luma blocks and 1000 in each chroma component, a
            // luma AC refinement costs 64000, the first DC scan 60000 and the DC refinement 30000,
            // so they are submitted in that order.
            cost[i] = blocks * (sc.Ah == 0 ? 10 : sc.Ss == 0 ? 5 : 16);
        }
        // This decides just the order of starting. Results are kept under the scan's own index, so
        // the file order stays as it was.
        std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return cost[a] > cost[b]; });
        for (size_t i : order) {
            pool->submit([&, i](int) {
                Job& j = jobs[i];
                EncState st;
                if (vktiEncodeHuffmanStateInitAlloc_JPEG_8u(st.out()) != vktOk) {
                    j.err = "out of memory";
                } else {
                    Output o(append_to(j.bytes), size_t(1) << 16);
                    // The pool argument is null because this already runs on a worker: a job that
                    // waited for further jobs of its own pool could leave all workers waiting for
                    // each other.
                    j.ok = code_scan(o, g, planes, scans[i], prog, optimize, interval[i], emitDri[i] != 0, st,
                                     j.err, nullptr) &&
                           o.flush();
                    if (!j.ok && j.err.empty()) j.err = "out of memory";
                }
                std::lock_guard<std::mutex> l(m);
                ++done;
                cv.notify_all();
            });
        }
        {
            std::unique_lock<std::mutex> l(m);
            // All scans are awaited before the first result is looked at, so the early returns
            // below leave no job that still uses these local variables.
            cv.wait(l, [&] { return done == scans.size(); });
        }
        for (Job& j : jobs) {
            if (!j.ok) {
                err = j.err;
                return false;
            }
            // Each buffer starts with the tables and the scan header of its scan, so copying the
            // buffers one after another in file order gives the complete sequence of scans.
            out.bytes(j.bytes.data(), j.bytes.size());
            std::vector<uint8_t>().swap(j.bytes);
            if (out.failure()) {
                err = out.failure() == 1 ? "stopped by the output callback" : "write failed";
                return false;
            }
        }
        if (scanCount) *scanCount = int(scans.size());
        return true;
    }
    int count = 0;
    for (size_t i = 0; i < scans.size(); ++i) {
        // The scans share one state, which code_scan resets before it codes. Precomputed counts
        // are passed on in this path alone, and code_scan ignores them for progressive files.
        if (!code_scan(out, g, planes, scans[i], prog, optimize, interval[i], emitDri[i] != 0, state, err, pool,
                       so.dcStat, so.acStat))
            return false;
        ++count;
    }
    if (scanCount) *scanCount = count;
    return true;
}

// ---------------------------------------------------------------------------
// Sequential scan fed by rows

bool SequentialCoder::Cursor::start_at(int64_t m, int64_t interval) {
    // The state is allocated at the first use and kept, so a cursor can be restarted for job after
    // job. Zero predictions are right at the start of an interval; without restart markers, a
    // cursor placed later in the scan needs its lastDC set after this call.
    if (!state && vktiEncodeHuffmanStateInitAlloc_JPEG_8u(state.out()) != vktOk) return false;
    vktiEncodeHuffmanStateInit_JPEG_8u(state.get());
    std::fill(lastDC, lastDC + 4, int16_t(0));
    hold = false;
    // -1 means that no interval end has been met yet; code_mcus fills in the split at the first
    // one when hold is set.
    splitByte = -1;
    splitTail = PendingBits();
    mcu = m;
    rst = interval > 0 ? int(m / interval) : 0;
    return true;
}

// Writes the tables and the scan header before any coefficient exists. Hence the standard tables,
// and hence planes is read here for sampling, sizes and table slots, not for block data. The coded
// rows have to follow directly in the output.
bool SequentialCoder::begin(Output& out, const FrameGeometry& g, const std::vector<CoefPlane>& planes,
                            int restartRows, int restartMcus, std::string& err) {
    out_ = &out;
    g_ = g;
    if (!main_.start_at(0, 0)) {
        err = "out of memory";
        return false;
    }
    const HuffRaw* dcRaw[2] = {&kStdDcLuma, &kStdDcChroma};
    const HuffRaw* acRaw[2] = {&kStdAcLuma, &kStdAcChroma};
    bool sentDc[2] = {}, sentAc[2] = {};
    ScanSpec s;
    s.ncomp = int(planes.size());
    for (int i = 0; i < s.ncomp; ++i) s.comp[i] = i;
    for (const CoefPlane& p : planes) {
        // Must come before the slots are used below, as the arrays of tables and flags have two
        // entries.
        if (p.dcTable > 1 || p.acTable > 1) {
            err = "standard tables exist for slots 0 and 1 only";
            return false;
        }
        if (!sentDc[p.dcTable]) {
            sentDc[p.dcTable] = true;
            write_dht(out, 0, p.dcTable, *dcRaw[p.dcTable]);
            if (vktiEncodeHuffmanSpecInitAlloc_JPEG_8u(dcRaw[p.dcTable]->bits, dcRaw[p.dcTable]->vals,
                                                       dc_[p.dcTable].out()) != vktOk) {
                err = "Huffman table build failed";
                return false;
            }
        }
        if (!sentAc[p.acTable]) {
            sentAc[p.acTable] = true;
            write_dht(out, 1, p.acTable, *acRaw[p.acTable]);
            if (vktiEncodeHuffmanSpecInitAlloc_JPEG_8u(acRaw[p.acTable]->bits, acRaw[p.acTable]->vals,
                                                       ac_[p.acTable].out()) != vktOk) {
                err = "Huffman table build failed";
                return false;
            }
        }
    }
    interval_ = scan_interval(g, planes, s, restartRows, restartMcus);
    if (interval_ > 0) {
        out.room(6);
        out.marker(0xDD);
        out.u16(4);
        out.u16(int(interval_));
    }
    write_sos(out, planes, s, false);
    // For a single component a row is one block row and an MCU one block, the same counting as in
    // walk. code_rows turns row numbers into MCU numbers with this width.
    across_ = s.ncomp == 1 ? planes[0].blocksWide : g.mcusWide;
    total_ = s.ncomp == 1 ? int64_t(planes[0].blocksWide) * planes[0].blocksHigh : int64_t(g.mcusWide) * g.mcusHigh;
    if (out.failure()) {
        err = out.failure() == 1 ? "stopped by the output callback" : "write failed";
        return false;
    }
    return true;
}

// Codes rows my0 to my0 + count - 1, with fewer at the bottom of the image. The object is const
// here and gives just tables and geometry; position, predictions and pending bits live in cur.
// Workers can therefore code different rows at the same time, each with its own cursor and output.
bool SequentialCoder::code_rows(Output& out, Cursor& cur, const std::vector<CoefPlane>& planes, int my0, int count,
                                std::string& err) const {
    ScanSpec s;
    s.ncomp = int(planes.size());
    for (int i = 0; i < s.ncomp; ++i) s.comp[i] = i;
    const int64_t down = total_ / across_;
    const int64_t m0 = int64_t(my0) * across_;
    const int64_t m1 = std::min<int64_t>(int64_t(my0) + count, down) * across_;
    // The DC predictions and pending bits in the cursor belong to one position in the scan, so
    // rows that do not continue exactly there would give a stream that decodes wrongly.
    if (m0 != cur.mcu) {
        err = "coefficient rows out of order";
        return false;
    }
    vktResult st = vktOk;
    int slotDc[4], slotAc[4];
    for (int i = 0; i < s.ncomp; ++i) {
        slotDc[i] = planes[size_t(i)].dcTable;
        slotAc[i] = planes[size_t(i)].acTable;
    }
    if (interval_ == 0 && s.ncomp > 1) {
        // Without restart markers: whole MCU rows, with direct block
        // addressing for the MCUs that have no dummy blocks, and one space
        // check per MCU.
        int units = 0;
        for (const CoefPlane& p : planes) units += p.h * p.v;
        // With components of 2x2, 1x1 and 1x1 an MCU has 6 blocks and asks for 6144 bytes at once,
        // the same 1024 per block as in the general walk.
        const size_t need = size_t(units) * 1024;
        int interiorAcross = g_.mcusWide;
        // The division rounds down to the MCUs that are whole in each component: 5 block columns
        // with h = 2 give 2, and the third MCU, which contains a dummy column, is left to the
        // walk.
        for (const CoefPlane& p : planes) interiorAcross = std::min(interiorAcross, p.blocksWide / p.h);
        for (int64_t my = m0 / across_; my < m1 / across_; ++my) {
            bool fullRow = true;
            // A component whose last block row ends inside this MCU row makes the whole row go
            // through the walk, since dummy blocks then occur in each of its MCUs.
            for (const CoefPlane& p : planes) fullRow &= (my + 1) * p.v <= p.blocksHigh;
            // The scan's last MCU always goes through the walk, which ends the scan.
            const int fast = std::min<int>(fullRow ? interiorAcross : 0, my == down - 1 ? int(across_) - 1 : INT32_MAX);
            for (int mx = 0; mx < fast; ++mx) {
                if (!out.room(need)) {
                    err = out.failure() == 1 ? "stopped by the output callback" : "write failed";
                    return false;
                }
                uint8_t* d = out.data();
                const int32_t len = out.capacity();
                int32_t* pos = &out.pos();
                for (int i = 0; i < s.ncomp; ++i) {
                    const CoefPlane& p = planes[size_t(i)];
                    const vktiEncodeHuffmanSpec* dc = dc_[slotDc[i]].get();
                    const vktiEncodeHuffmanSpec* ac = ac_[slotAc[i]].get();
                    for (int y = 0; y < p.v; ++y) {
                        // The blocks of a row lie one behind the other, 64 values each, so one
                        // address lookup serves all p.h blocks.
                        const int16_t* b = p.block(mx * p.h, int(my) * p.v + y);
                        for (int x = 0; x < p.h; ++x, b += 64) {
                            st = vktiEncodeHuffman8x8_JPEG_16s1u_C1(b, d, len, pos, &cur.lastDC[i], dc, ac,
                                                                    cur.state.get(), 0);
                            if (st != vktOk) {
                                err = "entropy coding failed (" + vkt_status_text(st) + ")";
                                return false;
                            }
                        }
                    }
                }
            }
            // The rest of the row (edge MCUs with dummy blocks), and the end
            // of the scan, through the general walk.
            const int64_t r0 = my * across_ + fast, r1 = (my + 1) * across_;
            // The walk carries on from the predictions and bits the fast loop left in cur, so the
            // change between the two leaves no trace in the stream. For a row without edge MCUs
            // that is not the last one, nothing remains to be done.
            if (r0 < r1) {
                cur.mcu = r0;
                if (!code_mcus(out, cur, planes, s, r0, r1, slotDc, slotAc, err)) return false;
            }
        }
        // The next call with this cursor has to start at m1. After a failure the position is not
        // moved up to m1, and the scan cannot be continued.
        cur.mcu = m1;
        return true;
    }
    cur.mcu = m0;
    if (!code_mcus(out, cur, planes, s, m0, m1, slotDc, slotAc, err)) return false;
    cur.mcu = m1;
    return true;
}

bool SequentialCoder::code_mcus(Output& out, Cursor& cur, const std::vector<CoefPlane>& planes, const ScanSpec& s,
                                int64_t m0, int64_t m1, const int* slotDc, const int* slotAc,
                                std::string& err) const {
    vktResult st = vktOk;
    const bool ok = walk(
        g_, planes, s, interval_, m0, m1,
        [&](const int16_t* b, int i) {
            if (!out.room(1024)) {
                st = vktErrShortBuffer;
                return false;
            }
            st = vktiEncodeHuffman8x8_JPEG_16s1u_C1(b, out.data(), out.capacity(), &out.pos(), &cur.lastDC[i],
                                                    dc_[slotDc[i]].get(), ac_[slotAc[i]].get(), cur.state.get(), 0);
            return st == vktOk;
        },
        [&](bool last) {
            // A held cursor codes a piece whose neighbours are coded elsewhere. Its last bits stay
            // in the state, because padding them to a byte would be wrong before they are joined
            // to what precedes them.
            if (cur.hold && last) return true;  // the caller joins and flushes
            // The first interval end of a held piece closes an interval that may have begun in an
            // earlier piece, so it cannot be flushed yet. The loose bits, the byte offset from
            // outBase and the marker are recorded instead. The caller joins the bytes before the
            // split, pads them and writes the marker; what follows starts on a byte boundary.
            // Later interval ends in the piece are complete in themselves and take the normal path
            // below.
            if (cur.hold && cur.splitByte < 0) {
                cur.splitTail = pending_bits(cur.state.get());
                cur.splitByte = int64_t(out.written() - cur.outBase);
                // The number is used up although the marker is not written here, so the markers
                // after it keep their right numbers.
                cur.splitMarker = 0xD0 + (cur.rst++ & 7);
                vktiEncodeHuffmanStateInit_JPEG_8u(cur.state.get());
                std::fill(cur.lastDC, cur.lastDC + 4, int16_t(0));
                return true;
            }
            if (!out.room(64)) {
                st = vktErrShortBuffer;
                return false;
            }
            static const int16_t zero[64] = {};
            st = vktiEncodeHuffman8x8_JPEG_16s1u_C1(zero, out.data(), out.capacity(), &out.pos(), cur.lastDC,
                                                    nullptr, nullptr, cur.state.get(), 1);
            if (st != vktOk) return false;
            vktiEncodeHuffmanStateInit_JPEG_8u(cur.state.get());
            std::fill(cur.lastDC, cur.lastDC + 4, int16_t(0));
            if (!last) {
                out.byte(0xFF);
                out.byte(0xD0 + (cur.rst++ & 7));
            }
            return true;
        });
    if (!ok) {
        if (out.failure())
            err = out.failure() == 1 ? "stopped by the output callback" : "write failed";
        else
            err = "entropy coding failed (" + vkt_status_text(st) + ")";
        return false;
    }
    return true;
}

bool SequentialCoder::end(std::string& err) {
    // Checks that the main cursor has reached the last MCU; nothing is written or flushed here.
    // Too few rows would leave a file with a valid header and missing image data, which this turns
    // into an error.
    if (main_.mcu != total_) {
        err = "scan ended before its last MCU";
        return false;
    }
    return true;
}

}  // namespace vktc
