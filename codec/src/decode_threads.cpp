// Decoding on several threads.
//
// Three ways, by the kind of frame:
//   - a streamed scan without restart markers (decodePipelined): the
//     calling thread entropy-decodes MCU rows into a ring while the others
//     turn bands of rows into pixels; from three threads on the others also
//     decode chunks of the scan speculatively (decode_speculate.h);
//   - a streamed scan with restart markers in place (decodeIntervals): the
//     intervals are tasks of their own beside the bands, straight into the
//     ring; where the markers are not as expected, the rest of the scan is
//     decoded by one decoder with the usual recovery;
//   - a buffered frame (progressive, or several scans): every scan is
//     decoded first, then the pixel work of groups of MCU rows is shared.
// Pixels, status and message are the same for every thread count.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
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

// Runs lists of tasks on n threads: the calling thread and n - 1 of the
// context's workers, for as long as the pool lives. Each task is told
// which thread (0..n-1) runs it.
class Pool {
public:
    Pool(int n, DecodeCrew& crew) : n_(n), crew_(crew) {
        crew_.start(n, [this](int id) { loop(id); });
    }
    ~Pool() {
        {
            std::lock_guard<std::mutex> l(m_);
            quit_ = true;
        }
        cv_.notify_all();
        crew_.finish();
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
    DecodeCrew& crew_;
    std::mutex m_;
    std::condition_variable cv_, doneCv_;
    const std::vector<std::function<void(int)>>* tasks_ = nullptr;
    size_t next_ = 0, done_ = 0;
    uint64_t generation_ = 0;
    bool quit_ = false;
};

}  // namespace

DecodeCrew::~DecodeCrew() {
    {
        std::lock_guard<std::mutex> l(m_);
        quit_ = true;
    }
    cv_.notify_all();
    for (auto& t : threads_) t.join();
}

void DecodeCrew::start(int n, std::function<void(int)> fn) {
    std::lock_guard<std::mutex> l(m_);
    fn_ = std::move(fn);
    active_ = n;
    running_ = n - 1;
    ++generation_;
    while (int(threads_.size()) < n - 1) {
        const int id = int(threads_.size()) + 1;
        threads_.emplace_back([this, id] { loop(id); });
    }
    cv_.notify_all();
}

void DecodeCrew::finish() {
    std::unique_lock<std::mutex> l(m_);
    doneCv_.wait(l, [&] { return running_ == 0; });
    fn_ = nullptr;
}

void DecodeCrew::loop(int id) {
    uint64_t seen = 0;
    std::unique_lock<std::mutex> l(m_);
    for (;;) {
        cv_.wait(l, [&] { return quit_ || generation_ != seen; });
        if (quit_) return;
        seen = generation_;
        if (id >= active_) continue;
        l.unlock();
        fn_(id);   // fn_ stays until every call of the run returned
        l.lock();
        if (--running_ == 0) doneCv_.notify_all();
    }
}

DecodeCrew& JpegReader::crew() {
    if (!crew_) crew_.reset(new DecodeCrew);
    return *crew_;
}

