// Encoder objects, the bit writer and the baseline block encoder.
#include "huffman/encode.h"
#include "huffman/encode_fast.h"

#include <atomic>

#include "core/cpu.h"
#include "core/primitives.h"
#include "core/unaligned.h"
#include "vkt/huffman_encode.h"

namespace vkt {

// Entry i is the number of bits needed to write i, with 0 for 0. One byte is enough because
// size_category splits larger magnitudes: 300 is 0x12C, its high byte is 1, so the result is 8 + 1
// = 9.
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
// Each entry is one more than the entry of half its index, so the entries must be filled upwards.
// Entries 0 and 1 keep the 0 of the value initialisation; 2 gives 1, 4 gives 2 and 511 gives 8.
constexpr std::array<uint8_t, 512> make_log2() {
    std::array<uint8_t, 512> t{};
    for (int i = 2; i < 512; ++i) t[i] = static_cast<uint8_t>(t[i / 2] + 1);
    return t;
}
}  // namespace

// The constexpr builder makes this a constant initialisation, so the table is ready before any
// dynamic initialiser runs.
const std::array<uint8_t, 512> kLog2 = make_log2();

void load_writer(BitWriter& w, uint8_t* dst, int32_t dstLen, const int32_t* dstPos,
                 const uint8_t* st) {
    writer_from_state(w, dst, dstLen, dstPos, st);
}

void store_writer(const BitWriter& w, int32_t* dstPos, uint8_t* st) { writer_to_state(w, dstPos, st); }

