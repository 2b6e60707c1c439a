// Huffman block decoders: the bit reader and the five scan decoders.
//
// The reader keeps the state's accumulator, bit count and the stream
// position in locals for the whole call and writes them back once, on every
// return path. Its refill takes whole bytes until at least 25 bits are held,
// turns 0xFF 0x00 into a data byte 0xFF, and stops for good at a marker
// (0xFF followed by a non-zero byte), whose second byte goes to *marker.
//
// Two forms of the reader share all of the decoding logic below. The careful
// one takes the bytes of a refill one at a time. The fast one first looks at
// the next four input bytes: when all four are there and none is 0xFF, the
// refill cannot meet stuffing, a marker or the end of the input, so the
// bytes the careful refill would take ((32 - nBits) / 8 of them, bringing
// the count to 25..32) are taken with one load. Everything else goes through
// the careful byte loop, so both forms consume the same bytes at the same
// points and leave the same state.
#include <cstring>
#include <type_traits>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <atomic>

#include "core/cpu.h"
#include "core/primitives.h"
#include "core/unaligned.h"
#include "huffman/decode.h"
#include "huffman/progressive_masks.h"
#include "vkt/huffman_decode.h"

#define VKT_INLINE inline __attribute__((always_inline))

namespace vkt {
namespace {

// What the reader knows about the input besides its position. It changes
// only when a marker is met, so it stays in memory; the accumulator, the bit
// count and the position live in registers (the slow paths take and return
// them by value, so their addresses are never taken).
struct Input {
    const uint8_t* src;
    uint32_t len;
    i32u* markerOut;
    int32_t marker;
    uint32_t wideEnd;  // the fast refill may load 4 bytes at positions below this
};

template <bool kWide>
using AccOf = typename std::conditional<kWide, uint64_t, uint32_t>::type;

template <bool kWide>
struct ReaderOut {
    AccOf<kWide> acc;
    int32_t nBits;
    uint32_t pos;
    vktResult st;
    int sym;
};

template <bool kWide>
ReaderOut<kWide> refill_bytes(Input* in, AccOf<kWide> acc, int32_t nBits, uint32_t pos, int need);
template <bool kWide>
ReaderOut<kWide> slow_symbol(Input* in, const vktiDecodeHuffmanSpec* spec, int len, AccOf<kWide> acc,
                             int32_t nBits, uint32_t pos);

template <bool kWide>
class BitReader {
  public:
    using Acc = AccOf<kWide>;

    BitReader(Input* in, Acc acc, int32_t nBits, uint32_t pos) : in_(in), acc_(acc), nBits_(nBits), pos_(pos) {}

    Acc acc() const { return acc_; }
    int32_t bits() const { return nBits_; }
    uint32_t pos() const { return pos_; }

    // Tops the accumulator up to 25..32 bits. vktOk when at least `need`
    // bits are held afterwards (or 25 were already), vktWarnMarker when this
    // refill met a marker, vktErrShortBuffer when the input ran out short of
    // `need` bits or ended on a lone 0xFF. Only called with fewer bits in
    // hand than `need` (at most 16).
    VKT_INLINE vktResult refill(int need) {
        // wideEnd is 0 once a marker is recorded, so this also stands for
        // the marker test; nBits_ < 16 here, so 2..4 bytes are wanted.
        if (kWide && pos_ < in_->wideEnd) {
            uint32_t w;
            std::memcpy(&w, in_->src + pos_, 4);
            w = __builtin_bswap32(w);
            // No byte of w is 0xFF <=> no byte of ~w is zero.
            const uint32_t nw = ~w;
            if (((nw - 0x01010101u) & w & 0x80808080u) == 0) {
                const int nb = (32 - nBits_) >> 3;
                acc_ = static_cast<Acc>((static_cast<uint64_t>(acc_) << (8 * nb)) | (w >> (32 - 8 * nb)));
                nBits_ += 8 * nb;
                pos_ += static_cast<uint32_t>(nb);
                return vktOk;
            }
        }
        const ReaderOut<kWide> o = refill_bytes<kWide>(in_, acc_, nBits_, pos_, need);
        acc_ = o.acc;
        nBits_ = o.nBits;
        pos_ = o.pos;
        return o.st;
    }

    // The next n bits (1..16). On success returns vktOk, or vktWarnMarker
    // when the refill it needed met a marker and the bits were in hand.
    VKT_INLINE vktResult take(int n, uint32_t& v) {
        vktResult st = vktOk;
        if (nBits_ < n) {
            st = refill(n);
            if (st < 0) return st;
            if (nBits_ < n) return vktErrShortBuffer;
        }
        nBits_ -= n;
        v = static_cast<uint32_t>(acc_ >> nBits_) & ((uint32_t{1} << n) - 1);
        return st;
    }

    // One symbol: the 8-bit direct lookup, else the walk over the longer
    // codes. Never reports a warning; a marker shows only in *marker.
    VKT_INLINE vktResult symbol(const vktiDecodeHuffmanSpec* spec, int& sym) {
        int len = 9;
        if (nBits_ < 8) {
            const vktResult st = refill(0);
            if (st < 0) return st;
            len = 1;
        }
        if (nBits_ >= 8) {
            const uint32_t e = spec->fastLookup[static_cast<uint32_t>(acc_ >> (nBits_ - 8)) & 0xFF];
            const int l = static_cast<int>(e >> 16);
            if (l != 0) {
                nBits_ -= l;
                sym = static_cast<int>(e & 0xFF);
                return vktOk;
            }
            len = 9;
            if (kWide && nBits_ >= 17) return peek_long(spec, sym);
        }
        const ReaderOut<kWide> o = slow_symbol<kWide>(in_, spec, len, acc_, nBits_, pos_);
        acc_ = o.acc;
        nBits_ = o.nBits;
        pos_ = o.pos;
        sym = o.sym;
        return o.st;
    }

    // The walk from length 9 when all the bits it can take are in hand (17 or
    // more), so that no refill can happen in it: the prefixes of the next 17
    // bits are compared at once.
    VKT_INLINE vktResult peek_long(const vktiDecodeHuffmanSpec* spec, int& sym) {
        const uint32_t peek = static_cast<uint32_t>(acc_ >> (nBits_ - 17)) & 0x1FFFF;
        for (int l = 9; l <= 16; ++l) {
            const uint32_t code = peek >> (17 - l);
            const uint32_t maxc = spec->maxCode[l];
            if (maxc != 0xFFFF && code <= maxc) {
                nBits_ -= l;
                const uint32_t i = (spec->valPtr[l] + code - spec->minCode[l]) & 0xFF;
                sym = spec->huffVal[i] & 0xFF;
                return vktOk;
            }
        }
        nBits_ -= 17;
        sym = 0;
        return vktOk;
    }

    // T.81 Figure F.16 from code length `len` (1 or 9): compare with the
    // last code of each length, one more bit per length. A pattern that
    // matches nothing in 16 bits gives symbol 0 with 17 bits consumed.
    VKT_INLINE vktResult walk(const vktiDecodeHuffmanSpec* spec, int len, int& sym) {
        uint32_t code;
        vktResult st = take(len, code);
        if (st < 0) return st;
        for (;;) {
            const uint32_t maxc = spec->maxCode[len];
            if (maxc != 0xFFFF && code <= maxc) {
                // The index stays in huffVal even for an object that was not
                // built by the library.
                const uint32_t i = (spec->valPtr[len] + code - spec->minCode[len]) & 0xFF;
                sym = spec->huffVal[i] & 0xFF;
                return vktOk;
            }
            uint32_t bit;
            st = take(1, bit);
            if (st < 0) return st;
            code = 2 * code + bit;
            if (++len == 17) {
                sym = 0;
                return vktOk;
            }
        }
    }

