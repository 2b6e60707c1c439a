// Decoding on several threads.
//
// The image is worked through in groups of G MCU rows (G = 4 per thread).
// Each step runs, side by side on the pool, the entropy decoding of group
// g+2 and the pixel work (inverse DCT, up-sampling, colour) of group g, the
// latter in bands of 4 MCU rows, each band on its own pipeline with the one
// block row above and below that its up-sampling needs. A streamed file's
// coefficients live in a ring of MCU rows large enough for the three groups
// in flight. The entropy decoding of a group is one task, unless the scan
// has restart intervals whose markers are all in place: then the intervals
// starting in the group are split between the threads (found by a quick
// pass over the data that looks only at the markers). Where the markers
// are not as expected the rest of the scan is decoded by one decoder, with
// the usual recovery, so the pixels are the same for every thread count.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <thread>

#include "decode_pipeline.h"
#include "decode_scan.h"
#include "decode_speculate.h"
#include "vktcodec.h"

namespace vktc {

SpeculationSettings& speculation_settings() {
    static SpeculationSettings s;
    return s;
}

SpeculationStats& speculation_stats() {
    static SpeculationStats s;
    return s;
}

namespace {

// A fixed set of threads that runs lists of tasks; the calling thread
// takes tasks too. Each task is told which thread (0..n-1) runs it.
class Pool {
public:
    explicit Pool(int n) : n_(n) {
        for (int i = 1; i < n; ++i) threads_.emplace_back([this, i] { loop(i); });
    }
    ~Pool() {
        {
            std::lock_guard<std::mutex> l(m_);
            quit_ = true;
        }
        cv_.notify_all();
        for (auto& t : threads_) t.join();
    }
    int size() const { return n_; }
    void run(const std::vector<std::function<void(int)>>& tasks) {
        {
            std::lock_guard<std::mutex> l(m_);
            tasks_ = &tasks;
            next_ = 0;
            done_ = 0;
            ++generation_;
        }
        cv_.notify_all();
        work(0);
        std::unique_lock<std::mutex> l(m_);
        doneCv_.wait(l, [&] { return done_ == tasks.size(); });
        tasks_ = nullptr;
    }

private:
    void work(int id) {
        for (;;) {
            size_t i;
            const std::vector<std::function<void(int)>>* t;
            {
                std::lock_guard<std::mutex> l(m_);
                t = tasks_;
                if (!t || next_ >= t->size()) return;
                i = next_++;
            }
            (*t)[i](id);
            std::lock_guard<std::mutex> l(m_);
            if (++done_ == t->size()) doneCv_.notify_all();
        }
    }
    void loop(int id) {
        uint64_t seen = 0;
        for (;;) {
            {
                std::unique_lock<std::mutex> l(m_);
                cv_.wait(l, [&] { return quit_ || generation_ != seen; });
                if (quit_) return;
                seen = generation_;
            }
            work(id);
        }
    }
    int n_;
    std::vector<std::thread> threads_;
    std::mutex m_;
    std::condition_variable cv_, doneCv_;
    const std::vector<std::function<void(int)>>* tasks_ = nullptr;
    size_t next_ = 0, done_ = 0;
    uint64_t generation_ = 0;
    bool quit_ = false;
};

}  // namespace

int JpegReader::decodeThreaded(int format, int threads, uint8_t* dst, size_t pitch,
                               int (*sink)(void*, const uint8_t*, size_t, int, int), void* user) {
    if (failed_) return VKTC_ERR_STATE;
    int st = readHeader();
    if (st < 0) return st;
    if (pipe_) return fail(VKTC_ERR_STATE, "the image is already being decoded");
    if (threads == 0) threads = int(std::max(1u, std::thread::hardware_concurrency()));
    // Each thread has row buffers of its own: no more threads than there
    // are bands of MCU rows to share out, and at most 64.
    threads = std::min({threads, 64, std::max(1, (f_.mcusHigh + 1) / 2)});
    const bool streamed = streamable();
    if (!streamed && !coefficientsDone_) {
        st = decodeBufferedScans();
        if (st < 0) return st;
    }
    if (streamed && settings.strict) {
        st = validateScan();
        if (st != VKTC_OK) return st;
    }
    if (streamed && (restart_ == 0 || threads == 1 || (scan_.ncomp == 1 && f_.comps[0].v > 1)))
        return decodePipelined(format, threads, dst, pitch, sink, user);
    const int M = f_.mcusHigh;
    const int B = 4, G = B * threads;
    const int nc = int(f_.comps.size());
    const int ps = pixel_size(format);
    const size_t outPitch = sink ? size_t(f_.width) * ps : pitch;
    const int bandRows = 8 * f_.vmax;

    std::vector<std::unique_ptr<PixelPipeline>> pipes;
    for (int i = 0; i < threads; ++i) {
        pipes.emplace_back(new PixelPipeline(*this, format));
        st = pipes.back()->init();
        if (st != VKTC_OK) return st;
    }
    RawBuffer<uint8_t> groupBuf;

    // Coefficient rows: the frame's buffer, or the ring of a streamed scan.
    const bool single = scan_.ncomp == 1;
    const Component& c0 = f_.comps[0];
    const int64_t mcusPerRow = single ? int64_t(c0.blocksWide) * c0.v : f_.mcusWide;
    int R = 0;
    std::vector<RawBuffer<int16_t>> ring(nc);
    std::unique_ptr<ScanDecoder> seq;
    int64_t interval = 0, total = 0;
    bool parallelIntervals = false;
    if (streamed) {
        seq.reset(new ScanDecoder(*this, scan_, pos_));
        st = seq->init();
        if (st != VKTC_OK) return st;
        total = seq->total;
        interval = restart_ > 0 ? restart_ : 0;
        parallelIntervals = interval > 0 && threads > 1 && !(single && c0.v > 1);
        const int overhang = interval > 0 ? int((interval + mcusPerRow - 1) / mcusPerRow) + 1 : 0;
        // Never more rows than the image has (an interval may be far longer).
        R = std::min(3 * G + overhang + 2, M + 2);
        int64_t bytes = 0;
        for (int ci = 0; ci < nc; ++ci) bytes += int64_t(f_.comps[ci].stride) * f_.comps[ci].v * 128 * R;
        if (bytes > settings.maxMemory) return fail(VKTC_ERR_LIMIT, "the row buffers need more memory than the limit allows");
        try {
            for (int ci = 0; ci < nc; ++ci)
                ring[ci].resize(size_t(f_.comps[ci].stride) * f_.comps[ci].v * 64 * R, &pool);
        } catch (const std::bad_alloc&) {
            return fail(VKTC_ERR_NOMEM, "out of memory for the row buffers");
        }
        scanPending_ = false;
    }
    try {
        if (sink) groupBuf.resize(outPitch * size_t(G) * bandRows);
    } catch (const std::bad_alloc&) {
        return fail(VKTC_ERR_NOMEM, "out of memory for the row buffers");
    }
    auto rowPtrs = [&](int k, const int16_t** rows) {
        for (int ci = 0; ci < nc; ++ci) {
            const Component& c = f_.comps[ci];
            rows[ci] = streamed ? &ring[ci][size_t(k % R) * c.stride * c.v * 64] : c.block(0, k * c.v);
        }
    };
    // The blocks of MCU m of the streamed scan, in the ring.
    auto mcuBlocks = [&](int64_t m, int16_t** blocks) {
        if (single) {
            const Component& c = f_.comps[0];
            const int64_t bx = m % c.blocksWide, by = m / c.blocksWide;
            const int k = int(by / c.v);
            blocks[0] = &ring[0][(size_t(k % R) * c.stride * c.v + size_t(by % c.v) * c.stride + size_t(bx)) * 64];
            return;
        }
        const int64_t mx = m % f_.mcusWide;
        const int k = int(m / f_.mcusWide);
        int b = 0;
        for (int i = 0; i < scan_.ncomp; ++i) {
            const int ci = scan_.comp[i];
            const Component& c = f_.comps[ci];
            int16_t* base = &ring[ci][size_t(k % R) * c.stride * c.v * 64];
            for (int y = 0; y < c.v; ++y)
                for (int x = 0; x < c.h; ++x)
                    blocks[b++] = base + (size_t(y) * c.stride + size_t(mx) * c.h + x) * 64;
        }
    };
    // MCUs m..e-1 through `dec`, a run along a row of blocks at a time.
    auto decodeSpan = [&](ScanDecoder& dec, int64_t m, int64_t e) {
        int16_t* first[10];
        ptrdiff_t advance[10];
        const int64_t across = single ? f_.comps[0].blocksWide : f_.mcusWide;
        int b = 0;
        for (int i = 0; i < scan_.ncomp; ++i) {
            const Component& c = f_.comps[scan_.comp[i]];
            for (int k = 0; k < (single ? 1 : c.h * c.v); ++k) advance[b++] = ptrdiff_t(single ? 1 : c.h) * 64;
        }
        while (m < e) {
            const int64_t n = std::min(e - m, across - m % across);
            mcuBlocks(m, first);
            const int s = dec.decodeRun(first, advance, int(n));
            if (s != VKTC_OK) return s;
            m += n;
        }
        return int(VKTC_OK);
    };
    auto rowStart = [&](int k) { return std::min<int64_t>(total, int64_t(k) * mcusPerRow); };
    const int groups = (M + G - 1) / G;

    // Interval index for parallel entropy decoding: the data offset of the
    // next interval not yet handed out, found marker by marker.
    int64_t nextInterval = 0;     // intervals before this are decoded
    size_t nextOffset = pos_;
    const int64_t intervals = interval > 0 ? (total + interval - 1) / interval : 0;
    auto findMarker = [&](size_t from, size_t& at) {
        size_t q = from;
        while (q + 1 < n_) {
            const uint8_t* p = static_cast<const uint8_t*>(std::memchr(d_ + q, 0xFF, n_ - q));
            if (!p) return false;
            q = size_t(p - d_);
            size_t k = q + 1;
            while (k < n_ && d_[k] == 0xFF) ++k;
            if (k >= n_) return false;
            if (d_[k] != 0x00) {
                at = k - 1;
                return true;
            }
            q = k + 1;
        }
        return false;
    };

    std::atomic<int> taskStatus{VKTC_OK};
    auto setStatus = [&](int s) {
        int expected = VKTC_OK;
        if (s != VKTC_OK) taskStatus.compare_exchange_strong(expected, s);
    };
    std::vector<ScanDecoder::LocalWarning> warnings;

    // Entropy tasks of group h (appended to `tasks`).
    auto entropyTasks = [&](int h, std::vector<std::function<void(int)>>& tasks) {
        if (!streamed || h >= groups) return;
        const int64_t m0 = rowStart(h * G), m1 = rowStart(std::min((h + 1) * G, M));
        if (parallelIntervals) {
            // Intervals that start in [m0, m1), with their offsets.
            struct Iv {
                int64_t index;
                size_t offset, markerAt;  // markerAt 0 for the last interval
            };
            std::vector<Iv> list;
            while (nextInterval < intervals && nextInterval * interval < m1) {
                list.push_back({nextInterval, nextOffset, 0});
                if (nextInterval + 1 < intervals) {
                    size_t at = 0;
                    if (!findMarker(nextOffset, at) || d_[at + 1] != 0xD0 + (nextInterval & 7)) {
                        // Not as expected: from the last interval listed,
                        // one decoder takes over.
                        parallelIntervals = false;
                        ++nextInterval;
                        break;
                    }
                    list.back().markerAt = at;
                    nextOffset = at + 2;
                }
                ++nextInterval;
            }
            const bool fallback = !parallelIntervals;
            if (fallback && nextInterval < intervals + 1) {
                // The listed intervals but the last are decoded in parallel;
                // the sequential decoder starts at the last one listed.
                const auto last = list.back();
                list.pop_back();
                seq->seek(last.index * interval, last.offset, int(last.index));
                nextInterval = last.index;
            }
            // Four pieces per thread: small tasks leave the threads less
            // idle time at the end of the step, when the last ones run.
            const size_t pieces = size_t(4 * threads);
            const size_t per = std::max<size_t>(1, (list.size() + pieces - 1) / pieces);
            const size_t w0 = warnings.size();
            const size_t nt = (list.size() + per - 1) / per;
            warnings.resize(w0 + nt + (fallback ? 1 : 0));
            for (size_t t = 0; t < nt; ++t) {
                const size_t a = t * per, b = std::min(list.size(), a + per);
                ScanDecoder::LocalWarning* lw = &warnings[w0 + t];
                std::vector<Iv> mine(list.begin() + long(a), list.begin() + long(b));
                tasks.push_back([this, mine, lw, interval, total, &decodeSpan, &setStatus](int) {
                    ScanDecoder sd(*this, scan_, mine[0].offset);
                    int s = sd.init();
                    if (s != VKTC_OK) return setStatus(s);
                    sd.keepWarnings(lw);
                    for (const Iv& iv : mine) {
                        sd.seek(iv.index * interval, iv.offset, int(iv.index));
                        const int64_t e = std::min(total, (iv.index + 1) * interval);
                        s = decodeSpan(sd, iv.index * interval, e);
                        if (s != VKTC_OK) return setStatus(s);
                        if (iv.markerAt) {
                            s = sd.checkIntervalEnd(iv.markerAt);
                            if (s != VKTC_OK) return setStatus(s);
                        }
                    }
                });
            }
            if (!fallback) return;
            // The rest of this group by the sequential decoder.
            ScanDecoder::LocalWarning* lw = &warnings.back();
            const int64_t from = seq->position();
            tasks.push_back([&, from, m1, lw](int) {
                seq->keepWarnings(lw);
                setStatus(decodeSpan(*seq, from, m1));
            });
            return;
        }
        warnings.emplace_back();
        ScanDecoder::LocalWarning* lw = &warnings.back();
        const int64_t from = std::max(m0, seq->position());
        tasks.push_back([&, from, m1, lw](int) {
            seq->keepWarnings(lw);
            setStatus(decodeSpan(*seq, from, m1));
        });
    };
    auto pixelTasks = [&](int g, std::vector<std::function<void(int)>>& tasks) {
        const int r0 = g * G, r1 = std::min(M, (g + 1) * G);
        for (int a = r0; a < r1; a += B) {
            const int b = std::min(r1, a + B);
            tasks.push_back([&, a, b, r0](int id) {
                PixelPipeline& p = *pipes[size_t(id)];
                p.beginBand(a, b);
                const int16_t* rows[4];
                if (a > 0 && p.needsContext()) {
                    rowPtrs(a - 1, rows);
                    p.load(a - 1, rows, PixelPipeline::LastBlockRow);
                }
                uint8_t* out = sink ? groupBuf.data() + size_t(a - r0) * bandRows * outPitch
                                    : dst + size_t(a) * bandRows * outPitch;
                int k = a;
                while (!p.done()) {
                    while (!p.ready()) {
                        rowPtrs(k, rows);
                        p.load(k, rows, k < b ? PixelPipeline::All : PixelPipeline::FirstBlockRow);
                        ++k;
                    }
                    int y0 = 0, n = 0;
                    const int s = p.emit(out, outPitch, y0, n);
                    if (s != VKTC_OK) return setStatus(s);
                    out += size_t(n) * outPitch;
                }
            });
        }
    };
    // Warnings of the tasks, in file order, into the reader.
    auto flushWarnings = [&]() {
        for (const auto& w : warnings)
            if (w.warned) {
                const int s = warn(w.message);
                if (s != VKTC_OK) setStatus(s);
            }
        warnings.clear();
    };

    Pool workers(threads);
    std::vector<std::function<void(int)>> tasks;
    // The first two groups' coefficients, then group by group.
    for (int h = 0; h < 2; ++h) {
        tasks.clear();
        entropyTasks(h, tasks);
        if (!tasks.empty()) workers.run(tasks);
        flushWarnings();
        if (taskStatus != VKTC_OK) return taskStatus;
    }
    for (int g = 0; g < groups; ++g) {
        tasks.clear();
        entropyTasks(g + 2, tasks);
        pixelTasks(g, tasks);
        workers.run(tasks);
        flushWarnings();
        if (taskStatus != VKTC_OK) return taskStatus;
        if (sink) {
            const int y0 = g * G * bandRows;
            const int rows = std::min(f_.height, (g + 1) * G * bandRows) - y0;
            if (sink(user, groupBuf.data(), outPitch, y0, rows) != 0) return VKTC_ERR_STOPPED;
        }
    }
    if (streamed) {
        pos_ = seq->endPos();
        ++f_.scans;
    }
    return warned_ ? VKTC_WARNING : VKTC_OK;
}

// A streamed scan without restart intervals: the calling thread decodes
// the entropy-coded data MCU row by MCU row into a ring of coefficient
// rows and hands out bands of two MCU rows, each as soon as the row below
// it is decoded, to the other threads (and works on bands itself when the
// ring is full). Rows reach a callback in order, from the calling thread.
//
// With enough data (decode_speculate.h) the other threads also decode
// chunks of the scan speculatively, a few chunks ahead of the calling
// thread, which stays the only decoder of the true stream: past the start
// of chunk c it decodes on by itself until its reader equals one that the
// chunk logged (same byte offset, same unread bits, between two MCUs) and
// from there copies the chunk's MCUs into the ring, each DC moved by the
// difference of the two readers' predictors (the DC values of the two
// decodes differ by that constant, modulo 2^16, since every other bit is
// read alike). It decodes by itself again after the chunk's last MCU kept,
// from the reader state the chunk logged there. A chunk whose reader met a
// marker, a shortage or an error keeps only the MCUs before it, so what the
// calling thread copies is exactly what it would have decoded, and every
// warning and filled block comes from its own decoder. Damaged data (any
// warning) ends the speculation for the rest of the scan.
int JpegReader::decodePipelined(int format, int threads, uint8_t* dst, size_t pitch,
                                int (*sink)(void*, const uint8_t*, size_t, int, int), void* user) {
    const int M = f_.mcusHigh, B = 2;
    const int bands = (M + B - 1) / B;
    const int nc = int(f_.comps.size());
    const int bandRows = 8 * f_.vmax * B;
    const size_t outPitch = sink ? size_t(f_.width) * pixel_size(format) : pitch;
    const int R = std::min(2 * B * threads + 6, M + 2);   // ring rows
    const int NBUF = R / B + 2;          // output buffers (callback only)
    std::vector<std::unique_ptr<PixelPipeline>> pipes;
    for (int i = 0; i < threads; ++i) {
        pipes.emplace_back(new PixelPipeline(*this, format));
        const int st = pipes.back()->init();
        if (st != VKTC_OK) return st;
    }
    ScanDecoder sd(*this, scan_, pos_);
    int st = sd.init();
    if (st != VKTC_OK) return st;

    // Speculation: chunks of S bytes of the scan's data; chunk c (c >= 1)
    // goes to slot c % L, which holds at most capMcus MCUs.
    struct Slot {
        RawBuffer<int16_t> blocks;
        std::vector<ScanDecoder::Position> log;
        std::atomic<int64_t> chunk{-1};  // the chunk it holds
        std::atomic<int> state{0};       // 1 being decoded, 2 done
        int mcus = 0;         // MCUs kept
        int next = 0;         // the first log entry not behind the calling thread
    };
    const SpeculationSettings& tune = speculation_settings();
    SpeculationStats& stats = speculation_stats();
    const int bpm = sd.blocksPerMcu;
    const int32_t dataLen = sd.dataLength();
    // Not at two threads: the one worker would decode nearly every chunk
    // while this thread copies, and the coefficients' trips between the
    // cores' caches cost more than the overlap gains.
    bool speculating = threads > 2 && sd.speculable() && int64_t(dataLen) >= tune.minBytes.load();
    int64_t S = 0, nChunks = 0;
    int L = 0, capMcus = 0;
    if (speculating) {
        // A slot holds the blocks of about four MCU rows, 1024 to 4096
        // blocks (128 to 512 KiB), so that the chunks in flight take no
        // more memory than the ring of rows does for narrow pictures; a
        // chunk is to give about half of that.
        const int64_t rowBlocks = scan_.ncomp == 1 ? int64_t(f_.comps[0].blocksWide) * f_.comps[0].v : int64_t(f_.mcusWide) * bpm;
        const int64_t capBlocks = std::min<int64_t>(4096, std::max<int64_t>(1024, 4 * rowBlocks));
        capMcus = int(std::max<int64_t>(1, capBlocks / bpm));
        S = tune.chunkBytes.load();
        if (S <= 0)
            S = std::max<int64_t>(1024, int64_t(dataLen) * (capBlocks / 2) / std::max<int64_t>(1, sd.total * bpm));
        S = std::min<int64_t>(S, dataLen);
        nChunks = (dataLen + S - 1) / S;
        L = 2 * (threads - 1);
        speculating = nChunks > 1;
    }
    std::unique_ptr<Slot[]> slots(new Slot[size_t(speculating ? L : 0)]);

    std::vector<RawBuffer<int16_t>> ring(nc);
    RawBuffer<uint8_t> out;
    {
        int64_t bytes = sink ? int64_t(outPitch) * bandRows * NBUF : 0;
        for (int ci = 0; ci < nc; ++ci) bytes += int64_t(f_.comps[ci].stride) * f_.comps[ci].v * 128 * R;
        bytes += int64_t(L) * capMcus * (int64_t(bpm) * 128 + int64_t(sizeof(ScanDecoder::Position)));
        if (bytes > settings.maxMemory)
            return fail(VKTC_ERR_LIMIT, "the row buffers need more memory than the limit allows");
        try {
            for (int ci = 0; ci < nc; ++ci) ring[ci].resize(size_t(f_.comps[ci].stride) * f_.comps[ci].v * 64 * R, &pool);
            if (sink) out.resize(outPitch * size_t(bandRows) * NBUF);
            for (int i = 0; i < (speculating ? L : 0); ++i) {
                slots[size_t(i)].blocks.resize(size_t(capMcus) * bpm * 64, &pool);
                slots[size_t(i)].log.resize(size_t(capMcus));
            }
        } catch (const std::bad_alloc&) {
            return fail(VKTC_ERR_NOMEM, "out of memory for the row buffers");
        }
    }
    scanPending_ = false;
    const bool single = scan_.ncomp == 1;
    auto rowPtrs = [&](int k, const int16_t** rows) {
        for (int ci = 0; ci < nc; ++ci) {
            const Component& c = f_.comps[ci];
            rows[ci] = &ring[ci][size_t(k % R) * c.stride * c.v * 64];
        }
    };
    auto decodeRow = [&](int k) {
        int16_t* blocks[10];
        if (single) {
            const Component& c = f_.comps[0];
            for (int y = 0; y < c.v && k * c.v + y < c.blocksHigh; ++y)
                for (int bx = 0; bx < c.blocksWide; ++bx) {
                    blocks[0] = &ring[0][(size_t(k % R) * c.v * c.stride + size_t(y) * c.stride + bx) * 64];
                    const int s = sd.decodeMcu(blocks);
                    if (s != VKTC_OK) return s;
                }
            return int(VKTC_OK);
        }
        ptrdiff_t advance[10];
        int b = 0;
        for (int i = 0; i < scan_.ncomp; ++i) {
            const int ci = scan_.comp[i];
            const Component& c = f_.comps[ci];
            int16_t* base = &ring[ci][size_t(k % R) * c.stride * c.v * 64];
            for (int y = 0; y < c.v; ++y)
                for (int x = 0; x < c.h; ++x, ++b) {
                    blocks[b] = base + (size_t(y) * c.stride + x) * 64;
                    advance[b] = ptrdiff_t(c.h) * 64;
                }
        }
        return sd.decodeRun(blocks, advance, f_.mcusWide);
    };
    auto runBand = [&](int i, int id) {
        PixelPipeline& p = *pipes[size_t(id)];
        const int a = i * B, b = std::min(M, a + B);
        p.beginBand(a, b);
        const int16_t* rows[4];
        if (a > 0 && p.needsContext()) {
            rowPtrs(a - 1, rows);
            p.load(a - 1, rows, PixelPipeline::LastBlockRow);
        }
        uint8_t* o = sink ? out.data() + size_t(i % NBUF) * bandRows * outPitch : dst + size_t(a) * 8 * f_.vmax * outPitch;
        int k = a;
        while (!p.done()) {
            while (!p.ready()) {
                rowPtrs(k, rows);
                p.load(k, rows, k < b ? PixelPipeline::All : PixelPipeline::FirstBlockRow);
                ++k;
            }
            int y0 = 0, n = 0;
            const int s = p.emit(o, outPitch, y0, n);
            if (s != VKTC_OK) return s;
            o += size_t(n) * outPitch;
        }
        return int(VKTC_OK);
    };

    std::mutex m;
    std::condition_variable workCv, doneCv;
    std::vector<char> done(size_t(bands), 0);
    std::vector<int> queue;   // bands ready to run, in order
    size_t qHead = 0;
    int enqueued = 0, doneFront = 0, delivered = 0;
    bool quit = false;
    int64_t cur = 1;          // the chunk the calling thread is to meet next
    int64_t nextChunk = 1;    // the next chunk a worker may take
    std::atomic<int> bandStatus{VKTC_OK};
    auto finishBand = [&](int i, int s) {
        if (s != VKTC_OK) {
            int e = VKTC_OK;
            bandStatus.compare_exchange_strong(e, s);
        }
        std::lock_guard<std::mutex> l(m);
        done[size_t(i)] = 1;
        while (doneFront < bands && done[size_t(doneFront)]) ++doneFront;
        doneCv.notify_all();
    };
    auto takeBand = [&](int& i) {  // under the lock
        if (qHead >= queue.size()) return false;
        i = queue[qHead++];
        return true;
    };
    // A chunk may be begun (under the lock): not too far ahead, and its
    // slot not still busy with a chunk that came too late to be of use.
    auto chunkWaiting = [&]() {
        return nextChunk < nChunks && nextChunk < cur + L && slots[size_t(nextChunk % L)].state.load() != 1;
    };
    auto runChunk = [&](int64_t c) {
        Slot& sl = slots[size_t(c % L)];
        const int32_t from = int32_t(c * S), to = int32_t(std::min<int64_t>(dataLen, (c + 1) * S));
        const int n = sd.speculate(from, to, capMcus, sl.blocks.data(), sl.log.data());
        stats.chunks.fetch_add(1, std::memory_order_relaxed);
        {
            std::lock_guard<std::mutex> l(m);
            sl.mcus = n;
            sl.next = 0;
            sl.state.store(2, std::memory_order_release);
        }
        workCv.notify_one();   // its slot may be free for the next chunk
        doneCv.notify_all();
    };
    std::vector<std::thread> workers;
    for (int t = 1; t < threads; ++t)
        workers.emplace_back([&, t] {
            for (;;) {
                int i = -1;
                int64_t c = -1;
                {
                    std::unique_lock<std::mutex> l(m);
                    workCv.wait(l, [&] { return quit || qHead < queue.size() || chunkWaiting(); });
                    if (quit) return;
                    // Pixel work first: it frees the ring for the decoder.
                    // Chunks first: the calling thread takes bands while
                    // it waits for a chunk, and decodes by itself where
                    // no chunk is ready.
                    if (chunkWaiting()) {
                        c = nextChunk++;
                        Slot& sl = slots[size_t(c % L)];
                        sl.state.store(1, std::memory_order_relaxed);
                        sl.chunk.store(c, std::memory_order_release);
                    } else if (!takeBand(i)) {
                        c = nextChunk++;
                        Slot& sl = slots[size_t(c % L)];
                        sl.state.store(1, std::memory_order_relaxed);
                        sl.chunk.store(c, std::memory_order_release);
                    }
                }
                if (c < 0) finishBand(i, runBand(i, t));
                else runChunk(c);
            }
        });
    // Runs one waiting band on this thread; false if none was waiting.
    auto helpOnce = [&]() {
        int i;
        {
            std::lock_guard<std::mutex> l(m);
            if (!takeBand(i)) return false;
        }
        finishBand(i, runBand(i, 0));
        return true;
    };
    int cbStatus = VKTC_OK;
    auto deliver = [&]() {
        while (sink && cbStatus == VKTC_OK) {
            {
                std::lock_guard<std::mutex> l(m);
                if (delivered >= doneFront) return;
            }
            const int y0 = delivered * bandRows;
            const int rows = std::min(f_.height, y0 + bandRows) - y0;
            if (sink(user, out.data() + size_t(delivered % NBUF) * bandRows * outPitch, outPitch, y0, rows) != 0)
                cbStatus = VKTC_ERR_STOPPED;
            ++delivered;
        }
    };
    // Waits (working on bands meanwhile) until `pred` holds.
    auto waitFor = [&](const std::function<bool()>& pred) {
        for (;;) {
            deliver();
            {
                std::lock_guard<std::mutex> l(m);
                if (pred() || bandStatus != VKTC_OK || cbStatus != VKTC_OK) return;
            }
            if (helpOnce()) continue;
            std::unique_lock<std::mutex> l(m);
            doneCv.wait(l, [&] { return pred() || (sink && delivered < doneFront) || bandStatus != VKTC_OK; });
        }
    };
    auto enqueueReady = [&](int decoded) {
        int added = 0;
        {
            std::lock_guard<std::mutex> l(m);
            while (enqueued < bands) {
                const int need = std::min(M, (enqueued + 1) * B + 1);  // rows up to the one below the band
                if (decoded < need) break;
                if (sink && enqueued - NBUF >= delivered) break;   // its output buffer is still in use
                queue.push_back(enqueued++);
                ++added;
            }
        }
        // One waiting thread per band: waking them all would only have
        // them compete for the lock while this thread decodes.
        for (int i = 0; i < added; ++i) workCv.notify_one();
    };

    // The calling thread's side of the speculation.
    Slot* taking = nullptr;    // the chunk whose MCUs are being copied
    int64_t toTake = 0, taken = 0;
    uint16_t dcOffset[4] = {};
    uint16_t blockOffset[10] = {};
    auto nextSlot = [&]() {   // done with chunk cur
        {
            std::lock_guard<std::mutex> l(m);
            ++cur;
            if (nextChunk < cur) nextChunk = cur;
        }
        workCv.notify_one();
    };
    auto stopSpeculating = [&]() {
        speculating = false;
        std::lock_guard<std::mutex> l(m);
        nextChunk = nChunks;
    };
    // After an MCU of its own: does the reader meet a chunk's logged one?
    auto trySync = [&]() {
        if (!sd.clean()) {
            if (sd.position() < sd.total) stopSpeculating();
            return;
        }
        const ScanDecoder::Position p = sd.here();
        const int64_t bit = p.bit();
        while (cur < nChunks) {
            if (bit <= cur * S * 8) return;   // not yet past the chunk's start
            Slot& sl = slots[size_t(cur % L)];
            if (sl.chunk.load(std::memory_order_acquire) != cur) {
                bool begun = false;
                {
                    std::lock_guard<std::mutex> l(m);
                    begun = sl.chunk.load() == cur;
                    if (!begun && nextChunk <= cur) nextChunk = cur + 1;   // too late to begin it
                }
                if (!begun) {
                    nextSlot();
                    continue;
                }
            }
            if (sl.state.load(std::memory_order_acquire) != 2) {
                // Still being decoded: work on bands meanwhile, or wait
                // (decoding on alongside would mostly repeat the chunk's
                // work), unless the chunk is left behind already.
                if (bit > std::min<int64_t>(dataLen, (cur + 1) * S) * 8) {
                    nextSlot();
                    continue;
                }
                if (helpOnce()) continue;
                waitFor([&] { return sl.state.load() == 2; });
                if (sl.state.load(std::memory_order_acquire) == 2) continue;
                return;   // stopped by a failure elsewhere
            }
            while (sl.next < sl.mcus && sl.log[size_t(sl.next)].bit() < bit) ++sl.next;
            if (sl.next < sl.mcus) {
                const ScanDecoder::Position& q = sl.log[size_t(sl.next)];
                if (q.bit() > bit || !q.sameReader(p)) return;   // perhaps after the next MCU
                // In step: the chunk's MCUs after this entry are ours.
                for (int c = 0; c < 4; ++c) dcOffset[c] = uint16_t(uint16_t(p.dc[c]) - uint16_t(q.dc[c]));
                for (int b = 0; b < bpm; ++b) blockOffset[b] = dcOffset[sd.componentOfBlock(b)];
                toTake = std::min<int64_t>(sl.mcus - 1 - sl.next, sd.total - sd.position());
                taken = 0;
                stats.synced.fetch_add(1, std::memory_order_relaxed);
                stats.mcusTaken.fetch_add(uint64_t(toTake), std::memory_order_relaxed);
                const uint64_t dist = uint64_t(bit - cur * S * 8);
                stats.syncBits.fetch_add(dist, std::memory_order_relaxed);
                uint64_t mx = stats.syncBitsMax.load(std::memory_order_relaxed);
                while (dist > mx && !stats.syncBitsMax.compare_exchange_weak(mx, dist)) {
                }
                if (toTake > 0) {
                    taking = &sl;
                    ++sl.next;
                } else {
                    nextSlot();
                }
                return;
            }
            nextSlot();   // no use any more (or never begun)
        }
    };
    // One MCU into `blocks`: copied from the chunk in step, or decoded.
    auto produceMcu = [&](int16_t* const* blocks) {
        if (taking) {
            const int16_t* from = taking->blocks.data() + size_t(taking->next) * bpm * 64;
            for (int b = 0; b < bpm; ++b) {
                std::memcpy(blocks[b], from + b * 64, 64 * sizeof(int16_t));
                blocks[b][0] = int16_t(uint16_t(uint16_t(blocks[b][0]) + blockOffset[b]));
            }
            ++taken;
            if (--toTake == 0) {
                ScanDecoder::Position q = taking->log[size_t(taking->next)];
                for (int c = 0; c < 4; ++c) q.dc[c] = int16_t(uint16_t(uint16_t(q.dc[c]) + dcOffset[c]));
                sd.resume(q, taken);
                taking = nullptr;
                nextSlot();
            } else {
                ++taking->next;
            }
            return int(VKTC_OK);
        }
        const int s = sd.decodeMcu(blocks);
        if (s == VKTC_OK && speculating) trySync();
        return s;
    };
    auto speculativeRow = [&](int k) {
        int16_t* blocks[10];
        if (single) {
            const Component& c = f_.comps[0];
            for (int y = 0; y < c.v && k * c.v + y < c.blocksHigh; ++y)
                for (int bx = 0; bx < c.blocksWide; ++bx) {
                    blocks[0] = &ring[0][(size_t(k % R) * c.v * c.stride + size_t(y) * c.stride + bx) * 64];
                    const int s = produceMcu(blocks);
                    if (s != VKTC_OK) return s;
                }
            return int(VKTC_OK);
        }
        for (int mx = 0; mx < f_.mcusWide; ++mx) {
            int b = 0;
            for (int i = 0; i < scan_.ncomp; ++i) {
                const int ci = scan_.comp[i];
                const Component& c = f_.comps[ci];
                int16_t* base = &ring[ci][size_t(k % R) * c.stride * c.v * 64];
                for (int y = 0; y < c.v; ++y)
                    for (int x = 0; x < c.h; ++x, ++b) blocks[b] = base + (size_t(y) * c.stride + size_t(mx) * c.h + x) * 64;
            }
            const int s = produceMcu(blocks);
            if (s != VKTC_OK) return s;
        }
        return int(VKTC_OK);
    };
    if (speculating) stats.scans.fetch_add(1, std::memory_order_relaxed);

    for (int k = 0; k < M && st == VKTC_OK; ++k) {
        // Row k reuses the slot of row k - R: every band that reads it must be done.
        const int lastUser = (k - R + 1) / B;
        if (k - R >= -1) waitFor([&] { return doneFront > lastUser; });
        if (bandStatus != VKTC_OK || cbStatus != VKTC_OK) break;
        st = speculating || taking ? speculativeRow(k) : decodeRow(k);
        if (st != VKTC_OK) break;
        enqueueReady(k + 1);
        deliver();
    }
    if (st == VKTC_OK) {
        for (;;) {
            enqueueReady(M);
            waitFor([&] { return doneFront >= bands || (sink && enqueued - NBUF >= delivered); });
            if (bandStatus != VKTC_OK || cbStatus != VKTC_OK || doneFront >= bands) break;
        }
        deliver();
    }
    {
        std::lock_guard<std::mutex> l(m);
        quit = true;
        qHead = queue.size();
    }
    workCv.notify_all();
    for (auto& w : workers) w.join();
    if (st != VKTC_OK) return st;
    if (bandStatus != VKTC_OK) return bandStatus;
    if (cbStatus != VKTC_OK) return cbStatus;
    pos_ = sd.endPos();
    ++f_.scans;
    return warned_ ? VKTC_WARNING : VKTC_OK;
}

}  // namespace vktc
