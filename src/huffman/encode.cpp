// Encoder objects, the bit writer and the baseline block encoder.
#include "huffman/encode.h"

#include <atomic>

#include "core/cpu.h"
#include "core/primitives.h"
#include "core/unaligned.h"
#include "vkt/huffman_encode.h"

namespace vkt {

const uint8_t kBitLength[256] = {
    0, 1, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 4, 4, 4, 4, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5,
    6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6,
    7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7,
    7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7,
    8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8,
    8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8,
    8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8,
    8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8,
};

namespace {
constexpr std::array<uint8_t, 512> make_log2() {
    std::array<uint8_t, 512> t{};
    for (int i = 2; i < 512; ++i) t[i] = static_cast<uint8_t>(t[i / 2] + 1);
    return t;
}
}  // namespace

const std::array<uint8_t, 512> kLog2 = make_log2();

void load_writer(BitWriter& w, uint8_t* dst, int32_t dstLen, const int32_t* dstPos,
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

void store_writer(const BitWriter& w, int32_t* dstPos, uint8_t* st) {
    *dstPos = w.pos;
    set_state_field(st, kOffAcc, static_cast<int32_t>(w.acc));
    set_state_field(st, kOffNBits, w.nBits);
}

vktResult write_bits(BitWriter& w, uint32_t value, int32_t n) {
    // A length of 0 is a symbol without code; above 16 no table entry the
    // library builds can hold it.
    if (static_cast<uint32_t>(n - 1) > 15u) return vktErrHuffTable;
    uint32_t acc = w.acc | ((value & ((1u << n) - 1)) << (24 - w.nBits - n));
    int32_t total = w.nBits + n;
    if (total >= 8) {
        int32_t pos = w.pos;
        do {
            if (pos < 0 || pos >= w.dstLen) {
                w.pos = pos;
                return vktErrShortBuffer;
            }
            const uint8_t b = static_cast<uint8_t>(acc >> 16);
            w.dst[pos++] = b;
            if (b == 0xFF) {
                if (pos == w.dstLen) {
                    w.pos = pos;
                    return vktErrShortBuffer;
                }
                w.dst[pos++] = 0;
            }
            acc <<= 8;
            total -= 8;
        } while (total >= 8);
        w.pos = pos;
    }
    w.acc = acc;
    w.nBits = total;
    return vktOk;
}

vktResult flush_bits(BitWriter& w) {
    const vktResult r = write_bits(w, 0x7F, 7);
    w.acc = 0;
    w.nBits = 0;
    return r;
}

// Kept out of line: the block encoders reach it with a jump.
__attribute__((noinline)) vktResult flush_call(uint8_t* dst, int32_t dstLen, int32_t* dstPos,
                                               uint8_t* st) {
    BitWriter w;
    load_writer(w, dst, dstLen, dstPos, st);
    const vktResult r = flush_bits(w);
    store_writer(w, dstPos, st);
    return r;
}

// ---------------------------------------------------------------------------
// Baseline block, careful form: every write goes through write_bits.

namespace {

inline uint32_t extra_bits(int32_t v, int32_t t) {
    return static_cast<uint32_t>(v < 0 ? v - 1 : v) & ((1u << t) - 1);
}

inline uint32_t magnitude(int32_t v) { return static_cast<uint32_t>(v < 0 ? -v : v); }

}  // namespace

vktResult encode_block_careful(const int16_t* srcBlock, int32_t lastDC, const uint8_t* dcSpec,
                               const uint8_t* acSpec, BitWriter& w) {
    const i16u* src = reinterpret_cast<const i16u*>(srcBlock);
    const int32_t diff = src[0] - lastDC;
    const int32_t t = size_category(magnitude(diff));
    vktResult r = write_code(w, spec_entry(dcSpec, t));
    if (r != vktOk) return r;
    if (t != 0) {
        r = write_bits(w, extra_bits(diff, t), t);
        if (r != vktOk) return r;
    }
    int32_t run = 0;
    for (int k = 1; k < 64; ++k) {
        const int32_t v = src[ZZ[k]];
        if (v == 0) {
            ++run;
            continue;
        }
        while (run > 15) {
            r = write_code(w, spec_entry(acSpec, 0xF0));
            if (r != vktOk) return r;
            run -= 16;
        }
        const int32_t s = size_category(magnitude(v));
        if (s > 15) return vktErrHuffValue;  // -32768: no run/size symbol carries it
        r = write_code(w, spec_entry(acSpec, run * 16 + s));
        if (r != vktOk) return r;
        r = write_bits(w, extra_bits(v, s), s);
        if (r != vktOk) return r;
        run = 0;
    }
    if (run > 0) return write_code(w, spec_entry(acSpec, 0x00));
    return vktOk;
}

// ---------------------------------------------------------------------------
// Non-zero masks.

uint64_t nonzero_mask_c(const int16_t* block) {
    // Four coefficients per 64-bit word: zero words, common in the high
    // frequencies, cost one test.
    const uint8_t* p = reinterpret_cast<const uint8_t*>(block);
    uint64_t m = 0;
    for (int w = 0; w < 16; ++w) {
        uint64_t word;
        std::memcpy(&word, p + 8 * w, 8);
        if (!word) continue;
        for (int i = 0; i < 4; ++i)
            if ((word >> (16 * i)) & 0xFFFF) m |= uint64_t{1} << kZigzagOf[4 * w + i];
    }
    return m;
}

HuffmanEncodeKernels select_huffman_encode(unsigned isa) {
    HuffmanEncodeKernels k = {nonzero_mask_c, encode_block_fast, block_call_c};
#if VKT_X86
    if ((isa & kIsaBMI2) && (isa & kIsaLZCNT)) {
        k.blockFast = encode_block_fast_bmi2;
        k.blockCall = block_call_bmi2;
    }
    if (!(isa & kIsaSSE2)) return k;
    k.nonzeroMask = nonzero_mask_sse2;
    if (!(isa & kIsaAVX2)) return k;
    k.nonzeroMask = nonzero_mask_avx2;
#elif VKT_ARM64
    if (isa & kIsaNEON) k.nonzeroMask = nonzero_mask_neon;
#else
    (void)isa;
#endif
    return k;
}

const HuffmanEncodeKernels& huffman_encode_kernels() {
    static const HuffmanEncodeKernels k = select_huffman_encode(cpu_isa());
    return k;
}

const uint8_t kZigzagOf[64] = {
    0,  1,  5,  6,  14, 15, 27, 28, 2,  4,  7,  13, 16, 26, 29, 42, 3,  8,  12, 17, 25, 30,
    41, 43, 9,  11, 18, 24, 31, 40, 44, 53, 10, 19, 23, 32, 39, 45, 52, 54, 20, 22, 33, 38,
    46, 51, 55, 60, 21, 34, 37, 47, 50, 56, 59, 61, 35, 36, 48, 49, 57, 58, 62, 63,
};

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

namespace {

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
        // One 8-byte store that puts back the bytes behind the data as they
        // were (the space check covers all eight).
        uint64_t old;
        std::memcpy(&old, b.out, 8);
        const uint64_t be = __builtin_bswap64(word);
        const uint64_t keep = ~uint64_t{0} << (8 * nbytes);
        const uint64_t merged = (be & ~keep) | (old & keep);
        std::memcpy(b.out, &merged, 8);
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
inline __attribute__((always_inline)) uint32_t trailing_zeros(uint64_t x) {
#if VKT_X86 && defined(__x86_64__)
    if (kBmi) {
        uint64_t r;
        __asm__("tzcnt %1, %0" : "=r"(r) : "r"(x) : "cc");
        return static_cast<uint32_t>(r);
    }
#endif
    return static_cast<uint32_t>(__builtin_ctzll(x));
}

// The whole block, or kNeedCareful with w unchanged.
template <bool kDeferred>
inline __attribute__((always_inline)) int fast_attempt(const int16_t* srcBlock, int32_t lastDC,
                                                       const uint8_t* dcSpec, const uint8_t* acSpec,
                                                       BitWriter& w, NonzeroMaskFn mask) {
    const i16u* src = reinterpret_cast<const i16u*>(srcBlock);
    const u32ua* dc = reinterpret_cast<const u32ua*>(dcSpec);
    const u32ua* ac = reinterpret_cast<const u32ua*>(acSpec);
    FastBits b;
    b.put = w.acc >> (24 - w.nBits);  // the top byte of acc, then the pending bits
    b.free = 64 - w.nBits;
    b.out = w.dst + w.pos;
    uint32_t lens = 0;
    bool ok = true;
    // The positions after the DC coefficient that hold non-zero values.
    uint64_t nz = mask(srcBlock) >> 1;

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
    // the current one, so its count of trailing zeros is the run.
    const uint8_t* zp = kZigzagOrder;
    while (nz) {
        // d: distance to the next non-zero coefficient, one more than the
        // run of zeros before it.
        uint32_t d = trailing_zeros<kDeferred>(nz) + 1;
        nz >>= d;
        zp += d;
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
        // e is v, or v - 1 when negative; the highest bit of e ^ 2e is at
        // the size category of v.
        const int32_t v = src[*zp];
        const int32_t m = v >> 31;
        const int32_t e = v + m;
        const uint32_t s =
            31u ^ static_cast<uint32_t>(__builtin_clz(static_cast<uint32_t>(e ^ (e * 2))));
        if (__builtin_expect(s > 15, 0)) return kNeedCareful;  // -32768
        const uint32_t ent = ac[d * 16 + s - 16];
        const uint32_t code = entry_code<kDeferred>(ent, lens, ok);
        if (!kDeferred && __builtin_expect(!ok, 0)) return kNeedCareful;
        const uint32_t x = ((code - static_cast<uint32_t>(m)) << s) + static_cast<uint32_t>(e);
        if (!put_bits<kDeferred>(b, x, static_cast<int32_t>((ent >> 16) + s), lens))
            return kNeedCareful;
    }
    if (zp != kZigzagOrder + 63) {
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

template <bool kDeferred>
inline __attribute__((always_inline)) vktResult fast_block(const int16_t* src, int32_t lastDC,
                                                           const uint8_t* dcSpec,
                                                           const uint8_t* acSpec, BitWriter& w,
                                                           NonzeroMaskFn mask) {
    if (__builtin_expect(fast_attempt<kDeferred>(src, lastDC, dcSpec, acSpec, w, mask) == vktOk, 1))
        return vktOk;
    return encode_block_careful(src, lastDC, dcSpec, acSpec, w);
}

}  // namespace

vktResult encode_block_fast(const int16_t* src, int32_t lastDC, const uint8_t* dcSpec,
                            const uint8_t* acSpec, BitWriter& w, NonzeroMaskFn mask) {
    return fast_block<false>(src, lastDC, dcSpec, acSpec, w, mask);
}

namespace {

// The careful form over a writer loaded from the state and stored back.
__attribute__((noinline)) vktResult careful_call(const int16_t* src, int32_t last,
                                                 const uint8_t* dcs, const uint8_t* acs,
                                                 uint8_t* dst, int32_t dstLen, int32_t* dstPos,
                                                 uint8_t* st) {
    BitWriter w;
    load_writer(w, dst, dstLen, dstPos, st);
    const vktResult r = encode_block_careful(src, last, dcs, acs, w);
    store_writer(w, dstPos, st);
    return r;
}

// One block call after the argument checks: the predictor, then the fast
// form when the space left covers any block, else (or when the fast form
// leaves the block to it) the careful form. The fast form changes nothing
// when it gives up, so the careful form starts again from the state; the
// fast form's writer lives in registers only.
template <bool kDeferred>
inline __attribute__((always_inline)) vktResult block_call(const int16_t* src, uint8_t* dst,
                                                           int32_t dstLen, int32_t* dstPos,
                                                           int16_t* lastDC, const uint8_t* dcs,
                                                           const uint8_t* acs, uint8_t* st,
                                                           NonzeroMaskFn mask) {
    i16u* pred = reinterpret_cast<i16u*>(lastDC);
    const int32_t last = *pred;
    *pred = reinterpret_cast<const i16u*>(src)[0];
    BitWriter w;
    load_writer(w, dst, dstLen, dstPos, st);
    if (__builtin_expect(w.pos >= 0 && static_cast<int64_t>(dstLen) - w.pos >= kBaselineFastSpace,
                         1) &&
        __builtin_expect(fast_attempt<kDeferred>(src, last, dcs, acs, w, mask) == vktOk, 1)) {
        store_writer(w, dstPos, st);
        return vktOk;
    }
    return careful_call(src, last, dcs, acs, dst, dstLen, dstPos, st);
}

}  // namespace

vktResult block_call_c(const int16_t* src, uint8_t* dst, int32_t dstLen, int32_t* dstPos,
                       int16_t* lastDC, const uint8_t* dcs, const uint8_t* acs, uint8_t* st,
                       NonzeroMaskFn mask) {
    return block_call<false>(src, dst, dstLen, dstPos, lastDC, dcs, acs, st, mask);
}

#if VKT_X86
// The same steps built for BMI2 and LZCNT (shifts by any register, bit
// counts, bzhi), with the lengths proven once per 64 bits.
__attribute__((target("bmi,bmi2,lzcnt"))) vktResult encode_block_fast_bmi2(
    const int16_t* src, int32_t lastDC, const uint8_t* dcSpec, const uint8_t* acSpec, BitWriter& w,
    NonzeroMaskFn mask) {
    return fast_block<true>(src, lastDC, dcSpec, acSpec, w, mask);
}

__attribute__((target("bmi,bmi2,lzcnt"))) vktResult block_call_bmi2(
    const int16_t* src, uint8_t* dst, int32_t dstLen, int32_t* dstPos, int16_t* lastDC,
    const uint8_t* dcs, const uint8_t* acs, uint8_t* st, NonzeroMaskFn mask) {
    return block_call<true>(src, dst, dstLen, dstPos, lastDC, dcs, acs, st, mask);
}
#endif

}  // namespace vkt

using vkt::BitWriter;

namespace {

// The code tables of a raw table, with the code-space test of every length
// from the shortest used to the longest used. Returns the build's status; the
// object is all zero on failure.
vktResult build_spec(const uint8_t* bits, const uint8_t* vals, uint8_t* spec) {
    vktZero_8u(spec, vkt::kEncSpecBytes);
    uint8_t huffsize[257];
    uint16_t huffcode[256];
    int32_t total = 0;
    for (int L = 1; L <= 16; ++L) {
        const int32_t n = bits[L - 1];
        if (total + n > 256) return vktErrHuffTable;
        for (int32_t i = 0; i < n; ++i) huffsize[total + i] = static_cast<uint8_t>(L);
        total += n;
    }
    huffsize[total] = 0;
    if (total == 0) return vktOk;
    uint32_t code = 0;
    int32_t si = huffsize[0];
    int32_t k = 0;
    while (true) {
        while (huffsize[k] == si) huffcode[k++] = static_cast<uint16_t>(code++);
        if (code >= (1u << si)) return vktErrHuffTable;
        if (huffsize[k] == 0) break;
        code <<= 1;
        ++si;
    }
    vkt::u32ua* table = reinterpret_cast<vkt::u32ua*>(spec);
    for (int32_t i = 0; i < total; ++i)
        table[vals[i]] = (static_cast<uint32_t>(huffsize[i]) << 16) | huffcode[i];
    return vktOk;
}

// The kernels of the baseline block call, reached without a guard: until
// the first call they point to a table whose block call chooses the kernels
// of this CPU, publishes them and goes on with them.
vktResult block_call_first(const int16_t* src, uint8_t* dst, int32_t dstLen, int32_t* dstPos,
                           int16_t* lastDC, const uint8_t* dcs, const uint8_t* acs, uint8_t* st,
                           vkt::NonzeroMaskFn);
const vkt::HuffmanEncodeKernels kFirstKernels = {vkt::nonzero_mask_c, vkt::encode_block_fast,
                                                 block_call_first};
std::atomic<const vkt::HuffmanEncodeKernels*> gBlockKernels{&kFirstKernels};

vktResult block_call_first(const int16_t* src, uint8_t* dst, int32_t dstLen, int32_t* dstPos,
                           int16_t* lastDC, const uint8_t* dcs, const uint8_t* acs, uint8_t* st,
                           vkt::NonzeroMaskFn) {
    const vkt::HuffmanEncodeKernels* k = &vkt::huffman_encode_kernels();
    gBlockKernels.store(k, std::memory_order_release);
    return k->blockCall(src, dst, dstLen, dstPos, lastDC, dcs, acs, st, k->nonzeroMask);
}

void init_state(uint8_t* st) {
    vktZero_8u(st + vkt::kOffCorrBits, vkt::kCorrBitsBytes);
    vktZero_8u(st, vkt::kOffCorrBits);
}

}  // namespace

extern "C" {

VKT_API vktResult vktiEncodeHuffmanSpecGetBufSize_JPEG_8u(int32_t* size) {
    if (!size) return vktErrNullPtr;
    *size = vkt::kEncSpecBytes;
    return vktOk;
}

VKT_API vktResult vktiEncodeHuffmanSpecInit_JPEG_8u(const uint8_t* bits, const uint8_t* vals,
                                                    vktiEncodeHuffmanSpec* spec) {
    if (!bits || !vals || !spec) return vktErrNullPtr;
    return build_spec(bits, vals, reinterpret_cast<uint8_t*>(spec));
}

VKT_API vktResult vktiEncodeHuffmanSpecInitAlloc_JPEG_8u(const uint8_t* bits, const uint8_t* vals,
                                                         vktiEncodeHuffmanSpec** pSpec) {
    if (!bits || !vals || !pSpec) return vktErrNullPtr;
    void* p = vktAlignedAlloc(vkt::kEncSpecBytes);
    if (!p) return vktErrNullPtr;
    const vktResult r = build_spec(bits, vals, static_cast<uint8_t*>(p));
    *pSpec = static_cast<vktiEncodeHuffmanSpec*>(p);
    return r;
}

VKT_API vktResult vktiEncodeHuffmanStateGetBufSize_JPEG_8u(int32_t* size) {
    if (!size) return vktErrNullPtr;
    *size = vkt::kEncStateBytes;
    return vktOk;
}

VKT_API vktResult vktiEncodeHuffmanStateInit_JPEG_8u(vktiEncodeHuffmanState* state) {
    if (!state) return vktErrNullPtr;
    init_state(reinterpret_cast<uint8_t*>(state));
    return vktOk;
}

VKT_API vktResult vktiEncodeHuffmanStateInitAlloc_JPEG_8u(vktiEncodeHuffmanState** pState) {
    if (!pState) return vktErrNullPtr;
    void* p = vktAlignedAlloc(vkt::kEncStateBytes);
    if (!p) return vktErrNullPtr;
    init_state(static_cast<uint8_t*>(p));
    *pState = static_cast<vktiEncodeHuffmanState*>(p);
    return vktOk;
}

VKT_API vktResult vktiEncodeHuffman8x8_JPEG_16s1u_C1(const int16_t* src, uint8_t* dst,
                                                     int32_t dstLen, int32_t* dstPos,
                                                     int16_t* lastDC,
                                                     const vktiEncodeHuffmanSpec* dcSpec,
                                                     const vktiEncodeHuffmanSpec* acSpec,
                                                     vktiEncodeHuffmanState* state, int32_t flush) {
    if (!dst) return vktErrNullPtr;
    if (dstLen < 1) return vktErrSize;
    if (!dstPos || !state) return vktErrNullPtr;
    uint8_t* st = reinterpret_cast<uint8_t*>(state);
    if (flush) return vkt::flush_call(dst, dstLen, dstPos, st);
    if (!src || !lastDC || !dcSpec || !acSpec) return vktErrNullPtr;
    const uint8_t* dcs = reinterpret_cast<const uint8_t*>(dcSpec);
    const uint8_t* acs = reinterpret_cast<const uint8_t*>(acSpec);
    // One load of the kernel table and a jump: no call of its own, so the
    // checks above cost no register saves.
    const vkt::HuffmanEncodeKernels* k = gBlockKernels.load(std::memory_order_acquire);
    return k->blockCall(src, dst, dstLen, dstPos, lastDC, dcs, acs, st, k->nonzeroMask);
}

}  // extern "C"