  private:
    Input* in_;
    Acc acc_;
    int32_t nBits_;
    uint32_t pos_;
};

// The refill one byte at a time: stuffing, markers and the end of the input.
template <bool kWide>
__attribute__((noinline)) ReaderOut<kWide> refill_bytes(Input* in, AccOf<kWide> acc, int32_t nBits,
                                                         uint32_t pos, int need) {
    auto out = [&](vktResult st) { return ReaderOut<kWide>{acc, nBits, pos, st, 0}; };
    if (in->marker != 0) return out(nBits >= need ? vktOk : vktErrShortBuffer);
    if (nBits >= 25) return out(vktOk);
    for (;;) {
        if (pos >= in->len) return out(nBits >= need ? vktOk : vktErrShortBuffer);
        const uint32_t b = in->src[pos++];
        if (b == 0xFF) {
            if (pos >= in->len) return out(vktErrShortBuffer);  // the lone 0xFF stays consumed
            const uint32_t b2 = in->src[pos++];
            if (b2 != 0) {
                in->marker = static_cast<int32_t>(b2);
                *in->markerOut = in->marker;
                in->wideEnd = 0;
                return out(vktWarnMarker);
            }
        }
        acc = static_cast<AccOf<kWide>>((acc << 8) | b);
        nBits += 8;
        if (nBits >= 25) return out(vktOk);
    }
}

template <bool kWide>
__attribute__((noinline)) ReaderOut<kWide> slow_symbol(Input* in, const vktiDecodeHuffmanSpec* spec, int len,
                                                        AccOf<kWide> acc, int32_t nBits, uint32_t pos) {
    BitReader<kWide> rd(in, acc, nBits, pos);
    int sym = 0;
    const vktResult st = rd.walk(spec, len, sym);
    return ReaderOut<kWide>{rd.acc(), rd.bits(), rd.pos(), st, sym};
}

// Loads the reader from the caller's state and stream variables, and writes
// it back.
template <bool kWide>
struct Session {
    Input in;
    vktiDecodeHuffmanState* state;
    i32u* srcPos;  // caller variables, at any address

    Session(const uint8_t* src, int32_t srcLen, int32_t* pos, int32_t* marker, vktiDecodeHuffmanState* st)
        : state(st), srcPos(reinterpret_cast<i32u*>(pos)) {
        in.src = src;
        in.len = static_cast<uint32_t>(srcLen);
        in.markerOut = reinterpret_cast<i32u*>(marker);
        in.marker = *in.markerOut;
        in.wideEnd = in.marker == 0 && in.len >= 4 ? in.len - 3 : 0;
    }
    BitReader<kWide> reader() {
        int32_t n = state->nBits;
        // The library never leaves a count outside 0..32; a state that holds
        // one was not made by it and is read as holding no bits.
        if (static_cast<uint32_t>(n) > 32) n = 0;
        // A position outside 0..srcLen-1 (negative ones included) reads as
        // an exhausted input.
        return BitReader<kWide>(&in, state->acc, n, static_cast<uint32_t>(*srcPos));
    }
    void save(const BitReader<kWide>& rd) {
        state->acc = static_cast<uint32_t>(rd.acc());
        state->nBits = rd.bits();
        *srcPos = static_cast<int32_t>(rd.pos());
    }
};

// EXTEND for sizes 1..15, without a branch.
VKT_INLINE int32_t extend_nz(uint32_t v, int s) {
    const int32_t clear = static_cast<int32_t>((v >> (s - 1)) & 1) - 1;  // -1 if the top bit is clear
    return static_cast<int32_t>(v) + (clear & (1 - (int32_t{1} << s)));
}

VKT_INLINE int16_t low16(int32_t v) { return static_cast<int16_t>(static_cast<uint16_t>(v)); }
VKT_INLINE int32_t shl(int32_t v, int32_t al) {
    return static_cast<int32_t>(static_cast<uint32_t>(v) << al);
}

// The 128 bytes of a block cleared with plain vector stores (a library call
// or a string instruction costs more than the stores themselves here).
VKT_INLINE void zero_block(int16_t* dst) {
#if defined(__SSE2__)
    // Written out: as a loop the compiler turns the stores into a memset.
    const __m128i z = _mm_setzero_si128();
    auto* d = reinterpret_cast<__m128i_u*>(dst);
    _mm_storeu_si128(d + 0, z);
    _mm_storeu_si128(d + 1, z);
    _mm_storeu_si128(d + 2, z);
    _mm_storeu_si128(d + 3, z);
    _mm_storeu_si128(d + 4, z);
    _mm_storeu_si128(d + 5, z);
    _mm_storeu_si128(d + 6, z);
    _mm_storeu_si128(d + 7, z);
#else
    std::memset(dst, 0, 128);
#endif
}

// ---------------------------------------------------------------------------
// Baseline: DC difference, then AC symbols until EOB or position 63.

// The AC symbols of a block from position k on, until EOB or position 63.
template <bool kWide>
VKT_INLINE vktResult baseline_ac(BitReader<kWide>& rd, i16u* dst, int k, const vktiDecodeHuffmanSpec* acSpec) {
    // The block's status is that of its last read: a marker warning survives
    // only when the extra bits of the coefficient that ends the block at
    // position 63 (or a run past it) needed the refill that met the marker.
    vktResult tail = vktOk;
    while (k <= 63) {
        int rs;
        const vktResult st = rd.symbol(acSpec, rs);
        if (st < 0) return st;
        const int r = rs >> 4;
        const int s = rs & 15;
        if (s != 0) {
            k += r;
            uint32_t v;
            tail = rd.take(s, v);
            if (tail < 0) return tail;
            // A run that carries the position past 63 drops the coefficient
            // (its bits are read) and ends the block.
            if (k <= 63) dst[ZZ[k]] = static_cast<int16_t>(extend_nz(v, s));
            ++k;
        } else if (r == 15) {
            k += 16;
            tail = vktOk;
        } else {
            return vktOk;
        }
    }
    return tail;
}

// The DC difference of a block, added to the predictor. Only negative
// statuses are passed on.
template <bool kWide>
VKT_INLINE vktResult dc_diff(BitReader<kWide>& rd, i16u* lastDC, const vktiDecodeHuffmanSpec* dcSpec) {
    int s;
    vktResult st = rd.symbol(dcSpec, s);
    if (st < 0) return st;
    if (s != 0) {
        const int t = s & 15;
        uint32_t v = 0;
        if (t != 0) {
            st = rd.take(t, v);
            if (st < 0) return st;
        }
        *lastDC = low16(*lastDC + huff_extend(v, t));
    }
    return vktOk;
}

template <bool kWide>
VKT_INLINE vktResult baseline_body(BitReader<kWide>& rd, i16u* dst, i16u* lastDC,
                                   const vktiDecodeHuffmanSpec* dcSpec,
                                   const vktiDecodeHuffmanSpec* acSpec) {
    const vktResult st = dc_diff(rd, lastDC, dcSpec);
    if (st < 0) return st;
    dst[0] = *lastDC;
    return baseline_ac(rd, dst, 1, acSpec);
}

template <bool kWide>
vktResult decode_baseline(const uint8_t* src, int32_t srcLen, int32_t* srcPos, int16_t* dst,
                          int16_t* lastDC, int32_t* marker, const vktiDecodeHuffmanSpec* dcSpec,
                          const vktiDecodeHuffmanSpec* acSpec, vktiDecodeHuffmanState* state) {
    zero_block(dst);
    Session<kWide> ses(src, srcLen, srcPos, marker, state);
    BitReader<kWide> rd = ses.reader();
    const vktResult st =
        baseline_body(rd, reinterpret_cast<i16u*>(dst), reinterpret_cast<i16u*>(lastDC), dcSpec, acSpec);
    ses.save(rd);
    return st;
}

// ---------------------------------------------------------------------------
// Baseline, fast form.
//
// The careful reader's refills happen at fixed points: before a symbol when
// it holds fewer than 8 bits, before the extra bits of a coefficient when it
// holds fewer than their count, and bit by bit in the walk over codes longer
// than 8 bits. Each refill takes whole bytes until 25..32 bits are held. On
// input free of 0xFF bytes the reader is therefore described by two bit
// positions counted from the byte at *srcPos: P, the next unread bit
// (negative while bits of the caller's accumulator are unread), and Q, the
// end of the bytes taken so far (a multiple of 8). Its bit count is Q - P,
// its position *srcPos + Q / 8, and its accumulator the last four bytes
// taken (merged with the old accumulator while fewer than four were taken).
// A refill point that needs N bits becomes "if Q < P + N, Q = (P + 32) & ~7",
// a conditional move, while the bits themselves come from a 64-bit buffer
// that one 8-byte load tops up before every second symbol.
//
// This holds only over bytes known to hold no 0xFF: the run of such bytes
// from *srcPos is found 16 bytes at a time and extended as the block goes
// on. Before every second symbol the decoder makes sure that all that the
// careful reader could take while decoding two symbols lies inside that
// run; where it cannot (a 0xFF or the end of the input near, a table entry
// that no build makes), it rebuilds the careful reader's state and finishes
// the block with it.

// 1 - 2^s: added to a received value of s bits whose top bit is clear.
constexpr int32_t kExtendBias[16] = {0,    -1,   -3,    -7,    -15,   -31,   -63,    -127,
                                     -255, -511, -1023, -2047, -4095, -8191, -16383, -32767};

VKT_INLINE uint64_t load_be64(const uint8_t* p) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    return __builtin_bswap64(w);
}

VKT_INLINE uint32_t load_be32(const uint8_t* p) {
    uint32_t w;
    std::memcpy(&w, p, 4);
    return __builtin_bswap32(w);
}

// Bit i set when p[i] is 0xFF, for i = 0..15.
VKT_INLINE uint32_t ff_mask16(const uint8_t* p) {
#if defined(__SSE2__)
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i_u*>(p));
    return static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(-1))));
