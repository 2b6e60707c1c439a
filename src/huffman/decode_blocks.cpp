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

#include "core/primitives.h"
#include "core/unaligned.h"
#include "huffman/decode.h"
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
    const __m128i z = _mm_setzero_si128();
    auto* d = reinterpret_cast<__m128i_u*>(dst);
    for (int i = 0; i < 8; ++i) _mm_storeu_si128(d + i, z);
#else
    std::memset(dst, 0, 128);
#endif
}

// ---------------------------------------------------------------------------
// Baseline: DC difference, then AC symbols until EOB or position 63.

template <bool kWide>
VKT_INLINE vktResult baseline_body(BitReader<kWide>& rd, i16u* dst, i16u* lastDC,
                                   const vktiDecodeHuffmanSpec* dcSpec,
                                   const vktiDecodeHuffmanSpec* acSpec) {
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
    dst[0] = *lastDC;

    // The block's status is that of its last read: a marker warning survives
    // only when the extra bits of the coefficient that ends the block at
    // position 63 (or a run past it) needed the refill that met the marker.
    vktResult tail = vktOk;
    for (int k = 1; k <= 63;) {
        int rs;
        st = rd.symbol(acSpec, rs);
        if (st < 0) return st;
        const int r = rs >> 4;
        s = rs & 15;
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
// Progressive scans. A refill that meets a marker does not end the call:
// decoding goes on with the bits in hand and fails with vktErrShortBuffer
// only when they run out, so a block completed that way returns vktOk.

template <bool kWide>
VKT_INLINE vktResult dc_first_body(BitReader<kWide>& rd, i16u* dst, i16u* lastDC, int32_t Al,
                                   const vktiDecodeHuffmanSpec* dcSpec) {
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
    dst[0] = low16(shl(*lastDC, Al));
    return vktOk;
}

template <bool kWide>
vktResult decode_dc_first(const uint8_t* src, int32_t srcLen, int32_t* srcPos, int16_t* dst,
                          int16_t* lastDC, int32_t* marker, int32_t Al,
                          const vktiDecodeHuffmanSpec* dcSpec, vktiDecodeHuffmanState* state) {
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

// Both AC scans: the EOB run lives in the state between blocks.
template <bool kWide, bool kRefine>
vktResult decode_ac(const uint8_t* src, int32_t srcLen, int32_t* srcPos, int16_t* dst, int32_t* marker,
                    int32_t Ss, int32_t Se, int32_t Al, const vktiDecodeHuffmanSpec* acSpec,
                    vktiDecodeHuffmanState* state) {
    Session<kWide> ses(src, srcLen, srcPos, marker, state);
    BitReader<kWide> rd = ses.reader();
    int32_t eobRun = state->eobRun;
    i16u* d = reinterpret_cast<i16u*>(dst);
    const vktResult st = kRefine ? ac_refine_body(rd, d, Ss, Se, Al, acSpec, eobRun)
                                 : ac_first_body(rd, d, Ss, Se, Al, acSpec, eobRun);
    state->eobRun = eobRun;
    ses.save(rd);
    return st;
}

template <bool kWide>
HuffDecodeKernels make_kernels() {
    return {decode_baseline<kWide>, decode_dc_first<kWide>, decode_dc_refine<kWide>,
            decode_ac<kWide, false>, decode_ac<kWide, true>};
}

}  // namespace

const HuffDecodeKernels& huff_decode_careful() {
    static const HuffDecodeKernels k = make_kernels<false>();
    return k;
}

const HuffDecodeKernels& huff_decode_fast() {
    static const HuffDecodeKernels k = make_kernels<true>();
    return k;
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
    return vkt::decode_baseline<true>(src, srcLen, srcPos, dst, lastDC, marker, dcSpec, acSpec, state);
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
    return vkt::decode_ac<true, true>(src, srcLen, srcPos, dst, marker, Ss, Se, Al, acSpec, state);
}

}  // extern "C"
