// Symbol statistics: for every block, the symbols that the matching encoder
// writes, added to the caller's count arrays. The progressive AC forms keep
// their EOB run and held-back correction bits in a state object exactly as
// the encoders do, so that runs and ZRLs fall where the encoders put them.
#include "core/primitives.h"
#include "core/unaligned.h"
#include "huffman/encode.h"
#include "huffman/progressive_masks.h"
#include "vkt/huffman_encode.h"

namespace {

using vkt::i32u;

// Counts wrap around instead of overflowing (a count array is the caller's).
inline void add(i32u* stat, int32_t sym, int32_t n) {
    stat[sym] = static_cast<int32_t>(static_cast<uint32_t>(stat[sym]) + static_cast<uint32_t>(n));
}

// Takes the value widened to 32 bits, so negating -32768, or a DC difference beyond 16 bits, can't
// overflow.
inline uint32_t magnitude(int32_t v) { return static_cast<uint32_t>(v < 0 ? -v : v); }

// Counts the pending EOB run as one EOB or EOBn symbol and clears it.
inline void count_eob_run(i32u* acStat, int32_t& eobRun) {
    // A run of 1 is symbol 0x00; a longer one puts its category in the high four bits and leaves
    // the low four 0. With no run pending nothing is counted, so callers may call this before
    // every symbol.
    const int32_t n = eobRun;
    if (n == 0) return;
    if (n == 1)
        add(acStat, 0x00, 1);
    else
        add(acStat, vkt::eob_category(n) * 16, 1);
    eobRun = 0;
}

// Visits every position of the band and counts zeros one by one. A size error returns at once:
// symbols added before it stay counted, and a pending run counted on the way stays cleared.
vktResult stats_ac_first_careful(const int16_t* srcBlock, i32u* acStat, int32_t Ss, int32_t Se, int32_t Al,
                         int32_t& eobRun, uint8_t*) {
    const vkt::i16u* src = reinterpret_cast<const vkt::i16u*>(srcBlock);
    int32_t run = 0;
    for (int32_t k = Ss; k <= Se; ++k) {
        // The magnitude is taken before the shift, so values round towards zero: -3 with Al = 1
        // gives 1, where shifting the signed value would give -2.
        const int32_t t = static_cast<int32_t>(magnitude(src[vkt::ZZ[k]])) >> Al;
        if (t == 0) {
            ++run;
            continue;
        }
        // The pending run stands for earlier blocks, so it has to be counted before the first
        // symbol of this one.
        count_eob_run(acStat, eobRun);
        // A run of 35 becomes two 0xF0 symbols and a rest of 3, which keeps the run in the four
        // high bits of the symbol.
        if (run > 15) {
            add(acStat, 0xF0, run / 16);
            run %= 16;
        }
        const int32_t s = vkt::size_category(static_cast<uint32_t>(t));
        if (s > 10) return vktErrHuffValue;
        add(acStat, run * 16 + s, 1);
        run = 0;
    }
    // Zeros up to Se add no symbol of their own; the block joins the EOB run, which is counted as
    // soon as it reaches the limit.
    if (run > 0) {
        ++eobRun;
        if (eobRun >= vkt::kMaxEobRun) count_eob_run(acStat, eobRun);
    }
    return vktOk;
}

vktResult stats_ac_refine_careful(const int16_t* srcBlock, i32u* acStat, int32_t Ss, int32_t Se, int32_t Al,
                          int32_t& eobRun, uint8_t* st) {
    const vkt::i16u* src = reinterpret_cast<const vkt::i16u*>(srcBlock);
    int32_t a[64];
    int32_t E = 0;
    for (int32_t k = Ss; k <= Se; ++k) {
        a[k] = static_cast<int32_t>(magnitude(src[vkt::ZZ[k]])) >> Al;
        // E ends as the last newly non-zero position. If there is none it stays 0, and no 0xF0 is
        // counted below, because a run above 15 puts k at 16 or more.
        if (a[k] == 1) E = k;
    }
    uint8_t* cb = st + vkt::kOffCorrBits;
    // BE is the number of correction bits held from earlier blocks of the EOB run, BR the number
    // collected in this block since its last symbol.
    int32_t BE = vkt::load_corr_count(st);
    int32_t BR = 0;
    int32_t run = 0;
    for (int32_t k = Ss; k <= Se; ++k) {
        if (a[k] == 0) {
            ++run;
            continue;
        }
        // Beyond E no symbol follows in this block, so longer zero runs there are left to the EOB
        // run. Up to E, the pending run and its BE bits go first, then the 0xF0 symbols take the
        // BR bits.
        if (run > 15 && k <= E) {
            count_eob_run(acStat, eobRun);
            BE = 0;
            add(acStat, 0xF0, run / 16);
            run %= 16;
            BR = 0;
        }
        if (a[k] > 1) {
            // This block's bits are stored behind the held ones, so both counts together give the
            // write index. The zero run is not reset here.
            cb[BE + BR] = static_cast<uint8_t>(a[k] & 1);
            ++BR;
            continue;
        }
        count_eob_run(acStat, eobRun);
        // The size is always 1 in refinement. A newly non-zero k is never beyond E, so the run has
        // already been brought down to 15 or less.
        add(acStat, run * 16 + 1, 1);
        BE = 0;
        BR = 0;
        run = 0;
    }
    // Correction bits after the last symbol need an EOB even when no zeros follow them. Either
    // limit, on blocks or on held bits, closes the run.
    if (run > 0 || BR > 0) {
        ++eobRun;
        BE += BR;
        if (eobRun >= vkt::kMaxEobRun || BE > vkt::kMaxHeldCorrBits) {
            count_eob_run(acStat, eobRun);
            BE = 0;
        }
    }
    vkt::set_state_field(st, vkt::kOffNCorrBits, BE);
    return vktOk;
}


// The fast forms: the same counts and the same state, from the pre-pass
// masks, one step per position that is not zero.

vktResult stats_ac_first(const int16_t* srcBlock, i32u* acStat, int32_t Ss, int32_t Se, int32_t Al,
                         int32_t& eobRun, uint8_t*) {
    const vkt::i16u* src = reinterpret_cast<const vkt::i16u*>(srcBlock);
    alignas(64) uint16_t mag[64];
    uint64_t left = vkt::first_mask(src, Ss, Se, Al, mag);
    // Starting one before the band makes the first gap right: with Ss = 1 and a first non-zero k =
    // 5, the run is 4.
    int32_t prev = Ss - 1;
    while (left) {
        const int32_t k = __builtin_ctzll(left);
        left &= left - 1;
        int32_t run = k - prev - 1;
        prev = k;
        count_eob_run(acStat, eobRun);
        if (run > 15) {
            add(acStat, 0xF0, run >> 4);
            run &= 15;
        }
        // mag is in natural order while k is a zigzag position, hence the lookup through ZZ.
        const int32_t s = vkt::size_category(mag[vkt::ZZ[k]]);
        if (s > 10) return vktErrHuffValue;
        add(acStat, run * 16 + s, 1);
    }
    if (prev < Se) {
        ++eobRun;
        if (eobRun >= vkt::kMaxEobRun) count_eob_run(acStat, eobRun);
    }
    return vktOk;
}

vktResult stats_ac_refine(const int16_t* srcBlock, i32u* acStat, int32_t Ss, int32_t Se, int32_t Al,
                          int32_t& eobRun, uint8_t* st) {
    const vkt::i16u* src = reinterpret_cast<const vkt::i16u*>(srcBlock);
    const vkt::RefineMasks m = vkt::refine_masks(src, Ss, Se, Al);
    // The highest set bit is the last newly non-zero position. The test is needed because
    // __builtin_clzll is undefined for 0.
    const int32_t E = m.one ? 63 - __builtin_clzll(m.one) : 0;
    uint8_t* cb = st + vkt::kOffCorrBits;
    int32_t BE = vkt::load_corr_count(st);
    int32_t BR = 0;
    int32_t run = 0;
    int32_t prev = Ss - 1;
    uint64_t left = m.nz;
    while (left) {
        const int32_t k = __builtin_ctzll(left);
        left &= left - 1;
        // Added, not assigned, because a correction position doesn't end the run. With Ss = 1, a
        // correction at 4 and a new coefficient at 7, the run is 3, then 3 + 2 = 5, and the symbol
        // is 0x51.
        run += k - prev - 1;
        prev = k;
        if (run > 15 && k <= E) {
            count_eob_run(acStat, eobRun);
            BE = 0;
            add(acStat, 0xF0, run >> 4);
            run &= 15;
            BR = 0;
        }
        if (!((m.one >> k) & 1)) {
            cb[BE + BR] = static_cast<uint8_t>((m.bit >> k) & 1);
            ++BR;
            continue;
        }
        count_eob_run(acStat, eobRun);
        add(acStat, run * 16 + 1, 1);
        BE = 0;
        BR = 0;
        run = 0;
    }
    // Adds the zeros after the last visited position, or the whole band when the mask was empty.
    run += Se - prev;
    if (run > 0 || BR > 0) {
        ++eobRun;
        BE += BR;
        if (eobRun >= vkt::kMaxEobRun || BE > vkt::kMaxHeldCorrBits) {
            count_eob_run(acStat, eobRun);
            BE = 0;
        }
    }
    vkt::set_state_field(st, vkt::kOffNCorrBits, BE);
    return vktOk;
}

using StatsWorker = vktResult (*)(const int16_t*, i32u*, int32_t, int32_t, int32_t, int32_t&,
                                  uint8_t*);

// The checks and the flush shared by both AC statistics functions. A flush
// counts the pending run; refinement also drops its held-back bits.
vktResult stats_ac_entry(const int16_t* src, int32_t* acStat, int32_t Ss, int32_t Se, int32_t Al,
                         vktiEncodeHuffmanState* state, int32_t flush, bool refine,
                         StatsWorker worker) {
    // A flush ignores src and the scan range, so these are checked only when a block is counted.
    // The null and range errors leave the state untouched.
    if (!acStat || !state) return vktErrNullPtr;
    uint8_t* st = reinterpret_cast<uint8_t*>(state);
    i32u* ac = reinterpret_cast<i32u*>(acStat);
    int32_t eobRun = vkt::load_eob_run(st);
    vktResult r = vktOk;
    if (flush) {
        count_eob_run(ac, eobRun);
        if (refine) vkt::set_state_field(st, vkt::kOffNCorrBits, 0);
    } else {
        if (!src) return vktErrNullPtr;
        if (!vkt::scan_range_ok(Ss, Se, Al)) return vktErrRange;
        r = worker(src, ac, Ss, Se, Al, eobRun, st);
    }
    // Stored even when the worker fails, so the saved run agrees with the symbols already counted.
    vkt::set_state_field(st, vkt::kOffEobRun, eobRun);
    return r;
}

}  // namespace