#else
    uint32_t m = 0;
    for (int i = 0; i < 16; ++i) m |= static_cast<uint32_t>(p[i] == 0xFF) << i;
    return m;
#endif
}

// Bit i set when p[i] is 0xFF, for i = 0..31.
VKT_INLINE uint32_t ff_mask32(const uint8_t* p) {
#if defined(__SSE2__)
    const __m128i ff = _mm_set1_epi8(-1);
    const __m128i a = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i_u*>(p)), ff);
    const __m128i b = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i_u*>(p + 16)), ff);
    return static_cast<uint32_t>(_mm_movemask_epi8(a)) | (static_cast<uint32_t>(_mm_movemask_epi8(b)) << 16);
#else
    return ff_mask16(p) | (ff_mask16(p + 16) << 16);
#endif
}

// Bit i set when p[i] is 0xFF, for i = 0..63.
VKT_INLINE uint64_t ff_mask64(const uint8_t* p) {
    return ff_mask32(p) | (static_cast<uint64_t>(ff_mask32(p + 32)) << 32);
}

// The careful reader's refill point that needs n bits, at bit position p.
VKT_INLINE int64_t refill_point(int64_t q, int64_t p, int64_t n) {
    const int64_t filled = (p + 32) & ~int64_t{7};
    return q < p + n ? filled : q;
}

// The refill point before the extra bits of a coefficient, which start at
// bit p and end at bit end.
VKT_INLINE int64_t q_after(int64_t q, int64_t p, int64_t end) {
    const int64_t filled = (p + 32) & ~int64_t{7};
    return q < end ? filled : q;
}

// The fast form starts only with this many bytes ahead: 64 that it checks at
// once (enough for nearly every block of a photograph, so that the run is
// seldom extended) and 8 more that its buffer may load without using.
constexpr uint32_t kFastAhead = 72;

// The checked run of bytes. It changes only when it is extended, so it stays
// in memory; the bit positions and the buffer live in registers.
struct FastRun {
    const uint8_t* base;  // the data bytes from *srcPos on
    int32_t V;            // data bytes [0, V) from base are checked: no marker among them
    int64_t limit;        // a pair of symbols may start at bit P <= limit
    uint32_t room;        // input bytes from src + *srcPos to the end of the input
    bool open;            // the run may be extended past V

    // Two symbols with their extra bits take at most 64 bits, and the
    // careful reader holds at most 32 more.
    VKT_INLINE void set_limit() { limit = 8 * static_cast<int64_t>(V) - 96; }
    // The input position after data byte `taken`, from *srcPos.
    VKT_INLINE uint32_t input_offset(uint32_t taken) const { return taken; }
};

// Over the input itself, the run is the bytes before the first 0xFF. It is
// extended 16 bytes at a time; false when it cannot reach far enough (a 0xFF
// or the end of the input ahead). The buffer loads at most 8 bytes past V,
// which stay inside the input.
__attribute__((noinline)) bool extend_run(FastRun* run, int64_t P) {
    while (P > run->limit) {
        if (!run->open || static_cast<uint32_t>(run->V) + 24 > run->room) return false;
        const uint32_t m = ff_mask16(run->base + run->V);
        if (m != 0) {
            run->V += __builtin_ctz(m);
            run->open = false;
        } else {
            run->V += 16;
        }
        run->set_limit();
    }
    return true;
}

// A run with stuffing. Data bytes are the input with each pair 0xFF 0x00 as
// one byte 0xFF, which the careful reader takes together with its 0x00. A
// block that meets a pair near its start is decoded over a copy of its data
// bytes in buf, built as the run is extended; the input position after data
// byte d is d plus the pairs among the data bytes before d, whose places
// stuffAt keeps. The run ends at a marker, at a 0xFF that is the last input
// byte, near the end of the input, when buf is full or after kMaxStuff pairs
// (a block takes at most some 260 data bytes; buf leaves room for more).
constexpr int32_t kRunBuf = 448;
constexpr int32_t kMaxStuff = 16;

struct StuffedRun : FastRun {
    const uint8_t* raw;          // src + *srcPos
    int32_t R;                   // input bytes [0, R) from raw make data bytes [0, V)
    int32_t nStuff;              // pairs among them
    int32_t stuffAt[kMaxStuff];  // data places of the pairs' 0xFF bytes, in order
    alignas(16) uint8_t buf[kRunBuf];

    VKT_INLINE uint32_t input_offset(uint32_t taken) const {
        uint32_t off = taken;
        for (int32_t i = 0; i < nStuff; ++i) off += static_cast<uint32_t>(stuffAt[i]) < taken;
        return off;
    }

    // The input byte R is 0xFF: a pair enters buf as one data byte, anything
    // else (a marker, the last input byte, no more room) ends the run.
    VKT_INLINE void take_ff() {
        if (static_cast<uint32_t>(R) + 1 < room && raw[R + 1] == 0 && nStuff < kMaxStuff) {
            buf[V] = 0xFF;
            stuffAt[nStuff++] = V;
            V += 1;
            R += 2;
        } else {
            open = false;
        }
    }

    // The bytes of buf past V are not data yet; they are cleared so that the
    // buffer's loads past V (whose bits are never used) read defined bytes.
    VKT_INLINE void clear_tail() {
#if defined(__SSE2__)
        _mm_storeu_si128(reinterpret_cast<__m128i_u*>(buf + V), _mm_setzero_si128());
#else
        std::memset(buf + V, 0, 16);
#endif
    }
};

// Starts the copy: the first 0xFF of the input is at byte i < 12 and is
// followed by 0x00.
__attribute__((noinline)) void begin_stuffed_run(StuffedRun* run, const uint8_t* raw, uint32_t room, uint32_t i) {
    run->raw = raw;
    run->room = room;
    run->base = run->buf;
    run->open = true;
    run->nStuff = 0;
    std::memcpy(run->buf, raw, 32);  // room >= 32
    run->V = static_cast<int32_t>(i);
    run->R = run->V;
    run->take_ff();
    run->clear_tail();
    run->set_limit();
}

__attribute__((noinline)) bool extend_run(StuffedRun* run, int64_t P) {
    while (P > run->limit) {
        if (!run->open || static_cast<uint32_t>(run->R) + 16 > run->room || run->V + 32 > kRunBuf) return false;
        // 16 input bytes into buf at V; those up to the first 0xFF are data.
        const uint8_t* in = run->raw + run->R;
        std::memcpy(run->buf + run->V, in, 16);
        const uint32_t m = ff_mask16(in);
        if (m == 0) {
            run->V += 16;
            run->R += 16;
        } else {
            const int32_t i = static_cast<int32_t>(__builtin_ctz(m));
            run->V += i;
            run->R += i;
            run->take_ff();
        }
        run->set_limit();
    }
    run->clear_tail();
    return true;
}

