// The block decoders on hand-assembled bit strings: every expected value
// below was worked out by hand from the canonical codes of the two tables.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/harness.h"
#include "vkt/huffman_decode.h"

using vkt_test::Guarded;

namespace {

// Natural index of zigzag positions used below (T.81 Figure A.6).
int zz(int k) {
    static const int t[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                              12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                              35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                              58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};
    return t[k];
}

// '0'/'1' characters (spaces ignored), first bit = most significant bit of
// the first byte, the last byte padded with 1s. No stuffing is added: a
// stream that needs it spells it out.
std::vector<uint8_t> pack(const std::string& bits, bool mayHoldFF = false) {
    std::vector<uint8_t> out;
    int n = 0, acc = 0;
    for (char c : bits) {
        if (c == ' ') continue;
        acc = (acc << 1) | (c == '1');
        if (++n == 8) {
            out.push_back(static_cast<uint8_t>(acc));
            n = acc = 0;
        }
    }
    if (n) out.push_back(static_cast<uint8_t>((acc << (8 - n)) | ((1 << (8 - n)) - 1)));
    if (!mayHoldFF) {
        for (uint8_t b : out) EXPECT_NE(b, 0xFF) << "a packed stream would need stuffing: " << bits;
    }
    return out;
}

std::vector<uint8_t> cat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::string rep(const std::string& s, int n) {
    std::string r;
    for (int i = 0; i < n; ++i) r += s;
    return r;
}

struct Spec {
    alignas(32) uint8_t mem[1644];
    Spec(std::vector<uint8_t> bits, std::vector<uint8_t> vals) {
        bits.resize(16);
        EXPECT_EQ(vktiDecodeHuffmanSpecInit_JPEG_8u(bits.data(), vals.data(), get()), vktOk);
    }
    vktiDecodeHuffmanSpec* get() { return reinterpret_cast<vktiDecodeHuffmanSpec*>(mem); }
};

// T.81 Annex K.3 luminance DC: size 0 '00', 1..5 '010'..'110', 6 '1110',
// 7 '11110', 8 '111110', 9 '1111110', 10 '11111110', 11 '111111110'.
Spec& dcK3() {
    static Spec s({0, 1, 5, 1, 1, 1, 1, 1, 1}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11});
    return s;
}
// A small AC table, canonical codes:
//   0x00 EOB '00'     0x01 '01'        0x02 '100'       0xF0 ZRL '101'
//   0x11 '1100'       0x21 '1101'      0x20 EOB2 '11100' 0x10 EOB1 '11101'
//   0x0F '111100'     0x03 '111101'    0x30 EOB3 '1111100' 0xE0 EOB14 '1111101'
//   0x04 '111111000'  0xEF '111111001'
Spec& acA() {
    static Spec s({0, 2, 2, 2, 2, 2, 2, 0, 2},
                  {0x00, 0x01, 0x02, 0xF0, 0x11, 0x21, 0x20, 0x10, 0x0F, 0x03, 0x30, 0xE0, 0x04, 0xEF});
    return s;
}
// One code only: 0x05 as sixteen 0 bits. Any pattern starting with 1 matches
// nothing.
Spec& longOnly() {
    static Spec s({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, {0x05});
    return s;
}

// One stream and every caller-visible value around the decoders.
struct Dec {
    std::vector<uint8_t> src;
    int32_t pos = 0, marker = 0;
    int16_t lastDC = 0;
    Guarded blk{128, 2};  // the block at an even but not 4-aligned address
    alignas(4) uint8_t state[12] = {};

    explicit Dec(std::vector<uint8_t> s) : src(std::move(s)) {
        EXPECT_EQ(vktiDecodeHuffmanStateInit_JPEG_8u(st()), vktOk);
        for (int i = 0; i < 64; ++i) blk.set<int16_t>(static_cast<size_t>(i), 0);
    }
    vktiDecodeHuffmanState* st() { return reinterpret_cast<vktiDecodeHuffmanState*>(state); }
    int16_t* dst() { return blk.as<int16_t>(); }
    int16_t at(int natural) const { return blk.get<int16_t>(static_cast<size_t>(natural)); }
    void put(int natural, int16_t v) { blk.set<int16_t>(static_cast<size_t>(natural), v); }
    uint32_t acc() const { uint32_t v; std::memcpy(&v, state, 4); return v; }
    int32_t nBits() const { int32_t v; std::memcpy(&v, state + 4, 4); return v; }
    int32_t eobRun() const { int32_t v; std::memcpy(&v, state + 8, 4); return v; }
    void setState(uint32_t a, int32_t n, int32_t e) {
        std::memcpy(state, &a, 4);
        std::memcpy(state + 4, &n, 4);
        std::memcpy(state + 8, &e, 4);
    }
    int32_t len() const { return static_cast<int32_t>(src.size()); }

    vktResult baseline(Spec& dc, Spec& ac) {
        return vktiDecodeHuffman8x8_JPEG_1u16s_C1(src.data(), len(), &pos, dst(), &lastDC, &marker, dc.get(), ac.get(), st());
    }
    vktResult dcFirst(int al, Spec& dc) {
        return vktiDecodeHuffman8x8_DCFirst_JPEG_1u16s_C1(src.data(), len(), &pos, dst(), &lastDC, &marker, al, dc.get(), st());
    }
    vktResult dcRefine(int al) {
        return vktiDecodeHuffman8x8_DCRefine_JPEG_1u16s_C1(src.data(), len(), &pos, dst(), &marker, al, st());
    }
    vktResult acFirst(int ss, int se, int al, Spec& ac) {
        return vktiDecodeHuffman8x8_ACFirst_JPEG_1u16s_C1(src.data(), len(), &pos, dst(), &marker, ss, se, al, ac.get(), st());
    }
    vktResult acRefine(int ss, int se, int al, Spec& ac) {
        return vktiDecodeHuffman8x8_ACRefine_JPEG_1u16s_C1(src.data(), len(), &pos, dst(), &marker, ss, se, al, ac.get(), st());
    }
    // Every natural position not listed in `nonzero` is 0.
    void expect_block(std::vector<std::pair<int, int>> nonzero) const {
        EXPECT_TRUE(blk.guards_intact());
        std::vector<int> want(64, 0);
        for (auto& p : nonzero) want[static_cast<size_t>(p.first)] = p.second;
        for (int i = 0; i < 64; ++i) EXPECT_EQ(at(i), want[static_cast<size_t>(i)]) << "natural index " << i;
    }
};

}  // namespace

