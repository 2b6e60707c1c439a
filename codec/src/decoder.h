// The decoder behind vktcDecoder*: marker parsing, scan decoding with
// restart intervals and recovery from damaged entropy-coded data, and the
// pixel pipeline (inverse DCT, up-sampling, colour conversion) that runs
// MCU row by MCU row.
//
// Two ways through a file:
//   - streamed: a sequential frame whose first scan carries every component
//     is entropy-decoded one MCU row at a time into a buffer of one MCU row
//     of coefficients, which the pixel pipeline turns into one band of
//     output rows. Memory grows with the width only.
//   - buffered: a progressive frame (or a sequential one split into several
//     scans) is decoded scan by scan into the whole-frame coefficient buffer
//     (Frame::comps[].coef, bounded by maxMemory); the pixel pipeline then
//     reads its MCU rows from there.
//
// Status values are those of vktcStatus (vktcodec.h).
#ifndef VKTC_DECODER_H
#define VKTC_DECODER_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "codec.h"
#include "huff_objects.h"

namespace vktc {

struct SavedMarker {
    int code = 0;                // 0xE0..0xEF or 0xFE
    std::vector<uint8_t> data;   // payload without the length field
};

struct DecodeSettings {
    int threads = 1;                           // 0 = one per core
    int64_t maxMemory = int64_t(2) << 30;      // bytes that may be held whole
    bool strict = false;                       // damaged data is an error
    int saveMarkers = 0;                       // 0 none, 1 COM only, 2 APPn and COM
    bool fastUpsample = false;                 // per-MCU colour with repeated chroma
};

struct ScanHeader {
    int ncomp = 0;
    int comp[4] = {};            // frame component indices
    int td[4] = {}, ta[4] = {};
    int Ss = 0, Se = 63, Ah = 0, Al = 0;
};

class PixelPipeline;
struct StreamState;
class DecodeCrew;

// Row buffers handed back by one image's decode for the next one of the
// same context, so that a context decoding image after image does not map
// and fault in fresh pages for each. Used from the thread that drives the
// decode only.
class BufferPool {
public:
    std::unique_ptr<unsigned char[]> take(size_t bytes) {
        for (size_t i = 0; i < free_.size(); ++i)
            if (free_[i].first == bytes) {
                std::unique_ptr<unsigned char[]> p = std::move(free_[i].second);
                free_.erase(free_.begin() + long(i));
                held_ -= bytes;
                return p;
            }
        return std::unique_ptr<unsigned char[]>(new unsigned char[bytes]);
    }
    void give(size_t bytes, std::unique_ptr<unsigned char[]> p) {
        // At most 64 buffers and 64 MiB are kept; the oldest go first.
        while (!free_.empty() && (free_.size() >= 64 || held_ + bytes > (size_t(64) << 20))) {
            held_ -= free_.front().first;
            free_.erase(free_.begin());
        }
        if (bytes > (size_t(64) << 20)) return;
        held_ += bytes;
        free_.emplace_back(bytes, std::move(p));
    }

private:
    std::vector<std::pair<size_t, std::unique_ptr<unsigned char[]>>> free_;
    size_t held_ = 0;
};

class JpegReader {
public:
    JpegReader();
    ~JpegReader();
    JpegReader(const JpegReader&) = delete;
    JpegReader& operator=(const JpegReader&) = delete;

    DecodeSettings settings;
    BufferPool pool;  // before the pipeline members: it outlives them

    // A new source (the bytes must outlive the decode); forgets the image.
    void reset(const uint8_t* data, size_t size);

    // Parses the markers up to and including the first scan header.
    int readHeader();
    bool headerRead() const { return header_; }

    // Decodes every scan into frame().comps[].coef (padded layout of Frame).
    int readCoefficients();

    // Pixels: start() prepares the pipeline for an output format (and, for a
    // buffered frame, decodes every scan first); each nextBand() writes the
    // next band of rows (at most one MCU row) to dst, `pitch` bytes apart,
    // and sets y0 and rows (rows 0 at the end of the image).
    int start(int format);
    int nextBand(uint8_t* dst, size_t pitch, int& y0, int& rows);
    int bandHeight() const { return 8 * f_.vmax; }

