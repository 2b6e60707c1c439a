// Progressive block encoders: DC first and refinement, AC first and
// refinement with the EOB run and the held-back correction bits kept in the
// state object between blocks.
#include "core/primitives.h"
#include "core/unaligned.h"
#include "huffman/encode.h"
#include "huffman/encode_fast.h"
#include "huffman/progressive_masks.h"
#include "vkt/huffman_encode.h"

namespace {

using vkt::BitWriter;

// One call of a progressive AC encoder: the writer, the EOB run and the
// object they are stored back into.
struct AcScan {
    BitWriter w;
    uint8_t* st;
    const uint8_t* ac;
    int32_t eobRun;

    AcScan(uint8_t* dst, int32_t dstLen, const int32_t* dstPos, uint8_t* state,
           const uint8_t* acSpec)
        : st(state), ac(acSpec), eobRun(vkt::load_eob_run(state)) {
        vkt::load_writer(w, dst, dstLen, dstPos, state);
    }
    void store(int32_t* dstPos) {
        vkt::store_writer(w, dstPos, st);
        vkt::set_state_field(st, vkt::kOffEobRun, eobRun);
    }
    uint8_t* corr() { return st + vkt::kOffCorrBits; }

    // The pending run as EOB (run 1) or EOBn with its n low bits; the run is
    // cleared only when the writes succeed.
    vktResult emit_eob_run() {
        const int32_t n = eobRun;
        if (n == 0) return vktOk;
        vktResult r;
        if (n == 1) {
            r = vkt::write_code(w, vkt::spec_entry(ac, 0x00));
        } else {
            const int32_t c = vkt::eob_category(n);
            r = vkt::write_code(w, vkt::spec_entry(ac, c * 16));
            if (r == vktOk) r = vkt::write_bits(w, static_cast<uint32_t>(n), c);
        }
        if (r == vktOk) eobRun = 0;
        return r;
    }

    // count held-back bits, one per byte, oldest first.
    vktResult emit_corr_bits(const uint8_t* buf, int32_t count) {
        for (int32_t i = 0; i < count; ++i) {
            const vktResult r = vkt::write_bits(w, buf[i], 1);
            if (r != vktOk) return r;
        }
        return vktOk;
    }

