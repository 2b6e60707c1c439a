// Marker parsing: frame and scan headers, tables, restart intervals, the
// APPn/COM segments kept for the caller, ICC profile chunks; stray bytes
// between segments.
#include <algorithm>
#include <cstring>

#include "decode_pipeline.h"
#include "decode_scan.h"
#include "decoder.h"
#include "vktcodec.h"

namespace vktc {

namespace {

// Walks a JPEG byte stream marker by marker and turns its segments into the state that scan
// decoding needs. readHeader() parses up to the first scan header, then settles the colour model
// and the ICC profile; readCoefficients() goes on from there, alternating a ScanDecoder over the
// entropy-coded data with parseMarkers() for the segments between scans. Both sides share the
// cursor pos_, the tables and scan_, and an accepted scan header is handed over through
// scanPending_. Errors go through fail(), which latches until reset(), while tolerable damage goes
// through warn() and lets decoding continue.
const char* sof_problem(int code) {
    switch (code) {
        case 0xC3: return "lossless JPEG (SOF3) is not supported";
        case 0xC5: case 0xC6: case 0xC7: return "hierarchical JPEG (SOF5-7) is not supported";
        case 0xC9: case 0xCA: case 0xCB: return "arithmetic coding (SOF9-11) is not supported";
        case 0xCD: case 0xCE: case 0xCF:
            return "hierarchical arithmetic-coded JPEG (SOF13-15) is not supported";
        default: return nullptr;
    }
}

// Formats the low eight bits only: 0xD9 splits into 13 and 9 and gives "0xD9".
std::string hex2(int v) {
    static const char* d = "0123456789ABCDEF";
    std::string s = "0x";
    s += d[(v >> 4) & 15];
    s += d[v & 15];
    return s;
}

}  // namespace

JpegReader::JpegReader() = default;
JpegReader::~JpegReader() = default;

// Only the pointer is kept, so the caller's bytes must outlive all decoding from them. The
// settings are left as they are; everything derived from the previous image goes.
void JpegReader::reset(const uint8_t* data, size_t size) {
    d_ = data;
    n_ = size;
    pos_ = 0;
    f_ = Frame();
    std::memset(qt_, 0, sizeof qt_);
    for (int i = 0; i < 4; ++i) {
        dc_[i].reset();
        ac_[i].reset();
    }
    restart_ = firstRestart_ = 0;
    header_ = haveFrame_ = jfif_ = false;
    // -1 stands for no Adobe segment seen, which readHeader() must tell apart from transform 0.
    adobe_ = -1;
    coefficientsDone_ = ended_ = false;
    scans_ = 0;
    scanPending_ = false;
    markers_.clear();
    iccChunks_.clear();
    iccCount_ = 0;
    icc_.clear();
    message_.clear();
    warned_ = failed_ = false;
    pipe_.reset();
    stream_.reset();
}

// Returns the status it is given, so that callers can fail and return in one statement. The first
// failure's message stays; it does replace the message of an earlier warning, since only failed_
// is tested.
int JpegReader::fail(int status, const std::string& what) {
    std::lock_guard<std::mutex> lock(messageMutex_);
    if (!failed_) {
        message_ = what;
        failed_ = true;
    }
    return status;
}

int JpegReader::warn(const std::string& what) {
    // Must come before the lock is taken: fail() locks the same non-recursive mutex.
    if (settings.strict) return fail(VKTC_ERR_DATA, what);
    std::lock_guard<std::mutex> lock(messageMutex_);
    // The first warning is the one reported, and it never overwrites the message of a failure.
    if (!warned_ && !failed_) message_ = what;
    warned_ = true;
    return VKTC_OK;
}

// p is the first payload byte and len excludes the two length bytes, as in all the seg functions.
// haveFrame_ is set only once every check has passed, so segSos() never sees a half-read frame.
int JpegReader::segSof(size_t p, size_t len, int code) {
    if (haveFrame_) return fail(VKTC_ERR_FORMAT, "more than one frame header");
    // Covers the six fixed bytes read below; the exact length can be checked only once the
    // component count is known.
    if (len < 6) return fail(VKTC_ERR_FORMAT, "frame header too short");
    const int precision = d_[p];
    if (precision != 8)
        return fail(VKTC_ERR_UNSUPPORTED,
                    std::to_string(precision) + "-bit samples are not supported (only 8-bit)");
    // f_ is filled in place and not replaced by a fresh Frame: quantization tables usually precede
    // the frame header, and segDqt() has already recorded them in f_.
    f_.height = u16(p + 1);
    f_.width = u16(p + 3);
    const int nf = d_[p + 5];
    if (f_.height == 0) return fail(VKTC_ERR_UNSUPPORTED, "image height defined by DNL is not supported");
    if (f_.width == 0) return fail(VKTC_ERR_FORMAT, "image width is 0");
    if (nf != 1 && nf != 3 && nf != 4)
        return fail(nf == 0 ? VKTC_ERR_FORMAT : VKTC_ERR_UNSUPPORTED,
                    std::to_string(nf) + " components are not supported (1, 3 or 4)");
    // Three bytes per component after the fixed six, so three components need exactly 15. The
    // component loop relies on this and checks no bounds itself.
    if (len != 6 + size_t(3) * nf) return fail(VKTC_ERR_FORMAT, "frame header length does not match its components");
    f_.comps.resize(nf);
    for (int i = 0; i < nf; ++i) {
        Component& c = f_.comps[i];
        c.id = d_[p + 6 + 3 * i];
        c.h = d_[p + 7 + 3 * i] >> 4;
        c.v = d_[p + 7 + 3 * i] & 15;
        c.tq = d_[p + 8 + 3 * i];
        if (c.h < 1 || c.h > 4 || c.v < 1 || c.v > 4) return fail(VKTC_ERR_FORMAT, "bad sampling factors");
        // Factors 3 and 4 are valid JPEG, hence the different status from the range check above.
        if (c.h > 2 || c.v > 2)
            return fail(VKTC_ERR_UNSUPPORTED, "sampling factors " + std::to_string(c.h) + "x" +
                                                  std::to_string(c.v) + " are not supported (1 or 2 each)");
        if (c.tq > 3) return fail(VKTC_ERR_FORMAT, "bad quantization table number in frame header");
        // segSos() finds components by identifier, so two equal ones would leave one of them
        // unreachable.
        for (int j = 0; j < i; ++j)
            if (f_.comps[j].id == c.id) return fail(VKTC_ERR_FORMAT, "duplicate component identifier");
    }
    f_.progressive = code == 0xC2;
    f_.hmax = f_.vmax = 1;
    for (const Component& c : f_.comps) {
        f_.hmax = std::max(f_.hmax, c.h);
        f_.vmax = std::max(f_.vmax, c.v);
    }
    // Rounded up, so a partial MCU at the edge counts: width 101 with hmax 2 gives (101 + 15) / 16
    // = 7 MCUs.
    f_.mcusWide = (f_.width + 8 * f_.hmax - 1) / (8 * f_.hmax);
    f_.mcusHigh = (f_.height + 8 * f_.vmax - 1) / (8 * f_.vmax);
    int64_t blocks = 0;
    for (Component& c : f_.comps) {
        if (f_.hmax % c.h || f_.vmax % c.v)
            return fail(VKTC_ERR_UNSUPPORTED, "sampling factors that do not divide the largest are not supported");
        c.width = (f_.width * c.h + f_.hmax - 1) / f_.hmax;
        c.height = (f_.height * c.v + f_.vmax - 1) / f_.vmax;
        // blocksWide counts the blocks that hold image samples, stride those in whole MCUs. At
        // width 101 with h = hmax = 2 that is 13 blocks in a stride of 14. A single-component scan
        // covers only the 13, an interleaved one also writes the padding block, so buffers must be
        // sized by stride and rows.
        c.blocksWide = (c.width + 7) / 8;
        c.blocksHigh = (c.height + 7) / 8;
        c.stride = f_.mcusWide * c.h;
        c.rows = f_.mcusHigh * c.v;
        // Padding blocks are left out, which keeps the count on the low side for the plausibility
        // test below.
        blocks += int64_t(c.blocksWide) * c.blocksHigh;
    }
    // Every block costs at least one bit of entropy-coded data (its DC code
    // in the first scan that holds it), so an intact file of n bytes has at
    // most 8n blocks. A header that declares more is damaged beyond use and
    // refused, so that a small file never makes the decoder produce an
    // image out of all proportion to it.
    if (blocks > int64_t(n_) * 8 + 4096)
        return fail(VKTC_ERR_FORMAT, "image dimensions " + std::to_string(f_.width) + "x" +
                                         std::to_string(f_.height) + " impossible for a file of " +
                                         std::to_string(n_) + " bytes");
    haveFrame_ = true;
    return VKTC_OK;
}

// One segment may carry several tables back to back, each 17 bytes of class, number and counts
// followed by its values. A later table replaces an earlier one in the same slot, also between
// scans.
int JpegReader::segDht(size_t p, size_t len) {
    size_t q = p, end = p + len;
    while (q < end) {
        if (end - q < 17) return fail(VKTC_ERR_FORMAT, "Huffman table segment too short");
        const int tc = d_[q] >> 4, th = d_[q] & 15;
        if (tc > 1 || th > 3) return fail(VKTC_ERR_FORMAT, "bad Huffman table class or number");
        uint8_t bits[16];
        int total = 0;
        for (int i = 0; i < 16; ++i) total += bits[i] = d_[q + 1 + i];
        // total must be bounded before the copy into vals. The subtraction can't wrap, since at
        // least 17 bytes were found above.
        if (total > 256 || end - q - 17 < size_t(total))
            return fail(VKTC_ERR_FORMAT, "Huffman table segment length does not match its counts");
        uint8_t vals[256] = {};
        std::memcpy(vals, d_ + q + 17, total);
        DecSpec& s = tc ? ac_[th] : dc_[th];
        const vktResult r = vktiDecodeHuffmanSpecInitAlloc_JPEG_8u(bits, vals, s.out());
        if (r != vktOk) {
            // Leaves the slot empty, so that segSos() doesn't take it for a defined table.
            s.reset();
            if (r == vktErrNullPtr) return fail(VKTC_ERR_NOMEM, "out of memory");
            return fail(VKTC_ERR_FORMAT, "invalid Huffman table (over-subscribed code lengths)");
        }
        q += 17 + total;
    }
    return VKTC_OK;
}

// Like segDht(), takes several tables per segment. Each is stored in the order the file lists its
// entries.
int JpegReader::segDqt(size_t p, size_t len) {
    size_t q = p, end = p + len;
    while (q < end) {
        const int pq = d_[q] >> 4, tq = d_[q] & 15;
        if (pq > 1 || tq > 3) return fail(VKTC_ERR_FORMAT, "bad quantization table precision or number");
        // One byte of precision and number, then 64 entries of one or two bytes: 65 or 129 bytes.
        const size_t need = 1 + 64 * size_t(pq + 1);
        if (end - q < need) return fail(VKTC_ERR_FORMAT, "quantization table segment too short");
        for (int k = 0; k < 64; ++k) {
            const int v = pq ? u16(q + 1 + 2 * k) : d_[q + 1 + k];
            // The dequantizing inverse DCT takes factors up to 32767.
            if (v > 32767)
                return fail(VKTC_ERR_UNSUPPORTED, "quantization table " + std::to_string(tq) + " has the entry " +
                                                      std::to_string(v) + ", above the largest supported (32767)");
            // The full value is kept here and a copy capped at 255 in qtRaw: an entry of 300 is
            // stored as 300 and as 255.
            qt_[tq][k] = uint16_t(v);
            f_.qtRaw[tq][k] = uint8_t(std::min(v, 255));
        }
        f_.qtDefined[tq] = true;
        q += need;
    }
    return VKTC_OK;
}

// Checks a scan header against the frame and the tables defined so far, and leaves it in scan_
// with component identifiers replaced by indices into f_.comps. ScanDecoder uses those indices and
// table numbers without checking them again.
int JpegReader::segSos(size_t p, size_t len) {
    if (!haveFrame_) return fail(VKTC_ERR_FORMAT, "scan before frame header");
    if (len < 1) return fail(VKTC_ERR_FORMAT, "scan header too short");
    ScanHeader& s = scan_;
    s = ScanHeader();
    s.ncomp = d_[p];
    // The count byte, two bytes per component and three parameter bytes: 10 for three components.
    if (s.ncomp < 1 || s.ncomp > 4 || len != 4 + size_t(2) * s.ncomp)
        return fail(VKTC_ERR_FORMAT, "bad scan header");
    for (int i = 0; i < s.ncomp; ++i) {
        const int id = d_[p + 1 + 2 * i];
        int idx = -1;
        for (size_t j = 0; j < f_.comps.size(); ++j)
            if (f_.comps[j].id == id) idx = int(j);
        if (idx < 0) return fail(VKTC_ERR_FORMAT, "scan refers to an unknown component");
        for (int j = 0; j < i; ++j)
            if (s.comp[j] == idx) return fail(VKTC_ERR_FORMAT, "component repeated in a scan");
        s.comp[i] = idx;
        s.td[i] = d_[p + 2 + 2 * i] >> 4;
        s.ta[i] = d_[p + 2 + 2 * i] & 15;
        if (s.td[i] > 3 || s.ta[i] > 3) return fail(VKTC_ERR_FORMAT, "bad Huffman table number in scan");
    }
    const size_t q = p + 1 + 2 * s.ncomp;
    s.Ss = d_[q];
    s.Se = d_[q + 1];
    s.Ah = d_[q + 2] >> 4;
    s.Al = d_[q + 2] & 15;
    if (!f_.progressive) {
        if (s.Ss != 0 || s.Se != 63 || s.Ah != 0 || s.Al != 0)
            return fail(VKTC_ERR_FORMAT, "bad spectral selection in a sequential scan");
    } else {
        // A progressive scan holds either DC alone, possibly of several components, or a band of
        // AC coefficients of a single one.
        if (s.Ss == 0 && s.Se != 0) return fail(VKTC_ERR_FORMAT, "progressive DC scan with AC coefficients");
        if (s.Ss > 0 && (s.Se < s.Ss || s.Se > 63 || s.ncomp != 1))
            return fail(VKTC_ERR_FORMAT, "bad progressive AC scan parameters");
        // A refinement adds exactly one bit of precision, so Ah = 2 is accepted only with Al = 1.
        if (s.Al > 13 || (s.Ah != 0 && s.Ah != s.Al + 1))
            return fail(VKTC_ERR_FORMAT, "bad successive approximation parameters");
    }
    int mcuBlocks = 0;
    for (int i = 0; i < s.ncomp; ++i) {
        const Component& c = f_.comps[s.comp[i]];
        mcuBlocks += c.h * c.v;
        // A DC refinement scan reads plain bits and needs no Huffman table; the first DC pass and
        // sequential scans do.
        const bool needDc = s.Ss == 0 && s.Ah == 0;
        const bool needAc = s.Se > 0;
        if (needDc && !dc_[s.td[i]]) return fail(VKTC_ERR_FORMAT, "scan uses an undefined DC Huffman table");
        if (needAc && !ac_[s.ta[i]]) return fail(VKTC_ERR_FORMAT, "scan uses an undefined AC Huffman table");
        // Tested per scan and not in segSof(), because a table may legally be defined after the
        // frame header.
        if (!f_.qtDefined[c.tq])
            return fail(VKTC_ERR_FORMAT, "quantization table " + std::to_string(c.tq) + " is not defined");
    }
    // The block pointer arrays in decodeBufferedScans() and ScanDecoder hold 10 entries. 4:2:0
    // uses 4 + 1 + 1 = 6; four components of 2x2 would need 16. A lone component is decoded block
    // by block, so its factors don't count.
    if (s.ncomp > 1 && mcuBlocks > 10) return fail(VKTC_ERR_FORMAT, "more than 10 blocks in an MCU");
    // Each scan may visit the whole image however few bytes it has, so the number of scans is
    // bounded. scans_ counts accepted headers, f_.scans those decoded.
    if (++scans_ > 1000) return fail(VKTC_ERR_FORMAT, "more than 1000 scans");
    scanPending_ = true;
    return VKTC_OK;
}

int JpegReader::segApp(int code, size_t p, size_t len) {
    if (code == 0xE0 && len >= 5 && std::memcmp(d_ + p, "JFIF\0", 5) == 0) jfif_ = true;
    // The length test comes first because the transform is read from payload byte 11.
    if (code == 0xEE && len >= 12 && std::memcmp(d_ + p, "Adobe", 5) == 0) adobe_ = d_[p + 11];
    if (code == 0xE2 && len >= 14 && std::memcmp(d_ + p, "ICC_PROFILE\0", 12) == 0) {
        const int seq = d_[p + 12], count = d_[p + 13];
        // Chunks are numbered from 1 and must agree with the first accepted one on the count.
        // Others are ignored without a warning, and a repeated number replaces the earlier chunk.
        if (seq >= 1 && count >= 1 && seq <= count && (iccCount_ == 0 || iccCount_ == count)) {
            iccCount_ = count;
            iccChunks_.resize(count);
            iccChunks_[seq - 1].assign(d_ + p + 14, d_ + p + len);
        }
    }
    // 2 keeps every APPn and COM segment, 1 comments only. Segments interpreted above are saved as
    // well.
    if (settings.saveMarkers == 2 || (settings.saveMarkers == 1 && code == 0xFE)) {
        SavedMarker m;
        m.code = code;
        m.data.assign(d_ + p, d_ + p + len);
        markers_.push_back(std::move(m));
    }
    return VKTC_OK;
}

// The profile is all or nothing, joined in chunk order whatever order the file had. It is built
// when the header is complete, so chunks after the first scan header don't reach it.
void JpegReader::finishIcc() {
    icc_.clear();
    if (iccCount_ == 0) return;
    size_t total = 0;
    for (const auto& c : iccChunks_) {
        if (c.empty()) return;  // a chunk is missing: no profile
        total += c.size();
    }
    icc_.reserve(total);
    for (const auto& c : iccChunks_) icc_.insert(icc_.end(), c.begin(), c.end());
}

// Reads marker segments from pos_ until a scan header (gotScan) or EOI.
// Anything other than a marker where one is expected is skipped up to the
// next marker, with a warning. Inside the header (before the first scan)
// a file that ends is an error; after a scan it is damaged data.
int JpegReader::parseMarkers(bool inHeader, bool& gotScan) {
    gotScan = false;
    for (;;) {
        if (pos_ >= n_) {
            ended_ = true;
            if (inHeader) return fail(VKTC_ERR_FORMAT, "file ends before any image data (truncated)");
            return warn("file ends before the EOI marker (truncated)");
        }
        // 0xFF followed by 0x00 is a stuffed data byte and not a marker, and a lone 0xFF at the
        // end has no code.
        if (d_[pos_] != 0xFF || pos_ + 1 >= n_ || d_[pos_ + 1] == 0x00) {
            // Stray bytes: skip to the next 0xFF that starts a marker.
            const size_t from = pos_;
            size_t q = pos_;
            for (;;) {
                const void* hit = q < n_ ? std::memchr(d_ + q, 0xFF, n_ - q) : nullptr;
                if (!hit) {
                    q = n_;
                    break;
                }
                q = size_t(static_cast<const uint8_t*>(hit) - d_);
                // A run of 0xFF counts as one marker prefix, judged by the byte after it. With 12
                // FF 00 FF DB, the first hit is stuffing, the search resumes at offset 3 and stops
                // there: three extraneous bytes.
                size_t k = q + 1;
                while (k < n_ && d_[k] == 0xFF) ++k;
                if (k >= n_) {
                    q = n_;
                    break;
                }
                if (d_[k] != 0x00) break;
                q = k + 1;
            }
            pos_ = q;
            if (pos_ >= n_) continue;  // reported above as the end of the file
            // k stays inside the data: the search stopped only at a run of 0xFF with a code byte
            // behind it.
            size_t k = pos_;
            while (k < n_ && d_[k] == 0xFF) ++k;
            const int st = warn(std::to_string(pos_ - from) + " extraneous bytes before marker " + hex2(d_[k]));
            if (st != VKTC_OK) return st;
        }
        while (pos_ < n_ && d_[pos_] == 0xFF) ++pos_;  // fill bytes
        if (pos_ >= n_) continue;
        const int code = d_[pos_++];
        if (code == 0xD9) {
            ended_ = true;
            if (!haveFrame_) return fail(VKTC_ERR_FORMAT, "no frame header before EOI");
            if (inHeader) return fail(VKTC_ERR_FORMAT, "no scan before EOI");
            return VKTC_OK;
        }
        // Restart markers carry no length field, so they must be dealt with before the segment
        // length is read.
        if (code >= 0xD0 && code <= 0xD7) {
            const int st = warn("restart marker " + hex2(code) + " outside a scan");
            if (st != VKTC_OK) return st;
            continue;
        }
        if (code == 0xD8 || code == 0x01) {
            if (inHeader) return fail(VKTC_ERR_FORMAT, "unexpected marker " + hex2(code));
            const int st = warn("unexpected marker " + hex2(code));
            if (st != VKTC_OK) return st;
            continue;
        }
        // The tests run left to right, so the length is read only if both its bytes exist. It
        // includes itself, hence the minimum of 2.
        if (pos_ + 2 > n_ || u16(pos_) < 2 || pos_ + u16(pos_) > n_) {
            ended_ = true;
            // An impossible length is an error anywhere, while a segment cut off by the end of the
            // file is only a warning once a scan has been decoded.
            const bool shortLen = pos_ + 2 <= n_ && u16(pos_) < 2;
            if (inHeader || shortLen)
                return fail(VKTC_ERR_FORMAT, shortLen ? "bad marker segment length"
                                                      : "file ends inside a marker segment (truncated)");
            return warn("file ends inside a marker segment (truncated)");
        }
        const size_t seglen = u16(pos_);
        const size_t p = pos_ + 2, len = seglen - 2;
        // Moved on before the segment is handled, so that after a scan header pos_ is already at
        // the first entropy-coded byte, where ScanDecoder starts.
        pos_ += seglen;
        // Has to precede the switch, whose default would skip these frame types as unknown
        // segments.
        if (const char* why = sof_problem(code)) return fail(VKTC_ERR_UNSUPPORTED, why);
        int st = VKTC_OK;
        switch (code) {
            case 0xC0: case 0xC1: case 0xC2: st = segSof(p, len, code); break;
            case 0xC4: st = segDht(p, len); break;
            case 0xC8: break;  // reserved (JPG)
            case 0xCC: st = fail(VKTC_ERR_UNSUPPORTED, "arithmetic coding is not supported"); break;
            case 0xDB: st = segDqt(p, len); break;
            case 0xDD:
                if (len < 2) return fail(VKTC_ERR_FORMAT, "restart interval segment too short");
                restart_ = u16(p);
                // restart_ follows each new definition, firstRestart_ stays at the value in force
                // for the first scan. An interval of 0 makes ScanDecoder treat the whole scan as
                // one.
                if (!header_ && scans_ == 0) firstRestart_ = restart_;
                break;
            case 0xDC: break;  // DNL after the first scan: the height is known
            case 0xDE: case 0xDF: st = fail(VKTC_ERR_UNSUPPORTED, "hierarchical JPEG is not supported"); break;
            case 0xDA:
                st = segSos(p, len);
                if (st == VKTC_OK) {
                    gotScan = true;
                    return VKTC_OK;
                }
                break;
            default:
                if ((code >= 0xE0 && code <= 0xEF) || code == 0xFE) st = segApp(code, p, len);
                break;  // other segments are skipped
        }
        if (st != VKTC_OK) return st;
    }
}

// May be called repeatedly: a parsed header is kept, and after a failure only reset() makes the
// reader usable again.
int JpegReader::readHeader() {
    if (failed_) return VKTC_ERR_STATE;
    if (header_) return VKTC_OK;
    if (n_ < 2 || d_[0] != 0xFF || d_[1] != 0xD8) return fail(VKTC_ERR_FORMAT, "not a JPEG file (no SOI marker)");
    pos_ = 2;
    bool gotScan = false;
    const int st = parseMarkers(true, gotScan);
    if (st != VKTC_OK) return st;
    if (!haveFrame_) return fail(VKTC_ERR_FORMAT, "no frame header");
    const size_t nc = f_.comps.size();
    if (nc == 1) {
        f_.color = ColorModel::Gray;
    } else if (nc == 3) {
        // JFIF outranks the Adobe transform, which outranks the component identifiers. A file with
        // both JFIF and Adobe transform 0 is therefore read as YCbCr.
        if (jfif_) f_.color = ColorModel::YCbCr;
        else if (adobe_ >= 0) f_.color = adobe_ == 0 ? ColorModel::RGB : ColorModel::YCbCr;
        else if (f_.comps[0].id == 'R' && f_.comps[1].id == 'G' && f_.comps[2].id == 'B') f_.color = ColorModel::RGB;
        else f_.color = ColorModel::YCbCr;
    } else {
        // Adobe's transform 0 is plain CMYK; any other value is read as
        // YCCK, as libjpeg reads it.
        f_.color = adobe_ > 0 ? ColorModel::YCCK : ColorModel::CMYK;
    }
    finishIcc();
    header_ = true;
    return VKTC_OK;
}

int JpegReader::allocateCoefficients() {
    // The buffers are allocated together or not at all, so the first one speaks for all.
    if (!f_.comps.empty() && !f_.comps[0].coef.empty()) return VKTC_OK;
    int64_t bytes = 0;
    // 128 bytes are 64 coefficients of 16 bits. A 4000x3000 4:2:0 image has 188000 luma and twice
    // 47000 chroma blocks with padding, about 36 million bytes.
    for (const Component& c : f_.comps) bytes += int64_t(c.stride) * c.rows * 128;
    if (bytes > settings.maxMemory)
        return fail(VKTC_ERR_LIMIT, "the coefficients of this " + std::to_string(f_.width) + "x" +
                                        std::to_string(f_.height) + " image need " +
                                        std::to_string((bytes + (1 << 20) - 1) >> 20) +
                                        " MiB, above the memory limit of " +
                                        std::to_string(settings.maxMemory >> 20) + " MiB");
    try {
        // Zeroed because blocks that no scan reaches must read as empty, and progressive scans
        // build on what is already there.
        for (Component& c : f_.comps) c.coef.assign(size_t(c.stride) * c.rows * 64, 0);
    } catch (const std::bad_alloc&) {
        // Swapping with an empty vector gives the memory back at once, which clear() need not do,
        // and keeps the test at the top from taking a partial allocation for a complete one.
        for (Component& c : f_.comps) std::vector<int16_t>().swap(c.coef);
        return fail(VKTC_ERR_NOMEM, "out of memory for the coefficient buffers");
    }
    return VKTC_OK;
}

// Every remaining scan into the coefficient buffer.
int JpegReader::decodeBufferedScans() {
    int st = allocateCoefficients();
    if (st != VKTC_OK) return st;
    while (scanPending_) {
        // Cleared before parsing goes on, since segSos() sets it again if another scan follows;
        // that is what keeps the loop running.
        scanPending_ = false;
        ScanDecoder sd(*this, scan_, pos_);
        st = sd.init();
        if (st != VKTC_OK) return st;
        const bool single = scan_.ncomp == 1;
        int16_t* first[10];
        ptrdiff_t advance[10];
        for (int my = 0; my < sd.down; ++my) {
            int b = 0;
            for (int i = 0; i < scan_.ncomp; ++i) {
                Component& c = f_.comps[scan_.comp[i]];
                if (single) {
                    // A single-component scan goes block by block along one block row, so the next
                    // block is 64 coefficients on.
                    first[b] = c.block(0, my);
                    advance[b++] = 64;
                } else {
                    for (int y = 0; y < c.v; ++y)
                        for (int x = 0; x < c.h; ++x) {
                            // Blocks are listed row by row within the MCU, the order in which the
                            // file codes them. For a 2x2 component at my = 3 these are (0,6),
                            // (1,6), (0,7) and (1,7), each moving on by two blocks, or 128
                            // coefficients, per MCU.
                            first[b] = c.block(x, my * c.v + y);
                            advance[b++] = ptrdiff_t(c.h) * 64;
                        }
                }
            }
            // Damaged data has already been filled and warned about in there; a status other than
            // OK means a hard failure or strict mode.
            st = sd.decodeRun(first, advance, sd.across);
            if (st != VKTC_OK) return st;
        }
        // Parsing resumes where the scan stopped, which for a scan cut short is the marker that
        // ended it.
        pos_ = sd.endPos();
        ++f_.scans;
        if (ended_) break;
        bool gotScan = false;
        st = parseMarkers(false, gotScan);
        if (st != VKTC_OK) return st;
        if (!f_.progressive && gotScan && f_.comps.size() == 1 && f_.scans >= 1)
            return fail(VKTC_ERR_FORMAT, "more than one scan for a single-component sequential image");
    }
    // Reached only when every scan went through, so a failed attempt is never mistaken for
    // finished coefficients.
    coefficientsDone_ = true;
    return warned_ ? VKTC_WARNING : VKTC_OK;
}

int JpegReader::readCoefficients() {
    if (failed_) return VKTC_ERR_STATE;
    int st = readHeader();
    if (st < 0) return st;
    if (coefficientsDone_) return warned_ ? VKTC_WARNING : VKTC_OK;
    // A reader delivers either pixels or coefficients until reset() drops pipe_. The refusal goes
    // through fail(), so it latches like any other error.
    if (pipe_) return fail(VKTC_ERR_STATE, "pixels are already being decoded");
    return decodeBufferedScans();
}

// One-shot entry point. The message is copied out whatever the status, since a decode that ends in
// a warning has one too.
int decode_coefficients(const uint8_t* data, size_t size, const DecodeSettings& settings, JpegReader& reader,
                        std::string& message) {
    reader.reset(data, size);
    reader.settings = settings;
    const int st = reader.readCoefficients();
    message = reader.message();
    return st;
}

}  // namespace vktc