// ---------------------------------------------------------------------------
// Baseline

// DC size 3 '100' value '101' (+5); AC '01' '1' (+1 at k=1), '100' '01' (-2 at
// k=2), '1100' '0' (run 1, -1 at k=4), '01' '1' (+1 at k=5), EOB '00': 24 bits,
// the stream ends exactly on the block's last bit.
TEST(DecodeBaseline, StreamEndsOnLastBit) {
    const auto bytes = pack("100 101  01 1  100 01  1100 0  01 1  00");
    ASSERT_EQ(bytes, (std::vector<uint8_t>{0x95, 0xC7, 0x0C}));
    Dec r(bytes);
    ASSERT_EQ(r.baseline(dcK3(), acA()), vktOk);
    r.expect_block({{0, 5}, {zz(1), 1}, {zz(2), -2}, {zz(4), -1}, {zz(5), 1}});
    EXPECT_EQ(r.lastDC, 5);
    EXPECT_EQ(r.pos, 3);
    EXPECT_EQ(r.nBits(), 0);
    EXPECT_EQ(r.acc(), 0x0095C70Cu);
    EXPECT_EQ(r.marker, 0);
    // Nothing left: the next block fails at once, its block cleared, the
    // predictor kept.
    EXPECT_EQ(r.baseline(dcK3(), acA()), vktErrShortBuffer);
    r.expect_block({});
    EXPECT_EQ(r.lastDC, 5);
    EXPECT_EQ(r.pos, 3);
    EXPECT_EQ(r.nBits(), 0);
}

// The same block with RST3 after its second byte: the bits before the marker
// decode (DC, +1, -2), the reader never reads past FF D3, and the block fails
// when the bits in hand run out in the middle of a code.
TEST(DecodeBaseline, MarkerInTheMiddleOfABlock) {
    Dec r({0x95, 0xC7, 0xFF, 0xD3, 0x0C});
    EXPECT_EQ(r.baseline(dcK3(), acA()), vktErrShortBuffer);
    r.expect_block({{0, 5}, {zz(1), 1}, {zz(2), -2}});
    EXPECT_EQ(r.lastDC, 5);
    EXPECT_EQ(r.marker, 0xD3);
    EXPECT_EQ(r.pos, 4);
    EXPECT_EQ(r.nBits(), 0);
    EXPECT_EQ(r.acc(), 0x95C7u);
    // Once the marker is recorded nothing more is read.
    EXPECT_EQ(r.baseline(dcK3(), acA()), vktErrShortBuffer);
    EXPECT_EQ(r.pos, 4);
    EXPECT_EQ(r.lastDC, 5);
}