// The careful reader's accumulator once it has taken the bytes up to bit Q.
VKT_INLINE uint32_t careful_acc(const uint8_t* base, int64_t Q, uint32_t acc0) {
    const uint32_t taken = static_cast<uint32_t>(Q) >> 3;
    if (taken >= 4) return load_be32(base + taken - 4);
    const uint64_t w = (static_cast<uint64_t>(acc0) << 32) | load_be32(base);
    return static_cast<uint32_t>(w >> (32 - 8 * taken));
}

// The same when the bytes taken end within the first 8, from those 8 bytes
// as loaded at the start (first8, big-endian): shifts of values in hand
// rather than a load that would wait for Q. A block of a nearly flat image
// ends there, and the next block starts from this accumulator.
VKT_INLINE uint32_t careful_acc_near(const uint8_t* base, int64_t Q, uint32_t acc0, uint64_t first8) {
    const uint32_t taken = static_cast<uint32_t>(Q) >> 3;
    if (__builtin_expect(taken <= 8, 1)) {
        // The 96 bits acc0:first8, ending at byte `taken` of first8.
        const uint64_t m = taken >= 4 ? first8 : (static_cast<uint64_t>(acc0) << 32) | (first8 >> 32);
        const uint32_t sh = (taken >= 4 ? 64 : 32) - 8 * taken;
        return static_cast<uint32_t>(m >> sh);
    }
    return careful_acc(base, Q, acc0);
}

// A code longer than 8 bits, from the 17 bits at the top of bb: the walk
// from length 9, with the careful reader's refill points of its take(9) and
// of the single bits after it. Gives the code length (17 when nothing
// matched, with symbol 0), the symbol and the new Q.
struct LongCode {
    uint32_t len;
    uint32_t sym;
    int64_t Q;
};

// The symbol of the code at the top of bb when it has l bits (9..16): the
// table has codes of that length (maxCode not 0xFFFF) and the top l bits
// are at most the longest of them.
VKT_INLINE bool code_of_length(const vktiDecodeHuffmanSpec* spec, uint64_t bb, uint32_t l, uint32_t& sym) {
    const uint32_t code = static_cast<uint32_t>(bb >> (64 - l));
    const uint32_t maxc = spec->maxCode[l];
    if (maxc == 0xFFFF || code > maxc) return false;
    sym = spec->huffVal[(spec->valPtr[l] + code - spec->minCode[l]) & 0xFF] & 0xFF;
    return true;
}

__attribute__((noinline)) LongCode long_code(const vktiDecodeHuffmanSpec* spec, uint64_t bb, int64_t P, int64_t Q) {
    LongCode c{17, 0, 0};
    for (uint32_t l = 9; l <= 16; ++l) {
        if (code_of_length(spec, bb, l, c.sym)) {
            c.len = l;
            break;
        }
    }
    c.Q = refill_point(Q, P, 9);
    if (c.Q < P + c.len) c.Q += 32;
    return c;
}

// One symbol from the top of bb, at bit P: its code length and value, with
// the careful reader's refill points applied to Q. False for a table entry
// that no build makes (a length above 8), which the careful form handles.
VKT_INLINE bool fast_symbol(const vktiDecodeHuffmanSpec* spec, uint64_t bb, int64_t P, int64_t& Q, uint32_t& len,
                            uint32_t& sym, uint64_t head) {
    Q = refill_point(Q, P, 8);
    const uint32_t e = spec->fastLookup[head >> 56];
    len = e >> 16;
    sym = e & 0xFF;
    if (len - 1 >= 8) {
        if (len != 0) return false;
        // Most longer codes of a photograph's tables have 9 or 10 bits:
        // those lengths are tried here, in the walk's order, the others in
        // long_code. The walk's take(9) may refill, and so may its next
        // single bit when the 9 bits emptied the reader.
        if (code_of_length(spec, bb, 9, sym)) {
            len = 9;
            Q = refill_point(Q, P, 9);
            return true;
        }
        if (code_of_length(spec, bb, 10, sym)) {
            len = 10;
            Q = refill_point(Q, P, 9);
            if (Q < P + 10) Q += 32;
            return true;
        }
        const LongCode c = long_code(spec, bb, P, Q);
        len = c.len;
        sym = c.sym;
        Q = c.Q;
    }
    return true;
}

// The rest of a block from AC position k, by the wide careful reader.
__attribute__((noinline)) vktResult baseline_rest(const uint8_t* src, uint32_t len, i32u* srcPos, i32u* marker,
                                                  vktiDecodeHuffmanState* state, i16u* dst, int k,
                                                  const vktiDecodeHuffmanSpec* acSpec, uint32_t acc,
                                                  int32_t nBits, uint32_t pos) {
    Input in;
    in.src = src;
    in.len = len;
    in.markerOut = marker;
    in.marker = 0;
    in.wideEnd = len - 3;
    BitReader<true> rd(&in, acc, nBits, pos);
    const vktResult st = baseline_ac(rd, dst, k, acSpec);
    state->acc = static_cast<uint32_t>(rd.acc());
    state->nBits = rd.bits();
    *srcPos = static_cast<int32_t>(rd.pos());
    return st;
}

__attribute__((noinline)) vktResult baseline_whole(const uint8_t* src, int32_t srcLen, int32_t* srcPos,
                                                   int16_t* dst, int16_t* lastDC, int32_t* marker,
                                                   const vktiDecodeHuffmanSpec* dcSpec,
                                                   const vktiDecodeHuffmanSpec* acSpec,
                                                   vktiDecodeHuffmanState* state) {
    return decode_baseline<true>(src, srcLen, srcPos, dst, lastDC, marker, dcSpec, acSpec, state);
}

__attribute__((noinline)) vktResult baseline_stuffed(const uint8_t* src, int32_t srcLen, int32_t* srcPos,
                                                     int16_t* dst, int16_t* lastDC, int32_t* marker,
                                                     const vktiDecodeHuffmanSpec* dcSpec,
                                                     const vktiDecodeHuffmanSpec* acSpec,
                                                     vktiDecodeHuffmanState* state, uint32_t acc0, uint32_t n0,
                                                     uint32_t pos0, uint32_t ffAt);

