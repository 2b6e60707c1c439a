// The pixel side of decoding, one MCU row at a time: inverse DCT with
// dequantization into sample planes of a few rows, up-sampling with the
// rows of context it needs from the MCU rows above and below, colour
// conversion into the caller's pixel format.
#ifndef VKTC_DECODE_PIPELINE_H
#define VKTC_DECODE_PIPELINE_H

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "decode_scan.h"
#include "vktcodec.h"
#include "decoder.h"

namespace vktc {

// A buffer that is not cleared when sized: the pipeline writes every byte
// it reads later, and clearing megabytes of row buffers per image costs
// more than the work in them for small images.
template <typename T>
class RawBuffer {
public:
    RawBuffer() = default;
    RawBuffer(RawBuffer&& o) noexcept : pool_(o.pool_), p_(std::move(o.p_)), n_(o.n_) { o.n_ = 0; }
    RawBuffer& operator=(RawBuffer&&) = delete;
    ~RawBuffer() { release(); }
    // Sized from the pool (which must outlive the buffer), or fresh.
    void resize(size_t n, BufferPool* pool = nullptr) {
        release();
        pool_ = pool;
        if (n) p_ = pool ? pool->take(n * sizeof(T)) : std::unique_ptr<unsigned char[]>(new unsigned char[n * sizeof(T)]);
        n_ = n;
    }
    T* data() { return reinterpret_cast<T*>(p_.get()); }
    const T* data() const { return reinterpret_cast<const T*>(p_.get()); }
    T& operator[](size_t i) { return data()[i]; }
    size_t size() const { return n_; }

private:
    void release() {
        if (p_ && pool_) pool_->give(n_ * sizeof(T), std::move(p_));
        p_.reset();
        n_ = 0;
    }
    BufferPool* pool_ = nullptr;
    std::unique_ptr<unsigned char[]> p_;
    size_t n_ = 0;
};

class PixelPipeline {
public:
    PixelPipeline(JpegReader& r, int format);
    int init();

    // What of an MCU row load() transforms: all of it, or (for the rows
    // around a band that another pipeline emits) only the block row of the
    // up-sampled components that borders the band.
    enum Part { All, LastBlockRow, FirstBlockRow };
    // Takes MCU row k's coefficients: for component ci, block (bx, by)
    // (by counted within the MCU row) at rows[ci] + (by * stride + bx) * 64.
    int load(int k, const int16_t* const* rows, Part part = All);
    // A band can be emitted (the next MCU row is loaded, or none is needed).
    bool ready() const;
    // Writes the next band; rows 0 when the image (or band) is done.
    int emit(uint8_t* dst, size_t pitch, int& y0, int& rows);
    bool done() const { return emitted_ >= end_; }
    int loaded() const { return loaded_; }
    // Emits MCU rows a..b-1 only (for worker threads): load(a-1,
    // LastBlockRow) first if a > 0 and needsContext(), then rows a..b-1,
    // then (b, FirstBlockRow) if b is a row of the image.
    void beginBand(int a, int b) {
        emitted_ = loaded_ = a;
        end_ = b;
    }
    bool needsContext() const { return context_; }
    // A worker's whole band: beginBand(a, b), the context row above it and
    // the rows from a on as rowsOf(k, rows) finds MCU row k's coefficient
    // rows, each band of pixels emitted into dst (pitch bytes a row) as it
    // is ready.
    template <class RowsOf>
    int emitBand(int a, int b, RowsOf&& rowsOf, uint8_t* dst, size_t pitch) {
        beginBand(a, b);
        const int16_t* rows[4];
        if (a > 0 && needsContext()) {
            rowsOf(a - 1, rows);
            load(a - 1, rows, LastBlockRow);
        }
        int k = a;
        while (!done()) {
            while (!ready()) {
                rowsOf(k, rows);
                load(k, rows, k < b ? All : FirstBlockRow);
                ++k;
            }
            int y0 = 0, n = 0;
            const int s = emit(dst, pitch, y0, n);
            if (s != VKTC_OK) return s;
            dst += size_t(n) * pitch;
        }
        return VKTC_OK;
    }

private:
    struct Comp {
        int rh = 1, rv = 1;
        bool up = false;
        uint16_t inv[64];
        int pstep = 0;
        RawBuffer<uint8_t> slot[2];
        RawBuffer<uint8_t> band;      // full resolution, step T (up-sampled only)
        RawBuffer<uint8_t> t, tu;     // transposition (vertical-only doubling)
        uint8_t* at(int s, int x, int y) { return slot[s].data() + size_t(y + 1) * pstep + x + 1; }
    };
    int convert(const uint8_t* const* src, int rows, uint8_t* dst, size_t pitch);
    void loadMcuColour(const int16_t* const* rows);
    void emitMcuColour(int rows, uint8_t* dst, size_t pitch);

    JpegReader& r_;
    const Frame& f_;
    int format_;
    std::vector<Comp> cs_;
    bool context_ = false;   // some component is up-sampled
    int T_ = 0;              // row step of every full-resolution plane
    int loaded_ = 0;         // MCU rows loaded
    int emitted_ = 0;        // MCU rows emitted
    int end_ = 0;            // the last MCU row to emit, plus one
    RawBuffer<uint8_t> tmp_, tmp2_;
    // Per-MCU colour (fast up-sampling): the band as interleaved RGB.
    int mcuKind_ = -1;       // 0 4:4:4, 1 4:2:2, 2 4:2:0; -1 not used
    RawBuffer<uint8_t> rgb_;
    size_t rgbStep_ = 0;
};

// Worker threads that a decoding context keeps from one image to the next
// (started when first needed, joined when the context goes), since
// starting and joining three threads per image costs a few per cent of a
// threaded decode of a 12-megapixel picture. start(n, fn) has workers 1 ..
// n - 1 each call fn(id) once; finish() waits until every call returned.
// One run at a time, from the thread that drives the context.
class DecodeCrew {
public:
    DecodeCrew() = default;
    DecodeCrew(const DecodeCrew&) = delete;
    DecodeCrew& operator=(const DecodeCrew&) = delete;
    ~DecodeCrew();
    void start(int n, std::function<void(int)> fn);
    void finish();

private:
    void loop(int id);
    std::vector<std::thread> threads_;
    std::mutex m_;
    std::condition_variable cv_, doneCv_;
    std::function<void(int)> fn_;
    uint64_t generation_ = 0;
    int active_ = 0;     // workers below this take part in the current run
    int running_ = 0;    // calls of the current run not yet returned
    bool quit_ = false;
};

// The streamed path's state: the scan being decoded and one MCU row of
// coefficients per component (c.v block rows of c.stride blocks).
struct StreamState {
    std::unique_ptr<ScanDecoder> scan;
    std::vector<RawBuffer<int16_t>> rowCoef;
};

}  // namespace vktc

#endif
