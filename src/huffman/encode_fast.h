// The fast form of the baseline block encoder, as templates that each
// instruction-set file builds for itself: everything here has internal
// linkage, so that the copy a file compiled for AVX-512 makes is never
// taken for the portable one.
#ifndef VKT_SRC_HUFFMAN_ENCODE_FAST_H
#define VKT_SRC_HUFFMAN_ENCODE_FAST_H

#include <cstdint>
#include <cstring>

#include "core/cpu.h"
#include "core/primitives.h"
#include "core/unaligned.h"
#include "huffman/encode.h"

#if defined(__AVX512BW__) && defined(__AVX512VL__)
#include <immintrin.h>
#endif

namespace vkt {
namespace {

// load_writer and store_writer, inline.
inline __attribute__((always_inline)) void writer_from_state(BitWriter& w, uint8_t* dst, int32_t dstLen, const int32_t* dstPos,
                 const uint8_t* st) {
    w.dst = dst;
    w.dstLen = dstLen;
    w.pos = *dstPos;
    int32_t nb = state_field(st, kOffNBits);
    if (nb < 0 || nb > 7) nb = nb < 0 ? 0 : 7;
    w.nBits = nb;
    // Only the pending bits and the ignored top byte are kept; the bits below
    // the pending ones are zero in every state the writer leaves.
    w.acc = static_cast<uint32_t>(state_field(st, kOffAcc)) & (~0u << (24 - nb) | 0xFF000000u);
}

inline __attribute__((always_inline)) void writer_to_state(const BitWriter& w, int32_t* dstPos, uint8_t* st) {
    *dstPos = w.pos;
    set_state_field(st, kOffAcc, static_cast<int32_t>(w.acc));
    set_state_field(st, kOffNBits, w.nBits);
}

// ---------------------------------------------------------------------------
// Baseline block, fast form. The code of each symbol and its extra bits are
// joined into one value of up to 32 bits, appended to bits collected
// right-aligned in a 64-bit word; every 64 bits leave as one big-endian store
// when none of their eight bytes is 0xFF, else byte by byte with stuffing.
// The caller has checked the space (kBaselineFastSpace), so no byte needs a
// check of its own.
//
// What the careful form treats specially is left to it: a table entry
// without a usable length (0, or above 16), an entry whose code has bits
// above its length (the careful form drops them), and the AC value -32768.
// The fast form stops before anything of such a symbol is written and the
// careful form encodes the block again from the writer as it was. Every byte
// the fast form has stored by then holds only bits of the symbols before, so
// the careful form writes the same bytes there again and the result is
// exactly the careful form's.

constexpr uint64_t kOnes8 = 0x0101010101010101ull;
constexpr uint64_t kHigh8 = 0x8080808080808080ull;
constexpr int kNeedCareful = 1;  // not a vktResult: the block goes to the careful form

// Not zero when some byte of w is 0xFF (bit 7 of that byte is then set;
// bytes above it may be flagged too).
inline uint64_t ff_bytes(uint64_t w) {
    const uint64_t inv = ~w;
    return (inv - kOnes8) & ~inv & kHigh8;
}

// One past the largest entry of each length (indexed by the length's low five
// bits) whose code has no bits above the length; 0 for lengths 0 and 17 to
// 31, so that no entry of those lengths is below it. Entries of length 32 and
// more are at least 0x200000, above every limit.
constexpr uint32_t kEntryLimit[32] = {
    0,        0x10002, 0x20004, 0x30008, 0x40010, 0x50020, 0x60040, 0x70080,
    0x80100,  0x90200, 0xA0400, 0xB0800, 0xC1000, 0xD2000, 0xE4000, 0xF8000,
    0x110000, 0,       0,       0,       0,       0,       0,       0,
    0,        0,       0,       0,       0,       0,       0,       0,
};

// True for the entries the fast form takes as they are: a length of 1 to 16
// and no code bits above it.
inline bool plain_entry(uint32_t entry) { return entry < kEntryLimit[(entry >> 16) & 31]; }

struct FastBits {
    // The last 64 bits of the stream, newest at the low end: the pending
    // bits, and above them bits already stored (at least the last data byte
    // of the call, or the top byte of acc when the call stored none).
    uint64_t put;
    int32_t free;  // 64 minus the number of pending bits: 1 to 64
    uint8_t* out;  // next byte
};

inline void emit_word(FastBits& b, uint64_t word) {
    if (ff_bytes(word)) {
        uint8_t* o = b.out;
        for (int sh = 56; sh >= 0; sh -= 8) {
            const uint8_t c = static_cast<uint8_t>(word >> sh);
            *o++ = c;
            if (c == 0xFF) *o++ = 0;
        }
        b.out = o;
    } else {
        const uint64_t be = __builtin_bswap64(word);
        std::memcpy(b.out, &be, 8);
        b.out += 8;
    }
}

// Appends the n low bits of x (n 1 to 32, x below 2^n). With kDeferred the
// lengths of the entries put so far are only proven when 64 bits are
// complete (and before the finish): lens holds the OR of every entry minus
// 0x10000, whose bits 20 and up are clear only when each length was 1 to 16.
// Then n and x may come from an unusable entry as long as nothing is stored:
// false is returned before the store, and n is below 64 whenever it is used
// as a shift.
template <bool kDeferred>
inline __attribute__((always_inline)) bool put_bits(FastBits& b, uint64_t x, int32_t n,
                                                    uint32_t lens) {
    if (__builtin_expect(n < b.free, 1)) {
        b.free -= n;
        b.put = (b.put << n) | x;
        return true;
    }
    if (kDeferred && lens >= 0x100000u) return false;
    // 64 bits complete: the pending ones and the first bits of x.
    const int32_t rest = n - b.free;
    emit_word(b, (b.put << b.free) | (x >> rest));
    b.put = (b.put << n) | x;  // n is at most 32 here
    b.free = 64 - rest;
    return true;
}

// Stores the whole bytes still pending and leaves the writer as the careful
// form does: acc holds the pending bits from bit 23 down and, in its top
// byte, the last data byte written (unchanged when the call wrote none),
// which is what the stream bits in put hold there.
inline void fast_finish(FastBits& b, BitWriter& w) {
    const int32_t valid = 64 - b.free;
    const int32_t nbytes = valid >> 3;
    const int32_t rem = valid & 7;
    const uint64_t word = b.put << (b.free & 63);  // pending bits from bit 63 down
    // Below the data the word holds the pending bits of the last byte and
    // zeros, so only a data byte can be 0xFF.
    if (ff_bytes(word)) {
        for (int i = 0; i < nbytes; ++i) {
            const uint8_t c = static_cast<uint8_t>(word >> (56 - 8 * i));
            *b.out++ = c;
            if (c == 0xFF) *b.out++ = 0;
        }
    } else {
        const uint64_t be = __builtin_bswap64(word);
#if defined(__AVX512BW__) && defined(__AVX512VL__)
        // A byte-masked store of the data bytes only: no load of the bytes
        // behind them, which the last call's store may still hold (a load
        // that overlaps a pending store only in part waits for it).
        _mm_mask_storeu_epi8(b.out, static_cast<__mmask16>((1u << nbytes) - 1),
                             _mm_cvtsi64_si128(static_cast<long long>(be)));
#else
        // One 8-byte store that puts back the bytes behind the data as they
        // were (the space check covers all eight).
        uint64_t old;
        std::memcpy(&old, b.out, 8);
        const uint64_t keep = ~uint64_t{0} << (8 * nbytes);
        const uint64_t merged = (be & ~keep) | (old & keep);
        std::memcpy(b.out, &merged, 8);
#endif
        b.out += nbytes;
    }
    // The pending bits from bit 23 down, the byte before them above: the
    // last data byte stored, or when none was, the top byte acc came with.
    w.acc = static_cast<uint32_t>(b.put << (24 - rem));
    w.nBits = rem;
    w.pos = static_cast<int32_t>(b.out - w.dst);
}

// The code bits of an entry, and whether the entry can be used as it is.
// Without kDeferred an entry is used only with a length of 1 to 16 and no
// code bits above it (others go to the careful form); with kDeferred the
// code bits above the length are dropped here as the careful form drops
// them, and the length is proven later through lens.
template <bool kDeferred>
inline __attribute__((always_inline)) uint32_t entry_code(uint32_t ent, uint32_t& lens, bool& ok) {
    if (kDeferred) {
        lens |= ent - 0x10000u;
#if VKT_X86
        // bzhi (reached only from the BMI2 build): the low (length mod 256)
        // bits; a length above 16 is flagged anyway.
        uint32_t code;
        __asm__("bzhi %2, %1, %0" : "=r"(code) : "r"(ent), "r"(ent >> 16) : "cc");
        return code;
#else
        const uint32_t len = ent >> 16;
        return len > 16 ? ent & 0xFFFF : ent & ((1u << len) - 1);
#endif
    }
    ok = plain_entry(ent);
    return ent & 0xFFFF;
}

// Trailing zeros of a non-zero word. The BMI2 build (a CPU with BMI2 has
// TZCNT) writes tzcnt itself: the compiler would clear the destination first
// for CPUs where tzcnt waits on it.
template <bool kBmi>
inline __attribute__((always_inline)) uint64_t trailing_zeros(uint64_t x) {
#if VKT_X86 && defined(__x86_64__)
    if (kBmi) {
        uint64_t r;
        __asm__("tzcnt %1, %0" : "=r"(r) : "r"(x) : "cc");
        return r;
    }
#endif
    return static_cast<uint64_t>(__builtin_ctzll(x));
}

// Where the AC coefficients come from. MaskSource: a non-zero mask kernel,
// with each value read from the block through the zigzag order and its size
// category worked out in the symbol loop. A prepared source (kPrepared) fills
// a ZigzagBlock in one pass over the block: every position's size category
// and extra bits, in zigzag order, so that the loop only reads them.
struct ZigzagBlock {
    uint16_t bits[64];  // extra bits: v, or v - 1 when negative, in size bits
    uint16_t size[64];  // size category, 16 for -32768
    bool huge;          // some AC coefficient is -32768 (the careful form's case)
};

struct MaskSource {
    static constexpr bool kPrepared = false;
    NonzeroMaskFn mask;
    uint64_t operator()(const int16_t* block, ZigzagBlock*) const { return mask(block); }
};

// The whole block, or kNeedCareful with w unchanged.
template <bool kDeferred, class Source>
inline __attribute__((always_inline)) int fast_attempt(const int16_t* srcBlock, int32_t lastDC,
                                                       const uint8_t* dcSpec, const uint8_t* acSpec,
                                                       BitWriter& w, const Source& source) {
    const i16u* src = reinterpret_cast<const i16u*>(srcBlock);
    const u32ua* dc = reinterpret_cast<const u32ua*>(dcSpec);
    const u32ua* ac = reinterpret_cast<const u32ua*>(acSpec);
    FastBits b;
    b.put = w.acc >> (24 - w.nBits);  // the top byte of acc, then the pending bits
    b.free = 64 - w.nBits;
    b.out = w.dst + w.pos;
    uint32_t lens = 0;
    bool ok = true;
    ZigzagBlock zz;
    // The positions after the DC coefficient that hold non-zero values.
    uint64_t nz = source(srcBlock, &zz) & ~uint64_t{1};
    if constexpr (Source::kPrepared) {
        if (__builtin_expect(zz.huge, 0)) return kNeedCareful;
    }

    // DC: code and extra bits in one value. For a negative difference the
    // extra bits are those of diff - 1, which is what ((code + 1) << t) +
    // (diff - 1) leaves below the code.
    {
        const int32_t diff = src[0] - lastDC;
        const int32_t m = diff >> 31;
        const int32_t e = diff + m;
        const uint32_t a = static_cast<uint32_t>(e ^ m);  // |diff|
        const int32_t t = 31 - __builtin_clz(2 * a + 1);  // size category
        const uint32_t ent = dc[t];
        const uint32_t code = entry_code<kDeferred>(ent, lens, ok);
        if (!kDeferred && !ok) return kNeedCareful;
        const uint32_t x = ((code - static_cast<uint32_t>(m)) << t) + static_cast<uint32_t>(e);
        const int32_t n = static_cast<int32_t>(ent >> 16) + t;
        if (!put_bits<kDeferred>(b, x, n, lens)) return kNeedCareful;
    }

    // AC: one step per non-zero coefficient. nz holds the positions after
    // the current one; clearing its lowest bit is all that one step waits
    // for from the step before.
    uint64_t k = 0;  // zigzag position of the last coefficient coded (64-bit: an index)
    while (nz) {
        const uint64_t next = trailing_zeros<kDeferred>(nz);
        nz &= nz - 1;
        // d: distance to the next non-zero coefficient, one more than the
        // run of zeros before it.
        uint32_t d = static_cast<uint32_t>(next - k);
        k = next;
        if (__builtin_expect(d > 16, 0)) {
            const uint32_t z = ac[0xF0];
            const uint32_t code = entry_code<kDeferred>(z, lens, ok);
            if (!kDeferred && !ok) return kNeedCareful;
            do {
                if (!put_bits<kDeferred>(b, code, static_cast<int32_t>(z >> 16), lens))
                    return kNeedCareful;
                d -= 16;
            } while (d > 16);
        }
        uint32_t s, x;
        uint32_t ent;
        if constexpr (Source::kPrepared) {
            s = zz.size[k];  // below 16: the block has no -32768
            ent = ac[d * 16 + s - 16];
            const uint32_t code = entry_code<kDeferred>(ent, lens, ok);
            if (!kDeferred && __builtin_expect(!ok, 0)) return kNeedCareful;
            x = (code << s) | zz.bits[k];
        } else {
            // e is v, or v - 1 when negative; the highest bit of e ^ 2e is
            // at the size category of v.
            const int32_t v = src[kZigzagOrder[k]];
            const int32_t m = v >> 31;
            const int32_t e = v + m;
            s = 31u ^ static_cast<uint32_t>(__builtin_clz(static_cast<uint32_t>(e ^ (e * 2))));
            if (__builtin_expect(s > 15, 0)) return kNeedCareful;  // -32768
            ent = ac[d * 16 + s - 16];
            const uint32_t code = entry_code<kDeferred>(ent, lens, ok);
            if (!kDeferred && __builtin_expect(!ok, 0)) return kNeedCareful;
            x = ((code - static_cast<uint32_t>(m)) << s) + static_cast<uint32_t>(e);
        }
        if (!put_bits<kDeferred>(b, x, static_cast<int32_t>((ent >> 16) + s), lens))
            return kNeedCareful;
    }
    if (k != 63) {
        const uint32_t eob = ac[0x00];
        const uint32_t code = entry_code<kDeferred>(eob, lens, ok);
        if (!kDeferred && !ok) return kNeedCareful;
        if (!put_bits<kDeferred>(b, code, static_cast<int32_t>(eob >> 16), lens))
            return kNeedCareful;
    }
    if (kDeferred && lens >= 0x100000u) return kNeedCareful;
    fast_finish(b, w);
    return vktOk;
}

template <bool kDeferred, class Source>
inline __attribute__((always_inline)) vktResult fast_block(const int16_t* src, int32_t lastDC,
                                                           const uint8_t* dcSpec,
                                                           const uint8_t* acSpec, BitWriter& w,
                                                           const Source& source) {
    if (__builtin_expect(fast_attempt<kDeferred>(src, lastDC, dcSpec, acSpec, w, source) == vktOk,
                         1))
        return vktOk;
    return encode_block_careful(src, lastDC, dcSpec, acSpec, w);
}

// One block call after the argument checks: the predictor, then the fast
// form when the space left covers any block, else (or when the fast form
// leaves the block to it) the careful form. The fast form changes nothing
// when it gives up, so the careful form starts again from the state; the
// fast form's writer lives in registers only.
template <bool kDeferred, class Source>
inline __attribute__((always_inline)) vktResult block_call(const int16_t* src, uint8_t* dst,
                                                           int32_t dstLen, int32_t* dstPos,
                                                           int16_t* lastDC, const uint8_t* dcs,
                                                           const uint8_t* acs, uint8_t* st,
                                                           const Source& source) {
    i16u* pred = reinterpret_cast<i16u*>(lastDC);
    const int32_t last = *pred;
    *pred = reinterpret_cast<const i16u*>(src)[0];
    BitWriter w;
    writer_from_state(w, dst, dstLen, dstPos, st);
    if (__builtin_expect(w.pos >= 0 && static_cast<int64_t>(dstLen) - w.pos >= kBaselineFastSpace,
                         1) &&
        __builtin_expect(fast_attempt<kDeferred>(src, last, dcs, acs, w, source) == vktOk, 1)) {
        writer_to_state(w, dstPos, st);
        return vktOk;
    }
    return careful_call(src, last, dcs, acs, dst, dstLen, dstPos, st);
}

}  // namespace
}  // namespace vkt

#endif