// The block with the 64-bit buffer, from the careful reader's state (acc0,
// n0 bits, pos0) as the caller's variables hold it, into a cleared block.
// Where the buffer cannot be used, the careful form decodes the whole block
// from those variables, which nothing has changed yet.
// kStuffed: over a copy of the data bytes (the first 0xFF of the input at
// byte ff_at < 12, a pair 0xFF 0x00), else over the input itself.
template <bool kStuffed>
VKT_INLINE vktResult baseline_buffered(const uint8_t* src, int32_t srcLen, int32_t* srcPos, int16_t* dst,
                                       int16_t* lastDC, int32_t* marker, const vktiDecodeHuffmanSpec* dcSpec,
                                       const vktiDecodeHuffmanSpec* acSpec, vktiDecodeHuffmanState* state,
                                       uint32_t acc0, uint32_t n0, uint32_t pos0, uint32_t ff_at = 0) {
    i32u* const posRef = reinterpret_cast<i32u*>(srcPos);
    i32u* const markerRef = reinterpret_cast<i32u*>(marker);
    i16u* const out = reinterpret_cast<i16u*>(dst);
    const uint32_t len = static_cast<uint32_t>(srcLen);
    auto careful = [&]() {
        return baseline_whole(src, srcLen, srcPos, dst, lastDC, marker, dcSpec, acSpec, state);
    };
    if (*markerRef != 0 || pos0 >= len || len - pos0 < kFastAhead) return careful();

    using Run = typename std::conditional<kStuffed, StuffedRun, FastRun>::type;
    Run run;
    int64_t P = -static_cast<int64_t>(n0);  // next unread bit
    if constexpr (kStuffed) {
        begin_stuffed_run(&run, src + pos0, len - pos0, ff_at);
    } else {
        run.base = src + pos0;
        run.room = len - pos0;
        const uint64_t m = ff_mask64(run.base);
        run.V = m != 0 ? __builtin_ctzll(m) : 64;
        run.open = m == 0;
        run.set_limit();
        if (__builtin_expect(P > run.limit, 0) && m != 0 && run.base[run.V + 1] == 0) {
            // A pair of 0xFF 0x00 too near for this run (within the first
            // 12 bytes): the block goes over a copy with the stuffing taken
            // out.
            return baseline_stuffed(src, srcLen, srcPos, dst, lastDC, marker, dcSpec, acSpec, state, acc0, n0,
                                    pos0, static_cast<uint32_t>(run.V));
        }
    }
    // A pair of symbols at the start needs the run to reach past it.
    if (P > run.limit && !extend_run(&run, P)) return careful();
    const uint8_t* const base = run.base;

    int64_t Q = 0;  // end of the bytes that the careful reader has taken
    int64_t p = 0;  // next byte for the buffer
    uint64_t bb = (static_cast<uint64_t>(acc0) << 32) << (32 - n0);  // the bits from P on

    // After this the buffer holds the bits from P to byte p: at least 56,
    // enough for any one symbol with its extra bits (at most 32), so it is
    // topped up before every symbol.
    auto refill = [&] {
        bb |= load_be64(base + p) >> (8 * p - P);
        p = (P + 63) >> 3;
    };

    uint64_t head = bb;
    const uint64_t first8 = load_be64(base);  // what the first top-up loads
    refill();
    {
        // DC. With 8 or more bits in the accumulator the DC code's lookup
        // needs nothing else: it does not wait for the input bytes, which
        // arrive while it runs (a branch, not a select, so that it does not
        // wait).
        if (__builtin_expect(n0 < 8, 0)) {
            __asm__ volatile("");
            head = bb;
        }
        uint32_t l, sym;
        if (!fast_symbol(dcSpec, bb, P, Q, l, sym, head)) return careful();
        bb <<= l;
        P += l;
        const uint32_t t = sym & 15;
        const int64_t end = P + t;
        Q = q_after(Q, P, end);
        const uint32_t v = static_cast<uint32_t>((bb >> (63 - t)) >> 1);
        const int32_t clear = ~static_cast<int32_t>(static_cast<int64_t>(bb) >> 63);
        const int32_t diff = static_cast<int32_t>(v) + (kExtendBias[t] & clear);
        bb <<= t;
        P = end;
        i16u* const pred = reinterpret_cast<i16u*>(lastDC);
        const int16_t dc = low16(*pred + diff);
        *pred = dc;
        out[0] = dc;
    }

    // AC: one step per symbol; false when the block is complete, or (with
    // handover set) when the careful form must go on from position k.
    uint32_t k = 1;
    bool handover = false;
    auto step = [&]() -> bool {
        uint32_t l, rs;
        if (!fast_symbol(acSpec, bb, P, Q, l, rs, bb)) {
            handover = true;
            return false;
        }
        bb <<= l;
        P += l;
        const uint32_t s = rs & 15;
        const uint32_t r = rs >> 4;
        if (s == 0) {
            // EOB ends the block, ZRL skips 16 zeros.
            k += 16;
            return r == 15 && k <= 63;
        }
        const int64_t end = P + s;
        Q = q_after(Q, P, end);
        const int32_t clear = ~static_cast<int32_t>(static_cast<int64_t>(bb) >> 63);
        const uint32_t v = static_cast<uint32_t>(bb >> (64 - s));
        const int32_t val = static_cast<int32_t>(v) + (kExtendBias[s] & clear);
        bb <<= s;
        P = end;
        k += r;
        if (k >= 63) {
            // The last position, or a run past it: the coefficient is
            // dropped and the block ends.
            if (k == 63) out[ZZ[63]] = static_cast<int16_t>(val);
            return false;
        }
        out[ZZ[k]] = static_cast<int16_t>(val);
        ++k;
        return true;
    };

    if (8 * p - P < 32) refill();
    if (step()) {
        for (;;) {
            if (P > run.limit && !extend_run(&run, P)) {
                handover = true;
                break;
            }
            refill();
            if (!step()) break;
            // The second symbol of a pair needs a top-up only after a long
            // first one (rare in real scans).
            if (8 * p - P < 32) refill();
            if (!step()) break;
        }
    }
    if (handover) {
        // The careful reader finishes the block from its exact state.
        return baseline_rest(src, len, posRef, markerRef, state, out, static_cast<int>(k), acSpec,
                             careful_acc(base, Q, acc0), static_cast<int32_t>(Q - P),
                             pos0 + run.input_offset(static_cast<uint32_t>(Q) >> 3));
    }
    state->acc = careful_acc_near(base, Q, acc0, first8);
    state->nBits = static_cast<int32_t>(Q - P);
    const uint32_t taken = static_cast<uint32_t>(Q) >> 3;
    *posRef = static_cast<int32_t>(pos0 + run.input_offset(taken));
    return vktOk;
}

__attribute__((noinline)) vktResult baseline_stuffed(const uint8_t* src, int32_t srcLen, int32_t* srcPos,
                                                     int16_t* dst, int16_t* lastDC, int32_t* marker,
                                                     const vktiDecodeHuffmanSpec* dcSpec,
                                                     const vktiDecodeHuffmanSpec* acSpec,
                                                     vktiDecodeHuffmanState* state, uint32_t acc0, uint32_t n0,
                                                     uint32_t pos0, uint32_t ffAt) {
    return baseline_buffered<true>(src, srcLen, srcPos, dst, lastDC, marker, dcSpec, acSpec, state, acc0, n0, pos0,
                                   ffAt);
}

// The careful reader's refill of the fast front end below: taken in one
// load when four input bytes are there, none of them 0xFF, and no marker has
// been met; false otherwise (the block then goes to the buffered form).
VKT_INLINE bool top_up(const uint8_t* src, uint32_t len, const i32u* marker, uint32_t& acc, uint32_t& n,
                       uint32_t& pos) {
    if (*marker != 0 || pos >= len || len - pos < 4) return false;
    const uint32_t w = load_be32(src + pos);
    const uint32_t nw = ~w;
    if (((nw - 0x01010101u) & w & 0x80808080u) != 0) return false;
    // n < 16 here, so 2 to 4 bytes bring the count to 25..32.
    const uint32_t nb = (32 - n) >> 3;
    acc = static_cast<uint32_t>((static_cast<uint64_t>(acc) << (8 * nb)) | (w >> (32 - 8 * nb)));
    n += 8 * nb;
    pos += nb;
    return true;
}

