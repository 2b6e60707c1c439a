// The pixel encoder: rows of 8-bit pixels in, a JPEG file out through an
// Output. Colour conversion, down-sampling, DCT and quantization work on one
// band of 8 * vmax rows (an MCU row) at a time, on worker threads when asked;
// a sequential file with standard tables is entropy-coded band by band as the
// bands complete (memory grows with the width only), progressive and
// optimised files keep the whole coefficient frame until the end.
#ifndef VKTC_ENCODE_PIXELS_H
#define VKTC_ENCODE_PIXELS_H

#include <array>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "encode_internal.h"

namespace vktc {

// A fixed set of worker threads running jobs in submission order; each job
// gets the index of the worker that runs it.
class WorkerPool {
public:
    explicit WorkerPool(int n);
    ~WorkerPool();
    int size() const { return int(threads_.size()); }
    void submit(std::function<void(int)> job);

private:
    void run(int id);
    std::vector<std::thread> threads_;
    std::mutex m_;
    std::condition_variable cv_;
    std::deque<std::function<void(int)>> jobs_;
    bool stop_ = false;
};

struct PixelEncodeParams {
    EncodeOptions opt;
    int format = 0;              // vktcPixelFormat
    int threads = 1;             // 1: all work on the calling thread
    int64_t maxMemory = int64_t(2) << 30;
    bool keepFrame = false;      // hold the whole coefficient frame (and give it back)
    WorkerPool* pool = nullptr;  // workers to use (kept by the caller between images); else own ones
    std::vector<HeaderParams::Segment> segments;
};

class PixelEncoder {
public:
    PixelEncoder();
    ~PixelEncoder();
    // status receives a vktcStatus on failure.
    bool start(int width, int height, const PixelEncodeParams& p, Output* out, std::string& err, int& status);
    // Rows in order; `rows` must stay valid only during the call.
    bool write_rows(const uint8_t* rows, size_t pitch, int count, std::string& err, int& status);
    // Rows of a whole image that stay valid until finish() (no copy).
    bool write_image(const uint8_t* rows, size_t pitch, std::string& err, int& status);
    bool finish(std::string& err, int& status);
    int rows_written() const { return y_; }
    Frame& frame() { return f_; }

private:
    struct Workspace;
    struct Slot;
    // A job is jobRows_ MCU rows: their pixel work and, when restart
    // intervals end with every job, their entropy coding too.
    bool submit_job(int job, const uint8_t* src, size_t pitch, std::string& err, int& status);
    bool run_job(Workspace& ws, Slot* s, int job, const uint8_t* src, size_t pitch, std::string& err);
    bool drain(int upTo, std::string& err, int& status);  // finishes jobs below upTo, in order
    bool convert_band(Workspace& ws, int my, const uint8_t* src, size_t pitch, int rows, Slot* slot, int j,
                      std::string& err);
    std::vector<CoefPlane> planes_for(int my, Slot* slot);
    int job_rows(int job) const;  // pixel rows of a job
    void publish_dc(int job, const std::array<int16_t, 4>& dc);  // once per job

    PixelEncodeParams p_;
    Output* out_ = nullptr;
    Frame f_;
    FrameGeometry g_;
    int nc_ = 0;
    int bpp_ = 0;
    int bandRows_ = 0;
    bool streaming_ = false;
    uint16_t fwd_[2][64] = {};
    // The coefficient frame (progressive and optimised files): the frame's
    // own buffers when it is given back, else ownCoef_.
    int16_t* frameCoef_[4] = {};
    std::unique_ptr<int16_t[]> ownCoef_[4];
    uint16_t qt_[4][64] = {};
    std::vector<std::unique_ptr<Workspace>> ws_;
    std::vector<std::unique_ptr<Slot>> slots_;
    WorkerPool* pool_ = nullptr;
    std::unique_ptr<WorkerPool> ownPool_;
    int inflight_ = 0;  // jobs submitted and not finished (guarded by m_)
    std::mutex m_;
    std::condition_variable cv_;
    SequentialCoder seq_;
    int bandFill_ = 0;    // rows collected for the next job (row-by-row input)
    int y_ = 0;
    int jobRows_ = 1;           // MCU rows per job
    bool parallelEntropy_ = false;  // workers entropy-code their jobs
    bool splice_ = false;           // ... as pieces of one bit stream, spliced in order
    // Optimised sequential file on workers: each job also counts the
    // symbols of its MCU rows while they are in cache (added up in drain).
    bool fuseStats_ = false;
    int64_t statInterval_ = 0;
    std::vector<int32_t> dcStat_, acStat_;
    bool count_job(Slot* s, int job, int my0, int n, std::string& err);
    BitSplicer splicer_;
    // Per job: the DC predictions after its last MCU, once its transforms
    // are done (guarded by m_, signalled by dcCv_).
    std::vector<std::array<int16_t, 4>> endDC_;
    std::vector<char> dcReady_;
    std::condition_variable dcCv_;
    int nextBand_ = 0;    // next job to submit
    int coded_ = 0;       // jobs finished (and entropy-coded when streaming)
    bool failedJob_ = false;
    std::string jobErr_;
    bool started_ = false;
};

}  // namespace vktc

#endif