    // The whole image on `threads` threads (0: one per core): into dst
    // (`pitch` apart), or, with dst null, band by band into `sink`. Pixels
    // are the same for every thread count.
    int decodeThreaded(int format, int threads, uint8_t* dst, size_t pitch,
                       int (*sink)(void*, const uint8_t*, size_t, int, int), void* user);

    const Frame& frame() const { return f_; }
    Frame& frame() { return f_; }
    bool jfif() const { return jfif_; }
    int adobe() const { return adobe_; }
    int restartInterval() const { return firstRestart_; }
    const std::vector<SavedMarker>& markers() const { return markers_; }
    const std::vector<uint8_t>& icc() const { return icc_; }
    // Quantization tables as the file gives them, zigzag order, 0..32767.
    const uint16_t (&quant() const)[4][64] { return qt_; }
    bool quantDefined(int i) const { return f_.qtDefined[i]; }

    // The first warning (or the error) as one sentence; the status that a
    // finished call reports is VKTC_WARNING once anything was warned about.
    const std::string& message() const { return message_; }
    bool warned() const { return warned_; }

    // Internal pieces shared by the scan decoder and the pipeline.
    int fail(int status, const std::string& what);
    int warn(const std::string& what);  // VKTC_ERR_DATA in strict mode, else VKTC_OK
    const uint8_t* data() const { return d_; }
    size_t size() const { return n_; }
    const vktiDecodeHuffmanSpec* dcTable(int i) const { return dc_[i].get(); }
    const vktiDecodeHuffmanSpec* acTable(int i) const { return ac_[i].get(); }
    int restart() const { return restart_; }

private:
    int parseMarkers(bool inHeader, bool& gotScan);
    int segSof(size_t p, size_t len, int code);
    int segDht(size_t p, size_t len);
    int segDqt(size_t p, size_t len);
    int segSos(size_t p, size_t len);
    int segApp(int code, size_t p, size_t len);
    int decodeBufferedScans();
    int loadRow(int k);
    int decodePipelined(int format, int threads, uint8_t* dst, size_t pitch,
                        int (*sink)(void*, const uint8_t*, size_t, int, int), void* user);
    int decodeIntervals(int format, int threads, uint8_t* dst, size_t pitch,
                        int (*sink)(void*, const uint8_t*, size_t, int, int), void* user);
    int validateScan();
    bool streamable() const;
    int allocateCoefficients();
    void finishIcc();
    int u16(size_t p) const { return (d_[p] << 8) | d_[p + 1]; }

    const uint8_t* d_ = nullptr;
    size_t n_ = 0;
    size_t pos_ = 0;
    Frame f_;
    uint16_t qt_[4][64] = {};
    DecSpec dc_[4], ac_[4];
    int restart_ = 0, firstRestart_ = 0;
    bool header_ = false, haveFrame_ = false, jfif_ = false;
    int adobe_ = -1;
    bool coefficientsDone_ = false;
    bool ended_ = false;       // EOI (or the end of the data) reached
    int scans_ = 0;
    ScanHeader scan_;          // the scan header just read
    bool scanPending_ = false; // scan_ read, its data not yet decoded
    std::vector<SavedMarker> markers_;
    std::vector<std::vector<uint8_t>> iccChunks_;
    int iccCount_ = 0;
    std::vector<uint8_t> icc_;
    std::string message_;
    bool warned_ = false;
    bool failed_ = false;
    std::mutex messageMutex_;  // worker threads may report too
    std::unique_ptr<PixelPipeline> pipe_;
    std::unique_ptr<StreamState> stream_;
    std::unique_ptr<DecodeCrew> crew_;   // the threaded decodes' workers
    // The context's workers, n - 1 of them at least.
    DecodeCrew& crew();
    friend class PixelPipeline;
    friend class ScanDecoder;
};

// Whole-file convenience for the transcoder and tools: header, every scan
// into f's coefficient buffers, saved markers. Returns a vktcStatus;
// `message` gets the warning or error sentence.
int decode_coefficients(const uint8_t* data, size_t size, const DecodeSettings& settings,
                        JpegReader& reader, std::string& message);

// Bytes per pixel of a vktcPixelFormat (0 if unknown).
int pixel_size(int format);

}  // namespace vktc

#endif
