// Huffman encoding internals: the layout of the encoder objects, the bit
// writer, and the block encoders' careful and fast forms (reachable by tests
// and benchmarks).
#ifndef VKT_SRC_HUFFMAN_ENCODE_H
#define VKT_SRC_HUFFMAN_ENCODE_H

#include <array>
#include <cstdint>
#include <cstring>

#include "huffman/encode_kernels.h"
#include "vkt/types.h"

namespace vkt {

typedef uint32_t u32ua __attribute__((aligned(1)));

// vktiEncodeHuffmanSpec: 256 words indexed by symbol, (length << 16) | code.
constexpr int32_t kEncSpecBytes = 1024;

// vktiEncodeHuffmanState: four 32-bit header fields, then one correction bit
// per byte.
constexpr int32_t kEncStateBytes = 1040;
constexpr int32_t kOffAcc = 0;
constexpr int32_t kOffNBits = 4;
constexpr int32_t kOffEobRun = 8;
constexpr int32_t kOffNCorrBits = 12;
constexpr int32_t kOffCorrBits = 16;
constexpr int32_t kCorrBitsBytes = 1024;

// Longest EOB run held back, and most correction bits held back between
// blocks of a refinement scan.
constexpr int32_t kMaxEobRun = 32767;
constexpr int32_t kMaxHeldCorrBits = 937;

// Space that one baseline block can need at most, stuffing included: seven
// pending bits, a DC code and 16 extra bits, 63 codes with 15 extra bits, up
// to three ZRL codes and an EOB code, all doubled for 0x00 stuffing.
constexpr int32_t kBaselineWorstBytes = 2 * ((7 + 16 + 16 + 63 * (16 + 15) + 3 * 16 + 16 + 7) / 8);
// Space the fast form needs: the worst case and the 8 bytes of its last
// store.
constexpr int32_t kBaselineFastSpace = kBaselineWorstBytes + 8;

// Reads a 32-bit header field of the caller's object at any alignment.
inline int32_t state_field(const uint8_t* st, int32_t off) {
    int32_t v;
    std::memcpy(&v, st + off, 4);
    return v;
}
inline void set_state_field(uint8_t* st, int32_t off, int32_t v) { std::memcpy(st + off, &v, 4); }

// The progressive fields of a state, brought into their ranges (0 to 32767
// blocks, 0 to 937 held-back bits) so that a damaged object cannot lead
// outside the tables or the correction-bit buffer.
inline int32_t load_eob_run(const uint8_t* st) {
    const int32_t v = state_field(st, kOffEobRun);
    return v < 0 ? 0 : (v > kMaxEobRun ? kMaxEobRun : v);
}
inline int32_t load_corr_count(const uint8_t* st) {
    const int32_t v = state_field(st, kOffNCorrBits);
    return v < 0 ? 0 : (v > kMaxHeldCorrBits ? kMaxHeldCorrBits : v);
}

inline uint32_t spec_entry(const uint8_t* spec, int32_t sym) {
    return reinterpret_cast<const u32ua*>(spec)[sym];
}

// The bit writer of one call, held in locals and stored back into the state
// object when the call ends.
struct BitWriter {
    uint8_t* dst;
    int32_t dstLen;
    int32_t pos;    // next byte to write
    uint32_t acc;   // pending bits from bit 23 down
    int32_t nBits;  // 0 to 7
};

// Loads the writer from the output arguments and the state. Header values
// that the library never leaves (a damaged object) are brought into range so
// that no access can leave the object or the tables.
void load_writer(BitWriter& w, uint8_t* dst, int32_t dstLen, const int32_t* dstPos,
                 const uint8_t* st);
void store_writer(const BitWriter& w, int32_t* dstPos, uint8_t* st);

// Appends the low n bits of value (n 1 to 16), writing every completed byte
// with 0x00 stuffing after 0xFF. n = 0 gives vktErrHuffTable with nothing
// changed. On vktErrShortBuffer the bytes already written stay counted in
// pos while acc and nBits keep their values from before the call.
vktResult write_bits(BitWriter& w, uint32_t value, int32_t n);
inline vktResult write_code(BitWriter& w, uint32_t entry) {
    return write_bits(w, entry & 0xFFFF, static_cast<int32_t>(entry >> 16));
}
// Pads the pending bits with 1-bits to a whole byte and writes it; the writer
// is empty afterwards whatever the outcome.
vktResult flush_bits(BitWriter& w);
// A flush call of a block encoder: flush_bits between loading the writer
// from the state and storing it back.
vktResult flush_call(uint8_t* dst, int32_t dstLen, int32_t* dstPos, uint8_t* st);

inline bool scan_range_ok(int32_t Ss, int32_t Se, int32_t Al) {
    return Al >= 0 && Al <= 13 && Ss >= 1 && Ss <= 63 && Se >= Ss && Se <= 63;
}

// Bit length of |v| for any 32-bit value up to 65535 in magnitude.
extern const uint8_t kBitLength[256];
inline int32_t size_category(uint32_t mag) {
    return mag < 256 ? kBitLength[mag] : 8 + kBitLength[(mag >> 8) & 0xFF];
}
// floor(log2 i) for i = 0..511 (entries 0 and 1 hold 0).
extern const std::array<uint8_t, 512> kLog2;
inline int32_t eob_category(int32_t n) { return n < 256 ? kLog2[n] : 8 + kLog2[n >> 8]; }

// Baseline block encoder forms. Both encode one block (no flush) into the
// writer; lastDC is already read by the caller and the new predictor is
// src[0]. The careful form checks the space before every byte; the fast form
// needs kBaselineFastSpace of space and leaves exactly the same bytes, pos,
// acc, nBits and status, whichever mask kernel it is given.
vktResult encode_block_careful(const int16_t* src, int32_t lastDC, const uint8_t* dcSpec,
                               const uint8_t* acSpec, BitWriter& w);
vktResult encode_block_fast(const int16_t* src, int32_t lastDC, const uint8_t* dcSpec,
                            const uint8_t* acSpec, BitWriter& w, NonzeroMaskFn mask);
// A whole block call by the careful form: the writer loaded from the state,
// encode_block_careful, the writer stored back.
vktResult careful_call(const int16_t* src, int32_t last, const uint8_t* dcs, const uint8_t* acs,
                       uint8_t* dst, int32_t dstLen, int32_t* dstPos, uint8_t* st);
// The fast form for CPUs with BMI2 and LZCNT (kIsaBMI2 | kIsaLZCNT); the
// same results.
vktResult encode_block_fast_bmi2(const int16_t* src, int32_t lastDC, const uint8_t* dcSpec,
                                 const uint8_t* acSpec, BitWriter& w, NonzeroMaskFn mask);

// One block of a progressive AC refinement scan (no flush, arguments already
// checked) through the careful form alone, whatever the space: the reference
// that the fast form is tested and measured against.
vktResult ac_refine_careful_call(const int16_t* src, uint8_t* dst, int32_t dstLen, int32_t* dstPos,
                                 int32_t Ss, int32_t Se, int32_t Al, const uint8_t* acSpec,
                                 uint8_t* state);
// The same for an AC first scan.
vktResult ac_first_careful_call(const int16_t* src, uint8_t* dst, int32_t dstLen, int32_t* dstPos,
                                int32_t Ss, int32_t Se, int32_t Al, const uint8_t* acSpec,
                                uint8_t* state);
// The statistics of one block of an AC first (refine false) or refinement
// scan through the careful form alone (no flush, arguments already checked).
vktResult stats_ac_careful_call(const int16_t* src, int32_t* acStat, int32_t Ss, int32_t Se,
                                int32_t Al, uint8_t* state, bool refine);

}  // namespace vkt

#endif