    // End of a restart interval or scan: the run, the held-back bits, the
    // padding. A failing write ends it and leaves nCorrBits as it was.
    vktResult flush() {
        vktResult r = emit_eob_run();
        if (r != vktOk) return r;
        r = emit_corr_bits(corr(), vkt::load_corr_count(st));
        if (r != vktOk) return r;
        vkt::set_state_field(st, vkt::kOffNCorrBits, 0);
        return vkt::flush_bits(w);
    }
};

vktResult ac_first_careful(const int16_t* srcBlock, int32_t Ss, int32_t Se, int32_t Al,
                           AcScan& s) {
    const vkt::i16u* src = reinterpret_cast<const vkt::i16u*>(srcBlock);
    int32_t run = 0;
    vktResult r;
    for (int32_t k = Ss; k <= Se; ++k) {
        const int32_t v = src[vkt::ZZ[k]];
        const int32_t t = (v < 0 ? -v : v) >> Al;
        if (t == 0) {
            ++run;
            continue;
        }
        if ((r = s.emit_eob_run()) != vktOk) return r;
        while (run > 15) {
            if ((r = vkt::write_code(s.w, vkt::spec_entry(s.ac, 0xF0))) != vktOk) return r;
            run -= 16;
        }
        const int32_t size = vkt::size_category(static_cast<uint32_t>(t));
        if (size > 11) return vktErrHuffValue;
        if ((r = vkt::write_code(s.w, vkt::spec_entry(s.ac, run * 16 + size))) != vktOk) return r;
        const uint32_t extra = static_cast<uint32_t>(v > 0 ? t : ~t);
        if ((r = vkt::write_bits(s.w, extra, size)) != vktOk) return r;
        run = 0;
    }
    if (run > 0) {
        ++s.eobRun;
        if (s.eobRun >= vkt::kMaxEobRun) return s.emit_eob_run();
    }
    return vktOk;
}

vktResult ac_refine_careful(const int16_t* srcBlock, int32_t Ss, int32_t Se, int32_t Al,
                            AcScan& s) {
    const vkt::i16u* src = reinterpret_cast<const vkt::i16u*>(srcBlock);
    int32_t a[64];
    int32_t E = 0;
    for (int32_t k = Ss; k <= Se; ++k) {
        const int32_t v = src[vkt::ZZ[k]];
        a[k] = (v < 0 ? -v : v) >> Al;
        if (a[k] == 1) E = k;
    }
    uint8_t* cb = s.corr();
    int32_t BE = vkt::load_corr_count(s.st);  // bits of the blocks of the pending run
    int32_t BR = 0;                           // bits of the current zero run, behind them
    int32_t run = 0;
    vktResult r;
    for (int32_t k = Ss; k <= Se; ++k) {
        if (a[k] == 0) {
            ++run;
            continue;
        }
        while (run > 15 && k <= E) {
            if ((r = s.emit_eob_run()) != vktOk) return r;
            if ((r = s.emit_corr_bits(cb, BE)) != vktOk) return r;
            const int32_t brStart = BE;
            BE = 0;
            if ((r = vkt::write_code(s.w, vkt::spec_entry(s.ac, 0xF0))) != vktOk) return r;
            run -= 16;
            if ((r = s.emit_corr_bits(cb + brStart, BR)) != vktOk) return r;
            BR = 0;
        }
        if (a[k] > 1) {
            cb[BE + BR] = static_cast<uint8_t>(a[k] & 1);
            ++BR;
            continue;
        }
        if ((r = s.emit_eob_run()) != vktOk) return r;
        if ((r = s.emit_corr_bits(cb, BE)) != vktOk) return r;
        const int32_t brStart = BE;
        BE = 0;
        if ((r = vkt::write_code(s.w, vkt::spec_entry(s.ac, run * 16 + 1))) != vktOk) return r;
        const uint32_t sign = src[vkt::ZZ[k]] >= 0 ? 1u : 0u;
        if ((r = vkt::write_bits(s.w, sign, 1)) != vktOk) return r;
        if ((r = s.emit_corr_bits(cb + brStart, BR)) != vktOk) return r;
        BR = 0;
        run = 0;
    }
    if (run > 0 || BR > 0) {
        ++s.eobRun;
        BE += BR;
        if (s.eobRun >= vkt::kMaxEobRun || BE > vkt::kMaxHeldCorrBits) {
            if ((r = s.emit_eob_run()) != vktOk) return r;
            if ((r = s.emit_corr_bits(cb, BE)) != vktOk) return r;
            BE = 0;
        }
    }
    vkt::set_state_field(s.st, vkt::kOffNCorrBits, BE);
    return vktOk;
}


// ---------------------------------------------------------------------------
// AC refinement, fast form. One pass over the band gives four masks in
// zigzag order (non-zero after the shift, exactly 1 after it, bit 0 of the
// shifted magnitude, negative); the symbol loop then visits the non-zero
// positions only and the bits leave through the 64-bit collector of the
// baseline fast form. The held-back bits are written into the state's buffer
// at the same places and in the same order as the careful form writes them,
// and the EOB run moves the same way, so that the object ends exactly as the
// careful form leaves it. The caller has checked the space
// (kRefineFastSpace), so the only way a call can fail is a table entry
// without a usable length: then the collector is stored back into the writer
// and the call ends there, where and as the careful form ends it.

// Most bits one refinement block can append: seven pending, two EOB runs
// (16 + 14), every held-back bit (937 + 63), three ZRL codes and 63 codes
// with their sign bit.
constexpr int32_t kRefineWorstBits = 7 + 2 * 30 + (vkt::kMaxHeldCorrBits + 63) + 3 * 16 + 63 * 17;
// Twice the bytes for 0x00 stuffing, and the 8 bytes of the last store.
constexpr int32_t kRefineFastSpace = 2 * ((kRefineWorstBits + 7) / 8) + 8;
// The correction buffer is read 8 bytes at a time up to 7 bytes past the
// last held bit: that stays inside the state's buffer.
static_assert(vkt::kMaxHeldCorrBits + 63 + 8 <= vkt::kCorrBitsBytes, "held-bit reads");

// The code and length of an entry as the careful writer takes them (the code
// bits above the length dropped); false for a length outside 1 to 16.
inline bool entry_bits(uint32_t ent, uint32_t& code, int32_t& len) {
    len = static_cast<int32_t>(ent >> 16);
    if (static_cast<uint32_t>(len - 1) > 15u) return false;
    code = ent & ((1u << len) - 1);
    return true;
}

inline void put(vkt::FastBits& b, uint32_t x, int32_t n) { vkt::put_bits<false>(b, x, n, 0); }

// Bit 0 of eight held-back bytes, the first one highest: the product puts
// byte i's bit at bit 63 - i and nothing else in the top byte (the other
// partial products fall at distinct lower positions or above bit 63).
inline uint32_t gather8(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    v &= 0x0101010101010101ull;
    return static_cast<uint32_t>((v * 0x8040201008040201ull) >> 56);
}

// count held-back bits from p, oldest first.
inline void put_held(vkt::FastBits& b, const uint8_t* p, int32_t count) {
    while (count >= 32) {
        const uint32_t x = gather8(p) << 24 | gather8(p + 8) << 16 | gather8(p + 16) << 8 |
                           gather8(p + 24);
        put(b, x, 32);
        p += 32;
        count -= 32;
    }
    while (count >= 8) {
        put(b, gather8(p), 8);
        p += 8;
        count -= 8;
    }
    if (count > 0) put(b, gather8(p) >> (8 - count), count);
}

// The pending EOB run, cleared once written; false (run kept) for an entry
// without a usable length.
inline bool put_eob_run(vkt::FastBits& b, AcScan& s) {
    const int32_t n = s.eobRun;
    if (n == 0) return true;
    uint32_t code;
    int32_t len;
    if (n == 1) {
        if (!entry_bits(vkt::spec_entry(s.ac, 0x00), code, len)) return false;
        put(b, code, len);
    } else {
        const int32_t c = vkt::eob_category(n);
        if (!entry_bits(vkt::spec_entry(s.ac, c * 16), code, len)) return false;
        put(b, code << c | (static_cast<uint32_t>(n) & ((1u << c) - 1)), len + c);
    }
    s.eobRun = 0;
    return true;
}

vktResult ac_refine_fast(const int16_t* srcBlock, int32_t Ss, int32_t Se, int32_t Al, AcScan& s) {
    const vkt::i16u* src = reinterpret_cast<const vkt::i16u*>(srcBlock);
    const vkt::RefineMasks m = vkt::refine_masks(src, Ss, Se, Al);
    // The last newly non-zero position (0 when there is none): ZRL codes
    // are written only before it.
    const int32_t E = m.one ? 63 - __builtin_clzll(m.one) : 0;
    vkt::FastBits b;
    b.put = s.w.acc >> (24 - s.w.nBits);  // the top byte of acc, then the pending bits
    b.free = 64 - s.w.nBits;
    b.out = s.w.dst + s.w.pos;
    uint8_t* cb = s.corr();
    int32_t BE = vkt::load_corr_count(s.st);  // bits of the blocks of the pending run
    int32_t BR = 0;                           // bits of the current zero run, behind them
    int32_t run = 0;
    int32_t prev = Ss - 1;
    uint32_t code;
    int32_t len;
    uint64_t left = m.nz;
    while (left) {
        const int32_t k = __builtin_ctzll(left);
        left &= left - 1;
        run += k - prev - 1;
        prev = k;
        while (run > 15 && k <= E) {
            if (!put_eob_run(b, s)) goto bad_entry;
            put_held(b, cb, BE);
            const int32_t brStart = BE;
            BE = 0;
            if (!entry_bits(vkt::spec_entry(s.ac, 0xF0), code, len)) goto bad_entry;
            put(b, code, len);
            run -= 16;
            put_held(b, cb + brStart, BR);
            BR = 0;
        }
        if (!((m.one >> k) & 1)) {
            cb[BE + BR] = static_cast<uint8_t>((m.bit >> k) & 1);
            ++BR;
            continue;
        }
        if (!put_eob_run(b, s)) goto bad_entry;
        put_held(b, cb, BE);
        {
            const int32_t brStart = BE;
            BE = 0;
            if (!entry_bits(vkt::spec_entry(s.ac, run * 16 + 1), code, len)) goto bad_entry;
            const uint32_t sign = static_cast<uint32_t>((m.bit >> k) & 1);
            put(b, code << 1 | sign, len + 1);
            put_held(b, cb + brStart, BR);
        }
        BR = 0;
        run = 0;
    }
    run += Se - prev;
    if (run > 0 || BR > 0) {
        ++s.eobRun;
        BE += BR;
        if (s.eobRun >= vkt::kMaxEobRun || BE > vkt::kMaxHeldCorrBits) {
            if (!put_eob_run(b, s)) goto bad_entry;
            put_held(b, cb, BE);
            BE = 0;
        }
    }
    vkt::fast_finish(b, s.w);
    vkt::set_state_field(s.st, vkt::kOffNCorrBits, BE);
    return vktOk;
bad_entry:
    // The careful form stops at this entry with nothing of it written and
    // the held-bit count of the object untouched.
    vkt::fast_finish(b, s.w);
    return vktErrHuffTable;
}

vktResult ac_refine(const int16_t* src, int32_t Ss, int32_t Se, int32_t Al, AcScan& s) {
    if (__builtin_expect(
            s.w.pos >= 0 && static_cast<int64_t>(s.w.dstLen) - s.w.pos >= kRefineFastSpace, 1))
        return ac_refine_fast(src, Ss, Se, Al, s);
    return ac_refine_careful(src, Ss, Se, Al, s);
}


// ---------------------------------------------------------------------------
// AC first scan, fast form: the positions that are not zero after the shift
// from one mask, each coefficient's code and extra bits as one value into the
// collector. Same stops as the careful form: a size above 11 (after the EOB
// run and the ZRL codes before it are written) and a table entry without a
// usable length, each with the collector stored back first.

// Seven pending bits, two EOB runs, three ZRL codes, 63 codes with up to 11
// extra bits.
constexpr int32_t kFirstWorstBits = 7 + 2 * 30 + 3 * 16 + 63 * 27;
constexpr int32_t kFirstFastSpace = 2 * ((kFirstWorstBits + 7) / 8) + 8;

vktResult ac_first_fast(const int16_t* srcBlock, int32_t Ss, int32_t Se, int32_t Al, AcScan& s) {
    const vkt::i16u* src = reinterpret_cast<const vkt::i16u*>(srcBlock);
    alignas(64) uint16_t mag[64];
    uint64_t left = vkt::first_mask(src, Ss, Se, Al, mag);
    vkt::FastBits b;
    b.put = s.w.acc >> (24 - s.w.nBits);
    b.free = 64 - s.w.nBits;
    b.out = s.w.dst + s.w.pos;
    vktResult r = vktErrHuffTable;
    uint32_t code;
    int32_t len;
    int32_t prev = Ss - 1;
    while (left) {
        const int32_t k = __builtin_ctzll(left);
        left &= left - 1;
        int32_t run = k - prev - 1;
        prev = k;
        if (!put_eob_run(b, s)) goto stop;
        if (run > 15) {
            if (!entry_bits(vkt::spec_entry(s.ac, 0xF0), code, len)) goto stop;
            do {
                put(b, code, len);
                run -= 16;
            } while (run > 15);
        }
        {
            const uint32_t t = mag[vkt::ZZ[k]];
            const int32_t size = vkt::size_category(t);
            if (size > 11) {
                r = vktErrHuffValue;
                goto stop;
            }
            if (!entry_bits(vkt::spec_entry(s.ac, run * 16 + size), code, len)) goto stop;
            const int32_t v = static_cast<int16_t>(src[vkt::ZZ[k]]);
            const uint32_t extra = (v > 0 ? t : ~t) & ((1u << size) - 1);
            put(b, code << size | extra, len + size);
        }
    }
    if (prev < Se) {
        ++s.eobRun;
        if (s.eobRun >= vkt::kMaxEobRun && !put_eob_run(b, s)) goto stop;
    }
    vkt::fast_finish(b, s.w);
    return vktOk;
stop:
    vkt::fast_finish(b, s.w);
    return r;
}

vktResult ac_first(const int16_t* src, int32_t Ss, int32_t Se, int32_t Al, AcScan& s) {
    if (__builtin_expect(
            s.w.pos >= 0 && static_cast<int64_t>(s.w.dstLen) - s.w.pos >= kFirstFastSpace, 1))
        return ac_first_fast(src, Ss, Se, Al, s);
    return ac_first_careful(src, Ss, Se, Al, s);
}

using AcWorker = vktResult (*)(const int16_t*, int32_t, int32_t, int32_t, AcScan&);

// The checks and the flush shared by both AC encoders, around the worker.
vktResult ac_entry(const int16_t* src, uint8_t* dst, int32_t dstLen, int32_t* dstPos, int32_t Ss,
                   int32_t Se, int32_t Al, const vktiEncodeHuffmanSpec* acSpec,
                   vktiEncodeHuffmanState* state, int32_t flush, AcWorker worker) {
    if (!dst) return vktErrNullPtr;
    if (dstLen < 1) return vktErrSize;
    if (!dstPos || !acSpec || !state) return vktErrNullPtr;
    if (!flush) {
        if (!src) return vktErrNullPtr;
        if (!vkt::scan_range_ok(Ss, Se, Al)) return vktErrRange;
    }
    AcScan s(dst, dstLen, dstPos, reinterpret_cast<uint8_t*>(state),
             reinterpret_cast<const uint8_t*>(acSpec));
    const vktResult r = flush ? s.flush() : worker(src, Ss, Se, Al, s);
    s.store(dstPos);
    return r;
}

}  // namespace