// A block that fits before the marker: the first refill runs into FF D0, the
// block still completes with vktOk, and the padding bit stays in the state.
TEST(DecodeBaseline, MarkerAfterTheBlock) {
    const auto bytes = pack("00  01 1  100 01  01 0  00");  // + one padding 1
    ASSERT_EQ(bytes, (std::vector<uint8_t>{0x1C, 0x51}));
    Dec r(cat(bytes, {0xFF, 0xD0, 0x12, 0x34}));
    r.lastDC = 100;
    ASSERT_EQ(r.baseline(dcK3(), acA()), vktOk);
    r.expect_block({{0, 100}, {zz(1), 1}, {zz(2), -2}, {zz(3), -1}});
    EXPECT_EQ(r.lastDC, 100);
    EXPECT_EQ(r.marker, 0xD0);
    EXPECT_EQ(r.pos, 4);
    EXPECT_EQ(r.nBits(), 1);
    EXPECT_EQ(r.acc(), 0x1C51u);
}

// Three ZRLs reach k = 49; 0xEF (run 14, size 15) puts a 15-bit value at
// position 63. Its extra bits need a refill, which takes the fifth byte and
// then meets FF D0 with enough bits in hand: the only case in which a
// completed block reports the marker.
TEST(DecodeBaseline, CoefficientAt63WhoseRefillMeetsMarker) {
    const auto bytes = pack("00 101 101 101 111111001 100000000000001");
    ASSERT_EQ(bytes, (std::vector<uint8_t>{0x2D, 0xBF, 0x98, 0x00, 0x3F}));
    Dec r(cat(bytes, {0xFF, 0xD0}));
    EXPECT_EQ(r.baseline(dcK3(), acA()), vktWarnMarker);
    r.expect_block({{63, 16385}});
    EXPECT_EQ(r.marker, 0xD0);
    EXPECT_EQ(r.pos, 7);
    EXPECT_EQ(r.nBits(), 5);
    EXPECT_EQ(r.acc(), 0xBF98003Fu);

    // Met by the refill of a symbol instead (the marker right after the
    // first four bytes, so the refill for the DC code reads up to it), the
    // marker shows only in *marker.
    const auto b2 = pack("00 01 1 00");
    Dec r2(cat(b2, {0xFF, 0xD5}));
    EXPECT_EQ(r2.baseline(dcK3(), acA()), vktOk);
    EXPECT_EQ(r2.marker, 0xD5);
}

// ZRLs that reach position 64 end the block without an EOB; three ZRLs and an
// EOB leave it zero after the DC. Both blocks in one stream: the second one
// starts right after the fourth ZRL.
TEST(DecodeBaseline, ZeroRunsToTheEnd) {
    Dec r(pack("00 101 101 101 101   00 101 101 101 00"));
    r.lastDC = -7;
    ASSERT_EQ(r.baseline(dcK3(), acA()), vktOk);
    r.expect_block({{0, -7}});
    ASSERT_EQ(r.baseline(dcK3(), acA()), vktOk);
    r.expect_block({{0, -7}});
    EXPECT_EQ(r.pos, 4);
    EXPECT_EQ(r.nBits(), 5);  // 32 bits read, 27 used
}

// A run that carries the position past 63 (corrupt data): the value bits are
// read, the coefficient is dropped, the block ends, and the next block
// starts right after those bits.
TEST(DecodeBaseline, RunPast63IsDropped) {
    Dec r(pack("00 101 101 101 01 1 111111001 000000000000000   010 1 00"));
    ASSERT_EQ(r.baseline(dcK3(), acA()), vktOk);
    r.expect_block({{zz(49), 1}});
    ASSERT_EQ(r.baseline(dcK3(), acA()), vktOk);
    r.expect_block({{0, 1}});
    EXPECT_EQ(r.lastDC, 1);
}

// 0xFF 0x00 is one data byte 0xFF: DC size 10 '11111110' with ten 1 bits
// (+1023), then EOB.
TEST(DecodeBaseline, StuffedByte) {
    const auto bytes = pack("11111110 1111111111 00", true);
    ASSERT_EQ(bytes, (std::vector<uint8_t>{0xFE, 0xFF, 0xCF}));
    Dec r({0xFE, 0xFF, 0x00, 0xCF});
    ASSERT_EQ(r.baseline(dcK3(), acA()), vktOk);
    r.expect_block({{0, 1023}});
    EXPECT_EQ(r.pos, 4);
    EXPECT_EQ(r.nBits(), 4);
    EXPECT_EQ(r.acc(), 0x00FEFFCFu);
    EXPECT_EQ(r.marker, 0);
}

// A lone 0xFF as the last byte fails the refill, although the first byte
// alone would hold the whole block ('00' '00'); the 0xFF stays consumed.
TEST(DecodeBaseline, TrailingFF) {
    Dec r({0x0F, 0xFF});
    r.lastDC = 9;
    EXPECT_EQ(r.baseline(dcK3(), acA()), vktErrShortBuffer);
    r.expect_block({});
    EXPECT_EQ(r.lastDC, 9);
    EXPECT_EQ(r.pos, 2);
    EXPECT_EQ(r.nBits(), 8);
    EXPECT_EQ(r.acc(), 0x0Fu);
}

