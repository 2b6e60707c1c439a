// Scan decoding: the library's block decoders over one scan, restart
// markers, and damaged data.
//
// Damaged entropy-coded data is handled the way the usual decoders do it:
// the blocks decoded up to the damage are kept, the rest of the restart
// interval (of the scan, without restart markers) is filled neutrally --
// all coefficients zero, which shows as a flat mid-grey patch, as libjpeg
// shows it --
// and decoding resumes at the next restart marker. A restart marker of the
// wrong number means markers (and their intervals) went missing: the
// intervals in between are filled and decoding resumes after the marker.
// Any other marker, or the end of the data, ends the scan: the rest of it is
// filled. Each case is one warning; the first warning's sentence is kept.
// The work on a damaged file is never more than on an intact one: every
// byte is looked at once, every MCU is decoded or filled once.
#include "decode_scan.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "vktcodec.h"

namespace vktc {

namespace {
std::string hex2(int v) {
    static const char* d = "0123456789ABCDEF";
    std::string s = "0x";
    s += d[(v >> 4) & 15];
    s += d[v & 15];
    return s;
}
}  // namespace

ScanDecoder::ScanDecoder(JpegReader& r, const ScanHeader& s, size_t pos)
    : r_(r), s_(s), d_(r.data()), n_(r.size()) {
    const Frame& f = r.frame();
    const bool single = s.ncomp == 1;
    const Component& c0 = f.comps[s.comp[0]];
    across = single ? c0.blocksWide : f.mcusWide;
    down = single ? c0.blocksHigh : f.mcusHigh;
    total = int64_t(across) * down;
    int b = 0;
    for (int i = 0; i < s.ncomp; ++i) {
        const Component& c = f.comps[s.comp[i]];
        const int nb = single ? 1 : c.h * c.v;
        for (int k = 0; k < nb; ++k) compOf_[b++] = i;
        dc_[i] = r.dcTable(s.td[i]);
        ac_[i] = r.acTable(s.ta[i]);
    }
    blocksPerMcu = b;
    if (!f.progressive) kind_ = Baseline;
    else if (s.Ss == 0) kind_ = s.Ah == 0 ? DCFirst : DCRefine;
    else kind_ = s.Ah == 0 ? ACFirst : ACRefine;
    interval_ = r.restart() > 0 ? r.restart() : total;
    intervalEnd_ = std::min(interval_, total);
    base_ = scanBase_ = pos;
    scanLen_ = int32_t(std::min<size_t>(n_ > pos ? n_ - pos : 0, 0x7FFFFFFF));
}

int ScanDecoder::init() {
    if (vktiDecodeHuffmanStateInitAlloc_JPEG_8u(state_.out()) != vktOk)
        return r_.fail(VKTC_ERR_NOMEM, "out of memory");
    startInterval(base_);
    return VKTC_OK;
}

void ScanDecoder::startInterval(size_t at) {
    base_ = at;
    // Files of 2 GiB and more: the library's stream offsets are 32-bit, so
    // one interval sees at most that much data.
    srcLen_ = int32_t(std::min<size_t>(n_ > at ? n_ - at : 0, 0x7FFFFFFF));
    srcPos_ = srcLen_ > 0 ? 0 : -1;
    marker_ = 0;
    std::memset(lastDC_, 0, sizeof lastDC_);
    vktiDecodeHuffmanStateInit_JPEG_8u(state_.get());
}

int ScanDecoder::warn(const std::string& what) {
    if (!local_) return r_.warn(what);
    if (r_.settings.strict) return VKTC_ERR_DATA;
    if (!local_->warned) {
        local_->warned = true;
        local_->message = what;
    }
    return VKTC_OK;
}

void ScanDecoder::seek(int64_t mcu, size_t offset, int restartsPassed) {
    m_ = mcu;
    rst_ = restartsPassed;
    intervalEnd_ = std::min(mcu + interval_, total);
    fillUntil_ = mcu;
    dead_ = false;
    held_ = false;
    startInterval(offset);
}

int ScanDecoder::checkIntervalEnd(size_t q) {
    if (m_ < fillUntil_ || (marker_ != 0 && marker_ != 0xFF)) return VKTC_OK;
    size_t from = base_ + size_t(std::max(srcPos_, 0));
    if (marker_ == 0xFF) from -= 1;
    if (q > from) return warn(std::to_string(q - from) + " extraneous bytes before a restart marker (damaged data)");
    return VKTC_OK;
}

int ScanDecoder::damage(const char* what) {
    fillUntil_ = std::max(fillUntil_, intervalEnd_);
    return warn(what);
}

void ScanDecoder::fillNeutral(int16_t* const* blocks, int from) {
    // Zero coefficients: mid grey, as libjpeg leaves the blocks it could not
    // decode. Later scans of a progressive frame leave what earlier ones gave.
    if (kind_ == Baseline) {
        for (int b = from; b < blocksPerMcu; ++b) std::memset(blocks[b], 0, 64 * sizeof(int16_t));
    } else if (kind_ == DCFirst) {
        for (int b = from; b < blocksPerMcu; ++b) blocks[b][0] = 0;
    }
}

// One block of the scan's kind (a constant in the run loop below).
template <int kKind>
inline vktResult ScanDecoder::decodeBlockOf(const uint8_t* src, int b, int16_t* blk) {
    const int i = compOf_[b];
    switch (kKind) {
        case Baseline:
            return vktiDecodeHuffman8x8_JPEG_1u16s_C1(src, srcLen_, &srcPos_, blk, &lastDC_[i], &marker_, dc_[i], ac_[i],
                                                      state_.get());
        case DCFirst:
            return vktiDecodeHuffman8x8_DCFirst_JPEG_1u16s_C1(src, srcLen_, &srcPos_, blk, &lastDC_[i], &marker_, s_.Al,
                                                              dc_[i], state_.get());
        case DCRefine:
            return vktiDecodeHuffman8x8_DCRefine_JPEG_1u16s_C1(src, srcLen_, &srcPos_, blk, &marker_, s_.Al,
                                                               state_.get());
        case ACFirst:
            return vktiDecodeHuffman8x8_ACFirst_JPEG_1u16s_C1(src, srcLen_, &srcPos_, blk, &marker_, s_.Ss, s_.Se, s_.Al,
                                                              ac_[i], state_.get());
        default:
            return vktiDecodeHuffman8x8_ACRefine_JPEG_1u16s_C1(src, srcLen_, &srcPos_, blk, &marker_, s_.Ss, s_.Se,
                                                               s_.Al, ac_[i], state_.get());
    }
}

inline vktResult ScanDecoder::decodeBlock(const uint8_t* src, int b, int16_t* blk) {
    switch (kind_) {
        case Baseline: return decodeBlockOf<Baseline>(src, b, blk);
        case DCFirst: return decodeBlockOf<DCFirst>(src, b, blk);
        case DCRefine: return decodeBlockOf<DCRefine>(src, b, blk);
        case ACFirst: return decodeBlockOf<ACFirst>(src, b, blk);
        default: return decodeBlockOf<ACRefine>(src, b, blk);
    }
}

int ScanDecoder::decodeMcu(int16_t* const* blocks) {
    if (m_ == intervalEnd_ && m_ < total) {
        const int st = boundary();
        if (st != VKTC_OK) return st;
    }
    if (m_ < fillUntil_ || dead_) {
        fillNeutral(blocks, 0);
        ++m_;
        return VKTC_OK;
    }
    const uint8_t* src = d_ + base_;
    for (int b = 0; b < blocksPerMcu; ++b) {
        const vktResult res = srcLen_ < 1 ? vktErrShortBuffer : decodeBlock(src, b, blocks[b]);
        if (res == vktErrShortBuffer) {
            const int st = damage(marker_ == 0 || marker_ == 0xD9
                                      ? "entropy-coded data ends early (truncated or damaged file)"
                                      : "entropy-coded data cut short by a marker (damaged data)");
            if (st != VKTC_OK) return st;
            fillNeutral(blocks, b);
            break;
        }
        if (res < 0) return r_.fail(VKTC_ERR_FORMAT, "block decoding failed (status " + std::to_string(res) + ")");
    }
    ++m_;
    return VKTC_OK;
}

// The run loop is built once per scan kind, so that the block call in it is
// a direct one.
constexpr int kPrefetchMcus = 8;

template <int kKind>
int ScanDecoder::decodeRunOf(int16_t* const* first, const ptrdiff_t* advance, int count) {
    int16_t* blocks[10];
    for (int b = 0; b < blocksPerMcu; ++b) blocks[b] = first[b];
    for (int j = 0; j < count; ++j) {
        if (m_ != intervalEnd_ && m_ >= fillUntil_ && !dead_ && srcLen_ > 0) {
            // The common case: no boundary, no filling; only the status of
            // each block is looked at.
            const uint8_t* src = d_ + base_;
            if (kKind != Baseline) {
                // A progressive scan revisits blocks of the whole-image
                // buffer that left the caches long ago, and spends only a
                // few nanoseconds on each (one bit of a DC refinement):
                // the blocks a few MCUs ahead are asked for now, the lines
                // a DC scan touches, or the whole block an AC scan reads.
                // Only addresses are formed (a prefetch never faults), so
                // one past the end of the buffer does no harm.
                for (int b = 0; b < blocksPerMcu; ++b) {
                    const uintptr_t ahead = reinterpret_cast<uintptr_t>(blocks[b]) +
                                            uintptr_t(advance[b] * kPrefetchMcus) * sizeof(int16_t);
                    __builtin_prefetch(reinterpret_cast<const void*>(ahead), 1);
                    if (kKind == ACFirst || kKind == ACRefine) {
                        __builtin_prefetch(reinterpret_cast<const void*>(ahead + 64), 1);
                        __builtin_prefetch(reinterpret_cast<const void*>(ahead + 127), 1);
                    }
                }
            }
            int b = 0;
            vktResult res = vktOk;
            for (; b < blocksPerMcu; ++b) {
                res = decodeBlockOf<kKind>(src, b, blocks[b]);
                if (res < 0) break;
            }
            if (b < blocksPerMcu) {
                if (res != vktErrShortBuffer)
                    return r_.fail(VKTC_ERR_FORMAT, "block decoding failed (status " + std::to_string(res) + ")");
                // As decodeMcu does it: the rest of the interval is filled.
                const int st = damage(marker_ == 0 || marker_ == 0xD9
                                          ? "entropy-coded data ends early (truncated or damaged file)"
                                          : "entropy-coded data cut short by a marker (damaged data)");
                if (st != VKTC_OK) return st;
                fillNeutral(blocks, b);
            }
            ++m_;
        } else {
            const int st = decodeMcu(blocks);
            if (st != VKTC_OK) return st;
        }
        for (int b = 0; b < blocksPerMcu; ++b) blocks[b] += advance[b];
    }
    return VKTC_OK;
}

int ScanDecoder::decodeRun(int16_t* const* first, const ptrdiff_t* advance, int count) {
    switch (kind_) {
        case Baseline: return decodeRunOf<Baseline>(first, advance, count);
        case DCFirst: return decodeRunOf<DCFirst>(first, advance, count);
        case DCRefine: return decodeRunOf<DCRefine>(first, advance, count);
        case ACFirst: return decodeRunOf<ACFirst>(first, advance, count);
        default: return decodeRunOf<ACRefine>(first, advance, count);
    }
}

int ScanDecoder::boundary() {
    const int64_t next = std::min(intervalEnd_ + interval_, total);
    if (dead_) {
        intervalEnd_ = next;
        return VKTC_OK;
    }
    // Find the marker that ends this interval: one held back at the last
    // boundary, one the reader has consumed, or the next one in the data.
    size_t q = 0, from = 0;
    bool have = false;
    if (held_) {
        q = heldAt_;
        have = true;
        held_ = false;
    } else if (marker_ != 0 && marker_ != 0xFF) {
        q = base_ + size_t(srcPos_) - 2;
        have = true;
    } else {
        from = base_ + size_t(std::max(srcPos_, 0));
        if (marker_ == 0xFF) from -= 1;
    }
    for (;;) {
        if (!have) {
            q = from;
            bool found = false;
            while (q + 1 < n_) {
                const uint8_t* p = static_cast<const uint8_t*>(std::memchr(d_ + q, 0xFF, n_ - q));
                if (!p) break;
                q = size_t(p - d_);
                size_t k = q + 1;
                while (k < n_ && d_[k] == 0xFF) ++k;
                if (k >= n_) break;
                if (d_[k] != 0x00) {
                    found = true;
                    q = k - 1;
                    break;
                }
                q = k + 1;
            }
            if (!found) {
                dead_ = true;
                deadAt_ = n_;
                fillUntil_ = total;
                intervalEnd_ = next;
                return damage("entropy-coded data ends early (truncated or damaged file)");
            }
            if (q > from && m_ >= fillUntil_) {
                const int st = warn(std::to_string(q - from) +
                                       " extraneous bytes before a restart marker (damaged data)");
                if (st != VKTC_OK) return st;
            }
        }
        // q: the 0xFF right before the marker code.
        const int code = d_[q + 1];
        const int expected = 0xD0 + (rst_ & 7);
        if (code >= 0xD0 && code <= 0xD7 && code != expected) {
            // Restart markers out of sequence, resolved as libjpeg does: one
            // of the next two means this interval's marker went missing --
            // the interval is filled and the marker kept for the next
            // boundary; one of the two before is stale and skipped; any
            // other is taken for the expected one.
            const int ahead = (code - expected) & 7;
            const int st = warn("restart marker " + hex2(code) + " found where " + hex2(expected) +
                                   " was expected (damaged data)");
            if (st != VKTC_OK) return st;
            if (ahead == 1 || ahead == 2) {
                fillUntil_ = std::max(fillUntil_, next);
                ++rst_;
                intervalEnd_ = next;
                held_ = true;
                heldAt_ = q;
                return VKTC_OK;
            }
            if (ahead == 6 || ahead == 7) {
                from = q + 2;
                have = false;
                continue;
            }
        } else if (code < 0xD0 || code > 0xD7) {
            // Another marker: the scan's data ended early.
            dead_ = true;
            deadAt_ = q;
            fillUntil_ = total;
            intervalEnd_ = next;
            return warn("entropy-coded data ends early at marker " + hex2(code) + " (damaged data)");
        }
        ++rst_;
        intervalEnd_ = next;
        startInterval(q + 2);
        return VKTC_OK;
    }
}

ScanDecoder::Position ScanDecoder::here() const {
    Position p;
    p.srcPos = srcPos_ + int32_t(base_ - scanBase_);
    p.reader = ReaderFields::of(state_.get());
    std::memcpy(p.dc, lastDC_, sizeof p.dc);
    return p;
}

int ScanDecoder::speculate(int32_t from, int32_t to, int cap, int16_t* blocks, Position* log) const {
    DecState st;
    if (vktiDecodeHuffmanStateInitAlloc_JPEG_8u(st.out()) != vktOk) return 0;
    const uint8_t* src = d_ + scanBase_;
    int32_t pos = from, marker = 0;
    int16_t dc[4] = {};
    int j = 0;
    while (j < cap && pos < to) {
        int16_t* blk = blocks + size_t(j) * blocksPerMcu * 64;
        for (int b = 0; b < blocksPerMcu; ++b, blk += 64) {
            const int i = compOf_[b];
            const vktResult res =
                vktiDecodeHuffman8x8_JPEG_1u16s_C1(src, scanLen_, &pos, blk, &dc[i], &marker, dc_[i], ac_[i], st.get());
            if (res < 0 || marker != 0) return j;
        }
        Position& p = log[j++];
        p.srcPos = pos;
        p.reader = ReaderFields::of(st.get());
        std::memcpy(p.dc, dc, sizeof p.dc);
    }
    return j;
}

void ScanDecoder::resume(const Position& p, int64_t mcus) {
    m_ += mcus;
    srcPos_ = p.srcPos - int32_t(base_ - scanBase_);
    p.reader.storeInto(state_.get());
    std::memcpy(lastDC_, p.dc, sizeof lastDC_);
}

size_t ScanDecoder::endPos() const {
    if (dead_) return deadAt_;
    if (srcPos_ < 0) return base_;
    if (marker_ != 0) return base_ + size_t(srcPos_) - 2;
    return std::min(n_, base_ + size_t(srcPos_));
}

}  // namespace vktc
