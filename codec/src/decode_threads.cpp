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
    std::vector<std::unique_ptr<PixelPipeline>> pipes;
    for (int i = 0; i < threads; ++i) {
        pipes.emplace_back(new PixelPipeline(*this, format));
        st = pipes.back()->init();
        if (st != VKTC_OK) return st;
    }
    RawBuffer<uint8_t> groupBuf;
    try {
        if (sink) groupBuf.resize(outPitch * size_t(G) * bandRows);
    } catch (const std::bad_alloc&) {
        return fail(VKTC_ERR_NOMEM, "out of memory for the row buffers");
    }
    auto rowPtrs = [&](int k, const int16_t** rows) {
        for (int ci = 0; ci < nc; ++ci) rows[ci] = f_.comps[ci].block(0, k * f_.comps[ci].v);
    };
    std::atomic<int> taskStatus{VKTC_OK};
    auto setStatus = [&](int s) {
        int expected = VKTC_OK;
        if (s != VKTC_OK) taskStatus.compare_exchange_strong(expected, s);
    };
    const int groups = (M + G - 1) / G;
    Pool workers(threads);
    std::vector<std::function<void(int)>> tasks;
    for (int g = 0; g < groups; ++g) {
        tasks.clear();
        const int r0 = g * G, r1 = std::min(M, (g + 1) * G);
        for (int a = r0; a < r1; a += B) {
            const int b = std::min(r1, a + B);
            tasks.push_back([&, a, b, r0](int id) {
                uint8_t* out = sink ? groupBuf.data() + size_t(a - r0) * bandRows * outPitch
                                    : dst + size_t(a) * bandRows * outPitch;
                setStatus(pipes[size_t(id)]->emitBand(a, b, rowPtrs, out, outPitch));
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
        const int a = i * B, b = std::min(M, a + B);
        uint8_t* o = sink ? out.data() + size_t(i % NBUF) * bandRows * outPitch : dst + size_t(a) * 8 * f_.vmax * outPitch;
        return pipes[size_t(id)]->emitBand(a, b, rowPtrs, o, outPitch);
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

// A streamed scan with restart intervals: the intervals are entropy-decoded
// by the threads as tasks of their own, straight into the ring of
// coefficient rows (each starts with fresh predictors at a known MCU), and
// a band of two MCU rows is handed out as soon as every interval that
// touches it and the row below it is done, with no step at which all
// threads wait for the slowest. The calling thread finds the intervals'
// data marker by marker a little ahead of the decoding (only as far as the
// ring has free rows) and passes the intervals' warnings on in file order.
// Where a marker is not where it should be, the intervals before it are
// finished, and the rest of the scan is decoded by one decoder on this
// thread, with the usual recovery, so the pixels and messages are those of
// one thread.
int JpegReader::decodeIntervals(int format, int threads, uint8_t* dst, size_t pitch,
                                int (*sink)(void*, const uint8_t*, size_t, int, int), void* user) {
    const int M = f_.mcusHigh, B = 2;
    const int bands = (M + B - 1) / B;
    const int nc = int(f_.comps.size());
    const int bandRows = 8 * f_.vmax * B;
    const size_t outPitch = sink ? size_t(f_.width) * pixel_size(format) : pitch;
    const bool single = scan_.ncomp == 1;
    ScanDecoder seq(*this, scan_, pos_);
    int st = seq.init();
    if (st != VKTC_OK) return st;
    const int64_t total = seq.total, interval = restart_;
    const int64_t intervals = (total + interval - 1) / interval;
    const int64_t mcusPerRow = single ? f_.comps[0].blocksWide : f_.mcusWide;
    // A task takes whole intervals, about an MCU row's worth at least.
    const int64_t perTask = std::max<int64_t>(1, (mcusPerRow + interval - 1) / interval);
    const int64_t spanRows = (perTask * interval + mcusPerRow - 1) / mcusPerRow + 1;
    const int R = int(std::min<int64_t>(M + 2, 2 * B * threads + 6 + int64_t(threads) * spanRows));
    const int NBUF = R / B + 2;
    std::vector<std::unique_ptr<PixelPipeline>> pipes;
    for (int i = 0; i < threads; ++i) {
        pipes.emplace_back(new PixelPipeline(*this, format));
        st = pipes.back()->init();
        if (st != VKTC_OK) return st;
    }
    std::vector<RawBuffer<int16_t>> ring(nc);
    RawBuffer<uint8_t> out;
    {
        int64_t bytes = sink ? int64_t(outPitch) * bandRows * NBUF : 0;
        for (int ci = 0; ci < nc; ++ci) bytes += int64_t(f_.comps[ci].stride) * f_.comps[ci].v * 128 * R;
        if (bytes > settings.maxMemory)
            return fail(VKTC_ERR_LIMIT, "the row buffers need more memory than the limit allows");
        try {
            for (int ci = 0; ci < nc; ++ci) ring[ci].resize(size_t(f_.comps[ci].stride) * f_.comps[ci].v * 64 * R, &pool);
            if (sink) out.resize(outPitch * size_t(bandRows) * NBUF);
        } catch (const std::bad_alloc&) {
            return fail(VKTC_ERR_NOMEM, "out of memory for the row buffers");
        }
    }
    scanPending_ = false;
    auto rowPtrs = [&](int k, const int16_t** rows) {
        for (int ci = 0; ci < nc; ++ci) {
            const Component& c = f_.comps[ci];
            rows[ci] = &ring[ci][size_t(k % R) * c.stride * c.v * 64];
        }
    };
    // MCUs m..e-1 through `dec` into the ring, a run along a row at a time.
    auto decodeSpan = [&](ScanDecoder& dec, int64_t m, int64_t e) {
        int16_t* first[10];
        ptrdiff_t advance[10];
        while (m < e) {
            const int64_t n = std::min(e - m, mcusPerRow - m % mcusPerRow);
            const int k = int(m / mcusPerRow);
            const int64_t x = m % mcusPerRow;
            int b = 0;
            for (int i = 0; i < scan_.ncomp; ++i) {
                const int ci = scan_.comp[i];
                const Component& c = f_.comps[ci];
                int16_t* base = &ring[ci][size_t(k % R) * c.stride * c.v * 64];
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
        const int a = i * B, b = std::min(M, a + B);
        uint8_t* o = sink ? out.data() + size_t(i % NBUF) * bandRows * outPitch : dst + size_t(a) * 8 * f_.vmax * outPitch;
        return pipes[size_t(id)]->emitBand(a, b, rowPtrs, o, outPitch);
    };

    // Interval tasks: intervals [first, first + count) with their data
    // offsets and the 0xFF of the marker after each (0 after the last).
    struct Task {
        int64_t first = 0;
        std::vector<size_t> offset, markerAt;
        ScanDecoder::LocalWarning warning;
        bool done = false;
    };
    std::deque<Task> tasks;   // handed out, in file order; the front is the oldest not yet passed on
    int64_t tasksHanded = 0, tasksTaken = 0, tasksPassed = 0;   // counts from the start
    std::mutex m;
    std::condition_variable workCv, doneCv;
    std::vector<char> done(size_t(bands), 0);
    std::vector<int> queue;
    size_t qHead = 0;
    int enqueued = 0, doneFront = 0, delivered = 0;
    bool quit = false;
    std::atomic<int> taskStatus{VKTC_OK};
    auto setStatus = [&](int s) {
        int e = VKTC_OK;
        if (s != VKTC_OK) taskStatus.compare_exchange_strong(e, s);
    };
    auto finishBand = [&](int i, int s) {
        setStatus(s);
        std::lock_guard<std::mutex> l(m);
        done[size_t(i)] = 1;
        while (doneFront < bands && done[size_t(doneFront)]) ++doneFront;
        doneCv.notify_all();
    };
    auto runTask = [&](Task& t) {
        ScanDecoder sd(*this, scan_, t.offset[0]);
        int s = sd.init();
        if (s == VKTC_OK) {
            sd.keepWarnings(&t.warning);
            for (size_t j = 0; j < t.offset.size() && s == VKTC_OK; ++j) {
                const int64_t iv = t.first + int64_t(j);
                sd.seek(iv * interval, t.offset[j], int(iv));
                s = decodeSpan(sd, iv * interval, std::min(total, (iv + 1) * interval));
                if (s == VKTC_OK && t.markerAt[j]) s = sd.checkIntervalEnd(t.markerAt[j]);
            }
        }
        setStatus(s);
        std::lock_guard<std::mutex> l(m);
        t.done = true;
        doneCv.notify_all();
    };
    // Under the lock: the next piece of work, a band first (it frees rows).
    auto take = [&](int& band, Task*& task) {
        if (qHead < queue.size()) {
            band = queue[qHead++];
            return true;
        }
        if (tasksTaken < tasksHanded) {
            task = &tasks[size_t(tasksTaken++ - tasksPassed)];
            return true;
        }
        return false;
    };
    auto runOne = [&](int band, Task* task, int id) {
        if (task) runTask(*task);
        else finishBand(band, runBand(band, id));
    };
    std::vector<std::thread> workers;
    for (int t = 1; t < threads; ++t)
        workers.emplace_back([&, t] {
            for (;;) {
                int band = -1;
                Task* task = nullptr;
                {
                    std::unique_lock<std::mutex> l(m);
                    workCv.wait(l, [&] { return quit || qHead < queue.size() || tasksTaken < tasksHanded; });
                    if (quit) return;
                    take(band, task);
                }
                runOne(band, task, t);
            }
        });
    auto helpOnce = [&]() {
        int band = -1;
        Task* task = nullptr;
        {
            std::lock_guard<std::mutex> l(m);
            if (!take(band, task)) return false;
        }
        runOne(band, task, 0);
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
    auto failed = [&]() { return taskStatus != VKTC_OK || cbStatus != VKTC_OK; };
    auto enqueueReady = [&](int decoded) {
        int added = 0;
        {
            std::lock_guard<std::mutex> l(m);
            while (enqueued < bands) {
                const int need = std::min(M, (enqueued + 1) * B + 1);
                if (decoded < need) break;
                if (sink && enqueued - NBUF >= delivered) break;
                queue.push_back(enqueued++);
                ++added;
            }
        }
        for (int i = 0; i < added; ++i) workCv.notify_one();
    };
    // Rows 0..k-1 all decoded once the MCUs before `mcu` are.
    auto rowsBefore = [&](int64_t mcu) { return mcu >= total ? M : int(mcu / mcusPerRow); };
    // Row k may be written once every band that reads the row R before it is done.
    auto rowFree = [&](int64_t k) { return k < R || doneFront > int((k - R + 1) / B); };   // under the lock

    int64_t nextIv = 0;       // the next interval to hand out
    size_t nextOffset = pos_;
    bool inPlace = true;      // markers as expected so far
    int64_t passedMcus = 0;   // MCUs of the intervals whose tasks are done and passed on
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
    // Hands out tasks while the ring has rows for them.
    auto handOut = [&]() {
        while (inPlace && nextIv < intervals && !failed()) {
            const int64_t last = std::min(intervals, nextIv + perTask);
            const int64_t lastRow = (std::min(total, last * interval) - 1) / mcusPerRow;
            {
                std::lock_guard<std::mutex> l(m);
                if (!rowFree(lastRow)) return;
            }
            Task t;
            t.first = nextIv;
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
            if (t.offset.empty()) return;
            {
                std::lock_guard<std::mutex> l(m);
                tasks.push_back(std::move(t));
                ++tasksHanded;
            }
            workCv.notify_one();
        }
    };
    // Passes on the warnings of the tasks done in order, and the bands
    // their rows complete.
    auto passOn = [&]() {
        for (;;) {
            Task* t = nullptr;
            {
                std::lock_guard<std::mutex> l(m);
                if (tasks.empty() || tasksPassed >= tasksTaken || !tasks.front().done) break;
                t = &tasks.front();
            }
            if (t->warning.warned) setStatus(warn(t->warning.message));
            passedMcus = std::min(total, (t->first + int64_t(t->offset.size())) * interval);
            std::lock_guard<std::mutex> l(m);
            tasks.pop_front();
            ++tasksPassed;
        }
        enqueueReady(rowsBefore(passedMcus));
        deliver();
    };
    // The pipeline until every handed-out task is passed on (and, with the
    // markers in place, every interval).
    for (;;) {
        handOut();
        passOn();
        if (failed()) break;
        bool allPassed;
        {
            std::lock_guard<std::mutex> l(m);
            allPassed = tasksPassed == tasksHanded;
        }
        if (allPassed && (!inPlace || nextIv >= intervals)) break;
        if (helpOnce()) continue;
        std::unique_lock<std::mutex> l(m);
        doneCv.wait(l, [&] {
            return (!tasks.empty() && tasksPassed < tasksTaken && tasks.front().done) || qHead < queue.size() ||
                   tasksTaken < tasksHanded ||
                   (sink && delivered < doneFront) || taskStatus != VKTC_OK ||
                   (inPlace && nextIv < intervals && rowFree((std::min(total, std::min(intervals, nextIv + perTask) * interval) - 1) / mcusPerRow));
        });
    }
    // Markers out of place: the rest by one decoder, row by row.
    if (!failed() && nextIv < intervals) {
        seq.seek(nextIv * interval, nextOffset, int(nextIv));
        int64_t mcu = nextIv * interval;
        while (mcu < total && !failed()) {
            const int k = int(mcu / mcusPerRow);
            for (;;) {
                deliver();
                {
                    std::lock_guard<std::mutex> l(m);
                    if (rowFree(k) || taskStatus != VKTC_OK || cbStatus != VKTC_OK) break;
                }
                if (helpOnce()) continue;
                std::unique_lock<std::mutex> l(m);
                doneCv.wait(l, [&] { return rowFree(k) || (sink && delivered < doneFront) || taskStatus != VKTC_OK; });
            }
            if (failed()) break;
            const int64_t e = std::min(total, int64_t(k + 1) * mcusPerRow);
            setStatus(decodeSpan(seq, mcu, e));
            mcu = e;
            enqueueReady(rowsBefore(mcu));
            deliver();
        }
    }
    if (!failed()) {
        for (;;) {
            enqueueReady(M);
            deliver();
            {
                std::lock_guard<std::mutex> l(m);
                if (doneFront >= bands || failed()) break;
            }
            if (helpOnce()) continue;
            std::unique_lock<std::mutex> l(m);
            doneCv.wait(l, [&] {
                return doneFront >= bands || (sink && delivered < doneFront) || taskStatus != VKTC_OK ||
                       (sink && enqueued < bands && enqueued - NBUF < delivered) || qHead < queue.size();
            });
        }
        deliver();
    }
    {
        std::lock_guard<std::mutex> l(m);
        quit = true;
        qHead = queue.size();
        tasksTaken = tasksHanded;
    }
    workCv.notify_all();
    for (auto& w : workers) w.join();
    if (taskStatus != VKTC_OK) return taskStatus;
    if (cbStatus != VKTC_OK) return cbStatus;
    pos_ = seq.endPos();
    ++f_.scans;
    return warned_ ? VKTC_WARNING : VKTC_OK;
}

}  // namespace vktc