// Seventeen 1 bits match no code of a table whose only code is sixteen 0s:
// DC symbol 0 with all 17 bits consumed, then the AC EOB '00'. The stream is
// FF FF 9F, stuffed.
TEST(DecodeBaseline, NoMatchWithin16Bits) {
    Dec r({0xFF, 0x00, 0xFF, 0x00, 0x9F});
    r.lastDC = 3;
    ASSERT_EQ(r.baseline(longOnly(), acA()), vktOk);
    r.expect_block({{0, 3}});
    EXPECT_EQ(r.pos, 5);
    EXPECT_EQ(r.nBits(), 5);
}

TEST(DecodeBaseline, DcPredictor) {
    // 32767 + 1 wraps to -32768.
    Dec w(pack("010 1 00"));
    w.lastDC = 32767;
    ASSERT_EQ(w.baseline(dcK3(), acA()), vktOk);
    EXPECT_EQ(w.lastDC, -32768);
    EXPECT_EQ(w.at(0), -32768);
    // Two blocks: +2 then -1 from 10.
    Dec r(pack("011 10 00  010 0 00"));
    r.lastDC = 10;
    ASSERT_EQ(r.baseline(dcK3(), acA()), vktOk);
    EXPECT_EQ(r.at(0), 12);
    ASSERT_EQ(r.baseline(dcK3(), acA()), vktOk);
    EXPECT_EQ(r.at(0), 11);
    EXPECT_EQ(r.lastDC, 11);
    // DC sizes above 15 count modulo 16, read through the AC table used as
    // DC table: 0x10 reads no bits, 0x11 one bit (+1).
    Dec m(pack("11101 00  1100 1 00"));
    m.lastDC = 4;
    ASSERT_EQ(m.baseline(acA(), acA()), vktOk);
    EXPECT_EQ(m.lastDC, 4);
    ASSERT_EQ(m.baseline(acA(), acA()), vktOk);
    EXPECT_EQ(m.lastDC, 5);
}

// 63 coefficients of +1 and no EOB after the last; then a block ended by an
// EOB2 symbol, which a baseline block treats as EOB without extra bits.
TEST(DecodeBaseline, FullBlockAndOtherEndOfBand) {
    Dec r(pack("00" + rep("01 1", 63) + "  00 01 1 11100  010 1 00"));
    ASSERT_EQ(r.baseline(dcK3(), acA()), vktOk);
    for (int i = 1; i < 64; ++i) EXPECT_EQ(r.at(i), 1) << i;
    EXPECT_EQ(r.at(0), 0);
    ASSERT_EQ(r.baseline(dcK3(), acA()), vktOk);
    r.expect_block({{zz(1), 1}});
    ASSERT_EQ(r.baseline(dcK3(), acA()), vktOk);
    r.expect_block({{0, 1}});
}

// With bits already in the state: 3 bits that form a whole code decode with
// an exhausted input; a state holding 25 bits or more reads no byte.
TEST(DecodeBitReader, BitsInHand) {
    Dec r({0xAA});
    r.pos = 1;  // exhausted
    r.setState(0x5u, 4, 0);  // '0101': DC size 1 '010', value '1'
    r.lastDC = 2;
    ASSERT_EQ(r.dcFirst(0, dcK3()), vktOk);
    EXPECT_EQ(r.lastDC, 3);
    EXPECT_EQ(r.nBits(), 0);
    EXPECT_EQ(r.pos, 1);

    Dec h({0x12, 0x34});
    h.setState(0x00000000u, 25, 0);  // DC '00'
    ASSERT_EQ(h.dcFirst(0, dcK3()), vktOk);
    EXPECT_EQ(h.pos, 0);
    EXPECT_EQ(h.nBits(), 23);

    // A position at or past the end, or negative, reads as an exhausted input.
    for (int32_t p : {2, 1000, -1, -100000}) {
        Dec e({0x00, 0x00});
        e.pos = p;
        EXPECT_EQ(e.dcFirst(0, dcK3()), vktErrShortBuffer) << p;
        EXPECT_EQ(e.pos, p);
    }
    // A bit count the library never leaves reads as no bits.
    Dec g({0x3F});
    g.setState(0xFFFFFFFFu, 77, 0);
    ASSERT_EQ(g.dcFirst(0, dcK3()), vktOk);  // '00' from the byte
    EXPECT_EQ(g.nBits(), 6);
    EXPECT_EQ(g.pos, 1);
}

// ---------------------------------------------------------------------------
// Progressive

