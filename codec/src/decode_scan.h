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

private:
    int boundary();
    void startInterval(size_t at);
    void fillNeutral(int16_t* const* blocks, int from);
    int damage(const char* what);
    int warn(const std::string& what);
    vktResult decodeBlock(const uint8_t* src, int b, int16_t* blk);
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