namespace vkt {

vktResult ac_refine_careful_call(const int16_t* src, uint8_t* dst, int32_t dstLen, int32_t* dstPos,
                                 int32_t Ss, int32_t Se, int32_t Al, const uint8_t* acSpec,
                                 uint8_t* state) {
    AcScan s(dst, dstLen, dstPos, state, acSpec);
    const vktResult r = ac_refine_careful(src, Ss, Se, Al, s);
    s.store(dstPos);
    return r;
}

vktResult ac_first_careful_call(const int16_t* src, uint8_t* dst, int32_t dstLen, int32_t* dstPos,
                                int32_t Ss, int32_t Se, int32_t Al, const uint8_t* acSpec,
                                uint8_t* state) {
    AcScan s(dst, dstLen, dstPos, state, acSpec);
    const vktResult r = ac_first_careful(src, Ss, Se, Al, s);
    s.store(dstPos);
    return r;
}

}  // namespace vkt

extern "C" {

VKT_API vktResult vktiEncodeHuffman8x8_DCFirst_JPEG_16s1u_C1(
    const int16_t* src, uint8_t* dst, int32_t dstLen, int32_t* dstPos, int16_t* lastDC, int32_t Al,
    const vktiEncodeHuffmanSpec* dcSpec, vktiEncodeHuffmanState* state, int32_t flush) {
    if (!dst) return vktErrNullPtr;
    if (dstLen < 1) return vktErrSize;
    if (!dstPos || !state) return vktErrNullPtr;
    uint8_t* st = reinterpret_cast<uint8_t*>(state);
    if (flush) return vkt::flush_call(dst, dstLen, dstPos, st);
    if (!src || !lastDC) return vktErrNullPtr;
    if (Al < 0 || Al > 13) return vktErrRange;
    if (!dcSpec) return vktErrNullPtr;
    vkt::i16u* pred = reinterpret_cast<vkt::i16u*>(lastDC);
    const int32_t v = reinterpret_cast<const vkt::i16u*>(src)[0] >> Al;
    const int32_t diff = v - *pred;
    *pred = static_cast<int16_t>(v);
    const int32_t t = vkt::size_category(static_cast<uint32_t>(diff < 0 ? -diff : diff));
    if (t > 11) return vktErrHuffValue;
    BitWriter w;
    vkt::load_writer(w, dst, dstLen, dstPos, st);
    const uint8_t* dcs = reinterpret_cast<const uint8_t*>(dcSpec);
    vktResult r = vkt::write_code(w, vkt::spec_entry(dcs, t));
    if (r == vktOk && t != 0) {
        const uint32_t extra = static_cast<uint32_t>(diff < 0 ? diff - 1 : diff) & ((1u << t) - 1);
        r = vkt::write_bits(w, extra, t);
    }
    vkt::store_writer(w, dstPos, st);
    return r;
}

VKT_API vktResult vktiEncodeHuffman8x8_DCRefine_JPEG_16s1u_C1(const int16_t* src, uint8_t* dst,
                                                              int32_t dstLen, int32_t* dstPos,
                                                              int32_t Al,
                                                              vktiEncodeHuffmanState* state,
                                                              int32_t flush) {
    if (!dst) return vktErrNullPtr;
    if (dstLen < 1) return vktErrSize;
    if (!dstPos || !state) return vktErrNullPtr;
    uint8_t* st = reinterpret_cast<uint8_t*>(state);
    if (flush) return vkt::flush_call(dst, dstLen, dstPos, st);
    if (!src) return vktErrNullPtr;
    if (Al < 0 || Al > 13) return vktErrRange;
    BitWriter w;
    vkt::load_writer(w, dst, dstLen, dstPos, st);
    const int32_t v = reinterpret_cast<const vkt::i16u*>(src)[0] >> Al;
    const vktResult r = vkt::write_bits(w, static_cast<uint32_t>(v), 1);
    vkt::store_writer(w, dstPos, st);
    return r;
}

VKT_API vktResult vktiEncodeHuffman8x8_ACFirst_JPEG_16s1u_C1(
    const int16_t* src, uint8_t* dst, int32_t dstLen, int32_t* dstPos, int32_t Ss, int32_t Se,
    int32_t Al, const vktiEncodeHuffmanSpec* acSpec, vktiEncodeHuffmanState* state, int32_t flush) {
    return ac_entry(src, dst, dstLen, dstPos, Ss, Se, Al, acSpec, state, flush, ac_first);
}

VKT_API vktResult vktiEncodeHuffman8x8_ACRefine_JPEG_16s1u_C1(
    const int16_t* src, uint8_t* dst, int32_t dstLen, int32_t* dstPos, int32_t Ss, int32_t Se,
    int32_t Al, const vktiEncodeHuffmanSpec* acSpec, vktiEncodeHuffmanState* state, int32_t flush) {
    return ac_entry(src, dst, dstLen, dstPos, Ss, Se, Al, acSpec, state, flush, ac_refine);
}

}  // extern "C"
