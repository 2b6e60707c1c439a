// Encoder objects, the bit writer and the baseline block encoder.
#include "huffman/encode.h"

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

vktResult flush_call(uint8_t* dst, int32_t dstLen, int32_t* dstPos, uint8_t* st) {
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
    HuffmanEncodeKernels k = {nonzero_mask_c};
#if VKT_X86
    if (!(isa & kIsaSSE2)) return k;
    k.nonzeroMask = nonzero_mask_sse2;
    if (!(isa & kIsaAVX2)) return k;
    k.nonzeroMask = nonzero_mask_avx2;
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
// Baseline block, fast form. Bits collect right-aligned in a 64-bit word and
// leave it 64 at a time: as one big-endian store when none of the eight bytes
// is 0xFF, else byte by byte with stuffing. The space check is the caller's
// (kBaselineWorstBytes), so no byte needs its own. When the block ends, or
// fails on a symbol without code, the whole bytes are written out; what the
// writer then holds is what the careful form leaves, including the top byte
// of acc, which holds the last byte written.

namespace {

struct FastOut {
    uint64_t put;   // bits, newest in the low end
    int32_t nb;     // number of valid bits in put
    uint8_t* out;   // next byte
    uint32_t last;  // last data byte written, or 0x100 + none
};

inline void put_byte(FastOut& f, uint32_t b) {
    *f.out++ = static_cast<uint8_t>(b);
    if (b == 0xFF) *f.out++ = 0;
}

// Writes 64 completed bits: one big-endian store when none of the eight
// bytes is 0xFF (a byte is 0xFF exactly when the same byte of ~word is zero),
// else byte by byte with stuffing.
inline void emit64(FastOut& f, uint64_t word) {
    const uint64_t inv = ~word;
    if (((inv - 0x0101010101010101ull) & ~inv & 0x8080808080808080ull) == 0) {
        const uint64_t be = __builtin_bswap64(word);
        std::memcpy(f.out, &be, 8);
        f.out += 8;
    } else {
        for (int sh = 56; sh >= 0; sh -= 8) put_byte(f, static_cast<uint32_t>(word >> sh) & 0xFF);
    }
    f.last = static_cast<uint32_t>(word) & 0xFF;
}

// Appends n bits (1 to 32); bits above n are zero. Fewer than 64 bits stay
// in put afterwards.
inline void add_bits(FastOut& f, uint64_t bits, int32_t n) {
    const int32_t room = 64 - f.nb;
    if (n < room) {
        f.put = (f.put << n) | bits;
        f.nb += n;
        return;
    }
    const int32_t rest = n - room;  // room is 1..63 here
    emit64(f, (f.put << room) | (bits >> rest));
    f.put = bits;
    f.nb = rest;
}

void finish(FastOut& f, BitWriter& w) {
    // The whole bytes left (up to 7) leave with one 8-byte store when none of
    // them is 0xFF: the store puts back the bytes behind them as they were,
    // so that dst holds exactly what byte-by-byte writing leaves (the space
    // check of the caller covers the 8 bytes).
    const int32_t nbytes = f.nb >> 3;
    if (nbytes) {
        const int32_t rem = f.nb & 7;
        const uint64_t word = (f.put >> rem) << (64 - 8 * nbytes);  // data in the top bytes
        const uint64_t inv = ~word;
        const uint64_t ff = (inv - 0x0101010101010101ull) & ~inv & 0x8080808080808080ull &
                            (~uint64_t{0} << (64 - 8 * nbytes));
        if (ff == 0) {
            uint64_t old;
            std::memcpy(&old, f.out, 8);
            const uint64_t be = __builtin_bswap64(word);  // data first in memory
            const uint64_t keep = ~uint64_t{0} << (8 * nbytes);
            const uint64_t merged = (be & ~keep) | (old & keep);
            std::memcpy(f.out, &merged, 8);
            f.out += nbytes;
            f.last = static_cast<uint32_t>(word >> (64 - 8 * nbytes)) & 0xFF;
            f.nb = rem;
        } else {
            while (f.nb >= 8) {
                f.nb -= 8;
                f.last = static_cast<uint32_t>(f.put >> f.nb) & 0xFF;
                put_byte(f, f.last);
            }
        }
    }
    const uint32_t pending = static_cast<uint32_t>(f.put) & ((1u << f.nb) - 1);
    const uint32_t top = f.last <= 0xFF ? f.last << 24 : (w.acc & 0xFF000000u);
    w.acc = top | (f.nb ? pending << (24 - f.nb) : 0);
    w.nBits = f.nb;
    w.pos = static_cast<int32_t>(f.out - w.dst);
}

}  // namespace

vktResult encode_block_fast(const int16_t* srcBlock, int32_t lastDC, const uint8_t* dcSpec,
                            const uint8_t* acSpec, BitWriter& w, NonzeroMaskFn mask) {
    const i16u* src = reinterpret_cast<const i16u*>(srcBlock);
    const u32ua* dc = reinterpret_cast<const u32ua*>(dcSpec);
    const u32ua* ac = reinterpret_cast<const u32ua*>(acSpec);
    FastOut f;
    f.nb = w.nBits;
    f.put = f.nb ? (w.acc >> (24 - f.nb)) & ((1u << f.nb) - 1) : 0;
    f.out = w.dst + w.pos;
    f.last = 0x100;
    vktResult r = vktOk;

    // DC: code and extra bits together, at most 32 bits.
    {
        const int32_t diff = src[0] - lastDC;
        const int32_t m = diff >> 31;
        const uint32_t mag = static_cast<uint32_t>((diff ^ m) - m);
        const int32_t t = mag ? 32 - __builtin_clz(mag) : 0;
        const uint32_t e = dc[t];
        const int32_t len = static_cast<int32_t>(e >> 16);
        if (static_cast<uint32_t>(len - 1) > 15u) {
            finish(f, w);
            return vktErrHuffTable;
        }
        const uint64_t extra = static_cast<uint32_t>(diff + m) & ((1u << t) - 1);
        add_bits(f, (static_cast<uint64_t>(e & 0xFFFF) << t) | extra, len + t);
    }

    // AC: one step per non-zero coefficient, in zigzag order.
    uint64_t nz = mask(srcBlock) & ~uint64_t{1};
    int32_t prev = 0;
    while (nz) {
        const int32_t k = __builtin_ctzll(nz);
        nz &= nz - 1;
        int32_t run = k - prev - 1;
        prev = k;
        while (run > 15) {
            const uint32_t zrl = ac[0xF0];
            const int32_t zlen = static_cast<int32_t>(zrl >> 16);
            if (static_cast<uint32_t>(zlen - 1) > 15u) {
                r = vktErrHuffTable;
                goto done;
            }
            add_bits(f, zrl & 0xFFFF, zlen);
            run -= 16;
        }
        {
            const int32_t v = src[kZigzagOrder[k]];
            const int32_t m = v >> 31;
            const uint32_t mag = static_cast<uint32_t>((v ^ m) - m);
            const int32_t s = 32 - __builtin_clz(mag);
            if (s > 15) {
                r = vktErrHuffValue;
                goto done;
            }
            const uint32_t e = ac[run * 16 + s];
            const int32_t len = static_cast<int32_t>(e >> 16);
            if (static_cast<uint32_t>(len - 1) > 15u) {
                r = vktErrHuffTable;
                goto done;
            }
            const uint64_t extra = static_cast<uint32_t>(v + m) & ((1u << s) - 1);
            add_bits(f, (static_cast<uint64_t>(e & 0xFFFF) << s) | extra, len + s);
        }
    }
    if (prev < 63) {
        const uint32_t eob = ac[0x00];
        const int32_t len = static_cast<int32_t>(eob >> 16);
        if (static_cast<uint32_t>(len - 1) > 15u) {
            r = vktErrHuffTable;
            goto done;
        }
        add_bits(f, eob & 0xFFFF, len);
    }
done:
    finish(f, w);
    return r;
}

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
    BitWriter w;
    vkt::load_writer(w, dst, dstLen, dstPos, st);
    vkt::i16u* pred = reinterpret_cast<vkt::i16u*>(lastDC);
    const int32_t last = *pred;
    *pred = reinterpret_cast<const vkt::i16u*>(src)[0];
    const uint8_t* dcs = reinterpret_cast<const uint8_t*>(dcSpec);
    const uint8_t* acs = reinterpret_cast<const uint8_t*>(acSpec);
    vktResult r;
    if (w.pos >= 0 && static_cast<int64_t>(dstLen) - w.pos >= vkt::kBaselineFastSpace)
        r = vkt::encode_block_fast(src, last, dcs, acs, w,
                                   vkt::huffman_encode_kernels().nonzeroMask);
    else
        r = vkt::encode_block_careful(src, last, dcs, acs, w);
    vkt::store_writer(w, dstPos, st);
    return r;
}

}  // extern "C"