// The fast form of a whole block. Most blocks of a smooth image are a DC
// difference and an EOB, a few bits that the accumulator mostly holds
// already: such a block is decoded by the careful reader's steps in
// registers, from the state's accumulator, with the refill taken in one
// load where the careful reader refills. Any other block (an AC symbol
// that is not an EOB, a DC code longer than 8 bits, a refill that meets a
// 0xFF, a marker or the end of the input) goes to the buffered form from
// the block's start; nothing is written before that but the cleared block.
// The careful form reads the caller's variables after it has cleared the
// block, and so does this.
VKT_INLINE vktResult decode_baseline_fast(const uint8_t* src, int32_t srcLen, int32_t* srcPos, int16_t* dst,
                                          int16_t* lastDC, int32_t* marker, const vktiDecodeHuffmanSpec* dcSpec,
                                          const vktiDecodeHuffmanSpec* acSpec, vktiDecodeHuffmanState* state) {
    const uint32_t acc0 = state->acc;
    const uint32_t nIn = static_cast<uint32_t>(state->nBits);
    i32u* const posRef = reinterpret_cast<i32u*>(srcPos);
    const i32u* const markerRef = reinterpret_cast<const i32u*>(marker);
    const uint32_t pos0 = static_cast<uint32_t>(*posRef);
    zero_block(dst);
    const uint32_t len = static_cast<uint32_t>(srcLen);
    const uint32_t n0 = nIn > 32 ? 0 : nIn;  // as the careful reader reads it
    uint32_t acc = acc0, n = nIn, pos = pos0;
    // One pass, left at the first step that the buffered form must take.
    // The common block takes the shortest chain from the bit count it is
    // given to the bit count it leaves: the bits in hand top-aligned in b,
    // one lookup, one shift by the DC code and extra bits, one lookup.
    do {
        if (__builtin_expect(n - 8 > 24, 0)) {
            // Fewer than 8 bits (or a count the library never leaves).
            n = n0;
            if (!top_up(src, len, markerRef, acc, n, pos)) break;
        }
        const uint64_t b = (static_cast<uint64_t>(acc) << 32) << (32 - n);
        const uint32_t e = dcSpec->fastLookup[b >> 56];
        const uint32_t l = e >> 16;
        const uint32_t t = e & 15;
        // A code longer than 8 bits, or an entry that no build makes.
        if (__builtin_expect(l - 1 >= 8, 0)) break;
        // The AC symbol's lookup from the bits in hand, zeros past them: a
        // block whose AC symbol is not an EOB leaves here, before the test
        // of the bit count below, when that lookup is right or when zeros
        // in place of the next bits would not make an EOB either.
        {
            const uint32_t a0 = acSpec->fastLookup[(b << ((l + t) & 63)) >> 56];
            if (!((a0 & 15) == 0 && (a0 & 0xF0) != 0xF0)) break;
        }
        uint32_t v, idx;
        if (__builtin_expect(n >= l + t + 8, 1)) {
            // The extra bits and 8 more in hand: no refill before the AC
            // symbol.
            n -= l + t;
            v = (acc >> n) & ((1u << t) - 1);
            idx = static_cast<uint32_t>((b << (l + t)) >> 56);
        } else {
            n -= l;
            if (n < t && !top_up(src, len, markerRef, acc, n, pos)) break;
            n -= t;
            v = (acc >> n) & ((1u << t) - 1);
            if (n < 8 && !top_up(src, len, markerRef, acc, n, pos)) break;
            idx = (acc >> (n - 8)) & 0xFF;
        }
        // EXTEND without a branch: bit t - 1 of v, found as bit t of 2v (0
        // for t = 0, where v and the bias are 0 too).
        const int32_t diff = static_cast<int32_t>(v) + (kExtendBias[t] & (static_cast<int32_t>((2 * v) >> t) - 1));
        const uint32_t a = acSpec->fastLookup[idx];
        const uint32_t la = a >> 16;
        // EOB: a code of 1 to 8 bits for a symbol of size 0 and a run below
        // 15.
        if (!(la - 1 < 8 && (a & 15) == 0 && (a & 0xF0) != 0xF0)) break;
        i16u* const pred = reinterpret_cast<i16u*>(lastDC);
        const int16_t dc = low16(*pred + diff);
        *pred = dc;
        reinterpret_cast<i16u*>(dst)[0] = dc;
        state->acc = acc;
        state->nBits = static_cast<int32_t>(n - la);
        *posRef = static_cast<int32_t>(pos);
        return vktOk;
    } while (false);
    return baseline_buffered<false>(src, srcLen, srcPos, dst, lastDC, marker, dcSpec, acSpec, state, acc0, n0, pos0);
}

#if VKT_X86
// The same steps built for BMI2 and LZCNT: the many variable shifts of the
// bit buffer become shlx/shrx, with no shift count to move into cl first.
__attribute__((target("bmi,bmi2,lzcnt"))) vktResult decode_baseline_fast_bmi2(
    const uint8_t* src, int32_t srcLen, int32_t* srcPos, int16_t* dst, int16_t* lastDC,
    int32_t* marker, const vktiDecodeHuffmanSpec* dcSpec, const vktiDecodeHuffmanSpec* acSpec,
    vktiDecodeHuffmanState* state) {
    return decode_baseline_fast(src, srcLen, srcPos, dst, lastDC, marker, dcSpec, acSpec, state);
}
#endif

vktResult decode_baseline_fast_entry(const uint8_t* src, int32_t srcLen, int32_t* srcPos, int16_t* dst,
                                     int16_t* lastDC, int32_t* marker, const vktiDecodeHuffmanSpec* dcSpec,
                                     const vktiDecodeHuffmanSpec* acSpec, vktiDecodeHuffmanState* state) {
    return decode_baseline_fast(src, srcLen, srcPos, dst, lastDC, marker, dcSpec, acSpec, state);
}

// ---------------------------------------------------------------------------
// Progressive scans. A refill that meets a marker does not end the call:
// decoding goes on with the bits in hand and fails with vktErrShortBuffer
// only when they run out, so a block completed that way returns vktOk.

template <bool kWide>
VKT_INLINE vktResult dc_first_body(BitReader<kWide>& rd, i16u* dst, i16u* lastDC, int32_t Al,
                                   const vktiDecodeHuffmanSpec* dcSpec) {
    const vktResult st = dc_diff(rd, lastDC, dcSpec);
    if (st < 0) return st;
    dst[0] = low16(shl(*lastDC, Al));
    return vktOk;
}

template <bool kWide>
vktResult decode_dc_first(const uint8_t* src, int32_t srcLen, int32_t* srcPos, int16_t* dst,
                          int16_t* lastDC, int32_t* marker, int32_t Al,
                          const vktiDecodeHuffmanSpec* dcSpec, vktiDecodeHuffmanState* state) {
    if constexpr (kWide) {
        // A code of the direct lookup and its extra bits, all in hand: the
        // careful reader would take them without a refill, so the state's
        // count is all that changes.
        const int32_t n = state->nBits;
        if (n >= 8 && n <= 32) {
            const uint32_t acc = state->acc;
            const uint32_t e = dcSpec->fastLookup[(acc >> (n - 8)) & 0xFF];
            const int l = static_cast<int>(e >> 16);
            const int s = static_cast<int>(e & 0xFF);
            const int t = s & 15;
            if (l != 0 && l + t <= n) {
                const int rest = n - l - t;
                i16u* pred = reinterpret_cast<i16u*>(lastDC);
                if (s != 0) {
                    const uint32_t v = (acc >> rest) & ((uint32_t{1} << t) - 1);
                    *pred = low16(*pred + huff_extend(v, t));
                }
                reinterpret_cast<i16u*>(dst)[0] = low16(shl(*pred, Al));
                state->nBits = rest;
                return vktOk;
            }
        }
    }
    Session<kWide> ses(src, srcLen, srcPos, marker, state);
    BitReader<kWide> rd = ses.reader();
    const vktResult st =
        dc_first_body(rd, reinterpret_cast<i16u*>(dst), reinterpret_cast<i16u*>(lastDC), Al, dcSpec);
    ses.save(rd);
    return st;
}

template <bool kWide>
vktResult decode_dc_refine(const uint8_t* src, int32_t srcLen, int32_t* srcPos, int16_t* dst,
                           int32_t* marker, int32_t Al, vktiDecodeHuffmanState* state) {
    if constexpr (kWide) {
        // The bit in hand: no refill, only the count changes.
        const int32_t n = state->nBits - 1;
        if (static_cast<uint32_t>(n) < 32) {
            i16u* d = reinterpret_cast<i16u*>(dst);
            d[0] = low16(d[0] | shl(static_cast<int32_t>((state->acc >> n) & 1), Al));
            state->nBits = n;
            return vktOk;
        }
    }
    Session<kWide> ses(src, srcLen, srcPos, marker, state);
    BitReader<kWide> rd = ses.reader();
    uint32_t bit;
    vktResult st = rd.take(1, bit);
    if (st >= 0) {
        i16u* d = reinterpret_cast<i16u*>(dst);
        if (bit) d[0] = low16(d[0] | (1 << Al));
        st = vktOk;
    }
    ses.save(rd);
    return st;
}

// Reads the r extra bits of an EOBr symbol: eobRun = 2^r + bits. While the
// bits are read eobRun already holds 2^r, and keeps it if they fail.
template <bool kWide>
VKT_INLINE vktResult eob_run(BitReader<kWide>& rd, int r, int32_t& eobRun) {
    eobRun = int32_t{1} << r;
    if (r > 0) {
        uint32_t v;
        const vktResult st = rd.take(r, v);
        if (st < 0) return st;
        eobRun += static_cast<int32_t>(v);
    }
    return vktOk;
}