TEST(DecodeDCFirst, PointTransformAndFailure) {
    Dec r(pack("010 0"));  // size 1, bit 0: -1
    r.lastDC = 5;
    r.put(1, 77);
    ASSERT_EQ(r.dcFirst(3, dcK3()), vktOk);
    EXPECT_EQ(r.lastDC, 4);
    r.expect_block({{0, 32}, {1, 77}});

    Dec big(pack("00"));
    big.lastDC = 5;
    ASSERT_EQ(big.dcFirst(13, dcK3()), vktOk);
    EXPECT_EQ(big.at(0), static_cast<int16_t>(-24576));  // low 16 bits of 5 << 13

    // The value bits cannot be read: the symbol stays consumed, the
    // predictor and dst[0] keep their values.
    Dec f({0x00});
    f.pos = 1;
    f.setState(0x2u, 3, 0);  // '010': size 1, no value bit left
    f.lastDC = 6;
    f.put(0, 48);
    EXPECT_EQ(f.dcFirst(3, dcK3()), vktErrShortBuffer);
    EXPECT_EQ(f.lastDC, 6);
    EXPECT_EQ(f.at(0), 48);
    EXPECT_EQ(f.nBits(), 0);
}

TEST(DecodeDCRefine, BitwiseOr) {
    Dec r(pack("1 0 1"));
    r.put(0, -8);
    ASSERT_EQ(r.dcRefine(0), vktOk);
    EXPECT_EQ(r.at(0), -7);  // an or of bit 0, not an addition
    r.put(0, 8);
    ASSERT_EQ(r.dcRefine(2), vktOk);  // bit 0: unchanged
    EXPECT_EQ(r.at(0), 8);
    ASSERT_EQ(r.dcRefine(2), vktOk);
    EXPECT_EQ(r.at(0), 12);
    EXPECT_EQ(r.nBits(), 5);
    // Nothing left to read.
    Dec e({0x80});
    e.pos = 1;
    e.put(0, 4);
    EXPECT_EQ(e.dcRefine(0), vktErrShortBuffer);
    EXPECT_EQ(e.at(0), 4);
}

TEST(DecodeACFirst, EobRuns) {
    // A pending run counts down without reading.
    Dec p({0x00, 0x00, 0x00, 0x00});
    p.setState(0xABCDu, 3, 3);
    for (int i = 2; i >= 0; --i) {
        ASSERT_EQ(p.acFirst(1, 63, 0, acA()), vktOk);
        EXPECT_EQ(p.eobRun(), i);
    }
    EXPECT_EQ(p.pos, 0);
    EXPECT_EQ(p.nBits(), 3);
    EXPECT_EQ(p.acc(), 0xABCDu);
    p.expect_block({});

    // EOB2 '11100' with the bits '11': 4 + 3 - 1 = 6.
    Dec r(pack("11100 11"));
    ASSERT_EQ(r.acFirst(1, 63, 0, acA()), vktOk);
    EXPECT_EQ(r.eobRun(), 6);
    r.expect_block({});

    // EOB14 '1111101' whose 14 bits are not all there: the run keeps 2^14.
    Dec f({0xFA, 0x01});
    EXPECT_EQ(f.acFirst(1, 63, 0, acA()), vktErrShortBuffer);
    EXPECT_EQ(f.eobRun(), 16384);
    EXPECT_EQ(f.nBits(), 9);
    EXPECT_EQ(f.pos, 2);
}

TEST(DecodeACFirst, CoefficientsAndRuns) {
    // Al = 2: size 1 with bit 0 is -1 << 2; then EOB (run of 1: this block).
    Dec a(pack("01 0 00"));
    ASSERT_EQ(a.acFirst(1, 63, 2, acA()), vktOk);
    a.expect_block({{zz(1), -4}});
    EXPECT_EQ(a.eobRun(), 0);

    // A ZRL then a run-0 coefficient lands at Ss + 16.
    Dec z(pack("101 01 1 00"));
    ASSERT_EQ(z.acFirst(5, 63, 0, acA()), vktOk);
    z.expect_block({{zz(21), 1}});

    // Al = 13: the low 16 bits of 7 << 13.
    Dec s(pack("111101 111 00"));
    ASSERT_EQ(s.acFirst(1, 63, 13, acA()), vktOk);
    s.expect_block({{zz(1), static_cast<int16_t>(-8192)}});

    // A band that fills up ends without EOB: Ss..Se = 1..5, run 2 at k=1 (to
    // 3), run 1 at k=4 (to 5).
    Dec b(pack("1101 1  1100 0"));
    ASSERT_EQ(b.acFirst(1, 5, 0, acA()), vktOk);
    b.expect_block({{zz(3), 1}, {zz(5), -1}});

    // A run past Se (corrupt): the value bit is read, the coefficient dropped,
    // and the next block starts right after it.
    Dec d(pack("1101 1  01 1 00"));
    ASSERT_EQ(d.acFirst(1, 2, 0, acA()), vktOk);
    d.expect_block({});
    ASSERT_EQ(d.acFirst(1, 2, 0, acA()), vktOk);
    d.expect_block({{zz(1), 1}});
}