namespace {

// Rows for the row callback, in order and from the calling thread: every
// band below `front` (all of them done) is passed on from its output
// buffer. `delivered` changes under the schedulers' lock, since the
// workers read it to know which output buffers are free again.
struct BandDelivery {
    int (*sink)(void*, const uint8_t*, size_t, int, int);
    void* user;
    size_t pitch;
    int delivered = 0;
    int status = VKTC_OK;
    // bandAt(i, y0, rows) gives band i's pixels, first row and row count.
    template <class Front, class BandAt>
    void run(std::mutex& m, Front&& front, BandAt&& bandAt) {
        while (sink && status == VKTC_OK) {
            {
                std::lock_guard<std::mutex> l(m);
                if (delivered >= front()) return;
            }
            int y0 = 0, rows = 0;
            const uint8_t* p = bandAt(delivered, y0, rows);
            if (sink(user, p, pitch, y0, rows) != 0) status = VKTC_ERR_STOPPED;
            std::lock_guard<std::mutex> l(m);
            ++delivered;
        }
    }
    bool pending(int front) const { return sink && delivered < front; }   // under the lock
};

using Pipes = std::vector<std::unique_ptr<PixelPipeline>>;

// One pixel pipeline per thread; the status of the first that fails to
// start.
int make_pipes(JpegReader& r, int format, int threads, Pipes& pipes) {
    for (int i = 0; i < threads; ++i) {
        pipes.emplace_back(new PixelPipeline(r, format));
        const int st = pipes.back()->init();
        if (st != VKTC_OK) return st;
    }
    return VKTC_OK;
}

// The first failure any thread reports; later ones are dropped. Reads as
// that status (VKTC_OK while none).
struct FirstFailure {
    std::atomic<int> status{VKTC_OK};
    void set(int s) {
        int none = VKTC_OK;
        if (s != VKTC_OK) status.compare_exchange_strong(none, s);
    }
    operator int() const { return status.load(); }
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
    // Restart intervals too long to share out (fewer than two per thread)
    // go the way of a scan without them, with speculation.
    const int64_t mcus = scan_.ncomp == 1 ? int64_t(f_.comps[0].blocksWide) * f_.comps[0].blocksHigh
                                          : int64_t(f_.mcusWide) * f_.mcusHigh;
    const bool longIntervals = restart_ > 0 && int64_t(restart_) * 2 * threads > mcus;
    if (streamed && (restart_ == 0 || threads == 1 || longIntervals || (scan_.ncomp == 1 && f_.comps[0].v > 1)))
        return decodePipelined(format, threads, dst, pitch, sink, user);
    if (streamed) return decodeIntervals(format, threads, dst, pitch, sink, user);
    // A buffered frame (every scan decoded above): the pixel work of
    // groups of G MCU rows, in bands of B rows on the pool.
    const int M = f_.mcusHigh;
    const int B = 4, G = B * threads;
    const int nc = int(f_.comps.size());
    const size_t outPitch = sink ? size_t(f_.width) * pixel_size(format) : pitch;
    const int bandRows = 8 * f_.vmax;
    Pipes pipes;
    st = make_pipes(*this, format, threads, pipes);
    if (st != VKTC_OK) return st;
    RawBuffer<uint8_t> groupBuf;
    try {
        if (sink) groupBuf.resize(outPitch * size_t(G) * bandRows);
    } catch (const std::bad_alloc&) {
        return fail(VKTC_ERR_NOMEM, "out of memory for the row buffers");
    }
    auto rowPtrs = [&](int k, const int16_t** rows) {
        for (int ci = 0; ci < nc; ++ci) rows[ci] = f_.comps[ci].block(0, k * f_.comps[ci].v);
    };
    FirstFailure taskStatus;
    const int groups = (M + G - 1) / G;
    Pool workers(threads, crew());
    std::vector<std::function<void(int)>> tasks;
    for (int g = 0; g < groups; ++g) {
        tasks.clear();
        const int r0 = g * G, r1 = std::min(M, (g + 1) * G);
        for (int a = r0; a < r1; a += B) {
            const int b = std::min(r1, a + B);
            tasks.push_back([&, a, b, r0](int id) {
                uint8_t* out = sink ? groupBuf.data() + size_t(a - r0) * bandRows * outPitch
                                    : dst + size_t(a) * bandRows * outPitch;
                taskStatus.set(pipes[size_t(id)]->emitBand(a, b, rowPtrs, out, outPitch));
            });
        }
        workers.run(tasks);
        if (taskStatus != VKTC_OK) return taskStatus;
        if (sink) {
            const int y0 = g * G * bandRows;
            const int rows = std::min(f_.height, (g + 1) * G * bandRows) - y0;
            if (sink(user, groupBuf.data(), outPitch, y0, rows) != 0) return VKTC_ERR_STOPPED;
        }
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
    Pipes pipes;
    if (const int pst = make_pipes(*this, format, threads, pipes); pst != VKTC_OK) return pst;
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
    // Not at two threads: with one worker, which would decode the chunks
    // and run the bands too, it was measured no faster than the band
    // pipeline alone (which it also costs more processor time than).
    bool speculating = threads > 2 && sd.speculable() && int64_t(dataLen) >= tune.minBytes.load() &&
                       size_t(dataLen) == n_ - pos_;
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
        L = std::min(32, 2 * (threads - 1));
        speculating = nChunks > 1;
    }
    if (!speculating) L = capMcus = 0;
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
    // Every MCU of MCU row k in file order, as its blocks' places in the
    // ring, through mcu(blocks); a scan of one component has an MCU of one
    // block, taken along each of the component's block rows in turn.
    auto eachMcu = [&](int k, auto&& mcu) {
        int16_t* blocks[10];
        if (single) {
            const Component& c = f_.comps[0];
            for (int y = 0; y < c.v && k * c.v + y < c.blocksHigh; ++y)
                for (int bx = 0; bx < c.blocksWide; ++bx) {
                    blocks[0] = &ring[0][(size_t(k % R) * c.v * c.stride + size_t(y) * c.stride + bx) * 64];
                    const int s = mcu(blocks);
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
            const int s = mcu(blocks);
            if (s != VKTC_OK) return s;
        }
        return int(VKTC_OK);
    };
    // Row k by this thread alone: an interleaved row as one run of the
    // scan decoder.
    auto decodeRow = [&](int k) {
        if (single) return eachMcu(k, [&](int16_t* const* blocks) { return sd.decodeMcu(blocks); });
        int16_t* blocks[10];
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
        const int a = i * B, b = std::min(M, a + B);
        uint8_t* o = sink ? out.data() + size_t(i % NBUF) * bandRows * outPitch : dst + size_t(a) * 8 * f_.vmax * outPitch;
        return pipes[size_t(id)]->emitBand(a, b, rowPtrs, o, outPitch);
    };

    std::mutex m;
    std::condition_variable workCv, doneCv;
    std::vector<char> done(size_t(bands), 0);
    std::vector<int> queue;   // bands ready to run, in order
    size_t qHead = 0;
    int enqueued = 0, doneFront = 0;
    bool quit = false;
    int64_t cur = 1;          // the chunk the calling thread is to meet next
    int64_t nextChunk = 1;    // the next chunk a worker may take
    FirstFailure bandStatus;
    auto finishBand = [&](int i, int s) {
        bandStatus.set(s);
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
    DecodeCrew& workers = crew();
    workers.start(threads, [&](int t) {
        for (;;) {
            int i = -1;
            int64_t c = -1;
            {
                std::unique_lock<std::mutex> l(m);
                workCv.wait(l, [&] { return quit || qHead < queue.size() || chunkWaiting(); });
                if (quit) return;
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
    BandDelivery dl{sink, user, outPitch};
    int& delivered = dl.delivered;
    const int& cbStatus = dl.status;
    auto deliver = [&]() {
        dl.run(m, [&] { return doneFront; }, [&](int i, int& y0, int& rows) {
            y0 = i * bandRows;
            rows = std::min(f_.height, y0 + bandRows) - y0;
            return out.data() + size_t(i % NBUF) * bandRows * outPitch;
        });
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
        // Damage in the scan ends the speculation (the chunks would mostly
        // be of no use); between two restart intervals the decoder is not
        // in a state to compare for a moment.
        if (sd.damaged()) {
            stopSpeculating();
            return;
        }
        if (!sd.clean()) return;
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
                // Not past the interval's end: a reader may decode an MCU
                // out of the padding bits before a restart marker.
                toTake = std::min<int64_t>(sl.mcus - 1 - sl.next, sd.intervalEnd() - sd.position());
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
    auto speculativeRow = [&](int k) { return eachMcu(k, produceMcu); };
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
    workers.finish();
    if (st != VKTC_OK) return st;
    if (bandStatus != VKTC_OK) return bandStatus;
    if (cbStatus != VKTC_OK) return cbStatus;
    pos_ = sd.endPos();
    ++f_.scans;
    return warned_ ? VKTC_WARNING : VKTC_OK;
}

// A streamed scan with restart intervals. The scan is cut into units of
// whole intervals, two to four MCU rows' worth each (each interval starts
// with fresh predictors at a known MCU), and band u of the picture is the
// MCU rows whose last MCU lies in unit u. A thread that takes a unit
// entropy-decodes it straight into the ring of coefficient rows and then,
// if the rows around the band are decoded too (the unit before and the
// first row of the unit after, which the other threads took a moment
// earlier and later), turns the band into pixels at once, while its
// coefficients are still in that core's cache: written on one core and read
// on another they cost about as much again as the inverse DCT. A band whose
// neighbours are not done yet goes to whichever thread finishes the last of
// them. Nothing waits for the slowest thread. The calling thread finds the
// intervals' data marker by marker a little ahead of the decoding (only as
// far as the ring has free rows), takes units and bands itself in between,
// and passes the units' warnings on in file order. Where a marker is not
// where it should be, the units before it are finished, and the rest of the
// scan is decoded by one decoder on this thread, with the usual recovery,
// so the pixels and messages are those of one thread.
int JpegReader::decodeIntervals(int format, int threads, uint8_t* dst, size_t pitch,
                                int (*sink)(void*, const uint8_t*, size_t, int, int), void* user) {
    const int M = f_.mcusHigh;
    const int nc = int(f_.comps.size());
    const int rowLines = 8 * f_.vmax;
    const size_t outPitch = sink ? size_t(f_.width) * pixel_size(format) : pitch;
    const bool single = scan_.ncomp == 1;
    ScanDecoder seq(*this, scan_, pos_);
    int st = seq.init();
    if (st != VKTC_OK) return st;
    const int64_t total = seq.total, interval = restart_;
    const int64_t intervals = (total + interval - 1) / interval;
    const int64_t W = single ? f_.comps[0].blocksWide : f_.mcusWide;   // MCUs a row
    // Units of at least two rows (a band needs whole rows, and the rows
    // around it come from other units), up to four where there are three
    // units a thread or more.
    const int64_t unitRows = std::max<int64_t>(2, std::min<int64_t>(4, M / (3 * int64_t(threads))));
    const int64_t perUnit = (unitRows * W + interval - 1) / interval;   // intervals
    const int64_t P = perUnit * interval;                               // MCUs
    const int units = int((intervals + perUnit - 1) / perUnit);
    // Band u: rows rowEnd(u - 1) .. rowEnd(u) - 1 (P >= 2W: never empty).
    auto rowEnd = [&](int64_t u) { return u < 0 ? 0 : (u + 1) * P >= total ? M : int((u + 1) * P / W); };
    auto bandOfRow = [&](int64_t k) { return int(std::min<int64_t>(units - 1, ((k + 1) * W + P - 1) / P - 1)); };
    int maxBandRows = 1;
    for (int u = 0; u < units; ++u) maxBandRows = std::max(maxBandRows, rowEnd(u) - rowEnd(u - 1));
    // Units in flight: one a thread and two more. Each band's coefficient
    // rows go to a slot of their own, taken when the band's first MCU is
    // about to be decoded and given back when the band and the two beside
    // it (which read its edge rows) are done: slots for those in flight and
    // their neighbours. A thread takes the slot it gave back last where it
    // can, whose memory is still in its cache (a ring of rows in file order
    // would have it write rows that were last read on another core, long
    // out of its cache).
    const int K = threads + 2;
    const int NSLOT = std::min(units, K + 3);
    const int NBUF = K + 1;   // output buffers (callback only)
    const size_t slotBytes = outPitch * size_t(maxBandRows) * rowLines;
    Pipes pipes;
    st = make_pipes(*this, format, threads, pipes);
    if (st != VKTC_OK) return st;
    const bool context = pipes[0]->needsContext();
    std::vector<RawBuffer<int16_t>> ring(nc);   // NSLOT slots of maxBandRows rows
    RawBuffer<uint8_t> out;
    {
        int64_t bytes = sink ? int64_t(slotBytes) * NBUF : 0;
        for (int ci = 0; ci < nc; ++ci)
            bytes += int64_t(f_.comps[ci].stride) * f_.comps[ci].v * 128 * maxBandRows * NSLOT;
        if (bytes > settings.maxMemory)
            return fail(VKTC_ERR_LIMIT, "the row buffers need more memory than the limit allows");
        try {
            for (int ci = 0; ci < nc; ++ci)
                ring[ci].resize(size_t(f_.comps[ci].stride) * f_.comps[ci].v * 64 * maxBandRows * NSLOT, &pool);
            if (sink) out.resize(slotBytes * NBUF);
        } catch (const std::bad_alloc&) {
            return fail(VKTC_ERR_NOMEM, "out of memory for the row buffers");
        }
    }
    scanPending_ = false;
    // The slot of each band (-1 none yet, -2 given back), set under the
    // lock before any thread writes or reads the band's rows.
    std::vector<int> bandSlot(size_t(units), -1);
    // MCU row k of component ci, in its band's slot.
    auto rowAt = [&](int ci, int k) {
        const Component& c = f_.comps[ci];
        const int band = bandOfRow(k);
        const size_t r = size_t(bandSlot[size_t(band)]) * maxBandRows + size_t(k - rowEnd(band - 1));
        return &ring[ci][r * c.stride * c.v * 64];
    };
    auto rowPtrs = [&](int k, const int16_t** rows) {
        for (int ci = 0; ci < nc; ++ci) rows[ci] = rowAt(ci, k);
    };
    // MCUs m..e-1 through `dec` into the ring, a run along a row at a time.
    auto decodeSpan = [&](ScanDecoder& dec, int64_t m, int64_t e) {
        int16_t* first[10];
        ptrdiff_t advance[10];
        while (m < e) {
            const int64_t n = std::min(e - m, W - m % W);
            const int k = int(m / W);
            const int64_t x = m % W;
            int b = 0;
            for (int i = 0; i < scan_.ncomp; ++i) {
                const int ci = scan_.comp[i];
                const Component& c = f_.comps[ci];
                int16_t* base = rowAt(ci, k);
                if (single) {
                    first[b] = base + size_t(x) * 64;
                    advance[b++] = 64;
                    continue;
                }
                for (int y = 0; y < c.v; ++y)
                    for (int xx = 0; xx < c.h; ++xx, ++b) {
                        first[b] = base + (size_t(y) * c.stride + size_t(x) * c.h + xx) * 64;
                        advance[b] = ptrdiff_t(c.h) * 64;
                    }
            }
            const int s = dec.decodeRun(first, advance, int(n));
            if (s != VKTC_OK) return s;
            m += n;
        }
        return int(VKTC_OK);
    };
    auto runBand = [&](int i, int id) {
        const int a = rowEnd(i - 1), b = rowEnd(i);
        uint8_t* o = sink ? out.data() + size_t(i % NBUF) * slotBytes : dst + size_t(a) * rowLines * outPitch;
        return pipes[size_t(id)]->emitBand(a, b, rowPtrs, o, outPitch);
    };

    // Unit tasks, handed out in file order: intervals [first, first +
    // count) with their data offsets and the 0xFF of the marker after each
    // (0 after the last).
    struct Task {
        int unit = 0, lastBand = 0;   // the bands it writes: unit .. lastBand
        int64_t first = 0;
        std::vector<size_t> offset, markerAt;
        // Warnings of the head, middle and tail, which are decoded in the
        // order head, tail, middle (see runTask).
        ScanDecoder::LocalWarning warning[3];
        int64_t doneTo = 0, doneFrom = 0;   // MCUs [start, doneTo) and [doneFrom, end) decoded
        bool done = false;
    };
    // Everything below is under `m` unless said otherwise.
    std::deque<Task> tasks;   // handed out; the front is the oldest not yet passed on
    int tasksHanded = 0, tasksTaken = 0, tasksPassed = 0;   // counts from the start (= unit numbers)
    std::mutex m;
    std::condition_variable workCv, doneCv;
    std::vector<char> bandState(size_t(units), 0);   // 1 taken or queued, 2 done
    std::vector<int> ranBy(size_t(units), 0);        // the thread that ran the band
    std::vector<int> freeSlots, slotOwner(size_t(NSLOT), -1);   // slots given back, and by whom last
    for (int i = NSLOT - 1; i >= 0; --i) freeSlots.push_back(i);
    int freeCount = NSLOT;    // free slots not promised to a band handed out
    int reservedTo = 0;       // bands before it have a slot or the promise of one
    std::vector<int> queue;   // bands ready for any thread
    size_t qHead = 0;
    int doneFront = 0;        // every band before it is done
    uint64_t events = 0;      // units and bands done, for the calling thread's waits
    bool quit = false;
    int64_t fallbackStart = total;   // MCUs from here on: the one decoder's
    int64_t seqDone = total;         // ... which has decoded those before this
    FirstFailure taskStatus;
    BandDelivery dl{sink, user, outPitch};
    auto failed = [&]() { return taskStatus != VKTC_OK || dl.status != VKTC_OK; };
    // MCUs [a, b) of unit u decoded.
    auto unitDone = [&](int u, int64_t a, int64_t b) {
        if (u < tasksPassed) return true;
        if (u >= tasksHanded) return false;
        const Task& t = tasks[size_t(u - tasksPassed)];
        return t.done || b <= t.doneTo || a >= t.doneFrom;
    };
    // MCUs [a, b) all decoded.
    auto mcusDone = [&](int64_t a, int64_t b) {
        const int64_t c = std::min(b, fallbackStart);
        for (int64_t u = a / P; a < c && u <= (c - 1) / P; ++u)
            if (!unitDone(int(u), std::max(a, u * P), std::min(c, (u + 1) * P))) return false;
        return b <= fallbackStart || seqDone >= b;
    };
    // Band i may run: its rows and those its up-sampling reads decoded, its
    // output buffer free.
    auto eligible = [&](int i) {
        if (bandState[size_t(i)] != 0 || (sink && i - NBUF >= dl.delivered)) return false;
        const int lo = std::max(0, rowEnd(i - 1) - (context ? 1 : 0));
        const int hi = std::min(M, rowEnd(i) + (context ? 1 : 0));
        return mcusDone(int64_t(lo) * W, std::min(total, int64_t(hi) * W));
    };
    // Marks the bands that may run now: `own` (if one of them) is returned
    // for the caller to run, the others are queued for any thread.
    auto release = [&](int own) {
        int mine = -1, added = 0;
        int lim = fallbackStart < total ? bandOfRow(std::min<int64_t>(M - 1, seqDone / W)) + 1 : tasksHanded + 1;
        lim = std::min(lim, units);
        for (int i = doneFront; i < lim; ++i) {
            if (!eligible(i)) continue;
            bandState[size_t(i)] = 1;
            if (i == own) {
                mine = i;
            } else {
                queue.push_back(i);
                ++added;
            }
        }
        return std::make_pair(mine, added);
    };
    auto wake = [&](int added) {
        if (added > 1) workCv.notify_all();
        else if (added == 1) workCv.notify_one();
    };
    // A free slot for a band that was promised one, the caller's own if
    // there is one (under the lock).
    auto pickSlot = [&](int id) {
        size_t j = freeSlots.size() - 1;
        for (size_t q = 0; q < freeSlots.size(); ++q)
            if (slotOwner[size_t(freeSlots[q])] == id) j = q;
        const int slot = freeSlots[j];
        freeSlots.erase(freeSlots.begin() + long(j));
        return slot;
    };
    auto isDone = [&](int j) { return j < 0 || j >= units || bandState[size_t(j)] == 2; };
    auto finishBand = [&](int i, int s, int id) {
        taskStatus.set(s);
        std::lock_guard<std::mutex> l(m);
        bandState[size_t(i)] = 2;
        ranBy[size_t(i)] = id;
        while (doneFront < units && bandState[size_t(doneFront)] == 2) ++doneFront;
        for (int j = i - 1; j <= i + 1; ++j)
            if (j >= 0 && j < units && bandSlot[size_t(j)] >= 0 && isDone(j - 1) && isDone(j) && isDone(j + 1)) {
                const int slot = bandSlot[size_t(j)];
                bandSlot[size_t(j)] = -2;
                freeSlots.push_back(slot);
                slotOwner[size_t(slot)] = ranBy[size_t(j)];
                ++freeCount;
            }
        ++events;
        doneCv.notify_all();
    };
    // Hands out the next units, on any thread (below).
    std::mutex handMutex;
    std::function<void(bool)> handOut;
    // A unit's intervals: first those of its first row (which the band
    // above reads), then those of its last row (which the band below
    // reads), then the rest, so that when a thread is done with its unit
    // the neighbouring units' edges are most likely done too and it can go
    // on to its own band at once.
    // The next unit in file order, with slots for its bands (under the
    // lock); null if none is waiting.
    auto takeTask = [&](int id) -> Task* {
        if (tasksTaken >= tasksHanded) return nullptr;
        Task* task = &tasks[size_t(tasksTaken++ - tasksPassed)];
        for (int b = task->unit; b <= task->lastBand; ++b)
            if (bandSlot[size_t(b)] < 0) bandSlot[size_t(b)] = pickSlot(id);
        return task;
    };
    // Decodes unit t and, if it can, turns its band into pixels. `pending`
    // is the band of the unit this thread decoded just before, if that
    // band was still waiting for this unit's first rows: it is run as soon
    // as they are decoded. Returns the unit to go on with: the next one in
    // the file, if this unit's band waits for it and no thread has taken it
    // yet (null otherwise).
    auto runTask = [&](Task& t, int id, int& pending) -> Task* {
        const int unit = t.unit;   // t may be gone once it is marked done
        const int n = int(t.offset.size());
        const int64_t start = t.first * interval, end = std::min(total, (t.first + n) * interval);
        const int64_t headEnd = std::min(end, int64_t(rowEnd(t.unit - 1) + 1) * W);
        const int64_t tailStart = std::max(start, int64_t(rowEnd(t.unit) - 1) * W);
        const int h = int(std::min<int64_t>(n, std::max<int64_t>(1, (headEnd - 1) / interval + 1 - t.first)));
        const int tl = int(std::min<int64_t>(n, std::max<int64_t>(h, tailStart / interval - t.first)));
        ScanDecoder sd(*this, scan_, t.offset[0]);
        int s = sd.init();
        auto segment = [&](int from, int to, int w) {
            sd.keepWarnings(&t.warning[w]);
            for (int j = from; j < to && s == VKTC_OK; ++j) {
                const int64_t iv = t.first + j;
                sd.seek(iv * interval, t.offset[size_t(j)], int(iv));
                s = decodeSpan(sd, iv * interval, std::min(total, (iv + 1) * interval));
                if (s == VKTC_OK && t.markerAt[size_t(j)]) s = sd.checkIntervalEnd(t.markerAt[size_t(j)]);
            }
        };
        auto progress = [&](int64_t to, int64_t from, bool all, int own) {
            std::pair<int, int> r;
            {
                std::lock_guard<std::mutex> l(m);
                t.doneTo = to;
                t.doneFrom = from;
                t.done = all;
                ++events;
                r = release(own);
            }
            doneCv.notify_all();
            wake(r.second);
            return r.first;
        };
        if (s == VKTC_OK) {
            const int64_t headTo = std::min(end, (t.first + h) * interval);
            segment(0, h, 0);
            if (s == VKTC_OK && (tl > h || pending >= 0)) {
                const int mine = progress(headTo, end, false, pending);
                pending = -1;
                if (mine >= 0) finishBand(mine, runBand(mine, id), id);
            }
            segment(tl, n, 2);
            if (s == VKTC_OK && tl > h) {
                progress(headTo, (t.first + tl) * interval, false, -1);
                segment(h, tl, 1);
            }
        }
        taskStatus.set(s);
        const int own = progress(end, start, true, pending >= 0 ? pending : unit);
        // The next units for the others, unless a thread is at it already,
        // then its own band at once, from this core's cache.
        handOut(false);
        if (own >= 0) {
            finishBand(own, runBand(own, id), id);
            if (own == pending) pending = -1;
            else return nullptr;
        }
        pending = -1;
        if (s != VKTC_OK) return nullptr;
        // The band waits: for the next unit's first rows (often) if that
        // unit is not begun yet, this thread takes it.
        std::lock_guard<std::mutex> l(m);
        if (bandState[size_t(unit)] != 0 || tasksTaken >= tasksHanded ||
            tasks[size_t(tasksTaken - tasksPassed)].unit != unit + 1)
            return nullptr;
        pending = unit;
        return takeTask(id);
    };
    // The next piece of work, a band first (it frees rows).
    auto take = [&](int& band, Task*& task, int id) {
        if (qHead < queue.size()) {
            band = queue[qHead++];
            return true;
        }
        task = takeTask(id);
        return task != nullptr;
    };
    auto runOne = [&](int band, Task* task, int id) {
        if (!task) {
            finishBand(band, runBand(band, id), id);
            return;
        }
        int pending = -1;
        while (task) task = runTask(*task, id, pending);
    };
    auto helpOnce = [&]() {
        int band = -1;
        Task* task = nullptr;
        {
            std::lock_guard<std::mutex> l(m);
            if (!take(band, task, 0)) return false;
        }
        runOne(band, task, 0);
        return true;
    };
    // Passes finished bands to the callback; their output buffers free
    // bands that waited for one.
    auto deliver = [&]() {
        if (!sink) return;
        const int before = dl.delivered;
        dl.run(m, [&] { return doneFront; }, [&](int i, int& y0, int& rows) {
            y0 = rowEnd(i - 1) * rowLines;
            rows = std::min(f_.height, rowEnd(i) * rowLines) - y0;
            return out.data() + size_t(i % NBUF) * slotBytes;
        });
        if (dl.delivered == before) return;
        std::pair<int, int> r;
        {
            std::lock_guard<std::mutex> l(m);
            ++events;   // output buffers free: more units may be handed out
            r = release(-1);
        }
        wake(r.second);
    };
    // Waits for the next unit or band done (or work to take); `seen` is
    // `events` as read before the caller looked for what to do.
    auto waitEvent = [&](uint64_t seen) {
        std::unique_lock<std::mutex> l(m);
        doneCv.wait(l, [&] {
            return events != seen || qHead < queue.size() || tasksTaken < tasksHanded || taskStatus != VKTC_OK;
        });
    };
    auto readEvents = [&]() {
        std::lock_guard<std::mutex> l(m);
        return events;
    };
    // Promises slots to bands up to `band` if there are enough (under the lock).
    auto reserve = [&](int band) {
        const int need = band + 1 - reservedTo;
        if (need > freeCount) return false;
        if (need > 0) {
            freeCount -= need;
            reservedTo = band + 1;
        }
        return true;
    };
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
    int64_t nextIv = 0;       // the next interval to hand out
    size_t nextOffset = pos_;
    bool inPlace = true;      // markers as expected so far
    // Hands out units while there are slots (and, with a callback, output
    // buffers) for them: whichever thread is done with a unit finds the
    // next ones' markers, so that the others never wait for a calling
    // thread that is busy with a unit of its own. `wait`: if another thread
    // is at it, wait for it rather than return.
    handOut = [&](bool wait) {
        std::unique_lock<std::mutex> hl(handMutex, std::defer_lock);
        if (wait) hl.lock();
        else if (!hl.try_lock()) return;
        while (inPlace && nextIv < intervals && taskStatus == VKTC_OK) {
            const int u = int(nextIv / perUnit);
            const int64_t last = std::min(intervals, nextIv + perUnit);
            const int lastBand = bandOfRow((std::min(total, last * interval) - 1) / W);
            {
                std::lock_guard<std::mutex> l(m);
                if ((sink && u - NBUF >= dl.delivered) || !reserve(lastBand)) return;
            }
            Task t;
            t.unit = u;
            t.first = nextIv;
            t.doneTo = nextIv * interval;
            t.doneFrom = total;
            for (int64_t iv = nextIv; iv < last; ++iv) {
                size_t at = 0;
                if (iv + 1 < intervals &&
                    (!findMarker(nextOffset, at) || d_[at + 1] != 0xD0 + (iv & 7))) {
                    // Not as expected: from this interval on, one decoder.
                    inPlace = false;
                    break;
                }
                t.offset.push_back(nextOffset);
                t.markerAt.push_back(iv + 1 < intervals ? at : 0);
                nextOffset = at + 2;
                nextIv = iv + 1;
            }
            {
                std::lock_guard<std::mutex> l(m);
                if (!inPlace) fallbackStart = seqDone = nextIv * interval;
                if (t.offset.empty()) return;
                t.lastBand = bandOfRow((std::min(total, nextIv * interval) - 1) / W);
                tasks.push_back(std::move(t));
                ++tasksHanded;
            }
            workCv.notify_one();
        }
    };
    // Passes on the warnings of the units done, in file order.
    auto passOn = [&]() {
        for (;;) {
            Task* t = nullptr;
            {
                std::lock_guard<std::mutex> l(m);
                if (tasks.empty() || tasksPassed >= tasksTaken || !tasks.front().done) return;
                t = &tasks.front();
            }
            for (const ScanDecoder::LocalWarning& w : t->warning)
                if (w.warned) {
                    taskStatus.set(warn(w.message));
                    break;
                }
            std::lock_guard<std::mutex> l(m);
            tasks.pop_front();
            ++tasksPassed;
        }
    };
    DecodeCrew& workers = crew();
    workers.start(threads, [&](int t) {
        for (;;) {
            int band = -1;
            Task* task = nullptr;
            {
                std::unique_lock<std::mutex> l(m);
                workCv.wait(l, [&] { return quit || qHead < queue.size() || tasksTaken < tasksHanded; });
                if (quit) return;
                take(band, task, t);
            }
            runOne(band, task, t);
        }
    });
    // Until every unit handed out is passed on (and, with the markers in
    // place, every interval handed out).
    for (;;) {
        const uint64_t seen = readEvents();
        handOut(true);
        passOn();
        deliver();
        if (failed()) break;
        bool handedAll;
        {
            std::lock_guard<std::mutex> hl(handMutex);
            handedAll = !inPlace || nextIv >= intervals;
        }
        {
            std::lock_guard<std::mutex> l(m);
            if (handedAll && tasksPassed == tasksHanded) break;
        }
        if (helpOnce()) continue;
        waitEvent(seen);
    }
    // Markers out of place: the rest by one decoder, row by row.
    if (!failed() && nextIv < intervals) {
        seq.seek(nextIv * interval, nextOffset, int(nextIv));
        int64_t mcu = nextIv * interval;
        while (mcu < total && !failed()) {
            const int k = int(mcu / W);
            for (;;) {
                const uint64_t seen = readEvents();
                deliver();
                {
                    std::lock_guard<std::mutex> l(m);
                    const int band = bandOfRow(k);
                    if (failed()) break;
                    if (bandSlot[size_t(band)] >= 0) break;
                    if (reserve(band)) {
                        bandSlot[size_t(band)] = pickSlot(0);
                        break;
                    }
                }
                if (helpOnce()) continue;
                waitEvent(seen);
            }
            if (failed()) break;
            const int64_t e = std::min(total, int64_t(k + 1) * W);
            taskStatus.set(decodeSpan(seq, mcu, e));
            mcu = e;
            std::pair<int, int> r;
            {
                std::lock_guard<std::mutex> l(m);
                seqDone = e;
                r = release(-1);
            }
            wake(r.second);
        }
    }
    // The last bands.
    while (!failed()) {
        const uint64_t seen = readEvents();
        deliver();
        {
            std::lock_guard<std::mutex> l(m);
            if (doneFront >= units) break;
        }
        if (helpOnce()) continue;
        waitEvent(seen);
    }
    deliver();
    {
        std::lock_guard<std::mutex> l(m);
        quit = true;
        qHead = queue.size();
        tasksTaken = tasksHanded;
    }
    workCv.notify_all();
    workers.finish();
    if (taskStatus != VKTC_OK) return taskStatus;
    if (dl.status != VKTC_OK) return dl.status;
    pos_ = seq.endPos();
    ++f_.scans;
    return warned_ ? VKTC_WARNING : VKTC_OK;
}

}  // namespace vktc