template <bool kWide>
VKT_INLINE vktResult ac_first_body(BitReader<kWide>& rd, i16u* dst, int32_t Ss, int32_t Se,
                                   int32_t Al, const vktiDecodeHuffmanSpec* acSpec,
                                   int32_t& eobRun) {
    if (eobRun > 0) {
        --eobRun;
        return vktOk;
    }
    for (int k = Ss; k <= Se;) {
        int rs;
        vktResult st = rd.symbol(acSpec, rs);
        if (st < 0) return st;
        const int r = rs >> 4;
        const int s = rs & 15;
        if (s != 0) {
            k += r;
            uint32_t v;
            st = rd.take(s, v);
            if (st < 0) return st;
            // A run that carries the position past Se drops the coefficient
            // (its bits are read) and ends the block.
            if (k <= Se) dst[ZZ[k]] = low16(shl(extend_nz(v, s), Al));
            ++k;
        } else if (r == 15) {
            k += 16;
        } else {
            st = eob_run(rd, r, eobRun);
            if (st < 0) return st;
            --eobRun;
            return vktOk;
        }
    }
    return vktOk;
}

// One correction bit for the non-zero coefficient at *c: a 1 adds the bit
// of weight 2^Al away from zero, unless that bit is already set.
template <bool kWide>
VKT_INLINE vktResult correct(BitReader<kWide>& rd, i16u* c, int32_t p1) {
    uint32_t bit;
    const vktResult st = rd.take(1, bit);
    if (st < 0) return st;
    const int32_t x = *c;
    if (bit && (x & p1) == 0) *c = low16(x >= 0 ? x + p1 : x - p1);
    return vktOk;
}

template <bool kWide>
VKT_INLINE vktResult ac_refine_body(BitReader<kWide>& rd, i16u* dst, int32_t Ss, int32_t Se,
                                    int32_t Al, const vktiDecodeHuffmanSpec* acSpec,
                                    int32_t& eobRun) {
    const int32_t p1 = int32_t{1} << Al;
    const int32_t m1 = -p1;
    int k = Ss;
    if (eobRun <= 0) {
        for (;;) {
            int rs;
            vktResult st = rd.symbol(acSpec, rs);
            if (st < 0) return st;
            int r = rs >> 4;
            const int s = rs & 15;
            int32_t newCoef = 0;
            if (s != 0) {
                uint32_t bit;
                st = rd.take(1, bit);
                if (st < 0) return st;
                newCoef = bit ? p1 : m1;
            } else if (r != 15) {
                st = eob_run(rd, r, eobRun);
                if (st < 0) return st;
                break;  // end of band from the current position
            }
            // Refine the non-zero coefficients on the way, skip r zero ones,
            // and stop at the next zero one.
            for (; k <= Se; ++k) {
                i16u* c = &dst[ZZ[k]];
                if (*c != 0) {
                    st = correct(rd, c, p1);
                    if (st < 0) return st;
                } else if (--r < 0) {
                    break;
                }
            }
            // A new coefficient whose place lies past Se is dropped.
            if (newCoef != 0 && k <= Se) dst[ZZ[k]] = low16(newCoef);
            if (++k > Se) return vktOk;
        }
    }
    for (; k <= Se; ++k) {
        i16u* c = &dst[ZZ[k]];
        if (*c != 0) {
            const vktResult st = correct(rd, c, p1);
            if (st < 0) return st;
        }
    }
    --eobRun;
    return vktOk;
}

// The fast refinement: the same bits taken in the same order, but the band
// is walked through bit masks in zigzag order instead of one coefficient at
// a time.
//
// The non-zero mask is taken once per call. Positions at or behind the
// current one never matter again, and a correction never makes a
// coefficient zero (x + 2^Al and x - 2^Al are never 0 in 16 bits for a
// non-zero x that lacks that bit), so the mask stays right for everything
// ahead of the walk although new coefficients are placed behind it. For a
// symbol with run r the walk's stop is the (r+1)-th zero coefficient from
// k: the lowest set bit of the zero mask after r lowest bits are cleared
// (one pdep of 1 << r into the mask where it is fast). The non-zero
// coefficients before that stop each take one correction bit, in zigzag
// order, from the same take(1) as the careful walk, so refills (and a
// failure) happen at the same bit; the correction itself is added without
// a branch.
template <bool kWide>
VKT_INLINE vktResult correct_mask(BitReader<kWide>& rd, i16u* dst, uint64_t m, int32_t Al) {
    for (; m != 0; m &= m - 1) {
        uint32_t bit;
        const vktResult st = rd.take(1, bit);
        if (st < 0) return st;
        i16u* c = &dst[ZZ[__builtin_ctzll(m)]];
        const int32_t x = *c;
        // 2^Al away from zero when the bit is 1 and x lacks it: with sg = 0
        // or -1 (the sign of x), (d ^ sg) - sg is d or -d.
        const int32_t d = shl(static_cast<int32_t>(bit & ~(static_cast<uint32_t>(x) >> Al)), Al);
        const int32_t sg = x >> 31;
        *c = low16(x + ((d ^ sg) - sg));
    }
    return vktOk;
}

// The lowest set bit of z after its r lowest set bits, isolated (0 when z
// has r set bits or fewer).
template <bool kPdep>
VKT_INLINE uint64_t nth_set_bit(uint64_t z, int r) {
#if VKT_X86
    if constexpr (kPdep) {
        uint64_t out;
        __asm__("pdepq %2, %1, %0" : "=r"(out) : "r"(uint64_t{1} << r), "rm"(z));
        return out;
    }
#endif
    for (; r > 0; --r) z &= z - 1;
    return z & (0 - z);
}

template <bool kPdep>
VKT_INLINE vktResult ac_refine_fast(BitReader<true>& rd, i16u* dst, int32_t Ss, int32_t Se, int32_t Al,
                                    const vktiDecodeHuffmanSpec* acSpec, int32_t& eobRun) {
    const int32_t p1 = int32_t{1} << Al;
    const uint64_t band = band_mask(Ss, Se);
    const uint64_t nz = huffman_encode_kernels().nonzeroMask(reinterpret_cast<const int16_t*>(dst)) & band;
    const uint64_t zero = band & ~nz;
    int k = Ss;
    if (eobRun <= 0) {
        for (;;) {
            int rs;
            vktResult st = rd.symbol(acSpec, rs);
            if (st < 0) return st;
            const int r = rs >> 4;
            const int s = rs & 15;
            int32_t newCoef = 0;
            if (s != 0) {
                uint32_t bit;
                st = rd.take(1, bit);
                if (st < 0) return st;
                newCoef = bit ? p1 : -p1;
            } else if (r != 15) {
                st = eob_run(rd, r, eobRun);
                if (st < 0) return st;
                break;
            }
            const uint64_t ahead = ~uint64_t{0} << k;  // k <= Se <= 63
            const uint64_t stop = nth_set_bit<kPdep>(zero & ahead, r);
            // Without a stop the walk runs to the end of the band and the
            // new coefficient, whose place lies past Se, is dropped.
            const uint64_t before = stop != 0 ? stop - 1 : ~uint64_t{0};
            st = correct_mask(rd, dst, nz & ahead & before, Al);
            if (st < 0) return st;
            if (stop == 0) return vktOk;
            const int at = __builtin_ctzll(stop);
            if (newCoef != 0) dst[ZZ[at]] = low16(newCoef);
            k = at + 1;
            if (k > Se) return vktOk;
        }
    }
    // Inside the EOB run every non-zero coefficient from k on takes one
    // correction bit.
    const vktResult st = correct_mask(rd, dst, nz & (~uint64_t{0} << k), Al);
    if (st < 0) return st;
    --eobRun;
    return vktOk;
}

// Both AC scans: the EOB run lives in the state between blocks.
template <bool kWide, bool kRefine, bool kPdep>
VKT_INLINE vktResult decode_ac_body(const uint8_t* src, int32_t srcLen, int32_t* srcPos, int16_t* dst,
                                    int32_t* marker, int32_t Ss, int32_t Se, int32_t Al,
                                    const vktiDecodeHuffmanSpec* acSpec, vktiDecodeHuffmanState* state) {
    if (kWide && !kRefine && state->eobRun > 0 && static_cast<uint32_t>(state->nBits) <= 32) {
        // A block inside an EOB run of a first scan reads nothing: only the
        // count goes down (the reader would write back what it loaded).
        --state->eobRun;
        return vktOk;
    }
    Session<kWide> ses(src, srcLen, srcPos, marker, state);
    BitReader<kWide> rd = ses.reader();
    int32_t eobRun = state->eobRun;
    i16u* d = reinterpret_cast<i16u*>(dst);
    vktResult st;
    if constexpr (!kRefine) {
        st = ac_first_body(rd, d, Ss, Se, Al, acSpec, eobRun);
    } else if constexpr (kWide) {
        st = ac_refine_fast<kPdep>(rd, d, Ss, Se, Al, acSpec, eobRun);
    } else {
        st = ac_refine_body(rd, d, Ss, Se, Al, acSpec, eobRun);
    }
    state->eobRun = eobRun;
    ses.save(rd);
    return st;
}