// The value bits of a coefficient need a refill that takes the fifth byte and
// then meets FF D0, with enough bits in hand: the block is completed (value
// at k=5 and the EOB after it) and returns vktOk.
TEST(DecodeACFirst, RefillMeetsMarkerWithBitsInHand) {
    const std::string value = "100000000000011";  // 15 bits, +16387
    Dec r(cat(pack("01 1 01 1 01 1 01 1 111100" + value + "00"), {0xFF, 0xD0, 0x55}));
    ASSERT_EQ(r.src.size(), 8u);
    ASSERT_EQ(r.acFirst(1, 63, 0, acA()), vktOk);
    r.expect_block({{zz(1), 1}, {zz(2), 1}, {zz(3), 1}, {zz(4), 1}, {zz(5), 16387}});
    EXPECT_EQ(r.marker, 0xD0);
    EXPECT_EQ(r.pos, 7);
    EXPECT_EQ(r.nBits(), 5);
    EXPECT_EQ(r.eobRun(), 0);
}

TEST(DecodeACRefine, CorrectionBits) {
    // End of band (run pending on entry), Al = 1: 4 -> 6, -4 -> -6, 6 stays
    // (its bit is set), 4 with bit 0 stays. Outside the band nothing moves.
    Dec r(pack("1 1 1 0"));
    r.setState(0, 0, 1);
    const int16_t in[4] = {4, -4, 6, 4};
    for (int k = 1; k <= 4; ++k) r.put(zz(k), in[k - 1]);
    r.put(0, 99);
    r.put(zz(5), 3);
    ASSERT_EQ(r.acRefine(1, 4, 1, acA()), vktOk);
    r.expect_block({{0, 99}, {zz(1), 6}, {zz(2), -6}, {zz(3), 6}, {zz(4), 4}, {zz(5), 3}});
    EXPECT_EQ(r.eobRun(), 0);
    EXPECT_EQ(r.nBits(), 4);

    // 0x21 (run 2, size 1) with sign bit 0 over 0, 5, 0, 0 from k = 1: one
    // correction bit (1) for the 5 (5 -> 7 with Al = 1), two zeros skipped,
    // m1 = -2 stored at the third zero; then EOB with nothing left to refine.
    Dec s(pack("1101 0 1 00"));
    ASSERT_EQ(s.src, (std::vector<uint8_t>{0xD4}));
    s.put(zz(2), 5);
    ASSERT_EQ(s.acRefine(1, 5, 1, acA()), vktOk);
    s.expect_block({{zz(2), 7}, {zz(4), -2}});
    EXPECT_EQ(s.eobRun(), 0);
    EXPECT_EQ(s.nBits(), 0);

    // A ZRL skips 16 zeros and refines the non-zero coefficient among them
    // (2 at k=3 -> 3 with Al = 0); the next new coefficient lands at k = 18.
    Dec z(pack("101 1  01 1  00"));
    z.put(zz(3), 2);
    ASSERT_EQ(z.acRefine(1, 63, 0, acA()), vktOk);
    z.expect_block({{zz(3), 3}, {zz(18), 1}});

    // A new coefficient whose place would lie past Se (run 14 over a band of
    // three zeros) is dropped.
    Dec d(pack("111111001 1 000000"));
    ASSERT_EQ(d.acRefine(1, 3, 0, acA()), vktOk);
    d.expect_block({});
    EXPECT_EQ(d.eobRun(), 0);
}

TEST(DecodeACRefine, MarkerAndFailure) {
    // The refill for the first correction bit takes 0xA0 and meets FF D0:
    // the bits in hand finish the band ('101': 2 -> 3, -2 stays, 2 -> 3).
    Dec r({0xA0, 0xFF, 0xD0});
    r.setState(0, 0, 1);
    r.put(zz(1), 2);
    r.put(zz(2), -2);
    r.put(zz(3), 2);
    ASSERT_EQ(r.acRefine(1, 3, 0, acA()), vktOk);
    r.expect_block({{zz(1), 3}, {zz(2), -2}, {zz(3), 3}});
    EXPECT_EQ(r.marker, 0xD0);
    EXPECT_EQ(r.pos, 3);
    EXPECT_EQ(r.nBits(), 5);
    EXPECT_EQ(r.eobRun(), 0);

    // Two correction bits in hand, three needed: the first two stay applied,
    // the run is not counted down.
    Dec f({0x00});
    f.pos = 1;
    f.setState(0x3u, 2, 1);
    f.put(zz(1), 2);
    f.put(zz(2), -2);
    f.put(zz(3), 2);
    EXPECT_EQ(f.acRefine(1, 3, 0, acA()), vktErrShortBuffer);
    f.expect_block({{zz(1), 3}, {zz(2), -3}, {zz(3), 2}});
    EXPECT_EQ(f.eobRun(), 1);
    EXPECT_EQ(f.nBits(), 0);
}

