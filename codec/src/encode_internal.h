// The encoder's internal layer: an output stream that hands bytes to a sink
// in chunks, the marker writer, and the entropy coder of scans over planes
// of quantized coefficients. Used by the pixel encoder, by
// vktcEncoderWriteCoefficients and by the transcoder.
#ifndef VKTC_ENCODE_INTERNAL_H
#define VKTC_ENCODE_INTERNAL_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "codec.h"
#include "huff_objects.h"
#include "vkt.h"

namespace vktc {

// Receives output bytes; returns 0 to go on, 1 to stop (the caller asked),
// 2 for an I/O failure.
using ByteSink = std::function<int(const uint8_t*, size_t)>;

// Output in chunks: the entropy coders write straight into the chunk, which
// goes to the sink whenever less room is left than the next step needs.
class Output {
public:
    explicit Output(ByteSink sink, size_t chunk = size_t(1) << 18);
    // At least n free bytes at pos(); false once the sink has failed.
    bool room(size_t n);
    uint8_t* data() { return buf_.data(); }
    int32_t capacity() const { return int32_t(buf_.size()); }
    int32_t& pos() { return pos_; }
    void byte(int b) { buf_[size_t(pos_++)] = uint8_t(b); }
    void u16(int v) {
        byte(v >> 8);
        byte(v & 255);
    }
    void marker(int code) {
        byte(0xFF);
        byte(code);
    }
    void bytes(const uint8_t* p, size_t n);  // any length, flushing as needed
    // A marker segment: code, length, payload.
    void segment(int code, const uint8_t* payload, size_t n);
    bool flush();
    int failure() const { return failed_; }  // 0, 1 stopped, 2 I/O
    uint64_t written() const { return written_ + uint64_t(pos_); }

private:
    ByteSink sink_;
    std::vector<uint8_t> buf_;
    int32_t pos_ = 0;
    int failed_ = 0;
    uint64_t written_ = 0;
};

// A sink that appends to bytes (2, as for an I/O failure, when it cannot
// grow): the private buffer of a piece of a scan coded on a worker.
inline ByteSink append_to(std::vector<uint8_t>& bytes) {
    return [&bytes](const uint8_t* d, size_t n) {
        try {
            bytes.insert(bytes.end(), d, d + n);
        } catch (const std::bad_alloc&) {
            return 2;
        }
        return 0;
    };
}

// One plane of quantized coefficients as the scan coders see it: block
// (bx, by) is at base + ((by - rowBase) * stride + bx) * 64, for bx below
// blocksWide and by below blocksHigh (blocks past those edges are never
// read: interleaved scans code dummy blocks there).
struct CoefPlane {
    int id = 0;
    int h = 1, v = 1;
    int tq = 0;        // quantization table slot
    int dcTable = 0;   // Huffman table slots
    int acTable = 0;
    int blocksWide = 0, blocksHigh = 0;
    const int16_t* base = nullptr;
    size_t stride = 0;  // blocks per buffer row
    int rowBase = 0;    // first block row held by the buffer
    const int16_t* block(int bx, int by) const {
        return base + ((size_t(by - rowBase) * stride) + size_t(bx)) * 64;
    }
};

struct FrameGeometry {
    int width = 0, height = 0;
    int hmax = 1, vmax = 1;
    int mcusWide = 0, mcusHigh = 0;
};

struct ScanSpec {
    int ncomp = 0;
    int comp[4] = {};
    int Ss = 0, Se = 63, Ah = 0, Al = 0;
};

// The progression jpeg_simple_progression-style encoders use: a ten-scan
// script for YCbCr colour, the generic six-step script for anything else.
std::vector<ScanSpec> default_progression(int nc, bool ycbcr);

// What goes into the headers besides the frame itself.
struct HeaderParams {
    bool jfif = true;           // JFIF APP0 (gray, YCbCr)
    int jfifMajor = 1, jfifMinor = 1, densityUnit = 0, xDensity = 1, yDensity = 1;
    int adobeTransform = -1;    // APP14 Adobe with this transform (0, 1, 2), -1 none
    struct Segment {
        int code;
        std::vector<uint8_t> data;
    };
    std::vector<Segment> segments;  // written after JFIF/Adobe, in order
    const uint16_t (*qt)[64] = nullptr;  // quantization tables, natural order
    bool qtUsed[4] = {};
};

// The APP2 ICC_PROFILE chunks of a profile, in order.
std::vector<HeaderParams::Segment> icc_segments(const uint8_t* data, size_t size);

// SOI, JFIF/Adobe, the extra segments, DQT of every used table (16-bit
// precision where an entry is above 255) and the frame header (SOF0 for a
// baseline-compatible sequential frame, SOF1 otherwise, SOF2 progressive).
bool write_headers(Output& out, const FrameGeometry& g, const std::vector<CoefPlane>& planes,
                   const HeaderParams& hp, bool progressive, std::string& err);

// The DC predictions of a scan's coder right after MCU m (in scan order):
// per component of the scan, the DC of its last block in that MCU that is
// not a dummy block (a dummy block repeats the DC before it).
void dc_after(const FrameGeometry& g, const std::vector<CoefPlane>& planes, const ScanSpec& s, int64_t m,
              int16_t* dc);

// Joins pieces of one sequential scan that were entropy-coded apart, each
// by a fresh writer state starting from the right DC predictions and left
// unflushed at its end: their bytes (stuffed) and the bits each one's
// writer held back. A piece that starts on a byte boundary of the joined
// stream is copied as it is; otherwise its bytes are unstuffed, shifted in
// behind the bits held back so far and stuffed again. finish() pads the
// last byte with 1-bits as the writer's own flush does.
class BitSplicer {
public:
    bool append(Output& out, const uint8_t* p, size_t n, PendingBits tail);
    bool finish(Output& out);
    int pending() const { return n_; }

private:
    uint32_t carry_ = 0;  // n_ bits, right-aligned
    int n_ = 0;
};

// Adds the symbols that MCUs [m0, m1) of a sequential scan code to the
// counts (4 tables of 256, indexed by the planes' table slots), starting
// from the DC predictions lastDC (updated; reset at restart boundaries).
vktResult sequential_statistics(const FrameGeometry& g, const std::vector<CoefPlane>& planes, const ScanSpec& s,
                                int64_t interval, int64_t m0, int64_t m1, int16_t* lastDC, int32_t* dcStat,
                                int32_t* acStat);

// Restart interval of a scan in MCUs (0 none), libjpeg's rule for rows.
int64_t scan_interval(const FrameGeometry& g, const std::vector<CoefPlane>& planes, const ScanSpec& s,
                      int restartRows, int restartMcus);

// Codes scans of a whole frame of coefficients: sequential (one interleaved
// scan with standard or optimal tables) or progressive (the default
// progression, optimal tables per scan), DHT, DRI and SOS for every scan.
struct ScanOptions {
    bool progressive = false;
    bool optimize = false;
    bool ycbcr = true;          // which progression script
    int restartRows = 0, restartMcus = 0;
    // An optimised sequential scan's symbol counts (4 tables of 256 each,
    // DC and AC) when the caller has counted them already.
    const int32_t* dcStat = nullptr;
    const int32_t* acStat = nullptr;
};
// With a pool of workers the scans of a progressive frame are coded at once.
class WorkerPool;
bool write_scans(Output& out, const FrameGeometry& g, const std::vector<CoefPlane>& planes,
                 const ScanOptions& so, int* scanCount, std::string& err, WorkerPool* pool = nullptr);

// A sequential scan coded as coefficient rows arrive: begin() writes the
// standard tables, DRI and SOS; code_rows() codes MCU rows in order from
// planes whose buffers hold them; end() flushes the last byte.
class SequentialCoder {
public:
    // Where a coder is in the scan: its own bit writer, DC predictions and
    // MCU count, so that restart intervals can be coded apart.
    struct Cursor {
        EncState state;
        int16_t lastDC[4] = {};
        int64_t mcu = 0;  // next MCU of the scan
        int rst = 0;      // restart markers written before it
        bool hold = false;  // at the scan's end, leave the last bits unflushed
        // With hold, the first restart boundary the cursor meets is not
        // flushed either: the bytes before it (up to splitByte, counted from
        // where the output stood at start_at) and the bits held back there
        // are joined to the stream by the caller, who then pads the byte
        // and writes the marker splitMarker. Later boundaries are coded as
        // usual, the bits after the first being byte-aligned.
        int64_t splitByte = -1;
        PendingBits splitTail;
        int splitMarker = 0;
        uint64_t outBase = 0;
        bool start_at(int64_t m, int64_t interval);  // m on an interval boundary
    };
    bool begin(Output& out, const FrameGeometry& g, const std::vector<CoefPlane>& planes, int restartRows,
               int restartMcus, std::string& err);
    // Codes MCU rows [my0, my0 + count) from the cursor's position; the
    // tables are only read, so cursors of their own may run on any thread.
    bool code_rows(Output& out, Cursor& c, const std::vector<CoefPlane>& planes, int my0, int count,
                   std::string& err) const;
    bool code_rows(const std::vector<CoefPlane>& planes, int my0, int count, std::string& err) {
        return code_rows(*out_, main_, planes, my0, count, err);
    }
    bool end(std::string& err);
    int64_t interval() const { return interval_; }
    int64_t mcus_per_row() const { return across_; }

private:
    bool code_mcus(Output& out, Cursor& c, const std::vector<CoefPlane>& planes, const ScanSpec& s, int64_t m0,
                   int64_t m1, const int* slotDc, const int* slotAc, std::string& err) const;
    Output* out_ = nullptr;
    FrameGeometry g_;
    Cursor main_;
    EncSpec dc_[2], ac_[2];
    int64_t interval_ = 0, total_ = 0, across_ = 0;
};

std::string vkt_status_text(vktResult r);

// The message of a coefficient that 8-bit JPEG cannot code (a DC difference
// above 11 bits, an AC value above 10), as write_scans gives it.
extern const char* const kCoefficientRange;

}  // namespace vktc

#endif