namespace vkt {

// Runs the position-by-position workers on the same state fields as the entry function, but
// without its null checks, range check or flush; the caller has to pass valid arguments.
vktResult stats_ac_careful_call(const int16_t* src, int32_t* acStat, int32_t Ss, int32_t Se,
                                int32_t Al, uint8_t* state, bool refine) {
    int32_t eobRun = load_eob_run(state);
    i32u* ac = reinterpret_cast<i32u*>(acStat);
    const vktResult r = refine ? stats_ac_refine_careful(src, ac, Ss, Se, Al, eobRun, state)
                               : stats_ac_first_careful(src, ac, Ss, Se, Al, eobRun, state);
    set_state_field(state, kOffEobRun, eobRun);
    return r;
}

}  // namespace vkt

extern "C" {

VKT_API vktResult vktiGetHuffmanStatistics8x8_JPEG_16s_C1(const int16_t* srcBlock, int32_t* dcStat,
                                                          int32_t* acStat, int16_t* lastDC) {
    if (!srcBlock || !dcStat || !acStat || !lastDC) return vktErrNullPtr;
    const vkt::i16u* src = reinterpret_cast<const vkt::i16u*>(srcBlock);
    i32u* dc = reinterpret_cast<i32u*>(dcStat);
    i32u* ac = reinterpret_cast<i32u*>(acStat);
    vkt::i16u* pred = reinterpret_cast<vkt::i16u*>(lastDC);
    // The difference is formed in 32 bits, and the prediction is replaced before the AC part, so
    // an AC size error still leaves the DC symbol counted and lastDC updated.
    const int32_t diff = src[0] - *pred;
    *pred = src[0];
    add(dc, vkt::size_category(magnitude(diff)), 1);
    // One step per non-zero AC coefficient, in zigzag order.
    uint64_t nz = vkt::huffman_encode_kernels().nonzeroMask(srcBlock) & ~uint64_t{1};
    // Bit 0, the DC position, is masked out, so a non-zero coefficient at k = 1 has run 0.
    int32_t prev = 0;
    while (nz) {
        const int32_t k = __builtin_ctzll(nz);
        nz &= nz - 1;
        int32_t run = k - prev - 1;
        prev = k;
        if (run > 15) {
            add(ac, 0xF0, run / 16);
            run %= 16;
        }
        const int32_t s = vkt::size_category(magnitude(src[vkt::ZZ[k]]));
        if (s > 15) return vktErrHuffValue;  // -32768, as the encoder reports it
        add(ac, run * 16 + s, 1);
    }
    // A block whose last non-zero coefficient is at 63 needs no EOB; any other, including one with
    // no AC coefficients, gets one.
    if (prev < 63) add(ac, 0x00, 1);
    return vktOk;
}

VKT_API vktResult vktiGetHuffmanStatistics8x8_DCFirst_JPEG_16s_C1(const int16_t* src,
                                                                  int32_t* dcStat, int16_t* lastDC,
                                                                  int32_t Al) {
    if (!src || !dcStat || !lastDC) return vktErrNullPtr;
    if (Al < 0 || Al > 13) return vktErrRange;
    vkt::i16u* pred = reinterpret_cast<vkt::i16u*>(lastDC);
    // The signed value itself is shifted, unlike the AC magnitudes: -3 with Al = 1 becomes -2.
    // lastDC holds shifted values too, so Al has to stay the same between calls that share it.
    const int32_t v = reinterpret_cast<const vkt::i16u*>(src)[0] >> Al;
    const int32_t diff = v - *pred;
    *pred = static_cast<int16_t>(v);
    const int32_t s = vkt::size_category(magnitude(diff));
    if (s > 11) return vktErrHuffValue;
    add(reinterpret_cast<i32u*>(dcStat), s, 1);
    return vktOk;
}

VKT_API vktResult vktiGetHuffmanStatistics8x8_ACFirst_JPEG_16s_C1(const int16_t* src,
                                                                  int32_t* acStat, int32_t Ss,
                                                                  int32_t Se, int32_t Al,
                                                                  vktiEncodeHuffmanState* state,
                                                                  int32_t flush) {
    // With refine false, a flush leaves the held bit count in the state as it is.
    return stats_ac_entry(src, acStat, Ss, Se, Al, state, flush, false, stats_ac_first);
}

VKT_API vktResult vktiGetHuffmanStatistics8x8_ACRefine_JPEG_16s_C1(const int16_t* src,
                                                                   int32_t* acStat, int32_t Ss,
                                                                   int32_t Se, int32_t Al,
                                                                   vktiEncodeHuffmanState* state,
                                                                   int32_t flush) {
    return stats_ac_entry(src, acStat, Ss, Se, Al, state, flush, true, stats_ac_refine);
}

}  // extern "C"