// Objects and caller variables at odd addresses: a table built and a state
// initialised there, the stream position, marker and predictor too, decode
// like the aligned ones (the sanitizer build checks every access).
TEST(DecodeBaseline, ObjectsAndVariablesAtOddAddresses) {
    const std::vector<uint8_t> src = cat(pack("100 101  01 1  100 01  1100 0  01 1  00"), {0xFF, 0xD1});
    Guarded dcMem(1644, 1), acMem(1644, 3), stMem(12, 5), vars(16, 1), blk(128, 1);
    const uint8_t dcBits[16] = {0, 1, 5, 1, 1, 1, 1, 1, 1};
    const uint8_t dcVals[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    const uint8_t acBits[16] = {0, 2, 2, 2, 2, 2, 2, 0, 2};
    const uint8_t acVals[14] = {0x00, 0x01, 0x02, 0xF0, 0x11, 0x21, 0x20, 0x10, 0x0F, 0x03, 0x30, 0xE0, 0x04, 0xEF};
    auto* dc = reinterpret_cast<vktiDecodeHuffmanSpec*>(dcMem.data());
    auto* ac = reinterpret_cast<vktiDecodeHuffmanSpec*>(acMem.data());
    auto* st = reinterpret_cast<vktiDecodeHuffmanState*>(stMem.data());
    ASSERT_EQ(vktiDecodeHuffmanSpecInit_JPEG_8u(dcBits, dcVals, dc), vktOk);
    ASSERT_EQ(vktiDecodeHuffmanSpecInit_JPEG_8u(acBits, acVals, ac), vktOk);
    ASSERT_EQ(vktiDecodeHuffmanStateInit_JPEG_8u(st), vktOk);
    vars.set<int32_t>(0, 0);  // bytes 0..3: position; 4..7: marker; 8..9: predictor
    std::memset(vars.data() + 4, 0, 6);
    int32_t* pos = reinterpret_cast<int32_t*>(vars.data());
    int32_t* marker = reinterpret_cast<int32_t*>(vars.data() + 4);
    int16_t* lastDC = reinterpret_cast<int16_t*>(vars.data() + 8);
    ASSERT_EQ(vktiDecodeHuffman8x8_JPEG_1u16s_C1(src.data(), static_cast<int32_t>(src.size()), pos, blk.as<int16_t>(),
                                                 lastDC, marker, dc, ac, st),
              vktOk);
    int32_t p, m;
    int16_t d;
    std::memcpy(&p, vars.data(), 4);
    std::memcpy(&m, vars.data() + 4, 4);
    std::memcpy(&d, vars.data() + 8, 2);
    EXPECT_EQ(p, 5);
    EXPECT_EQ(m, 0xD1);
    EXPECT_EQ(d, 5);
    EXPECT_EQ(blk.get<int16_t>(0), 5);
    EXPECT_EQ(blk.get<int16_t>(static_cast<size_t>(zz(2))), -2);
    EXPECT_TRUE(blk.guards_intact() && dcMem.guards_intact() && acMem.guards_intact() && stMem.guards_intact());
    EXPECT_EQ(vktiDecodeHuffman8x8_ACRefine_JPEG_1u16s_C1(src.data(), static_cast<int32_t>(src.size()), pos,
                                                          blk.as<int16_t>(), marker, 1, 63, 0, ac, st),
              vktErrShortBuffer);
}

// ---------------------------------------------------------------------------
// Argument checks: status in the family's order, nothing written.

namespace {

struct Args {
    const uint8_t* src;
    int32_t len;
    int32_t* pos;
    int16_t* dst;
    int16_t* lastDC;
    int32_t* marker;
    int32_t Ss, Se, Al;
    vktiDecodeHuffmanSpec* spec;
    vktiDecodeHuffmanSpec* spec2;
    vktiDecodeHuffmanState* state;
};

vktResult call(int which, const Args& a) {
    switch (which) {
        case 0: return vktiDecodeHuffman8x8_JPEG_1u16s_C1(a.src, a.len, a.pos, a.dst, a.lastDC, a.marker, a.spec, a.spec2, a.state);
        case 1: return vktiDecodeHuffman8x8_DCFirst_JPEG_1u16s_C1(a.src, a.len, a.pos, a.dst, a.lastDC, a.marker, a.Al, a.spec, a.state);
        case 2: return vktiDecodeHuffman8x8_DCRefine_JPEG_1u16s_C1(a.src, a.len, a.pos, a.dst, a.marker, a.Al, a.state);
        case 3: return vktiDecodeHuffman8x8_ACFirst_JPEG_1u16s_C1(a.src, a.len, a.pos, a.dst, a.marker, a.Ss, a.Se, a.Al, a.spec, a.state);
        default: return vktiDecodeHuffman8x8_ACRefine_JPEG_1u16s_C1(a.src, a.len, a.pos, a.dst, a.marker, a.Ss, a.Se, a.Al, a.spec, a.state);
    }
}

}  // namespace

TEST(DecodeArguments, CheckOrderAndNothingWritten) {
    const uint8_t src[4] = {0x00, 0x00, 0x00, 0x00};
    struct Case {
        int which;  // -1: every decoder; 0 baseline, 1 DC first, 2 DC refine, 3/4 AC first/refine
        const char* what;
        void (*mutate)(Args&);
        vktResult want;
    };
    const Case cases[] = {
        {-1, "src null, length 0", [](Args& a) { a.src = nullptr; a.len = 0; }, vktErrNullPtr},
        {-1, "length 0, srcPos null", [](Args& a) { a.len = 0; a.pos = nullptr; }, vktErrSize},
        {-1, "length -3", [](Args& a) { a.len = -3; }, vktErrSize},
        {-1, "srcPos null", [](Args& a) { a.pos = nullptr; }, vktErrNullPtr},
        {-1, "dst null", [](Args& a) { a.dst = nullptr; }, vktErrNullPtr},
        {-1, "marker null, state null", [](Args& a) { a.marker = nullptr; a.state = nullptr; }, vktErrNullPtr},
        {-1, "state null", [](Args& a) { a.state = nullptr; }, vktErrNullPtr},
        {0, "lastDC null", [](Args& a) { a.lastDC = nullptr; }, vktErrNullPtr},
        {0, "DC table null", [](Args& a) { a.spec = nullptr; }, vktErrNullPtr},
        {0, "AC table null", [](Args& a) { a.spec2 = nullptr; }, vktErrNullPtr},
        {1, "lastDC null", [](Args& a) { a.lastDC = nullptr; }, vktErrNullPtr},
        {1, "DC table null", [](Args& a) { a.spec = nullptr; }, vktErrNullPtr},
        {1, "Al 14, table null", [](Args& a) { a.Al = 14; a.spec = nullptr; }, vktErrRange},
        {1, "marker null, Al -1", [](Args& a) { a.marker = nullptr; a.Al = -1; }, vktErrNullPtr},
        {2, "Al 14, state null", [](Args& a) { a.Al = 14; a.state = nullptr; }, vktErrRange},
        {2, "Al -1", [](Args& a) { a.Al = -1; }, vktErrRange},
        {3, "Ss 0, table null", [](Args& a) { a.Ss = 0; a.spec = nullptr; }, vktErrRange},
        {3, "Ss 64", [](Args& a) { a.Ss = 64; a.Se = 64; }, vktErrRange},
        {3, "Se below Ss", [](Args& a) { a.Ss = 9; a.Se = 8; }, vktErrRange},
        {3, "Se 64", [](Args& a) { a.Se = 64; }, vktErrRange},
        {3, "Al 14", [](Args& a) { a.Al = 14; }, vktErrRange},
        {3, "table null", [](Args& a) { a.spec = nullptr; }, vktErrNullPtr},
        {3, "dst null, Ss 0", [](Args& a) { a.dst = nullptr; a.Ss = 0; }, vktErrNullPtr},
        {4, "Ss 0, table null", [](Args& a) { a.Ss = 0; a.spec = nullptr; }, vktErrRange},
        {4, "Se 64", [](Args& a) { a.Se = 64; }, vktErrRange},
        {4, "Al -2", [](Args& a) { a.Al = -2; }, vktErrRange},
        {4, "table null", [](Args& a) { a.spec = nullptr; }, vktErrNullPtr},
    };
    for (const auto& c : cases) {
        for (int which = 0; which < 5; ++which) {
            if (c.which >= 0 && c.which != which) continue;
            Guarded dst(128), state(12), pos(4), marker(4), lastDC(2);
            Args a = {src, 4, pos.as<int32_t>(), dst.as<int16_t>(), lastDC.as<int16_t>(), marker.as<int32_t>(),
                      1, 63, 0, acA().get(), acA().get(), reinterpret_cast<vktiDecodeHuffmanState*>(state.data())};
            c.mutate(a);
            EXPECT_EQ(call(which, a), c.want) << c.what << ", decoder " << which;
            EXPECT_TRUE(dst.untouched() && state.untouched() && pos.untouched() && marker.untouched() &&
                        lastDC.untouched())
                << c.what << ", decoder " << which;
        }
    }
}
