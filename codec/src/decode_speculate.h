// Speculative entropy decoding of one scan on several threads: the knobs
// and the counters, process-wide, for the tests, the fuzz target and the
// benchmarks (nothing of this is in the C API).
//
// A sequential scan without restart markers is one bit stream, but a
// Huffman code finds its own way back into step: a reader started at an
// arbitrary byte decodes garbage for a while and then, most of the time,
// reads the same code words as the reader that came from the start. Workers
// decode chunks of the data from their first byte that way; the decoder
// that owns the true stream decodes on past the start of each chunk until
// its reader is in exactly the state that the chunk's reader logged after
// one of its MCUs, and from there takes the chunk's blocks (DC corrected by
// the difference of the predictors) instead of decoding them.
#ifndef VKTC_DECODE_SPECULATE_H
#define VKTC_DECODE_SPECULATE_H

#include <atomic>
#include <cstdint>

namespace vktc {

struct SpeculationSettings {
    // Scans with fewer bytes of entropy-coded data are decoded by one
    // thread (the band pipeline still runs the pixel work on the others).
    std::atomic<int64_t> minBytes{256 << 10};
    // Bytes per chunk; 0 chooses from the scan's bits per block, so that a
    // chunk holds about 2048 blocks (at most 4096 are kept per chunk).
    std::atomic<int64_t> chunkBytes{0};
};
SpeculationSettings& speculation_settings();

struct SpeculationStats {
    std::atomic<uint64_t> scans{0};     // scans decoded speculatively
    std::atomic<uint64_t> chunks{0};    // chunks decoded by workers
    std::atomic<uint64_t> synced{0};    // chunks whose blocks were taken
    std::atomic<uint64_t> mcusTaken{0}; // MCUs taken from chunks
    std::atomic<uint64_t> syncBits{0};  // sum over synced chunks: bits from the chunk's start to the sync
    std::atomic<uint64_t> syncBitsMax{0};
    void reset() {
        scans = chunks = synced = mcusTaken = syncBits = syncBitsMax = 0;
    }
};
SpeculationStats& speculation_stats();

}  // namespace vktc

#endif
