// One scan's entropy-coded data, MCU by MCU: restart intervals, and the
// recovery from damaged data (fill neutrally, resynchronise at the next
// restart marker).
#ifndef VKTC_DECODE_SCAN_H
#define VKTC_DECODE_SCAN_H

#include "decoder.h"

namespace vktc {

class ScanDecoder {
public:
    // `pos`: the first byte after the scan header.
    ScanDecoder(JpegReader& r, const ScanHeader& s, size_t pos);
    int init();

    // MCU geometry of the scan: one block per MCU for a single component,
    // else every component's h x v blocks.
    int across = 0, down = 0;
    int64_t total = 0;
    int blocksPerMcu = 0;

    // Decodes the next MCU into `blocks` (blocksPerMcu pointers, component
    // by component, rows of blocks top to bottom). Damage is recorded as a
    // warning and filled neutrally; the status is an error only in strict
    // mode (VKTC_ERR_DATA) or for a failure of the library call itself.
    int decodeMcu(int16_t* const* blocks);
    // `count` MCUs in a row: block b of the j-th at first[b] + j * advance[b].
    int decodeRun(int16_t* const* first, const ptrdiff_t* advance, int count);

    // Position from which the marker after the scan is to be looked for.
    size_t endPos() const;

    // Continues at `mcu`, the first MCU of a restart interval whose data
    // starts at `offset`, after `restartsPassed` markers (for decoding
    // intervals on several threads).
    void seek(int64_t mcu, size_t offset, int restartsPassed);
    int64_t position() const { return m_; }
    // At the end of an interval decoded after seek(): the warning that the
    // one-decoder path gives for data left before the marker at q (the
    // 0xFF before its code).
    int checkIntervalEnd(size_t q);

    // Warnings kept here instead of in the reader (several scan decoders
    // at work at once); the reader gets them afterwards, in file order.
    struct LocalWarning {
        bool warned = false;
        std::string message;
    };
    void keepWarnings(LocalWarning* w) { local_ = w; }

    // Speculative decoding of a sequential scan without restart markers, or
    // with long intervals (decode_threads.cpp). A reader position between
    // two MCUs: the byte offset from the start of the scan's data, the
    // reader's bits, and every component's DC predictor.
    struct Position {
        int32_t srcPos;
        ReaderFields reader;
        int16_t dc[4];
        int64_t bit() const { return int64_t(srcPos) * 8 - reader.nBits; }
        // Both readers take the same bits from here on, for ever.
        bool sameReader(const Position& o) const { return srcPos == o.srcPos && reader.sameUnread(o.reader); }
    };
    // The scan qualifies: baseline blocks.
    bool speculable() const { return kind_ == Baseline && scanLen_ > 0; }
    // Bytes from the start of the scan's data to the end of the input (at
    // most 2^31 - 1).
    int32_t dataLength() const { return scanLen_; }
    // The first MCU of the next restart interval (the end of the scan
    // without restart markers).
    int64_t intervalEnd() const { return intervalEnd_; }
    int componentOfBlock(int b) const { return compOf_[b]; }
    // Between two MCUs and decoding normally: no marker met, nothing to fill.
    bool clean() const { return marker_ == 0 && m_ >= fillUntil_ && !dead_ && !held_ && srcPos_ >= 0 && m_ < total; }
    // Damaged data met: MCUs being filled, or the scan's data gone.
    bool damaged() const { return m_ < fillUntil_ || dead_; }
    Position here() const;
    // Decodes MCUs from data offset `from` as if one started there (block
    // phase 0, DC predictors 0, an empty reader) until the reader passes
    // `to` or `cap` MCUs are done, into `blocks` (MCU j's block b at
    // (j * blocksPerMcu + b) * 64) and `log` (the position after MCU j).
    // Stops before the first MCU that meets a marker, a shortage or an
    // error, so a chunk never spans a restart marker. Returns the number of
    // MCUs kept. Reads only what does not change while the scan is
    // decoded, so workers call it beside the decoder that owns the scan.
    int speculate(int32_t from, int32_t to, int cap, int16_t* blocks, Position* log) const;
    // Takes over at `p` after `mcus` MCUs decoded elsewhere.
    void resume(const Position& p, int64_t mcus);

private:
    int boundary();
    void startInterval(size_t at);
    void fillNeutral(int16_t* const* blocks, int from);
    int damage(const char* what);
    int warn(const std::string& what);
    vktResult decodeBlock(const uint8_t* src, int b, int16_t* blk);
    template <int kKind>
    vktResult decodeBlockOf(const uint8_t* src, int b, int16_t* blk);
    template <int kKind>
    int decodeRunOf(int16_t* const* first, const ptrdiff_t* advance, int count);
    LocalWarning* local_ = nullptr;

    JpegReader& r_;
    ScanHeader s_;
    enum Kind { Baseline, DCFirst, DCRefine, ACFirst, ACRefine } kind_ = Baseline;
    const vktiDecodeHuffmanSpec* dc_[4] = {};
    const vktiDecodeHuffmanSpec* ac_[4] = {};
    int compOf_[10] = {};     // scan component index of each block of an MCU
    DecState state_;
    const uint8_t* d_;
    size_t n_;
    size_t base_ = 0;         // start of the current interval's data
    int32_t srcLen_ = 0, srcPos_ = 0, marker_ = 0;
    size_t scanBase_ = 0;     // the first byte of the scan's data
    int32_t scanLen_ = 0;     // bytes from there to the end of the input
    int16_t lastDC_[4] = {};
    int64_t interval_ = 0;
    int64_t m_ = 0;           // next MCU
    int64_t intervalEnd_ = 0; // first MCU of the next interval
    int64_t fillUntil_ = 0;   // MCUs before this are filled neutrally
    bool held_ = false;       // a marker kept for the next boundary, at heldAt_
    size_t heldAt_ = 0;
    bool dead_ = false;       // no more data in this scan
    size_t deadAt_ = 0;
    int rst_ = 0;             // restart markers passed
};

}  // namespace vktc

#endif