template <bool kWide, bool kRefine>
vktResult decode_ac(const uint8_t* src, int32_t srcLen, int32_t* srcPos, int16_t* dst, int32_t* marker,
                    int32_t Ss, int32_t Se, int32_t Al, const vktiDecodeHuffmanSpec* acSpec,
                    vktiDecodeHuffmanState* state) {
    return decode_ac_body<kWide, kRefine, false>(src, srcLen, srcPos, dst, marker, Ss, Se, Al, acSpec, state);
}

#if VKT_X86
// The refinement with BMI2: the walk's stop from one pdep, and the
// reader's shifts as shlx/shrx. Chosen only where pdep is known to be fast
// (CPUs with AVX-512; some earlier ones with BMI2 run it in microcode).
__attribute__((target("bmi,bmi2,lzcnt"))) vktResult decode_ac_refine_bmi2(
    const uint8_t* src, int32_t srcLen, int32_t* srcPos, int16_t* dst, int32_t* marker, int32_t Ss, int32_t Se,
    int32_t Al, const vktiDecodeHuffmanSpec* acSpec, vktiDecodeHuffmanState* state) {
    return decode_ac_body<true, true, true>(src, srcLen, srcPos, dst, marker, Ss, Se, Al, acSpec, state);
}
#endif

template <bool kWide>
HuffDecodeKernels make_kernels() {
    return {kWide ? decode_baseline_fast_entry : decode_baseline<false>, decode_dc_first<kWide>, decode_dc_refine<kWide>,
            decode_ac<kWide, false>, decode_ac<kWide, true>};
}

}  // namespace

const HuffDecodeKernels& huff_decode_careful() {
    static const HuffDecodeKernels k = make_kernels<false>();
    return k;
}

HuffDecodeKernels select_huffman_decode(unsigned isa) {
    HuffDecodeKernels k = make_kernels<true>();
#if VKT_X86
    if ((isa & kIsaBMI2) && (isa & kIsaLZCNT)) k.baseline = decode_baseline_fast_bmi2;
    if ((isa & kIsaBMI2) && (isa & kIsaLZCNT) && (isa & kIsaAVX512)) k.acRefine = decode_ac_refine_bmi2;
#else
    (void)isa;
#endif
    return k;
}

const HuffDecodeKernels& huff_decode_fast() {
    static const HuffDecodeKernels k = select_huffman_decode(cpu_isa());
    return k;
}

namespace {

// A kernel of the table reached without a guard: until the first call the
// pointer holds `first`, which chooses the kernel of this CPU, publishes it
// and goes on with it. The pointer is constant-initialised, so it is valid
// before any constructor runs.
template <auto kField>
struct PublishedKernel;

template <class... A, vktResult (*HuffDecodeKernels::*kField)(A...)>
struct PublishedKernel<kField> {
    using Fn = vktResult (*)(A...);
    static vktResult first(A... a) {
        const Fn f = huff_decode_fast().*kField;
        ptr.store(f, std::memory_order_release);
        return f(a...);
    }
    static inline std::atomic<Fn> ptr{first};
};

}  // namespace

HuffDecodeBaselineFn baseline_kernel() {
    return PublishedKernel<&HuffDecodeKernels::baseline>::ptr.load(std::memory_order_acquire);
}

HuffDecodeACFn ac_refine_kernel() {
    return PublishedKernel<&HuffDecodeKernels::acRefine>::ptr.load(std::memory_order_acquire);
}

}  // namespace vkt

extern "C" {

VKT_API vktResult vktiDecodeHuffman8x8_JPEG_1u16s_C1(const uint8_t* src, int32_t srcLen,
                                                     int32_t* srcPos, int16_t* dst, int16_t* lastDC,
                                                     int32_t* marker,
                                                     const vktiDecodeHuffmanSpec* dcSpec,
                                                     const vktiDecodeHuffmanSpec* acSpec,
                                                     vktiDecodeHuffmanState* state) {
    if (!src) return vktErrNullPtr;
    if (srcLen < 1) return vktErrSize;
    if (!srcPos || !dst || !lastDC || !marker || !dcSpec || !acSpec || !state) return vktErrNullPtr;
    // One load of the kernel pointer and a jump.
    return vkt::baseline_kernel()(src, srcLen, srcPos, dst, lastDC, marker, dcSpec, acSpec, state);
}

VKT_API vktResult vktiDecodeHuffman8x8_DCFirst_JPEG_1u16s_C1(const uint8_t* src, int32_t srcLen,
                                                             int32_t* srcPos, int16_t* dst,
                                                             int16_t* lastDC, int32_t* marker,
                                                             int32_t Al,
                                                             const vktiDecodeHuffmanSpec* dcSpec,
                                                             vktiDecodeHuffmanState* state) {
    if (!src) return vktErrNullPtr;
    if (srcLen < 1) return vktErrSize;
    if (!srcPos || !dst || !lastDC || !marker) return vktErrNullPtr;
    if (Al < 0 || Al > 13) return vktErrRange;
    if (!dcSpec || !state) return vktErrNullPtr;
    return vkt::decode_dc_first<true>(src, srcLen, srcPos, dst, lastDC, marker, Al, dcSpec, state);
}

VKT_API vktResult vktiDecodeHuffman8x8_DCRefine_JPEG_1u16s_C1(const uint8_t* src, int32_t srcLen,
                                                              int32_t* srcPos, int16_t* dst,
                                                              int32_t* marker, int32_t Al,
                                                              vktiDecodeHuffmanState* state) {
    if (!src) return vktErrNullPtr;
    if (srcLen < 1) return vktErrSize;
    if (!srcPos || !dst || !marker) return vktErrNullPtr;
    if (Al < 0 || Al > 13) return vktErrRange;
    if (!state) return vktErrNullPtr;
    return vkt::decode_dc_refine<true>(src, srcLen, srcPos, dst, marker, Al, state);
}

VKT_API vktResult vktiDecodeHuffman8x8_ACFirst_JPEG_1u16s_C1(const uint8_t* src, int32_t srcLen,
                                                             int32_t* srcPos, int16_t* dst,
                                                             int32_t* marker, int32_t Ss, int32_t Se,
                                                             int32_t Al,
                                                             const vktiDecodeHuffmanSpec* acSpec,
                                                             vktiDecodeHuffmanState* state) {
    if (!src) return vktErrNullPtr;
    if (srcLen < 1) return vktErrSize;
    if (!srcPos || !dst || !marker) return vktErrNullPtr;
    if (Al < 0 || Al > 13 || Ss < 1 || Ss > 63 || Se < Ss || Se > 63) return vktErrRange;
    if (!acSpec || !state) return vktErrNullPtr;
    return vkt::decode_ac<true, false>(src, srcLen, srcPos, dst, marker, Ss, Se, Al, acSpec, state);
}

VKT_API vktResult vktiDecodeHuffman8x8_ACRefine_JPEG_1u16s_C1(const uint8_t* src, int32_t srcLen,
                                                              int32_t* srcPos, int16_t* dst,
                                                              int32_t* marker, int32_t Ss,
                                                              int32_t Se, int32_t Al,
                                                              const vktiDecodeHuffmanSpec* acSpec,
                                                              vktiDecodeHuffmanState* state) {
    if (!src) return vktErrNullPtr;
    if (srcLen < 1) return vktErrSize;
    if (!srcPos || !dst || !marker) return vktErrNullPtr;
    if (Al < 0 || Al > 13 || Ss < 1 || Ss > 63 || Se < Ss || Se > 63) return vktErrRange;
    if (!acSpec || !state) return vktErrNullPtr;
    return vkt::ac_refine_kernel()(src, srcLen, srcPos, dst, marker, Ss, Se, Al, acSpec, state);
}

}  // extern "C"
