// JPEG encoding from pixels: colour conversion, down-sampling, DCT and
// quantization through the library, band by band, then the scans.
#include <algorithm>
#include <array>
#include <cstring>
#include <system_error>

#include "encode_pixels.h"
#include "vktcodec.h"

#ifndef VKTC_JOB_ROWS
// MCU rows one job takes at most when jobs are not bound to restart intervals, and exactly as many
// when the workers transform into the whole frame. With 4:2:0 sampling 4 MCU rows are 64 pixel
// rows. Each ring slot has buffers for all rows of a job, so a larger value also raises the memory
// need that start() checks.
#define VKTC_JOB_ROWS 4
#endif

namespace vktc {

// ---------------------------------------------------------------------------
// Worker pool

WorkerPool::WorkerPool(int n) {
    // The index i is handed to each job the thread runs. PixelEncoder picks its workspace by it,
    // so two jobs running at once never share one.
    for (int i = 0; i < n; ++i) threads_.emplace_back([this, i] { run(i); });
}

// Jobs still queued are run before the threads end, because run() returns only once the queue is
// empty. The flag is set under the mutex so that a worker between testing its condition and going
// to sleep cannot miss it.
WorkerPool::~WorkerPool() {
    {
        std::lock_guard<std::mutex> l(m_);
        stop_ = true;
    }
    cv_.notify_all();
    for (auto& t : threads_) t.join();
}

// Never waits for a job to run, and the queue has no limit of its own. PixelEncoder bounds it
// through its ring: a slot is drained before it is used for another job.
void WorkerPool::submit(std::function<void(int)> job) {
    {
        std::lock_guard<std::mutex> l(m_);
        jobs_.push_back(std::move(job));
    }
    cv_.notify_one();
}

void WorkerPool::run(int id) {
    for (;;) {
        // Declared inside the loop so that a finished job and whatever it captured are destroyed
        // before the thread waits for the next one.
        std::function<void(int)> job;
        {
            std::unique_lock<std::mutex> l(m_);
            cv_.wait(l, [this] { return stop_ || !jobs_.empty(); });
            // The wait ends with an empty queue only when stop_ is set, so this is the sole way
            // out of the loop.
            if (jobs_.empty()) return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        // Run without the lock, so that other workers can take jobs and the calling thread can
        // submit more meanwhile.
        job(id);
    }
}

// ---------------------------------------------------------------------------
// Pixel encoder

// Per-thread buffers of one band: full-resolution planes padded to whole
// MCUs, the down-sampled plane and one converted input row.
struct PixelEncoder::Workspace {
    std::vector<uint8_t> planes[4];
    std::vector<uint8_t> reduced;
    // Sized at 4 bytes per pixel: inverted CMYK fills it, while reordered RGB uses 3 of the 4.
    std::vector<uint8_t> row;
};

// One job in flight: its input rows (row-by-row input), its coefficient
// rows (streaming), its entropy-coded bytes (intervals coded apart) and
// whether a worker has finished it.
struct PixelEncoder::Slot {
    // Filled by write_rows() only; write_image() lets jobs read the caller's memory instead.
    std::vector<uint8_t> in;
    std::unique_ptr<int16_t[]> coef[4];  // not cleared: every block coded is written first
    std::vector<uint8_t> bytes;
    std::unique_ptr<Output> out;
    SequentialCoder::Cursor cursor;
    PendingBits tail;  // bits the job's coder held back at its end (spliced jobs)
    std::vector<int32_t> dcStat, acStat;  // symbol counts of the job (fuseStats_)
    // Number of the job that occupies the slot, -1 once drain() has handed its result over. The
    // calling thread alone reads and writes it, so it needs no lock.
    int band = -1;
    // Set by a worker under m_ after ok and err, so once the calling thread sees it the rest of
    // the slot can be read without the lock.
    bool done = false;
    bool ok = true;
    std::string err;
};

PixelEncoder::PixelEncoder() = default;
PixelEncoder::~PixelEncoder() {
    // Jobs still running use this object's slots and workspaces.
    std::unique_lock<std::mutex> l(m_);
    // The pool may belong to the caller and outlive this object, so joining threads cannot be
    // relied on; the submitted jobs are counted instead.
    cv_.wait(l, [this] { return inflight_ == 0; });
}

namespace {

// Bytes per pixel; 0 means the format is unknown, which start() turns into an argument error.
int pixel_size(int format) {
    switch (format) {
        case VKTC_PF_RGB:
        case VKTC_PF_BGR: return 3;
        case VKTC_PF_RGBX:
        case VKTC_PF_BGRX:
        case VKTC_PF_XRGB:
        case VKTC_PF_XBGR:
        case VKTC_PF_CMYK: return 4;
        case VKTC_PF_GRAY: return 1;
        default: return 0;
    }
}

// Byte offsets of R, G and B within a pixel of an RGB-family format.
void rgb_offsets(int format, int& r, int& g, int& b) {
    switch (format) {
        case VKTC_PF_BGR:
        case VKTC_PF_BGRX: r = 2, g = 1, b = 0; break;
        case VKTC_PF_XRGB: r = 1, g = 2, b = 3; break;
        case VKTC_PF_XBGR: r = 3, g = 2, b = 1; break;
        // Serves RGB and RGBX. Gray and CMYK would end here too, but convert_band() handles them
        // before it asks for offsets.
        default: r = 0, g = 1, b = 2; break;
    }
}

}  // namespace

// Checks the arguments, lays out the frame, picks one of the coding modes, allocates everything
// and writes the headers. When streaming, coefficients live in the ring's slots and are coded job
// by job; otherwise the whole frame is kept and finish() writes the scans. The Output is kept by
// pointer and must live until finish() is done.
bool PixelEncoder::start(int width, int height, const PixelEncodeParams& p, Output* out, std::string& err,
                         int& status) {
    p_ = p;
    out_ = out;
    f_ = Frame();
    // Status is set ahead to what the next checks would report, so that their early returns need
    // to fill in only the message.
    status = VKTC_ERR_ARGUMENT;
    bpp_ = pixel_size(p.format);
    if (bpp_ == 0) {
        err = "unknown pixel format";
        return false;
    }
    // The JPEG frame header stores both dimensions in 16 bits.
    if (width < 1 || height < 1 || width > 65535 || height > 65535) {
        err = "image dimensions " + std::to_string(width) + "x" + std::to_string(height) + " out of range";
        return false;
    }
    const EncodeOptions& opt = p.opt;
    if (opt.quality < 1 || opt.quality > 100) {
        err = "quality must be 1 to 100";
        return false;
    }
    if (p.format == VKTC_PF_GRAY) {
        nc_ = 1;
        f_.color = ColorModel::Gray;
    } else if (p.format == VKTC_PF_CMYK) {
        if (opt.grayscale) {
            err = "grayscale encoding of CMYK input is not supported";
            status = VKTC_ERR_UNSUPPORTED;
            return false;
        }
        nc_ = 4;
        f_.color = ColorModel::YCCK;
    } else if (opt.grayscale) {
        nc_ = 1;
        f_.color = ColorModel::Gray;
    } else {
        nc_ = 3;
        f_.color = ColorModel::YCbCr;
    }
    f_.width = width;
    f_.height = height;
    f_.progressive = opt.progressive;
    int lh = 1, lv = 1;
    // Down-sampling needs chroma; with a single component the factors stay 1 and an MCU is one 8x8
    // block.
    if (nc_ > 1 && opt.sampling == Sampling::S422) lh = 2;
    if (nc_ > 1 && opt.sampling == Sampling::S420) lh = lv = 2;
    f_.comps.assign(size_t(nc_), Component());
    f_.hmax = lh;
    f_.vmax = lv;
    // Rounded up to whole MCUs: a width of 100 with 4:2:0 gives (100 + 15) / 16 = 7 MCUs, or 112
    // padded samples.
    f_.mcusWide = (width + 8 * lh - 1) / (8 * lh);
    f_.mcusHigh = (height + 8 * lv - 1) / (8 * lv);
    // One pass over the coefficients is enough only if the scan is sequential, its Huffman tables
    // are known beforehand and nobody wants the frame afterwards.
    streaming_ = !opt.progressive && !opt.optimize && !p.keepFrame;
    int64_t coefBytes = 0;
    for (int i = 0; i < nc_; ++i) {
        Component& c = f_.comps[size_t(i)];
        c.id = i + 1;
        // Component 3 is K, which keeps full resolution and uses the luminance tables.
        const bool luma = i == 0 || i == 3;
        c.h = luma ? lh : 1;
        c.v = luma ? lv : 1;
        c.tq = luma ? 0 : 1;
        c.width = (width * c.h + lh - 1) / lh;
        c.height = (height * c.v + lv - 1) / lv;
        c.blocksWide = (c.width + 7) / 8;
        c.blocksHigh = (c.height + 7) / 8;
        // In blocks, with the padding up to whole MCUs, while blocksWide counts just the blocks
        // that hold image samples. For 100 pixels with 4:2:0 luminance has blocksWide 13 and
        // stride 14, chroma 7 and 7.
        c.stride = f_.mcusWide * c.h;
        c.rows = f_.mcusHigh * c.v;
        // A block is 64 coefficients of 2 bytes.
        coefBytes += int64_t(c.stride) * c.rows * 128;
    }
    g_.width = width;
    g_.height = height;
    g_.hmax = lh;
    g_.vmax = lv;
    g_.mcusWide = f_.mcusWide;
    g_.mcusHigh = f_.mcusHigh;
    // Pixel rows of one MCU row, called a band here.
    bandRows_ = 8 * lv;

    int threads = p.threads;
    // hardware_concurrency() may return 0 when the count is unknown.
    if (threads == 0) threads = int(std::max(1u, std::thread::hardware_concurrency()));
    threads = std::min(threads, 64);
    // Two slots per worker keep the workers supplied while the calling thread waits for the oldest
    // job. Without workers each job is drained at once, so one slot does.
    const int ring = threads > 1 ? 2 * threads : 1;
    // With workers and restart intervals, jobs are made of whole intervals
    // (the fewest MCU rows that end on an interval boundary), so that each
    // worker entropy-codes its own intervals.
    jobRows_ = 1;
    parallelEntropy_ = false;
    splice_ = false;
    if (threads > 1 && streaming_ && opt.restartMcus == 0 && opt.restartRows == 0) {
        // Without restart markers the scan is one bit stream, the plain
        // concatenation of its blocks' codes: each job codes its MCU rows
        // from the DC predictions the previous job ends with, and the
        // pieces are spliced in order (BitSplicer).
        parallelEntropy_ = true;
        splice_ = true;
    } else if (threads > 1 && streaming_) {
        // A scan of one component is not interleaved, so its MCU is a single block and a row has
        // as many MCUs as blocks.
        const int64_t perRow = nc_ == 1 ? f_.comps[0].blocksWide : f_.mcusWide;
        // A count in MCUs takes precedence over one in rows. The cap is the largest value the
        // 16-bit restart interval field can hold.
        const int64_t interval =
            std::min<int64_t>(opt.restartMcus > 0 ? opt.restartMcus : int64_t(opt.restartRows) * perRow, 65535);
        int64_t a = interval, b = perRow;
        // Leaves the greatest common divisor in a, so that interval / a is the fewest rows that
        // end on an interval boundary. With an interval of 12 and 8 MCUs per row, a goes 12, 8, 4
        // and rowsPer is 3: 24 MCUs, which are two intervals.
        while (b) {
            const int64_t t = a % b;
            a = b;
            b = t;
        }
        const int64_t rowsPer = interval / a;
        if (rowsPer <= 32) {
            // Several intervals per job where they are short, so that
            // handing jobs over costs little next to the work (but at
            // least four jobs per worker where the image has the rows).
            const int per = std::max(1, std::min(VKTC_JOB_ROWS, f_.mcusHigh / (4 * threads)) / int(rowsPer));
            jobRows_ = int(rowsPer) * per;
            parallelEntropy_ = true;
        } else {
            // Intervals that end within a band: bands are spliced as
            // without markers, each band's first interval end left to the
            // splice (SequentialCoder::Cursor::splitByte).
            parallelEntropy_ = true;
            splice_ = true;
        }
    }
    // Otherwise workers take a few MCU rows at a time, so that handing jobs
    // over costs little next to the work.
    if (threads > 1 && !parallelEntropy_) jobRows_ = VKTC_JOB_ROWS;
    // For optimized sequential scans the workers count symbols right after transforming their
    // rows. drain() adds the counts up and finish() passes them to write_scans().
    fuseStats_ = threads > 1 && !streaming_ && opt.optimize && !opt.progressive;
    // Spliced jobs: as many rows, but at least four jobs per worker where
    // the image has the rows for it (small images spread over the workers
    // too).
    if (splice_) jobRows_ = std::max(1, std::min(VKTC_JOB_ROWS, f_.mcusHigh / (4 * threads)));
    const int Wp = f_.mcusWide * 8 * lh;
    // The extra plane is the down-sampled one; the second term is the slot's copy of the input
    // rows.
    int64_t bandBytes = int64_t(Wp) * bandRows_ * (nc_ + 1) + int64_t(width) * bpp_ * bandRows_;
    for (const Component& c : f_.comps) bandBytes += int64_t(c.stride) * c.v * 128;
    // Computed in 64 bits and compared before anything is allocated. With workers the planes are
    // counted for every row in the ring although each thread has just one workspace, so that part
    // errs on the high side.
    const int64_t need = int64_t(ring) * jobRows_ * bandBytes + (streaming_ ? 0 : coefBytes);
    if (need > p.maxMemory) {
        err = "encoding this image needs " + std::to_string(need >> 20) + " MiB, more than the memory limit of " +
              std::to_string(p.maxMemory >> 20) + " MiB";
        status = VKTC_ERR_LIMIT;
        return false;
    }
    status = VKTC_ERR_NOMEM;
    try {
        if (!streaming_)
            for (int i = 0; i < nc_; ++i) {
                Component& c = f_.comps[size_t(i)];
                const size_t n = size_t(c.stride) * c.rows * 64;
                if (p.keepFrame) {
                    // The kept frame leaves the encoder, so the padding blocks, which the
                    // transforms do not write, must have a defined value.
                    c.coef.assign(n, 0);
                    frameCoef_[i] = c.coef.data();
                } else {
                    // Every block a scan reads is written by the transforms
                    // (on the workers), so the frame is not cleared first: a
                    // serial pass over all of it would cost as much as a
                    // tenth of a threaded encode.
                    ownCoef_[i].reset(new int16_t[n]);
                    frameCoef_[i] = ownCoef_[i].get();
                }
            }
        ws_.clear();
        // One workspace per worker, indexed by the worker's number; without a pool the calling
        // thread uses the first.
        for (int i = 0; i < threads; ++i) {
            auto w = std::make_unique<Workspace>();
            for (int k = 0; k < nc_; ++k) w->planes[k].resize(size_t(Wp) * bandRows_);
            w->reduced.resize(size_t(Wp) * bandRows_);
            w->row.resize(size_t(width) * 4);
            ws_.push_back(std::move(w));
        }
        const int jobs = (f_.mcusHigh + jobRows_ - 1) / jobRows_;
        // Sized only in the modes where jobs pass DC predictions on. submit_job() takes an empty
        // endDC_ to mean that nothing needs publishing.
        endDC_.assign(splice_ || fuseStats_ ? size_t(jobs) : 0, {});
        dcReady_.assign(splice_ || fuseStats_ ? size_t(jobs) : 0, 0);
        dcStat_.assign(fuseStats_ ? 4 * 256 : 0, 0);
        acStat_.assign(fuseStats_ ? 4 * 256 : 0, 0);
        splicer_ = BitSplicer();
        slots_.clear();
        for (int i = 0; i < ring; ++i) {
            auto s = std::make_unique<Slot>();
            if (streaming_)
                for (int k = 0; k < nc_; ++k)
                    s->coef[k].reset(new int16_t[size_t(f_.comps[size_t(k)].stride) * f_.comps[size_t(k)].v *
                                                 64 * size_t(jobRows_)]);
            if (parallelEntropy_) {
                // Slots are allocated one by one, so this pointer stays valid while slots_ grows.
                std::vector<uint8_t>* b = &s->bytes;
                s->out.reset(new Output(
                    [b](const uint8_t* d, size_t n) {
                        b->insert(b->end(), d, d + n);
                        return 0;
                    },
                    size_t(1) << 16));
            }
            slots_.push_back(std::move(s));
        }
        pool_ = nullptr;
        if (threads > 1) {
            // Workers index ws_ by their number, so a pool with more threads than workspaces would
            // reach past the end. A pool of another size is passed over for one of the encoder's
            // own.
            if (p.pool && p.pool->size() == threads) {
                pool_ = p.pool;
            } else {
                ownPool_.reset(new WorkerPool(threads));
                pool_ = ownPool_.get();
            }
        }
    } catch (const std::bad_alloc&) {
        err = "out of memory";
        return false;
    } catch (const std::system_error&) {
        err = "could not start worker threads";
        return false;
    }

    // Quantization tables: the standard tables scaled by the quality.
    for (int t = 0; t < (nc_ > 1 ? 2 : 1); ++t) {
        const uint8_t* base = t ? kStdChromaQuant : kStdLumaQuant;
        // The raw table is in zigzag order, while the standard table it is taken from is in
        // natural order.
        for (int k = 0; k < 64; ++k) f_.qtRaw[t][k] = base[kZigzag[k]];
        vktResult r = vktiQuantFwdRawTableInit_JPEG_8u(f_.qtRaw[t], opt.quality);
        // Must follow the scaling above: the divisors used by the transform and the table written
        // to the headers both come from the scaled values.
        if (r == vktOk) r = vktiQuantFwdTableInit_JPEG_8u16u(f_.qtRaw[t], fwd_[t]);
        if (r != vktOk) {
            err = "quantization table setup failed (" + vkt_status_text(r) + ")";
            status = VKTC_ERR_ARGUMENT;
            return false;
        }
        f_.qtDefined[t] = true;
        // Put back into natural order for write_headers().
        for (int k = 0; k < 64; ++k) qt_[t][kZigzag[k]] = f_.qtRaw[t][k];
    }

    HeaderParams hp;
    hp.jfif = f_.color != ColorModel::YCCK;
    // The value 2 in Adobe's marker stands for YCCK. JFIF defines no four-component colour, so its
    // header is left out in that case.
    hp.adobeTransform = f_.color == ColorModel::YCCK ? 2 : -1;
    hp.segments = p.segments;
    hp.qt = qt_;
    status = VKTC_ERR_IO;
    // No coefficients have been computed yet, so the planes only describe the layout here.
    const std::vector<CoefPlane> planes = planes_for(0, streaming_ ? slots_[0].get() : nullptr);
    if (!write_headers(*out_, g_, planes, hp, f_.progressive, err)) {
        // A failure of 1 means that the output callback asked to stop; other non-zero values are
        // reported as I/O errors. The same test recurs wherever output is written.
        if (out_->failure() == 1) status = VKTC_ERR_STOPPED;
        return false;
    }
    // Needed in every streaming mode, also where jobs code with their own cursors: run_job() asks
    // seq_ for the interval and the MCUs per row.
    if (streaming_ && !seq_.begin(*out_, g_, planes, opt.restartRows, opt.restartMcus, err)) {
        if (out_->failure() == 1) status = VKTC_ERR_STOPPED;
        return false;
    }
    if (fuseStats_) {
        ScanSpec sc;
        sc.ncomp = nc_;
        for (int i = 0; i < nc_; ++i) sc.comp[i] = i;
        // Settled before the first job is submitted, since workers read it without the lock.
        statInterval_ = scan_interval(g_, planes, sc, opt.restartRows, opt.restartMcus);
    }
    y_ = 0;
    bandFill_ = 0;
    nextBand_ = 0;
    coded_ = 0;
    failedJob_ = false;
    started_ = true;
    status = VKTC_OK;
    return true;
}

// Describes the coefficient arrays to the scan coder. A slot's arrays begin with its job's first
// MCU row my, while the frame's begin with row 0. Workers call this too, which works without a
// lock because it reads only what start() has settled.
std::vector<CoefPlane> PixelEncoder::planes_for(int my, Slot* slot) {
    std::vector<CoefPlane> planes(static_cast<size_t>(nc_));
    for (int i = 0; i < nc_; ++i) {
        const Component& c = f_.comps[size_t(i)];
        CoefPlane& q = planes[size_t(i)];
        q.id = c.id;
        q.h = c.h;
        q.v = c.v;
        q.tq = c.tq;
        // Huffman slots: luminance (and K) 0, chroma 1.
        q.dcTable = q.acTable = (i == 0 || i == 3) ? 0 : 1;
        q.blocksWide = c.blocksWide;
        q.blocksHigh = c.blocksHigh;
        q.stride = size_t(c.stride);
        if (streaming_) {
            q.base = slot ? slot->coef[i].get() : nullptr;
            // The block row found at base: a job starting at MCU row 8 has rowBase 16 for a
            // component with v = 2.
            q.rowBase = my * c.v;
        } else {
            q.base = frameCoef_[i];
            q.rowBase = 0;
        }
    }
    return planes;
}

// Turns the 1 to bandRows_ pixel rows of MCU row my into quantized coefficients. It writes only to
// the given workspace and to the block rows of my, so jobs for different rows can run at once. j0
// is the row's place within the slot and matters only when streaming.
bool PixelEncoder::convert_band(Workspace& ws, int my, const uint8_t* src, size_t pitch, int rows, Slot* slot,
                                int j0, std::string& err) {
    const int W = f_.width;
    const int Wp = f_.mcusWide * 8 * f_.hmax;
    const int fmt = p_.format;
    vktResult r = vktOk;
    uint8_t* planes[4] = {ws.planes[0].data(), ws.planes[1].data(), ws.planes[2].data(), ws.planes[3].data()};
    const vktiExtent one = {W, 1};
    if (fmt == VKTC_PF_GRAY) {
        for (int y = 0; y < rows; ++y) std::memcpy(planes[0] + size_t(y) * Wp, src + size_t(y) * pitch, size_t(W));
    } else if (fmt == VKTC_PF_CMYK) {
        // PAM's CMYK (255 = full ink) is stored inverted, as Adobe writers do.
        for (int y = 0; y < rows && r == vktOk; ++y) {
            const uint8_t* s = src + size_t(y) * pitch;
            uint8_t* t = ws.row.data();
            for (int x = 0; x < 4 * W; ++x) t[x] = uint8_t(255 - s[x]);
            uint8_t* dst[4] = {planes[0] + size_t(y) * Wp, planes[1] + size_t(y) * Wp, planes[2] + size_t(y) * Wp,
                               planes[3] + size_t(y) * Wp};
            r = vktiCMYKToYCCK_JPEG_8u_C4P4R(t, 4 * W, dst, Wp, one);
        }
    } else if (fmt == VKTC_PF_RGB) {
        // Packed RGB is what the library takes, so the whole band is converted in one call without
        // the row buffer.
        const vktiExtent roi = {W, rows};
        if (nc_ == 1)
            r = vktiRGBToY_JPEG_8u_C3C1R(src, int32_t(pitch), planes[0], Wp, roi);
        else
            r = vktiRGBToYCbCr_JPEG_8u_C3P3R(src, int32_t(pitch), planes, Wp, roi);
    } else {
        int ro, go, bo;
        rgb_offsets(fmt, ro, go, bo);
        for (int y = 0; y < rows && r == vktOk; ++y) {
            const uint8_t* s = src + size_t(y) * pitch;
            uint8_t* t = ws.row.data();
            // Reorders to packed RGB and drops any filler byte: a BGRX pixel 10, 20, 30, 0 becomes
            // 30, 20, 10.
            for (int x = 0; x < W; ++x, s += bpp_, t += 3) {
                t[0] = s[ro];
                t[1] = s[go];
                t[2] = s[bo];
            }
            if (nc_ == 1) {
                r = vktiRGBToY_JPEG_8u_C3C1R(ws.row.data(), 3 * W, planes[0] + size_t(y) * Wp, Wp, one);
            } else {
                uint8_t* dst[3] = {planes[0] + size_t(y) * Wp, planes[1] + size_t(y) * Wp,
                                   planes[2] + size_t(y) * Wp};
                r = vktiRGBToYCbCr_JPEG_8u_C3P3R(ws.row.data(), 3 * W, dst, Wp, one);
            }
        }
    }
    if (r != vktOk) {
        err = "colour conversion failed (" + vkt_status_text(r) + ")";
        return false;
    }
    // Edges: the last column and the last row repeated to whole MCUs.
    for (int i = 0; i < nc_; ++i) {
        uint8_t* p = planes[i];
        // At a width of 100 padded to 112, columns 100 to 111 take the value of column 99.
        if (Wp > W)
            for (int y = 0; y < rows; ++y) {
                uint8_t* row = p + size_t(y) * Wp;
                std::memset(row + W, row[W - 1], size_t(Wp - W));
            }
        // Comes after the columns are filled, so that the copied row is already complete to its
        // full padded width. It needs at least one real row.
        for (int y = rows; y < bandRows_; ++y) std::memcpy(p + size_t(y) * Wp, p + size_t(rows - 1) * Wp, size_t(Wp));
    }
    for (int i = 0; i < nc_; ++i) {
        Component& c = f_.comps[size_t(i)];
        // Size of the component's own plane: with 4:2:0 and a padded width of 112, chroma is 56 by
        // 8 samples.
        const int pw = c.stride * 8, ph = 8 * c.v;
        const uint8_t* s = planes[i];
        int step = Wp;
        if (c.h != f_.hmax || c.v != f_.vmax) {
            // Vertical reduction occurs only together with horizontal reduction, so these two
            // cases cover the samplings set up in start().
            if (c.v != f_.vmax)
                r = vktiSampleDownH2V2_JPEG_8u_C1R(s, Wp, {Wp, bandRows_}, ws.reduced.data(), pw, {pw, ph});
            else
                r = vktiSampleDownH2V1_JPEG_8u_C1R(s, Wp, {Wp, bandRows_}, ws.reduced.data(), pw, {pw, ph});
            if (r != vktOk) {
                err = "down-sampling failed (" + vkt_status_text(r) + ")";
                return false;
            }
            // The chroma components share this buffer in turn, so each must be transformed before
            // the next is reduced.
            s = ws.reduced.data();
            step = pw;
        }
        const uint16_t* table = fwd_[c.tq];
        for (int j = 0; j < c.v; ++j) {
            const int by = my * c.v + j;
            if (by >= c.blocksHigh) break;  // dummy rows: never coded
            // The slot is addressed by the row's place within the job, the frame by its place in
            // the image.
            int16_t* dst = streaming_ ? slot->coef[i].get() + (size_t(j0) * c.v + size_t(j)) * c.stride * 64
                                      : frameCoef_[i] + size_t(by) * c.stride * 64;
            const uint8_t* srow = s + size_t(j) * 8 * step;
            // Stops at blocksWide rather than stride, so the padding blocks at the right are left
            // unwritten.
            for (int bx = 0; bx < c.blocksWide; ++bx) {
                r = vktiDCTQuantFwd8x8LS_JPEG_8u16s_C1R(srow + bx * 8, step, dst + size_t(bx) * 64, table);
                if (r != vktOk) {
                    err = "forward DCT failed (" + vkt_status_text(r) + ")";
                    return false;
                }
            }
        }
    }
    return true;
}

// Pixel rows a job covers, fewer for the last one: at height 100 with 16-row bands and 2 bands per
// job, job 3 starts at row 96 and has 4 rows.
int PixelEncoder::job_rows(int job) const {
    const int y0 = job * jobRows_ * bandRows_;
    return std::min(jobRows_ * bandRows_, f_.height - y0);
}

// Transforms all MCU rows of a job, then counts its symbols or entropy-codes it where the mode
// asks for that. In the remaining modes it stops after the transforms, and the coding is left to
// drain() or finish().
bool PixelEncoder::run_job(Workspace& ws, Slot* s, int job, const uint8_t* src, size_t pitch, std::string& err) {
    const int my0 = job * jobRows_;
    const int n = std::min(jobRows_, f_.mcusHigh - my0);
    for (int j = 0; j < n; ++j) {
        const int my = my0 + j;
        const int rows = std::min(bandRows_, f_.height - my * bandRows_);
        if (!convert_band(ws, my, src + size_t(j) * bandRows_ * pitch, pitch, rows, s, j, err)) return false;
    }
    if (fuseStats_) return count_job(s, job, my0, n, err);
    if (parallelEntropy_) {
        // The slot is reused and its Output appends, so the previous job's bytes must go first.
        s->bytes.clear();
        if (!s->cursor.start_at(int64_t(my0) * seq_.mcus_per_row(), seq_.interval())) {
            err = "out of memory";
            return false;
        }
        const std::vector<CoefPlane> planes = planes_for(my0, s);
        if (splice_) {
            // Publish the predictions this job ends with, then take those
            // the previous one ends with (its transforms are almost always
            // done by now: it started earlier).
            ScanSpec sc;
            sc.ncomp = nc_;
            for (int i = 0; i < nc_; ++i) sc.comp[i] = i;
            std::array<int16_t, 4> dc = {};
            // The last argument but one is the job's last MCU; the predictions after it depend on
            // coefficients alone, so they are known before any coding.
            dc_after(g_, planes, sc, int64_t(my0 + n) * seq_.mcus_per_row() - 1, dc.data());
            // Done before any wait, so a waiting job depends on its predecessor's transforms and
            // not on a chain of earlier waits. Even with all workers waiting, the predictions they
            // need get published.
            publish_dc(job, dc);
            const int64_t m0 = int64_t(my0) * seq_.mcus_per_row();
            // DC predictions start again from zero at a restart boundary, so a job beginning
            // there, like the first job, has nothing to wait for.
            if (job > 0 && (seq_.interval() == 0 || m0 % seq_.interval() != 0)) {
                std::unique_lock<std::mutex> l(m_);
                dcCv_.wait(l, [this, job] { return dcReady_[size_t(job - 1)] != 0; });
                std::copy(endDC_[size_t(job - 1)].begin(), endDC_[size_t(job - 1)].end(), s->cursor.lastDC);
            }
            // The job seldom ends on a byte boundary, so its last bits are held back unpadded and
            // handed to the splicer as the tail.
            s->cursor.hold = true;
            // The slot's Output lives on from job to job while bytes starts empty. With the count
            // noted here, splitByte can serve drain() as an offset into bytes.
            s->cursor.outBase = s->out->written();
        }
        if (!seq_.code_rows(*s->out, s->cursor, planes, my0, n, err)) return false;
        if (splice_) s->tail = pending_bits(s->cursor.state.get());
        // Moves what the Output still buffers into s->bytes, which drain() reads. The target is
        // memory, hence the message.
        if (!s->out->flush()) {
            err = "out of memory";
            return false;
        }
    }
    return true;
}

// Counts the Huffman symbols of MCUs m0 up to but not including m1. The coefficients are in the
// frame, and as in spliced coding the job needs the DC values its predecessor ends with, because
// DC symbols code differences.
bool PixelEncoder::count_job(Slot* s, int job, int my0, int n, std::string& err) {
    const std::vector<CoefPlane> planes = planes_for(0, nullptr);
    ScanSpec sc;
    sc.ncomp = nc_;
    for (int i = 0; i < nc_; ++i) sc.comp[i] = i;
    const int64_t across = nc_ == 1 ? f_.comps[0].blocksWide : f_.mcusWide;
    const int64_t m0 = int64_t(my0) * across, m1 = int64_t(my0 + n) * across;
    std::array<int16_t, 4> dc = {};
    dc_after(g_, planes, sc, m1 - 1, dc.data());
    publish_dc(job, dc);
    // The predictions at m0: the previous job's, unless a restart interval
    // begins there.
    int16_t last[4] = {};
    if (job > 0 && (statInterval_ == 0 || m0 % statInterval_ != 0)) {
        std::unique_lock<std::mutex> l(m_);
        dcCv_.wait(l, [this, job] { return dcReady_[size_t(job - 1)] != 0; });
        std::copy(endDC_[size_t(job - 1)].begin(), endDC_[size_t(job - 1)].end(), last);
    }
    // Counts of the slot's previous job must not be added again.
    s->dcStat.assign(4 * 256, 0);
    s->acStat.assign(4 * 256, 0);
    const vktResult st =
        sequential_statistics(g_, planes, sc, statInterval_, m0, m1, last, s->dcStat.data(), s->acStat.data());
    if (st != vktOk) {
        err = "symbol statistics failed (" + vkt_status_text(st) + ")";
        return false;
    }
    return true;
}

void PixelEncoder::publish_dc(int job, const std::array<int16_t, 4>& dc) {
    {
        std::lock_guard<std::mutex> l(m_);
        // The first call wins. After a job has run, submit_job() publishes zeros as a fallback,
        // which must not overwrite the real predictions.
        if (dcReady_[size_t(job)]) return;
        endDC_[size_t(job)] = dc;
        dcReady_[size_t(job)] = 1;
    }
    // Several jobs may be waiting here, each for a different predecessor, so waking just one could
    // wake the wrong one.
    dcCv_.notify_all();
}

// Hands over finished jobs strictly in order, up to but not including upTo, waiting for each in
// turn. It runs on the calling thread, the only one that writes to the encoder's Output. When the
// frame is kept there is nothing to write, and it just waits, collects any counts and frees the
// slots.
bool PixelEncoder::drain(int upTo, std::string& err, int& status) {
    while (coded_ < upTo) {
        // Job k uses slot k modulo the ring size: with 8 slots, job 10 takes slot 2 after job 2.
        Slot* s = slots_[size_t(coded_) % slots_.size()].get();
        if (pool_) {
            std::unique_lock<std::mutex> l(m_);
            cv_.wait(l, [s] { return s->done; });
        }
        if (!s->ok) {
            err = s->err;
            status = VKTC_ERR_ARGUMENT;
            return false;
        }
        if (fuseStats_)
            for (size_t k = 0; k < dcStat_.size(); ++k) {
                dcStat_[k] += s->dcStat[k];
                acStat_[k] += s->acStat[k];
            }
        if (streaming_) {
            bool ok = true;
            if (splice_) {
                const SequentialCoder::Cursor& c = s->cursor;
                if (c.splitByte >= 0) {
                    // The band's first restart boundary: the bits before
                    // it padded to a byte, the marker, the rest.
                    const size_t k = size_t(c.splitByte);
                    // The marker has to start on a byte boundary, which finish() of the splicer
                    // provides, and takes two bytes.
                    ok = splicer_.append(*out_, s->bytes.data(), k, c.splitTail) && splicer_.finish(*out_) &&
                         out_->room(2);
                    if (ok) {
                        out_->marker(c.splitMarker);
                        ok = splicer_.append(*out_, s->bytes.data() + k, s->bytes.size() - k, s->tail);
                    }
                } else {
                    ok = splicer_.append(*out_, s->bytes.data(), s->bytes.size(), s->tail);
                }
                if (!ok) err = out_->failure() == 1 ? "stopped by the output callback" : "write failed";
            } else if (parallelEntropy_) {
                // Each of these jobs is made of whole intervals, which end on byte boundaries, so
                // the pieces can simply follow one another.
                out_->bytes(s->bytes.data(), s->bytes.size());
                ok = out_->failure() == 0;
                if (!ok) err = out_->failure() == 1 ? "stopped by the output callback" : "write failed";
            } else {
                const int my0 = coded_ * jobRows_;
                // Without workers the job was only transformed; seq_ codes it here and carries its
                // own state from job to job.
                ok = seq_.code_rows(planes_for(my0, s), my0, std::min(jobRows_, f_.mcusHigh - my0), err);
            }
            if (!ok) {
                status = out_->failure() == 1 ? VKTC_ERR_STOPPED : out_->failure() ? VKTC_ERR_IO : VKTC_ERR_ARGUMENT;
                return false;
            }
        }
        // Marks the slot as free for submit_job() and write_rows().
        s->band = -1;
        ++coded_;
    }
    return true;
}

// Runs a job at once or queues it for a worker. The rows at src must stay readable and unchanged
// until the job is done.
bool PixelEncoder::submit_job(int job, const uint8_t* src, size_t pitch, std::string& err, int& status) {
    Slot* s = slots_[size_t(job) % slots_.size()].get();
    // The slot may still hold the job one ring length earlier; draining through it also hands over
    // all jobs before it, which keeps the output in order.
    if (s->band >= 0 && !drain(s->band + 1, err, status)) return false;
    s->band = job;
    s->done = false;
    s->ok = true;
    if (!pool_) {
        s->ok = run_job(*ws_[0], s, job, src, pitch, s->err);
        s->done = true;
    } else {
        {
            std::lock_guard<std::mutex> l(m_);
            // Counted before the job is queued, so that a fast worker cannot decrement first and
            // the destructor cannot miss the job.
            ++inflight_;
        }
        pool_->submit([this, s, job, src, pitch](int id) {
            std::string e;
            const bool ok = run_job(*ws_[size_t(id)], s, job, src, pitch, e);
            // A job that failed before its transforms were done still
            // releases the next one (whose output is never used then).
            if (!endDC_.empty()) publish_dc(job, {});
            std::lock_guard<std::mutex> l(m_);
            s->ok = ok;
            s->err = e;
            s->done = true;
            --inflight_;
            // Notified with the lock held: the destructor may be waiting for inflight_ to reach 0,
            // and it cannot go on to destroy cv_ until the lock is released. Both it and drain()
            // wait on cv_, so all are woken.
            cv_.notify_all();
        });
    }
    nextBand_ = job + 1;
    // Without workers every job is finished at once; with them, jobs are
    // finished in order as the ring of slots fills.
    if (!pool_) return drain(job + 1, err, status);
    return true;
}

// Takes rows in portions of any size, gathers them in the slot of the next job and submits the job
// once it is complete. The rows are copied, so the caller may reuse its buffer on return.
bool PixelEncoder::write_rows(const uint8_t* rows, size_t pitch, int count, std::string& err, int& status) {
    if (!started_) {
        err = "the encoder was not started";
        status = VKTC_ERR_STATE;
        return false;
    }
    // Added in 64 bits so that a large count cannot overflow the sum.
    if (count < 0 || y_ + int64_t(count) > f_.height) {
        err = "more rows than the image has";
        status = VKTC_ERR_ARGUMENT;
        return false;
    }
    const size_t rowBytes = size_t(f_.width) * bpp_;
    while (count > 0) {
        Slot* s = slots_[size_t(nextBand_) % slots_.size()].get();
        const int need = job_rows(nextBand_);
        if (bandFill_ == 0) {
            // Before the first row of a job is stored, the slot must be free: a worker may still
            // be reading its input rows.
            if (s->band >= 0 && !drain(s->band + 1, err, status)) return false;
            if (s->in.size() < rowBytes * size_t(need)) {
                try {
                    // Sized for a full job even if this one is shorter, so that the buffer serves
                    // later jobs in the slot too.
                    s->in.resize(rowBytes * size_t(jobRows_) * bandRows_);
                } catch (const std::bad_alloc&) {
                    err = "out of memory";
                    status = VKTC_ERR_NOMEM;
                    return false;
                }
            }
        }
        // With 60 of 64 rows gathered and 10 given, 4 complete this job and the loop puts the
        // other 6 into the next slot.
        const int k = std::min(count, need - bandFill_);
        for (int i = 0; i < k; ++i)
            std::memcpy(&s->in[size_t(bandFill_ + i) * rowBytes], rows + size_t(i) * pitch, rowBytes);
        bandFill_ += k;
        y_ += k;
        rows += size_t(k) * pitch;
        count -= k;
        if (bandFill_ == need) {
            bandFill_ = 0;
            if (!submit_job(nextBand_, s->in.data(), rowBytes, err, status)) return false;
        }
    }
    return true;
}

// Takes the whole image at once and excludes earlier write_rows() calls that stored rows. Nothing
// is copied: workers read the caller's rows, which must stay valid after the return, until
// finish() has drained the jobs.
bool PixelEncoder::write_image(const uint8_t* rows, size_t pitch, std::string& err, int& status) {
    if (!started_ || y_ != 0) {
        err = "the encoder was not started";
        status = VKTC_ERR_STATE;
        return false;
    }
    const int jobs = (f_.mcusHigh + jobRows_ - 1) / jobRows_;
    for (int k = 0; k < jobs; ++k)
        if (!submit_job(k, rows + size_t(k) * jobRows_ * bandRows_ * pitch, pitch, err, status)) return false;
    y_ = f_.height;
    return true;
}

bool PixelEncoder::finish(std::string& err, int& status) {
    if (!started_) {
        err = "the encoder was not started";
        status = VKTC_ERR_STATE;
        return false;
    }
    // Cleared first, so that finish() cannot run twice and no rows are taken afterwards, whether
    // it succeeds or not.
    started_ = false;
    if (y_ != f_.height) {
        err = "only " + std::to_string(y_) + " of " + std::to_string(f_.height) + " rows were given";
        status = VKTC_ERR_STATE;
        // Jobs already submitted are still handed over; if that fails, its message and status
        // replace those set above. Rows of an incomplete job are dropped.
        drain(nextBand_, err, status);
        return false;
    }
    if (!drain(nextBand_, err, status)) return false;
    status = VKTC_ERR_ARGUMENT;
    if (streaming_) {
        // Spliced output still holds the last incomplete byte, which is padded here. Intervals
        // coded apart are complete already, and serial coding is ended through seq_.
        if (splice_) {
            if (!splicer_.finish(*out_)) {
                err = out_->failure() == 1 ? "stopped by the output callback" : "write failed";
                status = out_->failure() == 1 ? VKTC_ERR_STOPPED : VKTC_ERR_IO;
                return false;
            }
        } else if (!parallelEntropy_ && !seq_.end(err)) {
            return false;
        }
    } else {
        ScanOptions so;
        so.progressive = f_.progressive;
        so.optimize = p_.opt.optimize;
        so.ycbcr = f_.color == ColorModel::YCbCr;
        so.restartRows = p_.opt.restartRows;
        so.restartMcus = p_.opt.restartMcus;
        // Counts gathered by the jobs go along with the scan options.
        if (fuseStats_) {
            so.dcStat = dcStat_.data();
            so.acStat = acStat_.data();
        }
        // All jobs are drained by now, so the frame is complete and this encoder's workers are
        // free for the scans.
        if (!write_scans(*out_, g_, planes_for(0, nullptr), so, &f_.scans, err, pool_)) {
            if (out_->failure()) status = out_->failure() == 1 ? VKTC_ERR_STOPPED : VKTC_ERR_IO;
            return false;
        }
    }
    // Streaming writes a single sequential scan; otherwise write_scans() reports the number.
    if (streaming_) f_.scans = 1;
    // 0xD9 is the end-of-image marker.
    if (out_->room(2)) out_->marker(0xD9);
    if (!out_->flush()) {
        err = out_->failure() == 1 ? "stopped by the output callback" : "write failed";
        status = out_->failure() == 1 ? VKTC_ERR_STOPPED : VKTC_ERR_IO;
        return false;
    }
    status = VKTC_OK;
    return true;
}

// The tool's whole-image entry point: keeps the coefficient frame.
bool encode_jpeg(const Image& img, const EncodeOptions& opt, std::vector<uint8_t>& out, Frame& f,
                 std::string& err) {
    // The pixels must be tightly packed, since the row pitch passed on below is width times
    // channels.
    if (img.width < 1 || img.height < 1 ||
        img.pixels.size() != size_t(img.width) * img.height * size_t(img.channels)) {
        err = "empty or inconsistent image";
        return false;
    }
    PixelEncodeParams p;
    p.opt = opt;
    // Rules out streaming, so the coefficients end up in the frame's components.
    p.keepFrame = true;
    switch (img.channels) {
        case 1: p.format = VKTC_PF_GRAY; break;
        case 3: p.format = VKTC_PF_RGB; break;
        case 4: p.format = VKTC_PF_CMYK; break;
        default: err = "unsupported number of channels"; return false;
    }
    out.clear();
    Output o([&out](const uint8_t* d, size_t n) {
        out.insert(out.end(), d, d + n);
        return 0;
    });
    PixelEncoder e;
    int status = 0;
    if (!e.start(img.width, img.height, p, &o, err, status)) return false;
    if (!e.write_image(img.pixels.data(), size_t(img.width) * img.channels, err, status)) return false;
    if (!e.finish(err, status)) return false;
    // The coefficients move along with the frame. On an earlier failure f is left as it was, while
    // out may hold part of a stream.
    f = std::move(e.frame());
    return true;
}

}  // namespace vktc