vktResult write_bits(BitWriter& w, uint32_t value, int32_t n) {
    // A length of 0 is a symbol without code; above 16 no table entry the
    // library builds can hold it.
    if (static_cast<uint32_t>(n - 1) > 15u) return vktErrHuffTable;
    // With at most 7 pending bits and n at most 16 the shift never drops below 1. Masking keeps
    // stray high bits of value off the pending ones. With 3 bits pending and n = 5 the shift is
    // 16, so the new bits fill 20 to 16 and complete the byte in bits 23 to 16.
    uint32_t acc = w.acc | ((value & ((1u << n) - 1)) << (24 - w.nBits - n));
    int32_t total = w.nBits + n;
    if (total >= 8) {
        int32_t pos = w.pos;
        do {
            // The space is tested before every byte, and a negative position counts as no space.
            // Leaving here skips the updates of acc and nBits at the end, which is why they keep
            // their old values on failure.
            if (pos < 0 || pos >= w.dstLen) {
                w.pos = pos;
                return vktErrShortBuffer;
            }
            const uint8_t b = static_cast<uint8_t>(acc >> 16);
            w.dst[pos++] = b;
            if (b == 0xFF) {
                // The 0xFF is already stored and counted in pos when there is no room left for its
                // stuffed zero.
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
    // Seven 1-bits complete at most one byte, whatever is pending. With 3 bits pending the total
    // is 10: one byte goes out and two padding bits remain, to be dropped below. With nothing
    // pending the total is 7 and no byte is written.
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
    // The result is held until the writer has been stored, so the position and the emptied bit
    // buffer reach the caller on a short buffer too.
    const vktResult r = flush_bits(w);
    store_writer(w, dstPos, st);
    return r;
}

// ---------------------------------------------------------------------------
// Baseline block, careful form: every write goes through write_bits.

namespace {

// A negative value is sent as the low t bits of v - 1, which are the inverted bits of its
// magnitude. For t = 3, 5 gives 101 and -5 gives 010, so the leading bit tells the sign.
inline uint32_t extra_bits(int32_t v, int32_t t) {
    return static_cast<uint32_t>(v < 0 ? v - 1 : v) & ((1u << t) - 1);
}

// The negation is done in 32 bits, so the coefficient -32768 gives 32768 instead of overflowing.
inline uint32_t magnitude(int32_t v) { return static_cast<uint32_t>(v < 0 ? -v : v); }

}  // namespace

vktResult encode_block_careful(const int16_t* srcBlock, int32_t lastDC, const uint8_t* dcSpec,
                               const uint8_t* acSpec, BitWriter& w) {
    const i16u* src = reinterpret_cast<const i16u*>(srcBlock);
    // The difference of two 16-bit values can reach 65535 in magnitude, which is category 16, the
    // longest field that write_bits accepts.
    const int32_t diff = src[0] - lastDC;
    const int32_t t = size_category(magnitude(diff));
    vktResult r = write_code(w, spec_entry(dcSpec, t));
    if (r != vktOk) return r;
    // Category 0 has no extra bits, and asking write_bits for 0 bits would return an error.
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
        // Symbol 0xF0 stands for sixteen zeros. It is written only once a non-zero coefficient
        // follows, so trailing zeros never produce it. A run of 35 gives two of them and leaves 3
        // for the run/size symbol.
        while (run > 15) {
            r = write_code(w, spec_entry(acSpec, 0xF0));
            if (r != vktOk) return r;
            run -= 16;
        }
        const int32_t s = size_category(magnitude(v));
        // A size of 16 would spill into the run half of the symbol, and with a run of 15 the index
        // would be 256, one past the table.
        if (s > 15) return vktErrHuffValue;  // -32768: no run/size symbol carries it
        // The run sits in the high four bits and the size in the low four: a run of 2 before a
        // value of size 3 is symbol 0x23.
        r = write_code(w, spec_entry(acSpec, run * 16 + s));
        if (r != vktOk) return r;
        r = write_bits(w, extra_bits(v, s), s);
        if (r != vktOk) return r;
        run = 0;
    }
    // The end-of-block code replaces the trailing zeros. When the last zigzag coefficient is
    // non-zero, run is 0 here and no such code is written.
    if (run > 0) return write_code(w, spec_entry(acSpec, 0x00));
    return vktOk;
}

// ---------------------------------------------------------------------------
// Non-zero masks.

uint64_t nonzero_mask_c(const int16_t* block) {
    // Four coefficients per 64-bit word: zero words, common in the high
    // frequencies, cost one test.
    const uint8_t* p = reinterpret_cast<const uint8_t*>(block);
    // Bit n stands for zigzag position n, so bit 0 is the DC coefficient.
    uint64_t m = 0;
    for (int w = 0; w < 16; ++w) {
        uint64_t word;
        std::memcpy(&word, p + 8 * w, 8);
        if (!word) continue;
        // Taking coefficient 4w + i from bits 16i upwards relies on little-endian byte order.
        for (int i = 0; i < 4; ++i)
            if ((word >> (16 * i)) & 0xFFFF) m |= uint64_t{1} << kZigzagOf[4 * w + i];
    }
    return m;
}

// Starts from the portable kernels and replaces them as features are found. The vector levels are
// cumulative: a missing level returns at once, so a later one is never chosen without those before
// it.
HuffmanEncodeKernels select_huffman_encode(unsigned isa) {
    HuffmanEncodeKernels k = {nonzero_mask_c, encode_block_fast, block_call_c};
#if VKT_X86
    // This choice is independent of the vector levels, so the bit-manipulation block forms can be
    // paired with any of the mask kernels.
    if ((isa & kIsaBMI2) && (isa & kIsaLZCNT)) {
        k.blockFast = encode_block_fast_bmi2;
        k.blockCall = block_call_bmi2;
    }
    if (!(isa & kIsaSSE2)) return k;
    k.nonzeroMask = nonzero_mask_sse2;
    if (!(isa & kIsaAVX2)) return k;
    k.nonzeroMask = nonzero_mask_avx2;
    if (!(isa & kIsaAVX512)) return k;
    k.nonzeroMask = nonzero_mask_avx512;
    // These two forms work out the mask themselves and ignore the mask argument. nonzeroMask is
    // still set, for callers that use it directly.
    if ((isa & kIsaBMI2) && (isa & kIsaLZCNT)) {
        k.blockFast = encode_block_fast_avx512;
        k.blockCall = block_call_avx512;
    }
#elif VKT_ARM64
    if (isa & kIsaNEON) k.nonzeroMask = nonzero_mask_neon;
#else
    (void)isa;
#endif
    return k;
}

const HuffmanEncodeKernels& huffman_encode_kernels() {
    // A function-local static is initialised once even when threads race, so all callers get the
    // same object and its address stays valid.
    static const HuffmanEncodeKernels k = select_huffman_encode(cpu_isa());
    return k;
}

// Maps a row-by-row index to its zigzag position: entry 8, the first coefficient of the second
// row, is 2.
const uint8_t kZigzagOf[64] = {
    0,  1,  5,  6,  14, 15, 27, 28, 2,  4,  7,  13, 16, 26, 29, 42, 3,  8,  12, 17, 25, 30,
    41, 43, 9,  11, 18, 24, 31, 40, 44, 53, 10, 19, 23, 32, 39, 45, 52, 54, 20, 22, 33, 38,
    46, 51, 55, 60, 21, 34, 37, 47, 50, 56, 59, 61, 35, 36, 48, 49, 57, 58, 62, 63,
};

vktResult encode_block_fast(const int16_t* src, int32_t lastDC, const uint8_t* dcSpec,
                            const uint8_t* acSpec, BitWriter& w, NonzeroMaskFn mask) {
    return fast_block<false>(src, lastDC, dcSpec, acSpec, w, MaskSource{mask});
}

// The careful form over a writer loaded from the state and stored back.
__attribute__((noinline)) vktResult careful_call(const int16_t* src, int32_t last,
                                                 const uint8_t* dcs, const uint8_t* acs,
                                                 uint8_t* dst, int32_t dstLen, int32_t* dstPos,
                                                 uint8_t* st) {
    BitWriter w;
    load_writer(w, dst, dstLen, dstPos, st);
    // An error does not skip the store below, so codes written before it stay counted. The
    // predictor comes in by value and is not updated here.
    const vktResult r = encode_block_careful(src, last, dcs, acs, w);
    store_writer(w, dstPos, st);
    return r;
}


vktResult block_call_c(const int16_t* src, uint8_t* dst, int32_t dstLen, int32_t* dstPos,
                       int16_t* lastDC, const uint8_t* dcs, const uint8_t* acs, uint8_t* st,
                       NonzeroMaskFn mask) {
    return block_call<false>(src, dst, dstLen, dstPos, lastDC, dcs, acs, st, MaskSource{mask});
}

#if VKT_X86
// The same steps built for BMI2 and LZCNT (shifts by any register, bit
// counts, bzhi), with the lengths proven once per 64 bits.
__attribute__((target("bmi,bmi2,lzcnt"))) vktResult encode_block_fast_bmi2(
    const int16_t* src, int32_t lastDC, const uint8_t* dcSpec, const uint8_t* acSpec, BitWriter& w,
    NonzeroMaskFn mask) {
    return fast_block<true>(src, lastDC, dcSpec, acSpec, w, MaskSource{mask});
}

// The target attribute lets the compiler use these instructions throughout, so this may be reached
// only after the CPU test in select_huffman_encode.
__attribute__((target("bmi,bmi2,lzcnt"))) vktResult block_call_bmi2(
    const int16_t* src, uint8_t* dst, int32_t dstLen, int32_t* dstPos, int16_t* lastDC,
    const uint8_t* dcs, const uint8_t* acs, uint8_t* st, NonzeroMaskFn mask) {
    return block_call<true>(src, dst, dstLen, dstPos, lastDC, dcs, acs, st, MaskSource{mask});
}
#endif

}  // namespace vkt

using vkt::BitWriter;

namespace {

// The code tables of a raw table, with the code-space test of every length
// from the shortest used to the longest used. Returns the build's status; the
// object is all zero on failure.
vktResult build_spec(const uint8_t* bits, const uint8_t* vals, uint8_t* spec) {
    // Clearing first gives every symbol absent from vals a length of 0, which write_bits refuses.
    // Both rejections below return before any entry is written.
    vktZero_8u(spec, vkt::kEncSpecBytes);
    uint8_t huffsize[257];
    uint16_t huffcode[256];
    int32_t total = 0;
    for (int L = 1; L <= 16; ++L) {
        const int32_t n = bits[L - 1];
        // Testing before the fill keeps the lengths within 256 entries and leaves the last slot
        // for the terminator.
        if (total + n > 256) return vktErrHuffTable;
        for (int32_t i = 0; i < n; ++i) huffsize[total + i] = static_cast<uint8_t>(L);
        total += n;
    }
    huffsize[total] = 0;
    // An empty table is accepted and stays all zero. It must leave here: si would be 0 and match
    // the terminator, so the loop below would run past it.
    if (total == 0) return vktOk;
    uint32_t code = 0;
    int32_t si = huffsize[0];
    int32_t k = 0;
    // Codes of one length are consecutive, and moving to the next length doubles the counter. One
    // code of length 2 and five of length 3 give 00, then 010 to 110.
    while (true) {
        while (huffsize[k] == si) huffcode[k++] = static_cast<uint16_t>(code++);
        // Here code is one past the last code given out, so equality means that the all-ones code
        // of this length was used, and that is rejected too. Two codes of length 1 already fail,
        // with 2 >= 2.
        if (code >= (1u << si)) return vktErrHuffTable;
        if (huffsize[k] == 0) break;
        code <<= 1;
        ++si;
    }
    vkt::u32ua* table = reinterpret_cast<vkt::u32ua*>(spec);
    // If vals repeats a symbol, the later entry, whose code is at least as long, overwrites the
    // earlier one.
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
// It holds a valid table from the start, so the block call needs no null test.
std::atomic<const vkt::HuffmanEncodeKernels*> gBlockKernels{&kFirstKernels};

vktResult block_call_first(const int16_t* src, uint8_t* dst, int32_t dstLen, int32_t* dstPos,
                           int16_t* lastDC, const uint8_t* dcs, const uint8_t* acs, uint8_t* st,
                           vkt::NonzeroMaskFn) {
    // Several threads may arrive here before the pointer changes. They all get the same table, so
    // repeated stores do no harm.
    const vkt::HuffmanEncodeKernels* k = &vkt::huffman_encode_kernels();
    gBlockKernels.store(k, std::memory_order_release);
    // Uses the mask kernel of the chosen table; the unnamed argument is the one from the starting
    // table.
    return k->blockCall(src, dst, dstLen, dstPos, lastDC, dcs, acs, st, k->nonzeroMask);
}

// The two calls cover the 1024 correction bytes and the 16 header bytes, which together are all
// 1040 bytes of the state.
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
    // The object is handed over even when the build rejects the table, so the caller then holds an
    // all-zero object along with the error. The earlier returns leave *pSpec untouched.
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
    // The state is cleared before the pointer is handed out; on failure *pState is not changed.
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
    // A flush encodes no block, so it comes before the remaining null checks: src, lastDC and both
    // tables may be null.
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
