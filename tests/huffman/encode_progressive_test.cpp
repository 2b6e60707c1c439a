// Progressive encoders and their statistics: worked cases, argument checks,
// and whole scan scripts encoded, read back by the independent reader and
// compared with the point-transformed coefficients and the counted symbols.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "common/harness.h"
#include "huffman/encode_ref.h"
#include "vkt/huffman_encode.h"

namespace {

using encref::Spec;
using encref::State;

// Maps a position in zigzag scan order to an index in the block, so b[ZZ[k]] sets the coefficient
// that a band Ss..Se reaches at step k. The tests build blocks through it because run lengths are
// counted in this order, not in memory order.
const uint8_t* ZZ = encref::zigzag();

// Symbol s has the 8-bit code s (s < 255); 255 has the 9-bit code 0x1FE.
struct Full {
    // 255 codes of length 8 and one of length 9. Canonical assignment gives 0 to 254 in 8 bits,
    // and the next code is (254 + 1) << 1 = 510 = 0x1FE, so the expected bit strings can be
    // written down from the symbols alone.
    uint8_t bits[16] = {0, 0, 0, 0, 0, 0, 0, 255, 1};
    uint8_t vals[256];
    Spec spec;
    Full() {
        for (int i = 0; i < 256; ++i) vals[i] = static_cast<uint8_t>(i);
        // EXPECT rather than ASSERT, since a fatal gtest assertion returns from its function and
        // cannot be used in a constructor.
        EXPECT_EQ(vktiEncodeHuffmanSpecInit_JPEG_8u(bits, vals, spec.p()), vktOk);
    }
};
// Bits of a symbol, highest first. This equals the symbol's code only under the Full table and
// only for s below 255.
std::string sym(int s) {
    std::string r;
    for (int b = 7; b >= 0; --b) r += ((s >> b) & 1) ? '1' : '0';
    return r;
}

// One output buffer with its write position and encoder state, kept together across calls. Bits
// may sit in three places: finished bytes in out, up to 7 bits in the writer, and runs or held
// correction bits in st that are not yet coded.
struct Stream {
    std::vector<uint8_t> out;
    int32_t pos = 0;
    State st;
    explicit Stream(size_t n = 1 << 16) : out(n, 0xCC) {}
    // Size of the whole buffer, which is what the encoders take as their limit; the bytes written
    // so far are counted by pos.
    int32_t len() const { return static_cast<int32_t>(out.size()); }
    // Returns everything the writer has accepted as a string of 0 and 1: the finished bytes, then
    // the bits still in the accumulator. A pending EOB run or held correction bits do not appear,
    // so tests check those through st.
    std::string bits() const {
        std::string s;
        for (int32_t i = 0; i < pos; ++i) {
            for (int b = 7; b >= 0; --b) s += ((out[static_cast<size_t>(i)] >> b) & 1) ? '1' : '0';
            // An 0xFF data byte is followed by a stuffed byte that carries no data, so it is
            // skipped. This holds because the worked cases write no markers into the buffer.
            if (out[static_cast<size_t>(i)] == 0xFF) ++i;
        }
        // Pending bits are aligned to bit 23 of the accumulator, oldest first: with nBits() of 3
        // they are bits 23, 22 and 21.
        for (int b = 0; b < st.nBits(); ++b) s += ((st.acc() >> (23 - b)) & 1) ? '1' : '0';
        return s;
    }
    // With flush set the call ignores the block and band arguments and writes out the pending run
    // and the padded last byte, which is why the tests pass nullptr and zeros then.
    vktResult acfirst(const int16_t* b, int Ss, int Se, int Al, Spec& ac, int flush = 0) {
        return vktiEncodeHuffman8x8_ACFirst_JPEG_16s1u_C1(b, out.data(), len(), &pos, Ss, Se, Al,
                                                          ac.p(), st.p(), flush);
    }
    vktResult acrefine(const int16_t* b, int Ss, int Se, int Al, Spec& ac, int flush = 0) {
        return vktiEncodeHuffman8x8_ACRefine_JPEG_16s1u_C1(b, out.data(), len(), &pos, Ss, Se, Al,
                                                           ac.p(), st.p(), flush);
    }
};

// ---------------------------------------------------------------------------
// Worked cases.

TEST(EncodeProgressive, AcFirstEobRuns) {
    Full t;
    // Shared by the cases below; a band with nothing in it adds 1 to the EOB run and writes
    // nothing.
    int16_t zero[64] = {};
    {  // two zero bands, then a flush: EOB1 (0x10) with the bit 0, then padding
        Stream s;
        ASSERT_EQ(s.acfirst(zero, 1, 63, 0, t.spec), vktOk);
        ASSERT_EQ(s.acfirst(zero, 1, 63, 0, t.spec), vktOk);
        EXPECT_EQ(s.st.eobRun(), 2);
        EXPECT_EQ(s.pos, 0);
        // The band 0..0 and Al = 99 would be rejected in an ordinary call, so success here shows
        // that a flush does not look at them.
        ASSERT_EQ(s.acfirst(nullptr, 0, 0, 99, t.spec, 1), vktOk);
        // A run of 2 lies in 2..3, hence EOB1 with one extra bit, 2 - 2 = 0. That makes 9 bits,
        // and seven 1-bits pad them to two full bytes.
        EXPECT_EQ(s.bits(), sym(0x10) + "0" + "1111111");
        EXPECT_EQ(s.st.eobRun(), 0);
        EXPECT_EQ(s.st.nBits(), 0);
    }
    {  // one zero band, then a flush: EOB only
        Stream s;
        ASSERT_EQ(s.acfirst(zero, 5, 9, 0, t.spec), vktOk);
        ASSERT_EQ(s.acfirst(nullptr, 0, 0, 0, t.spec, 1), vktOk);
        // A run of 1 is EOB0, which has no extra bits. Its code fills exactly one byte, so no
        // padding follows.
        EXPECT_EQ(s.bits(), sym(0x00));
    }
    {  // Al = 1: +-1 are zero; -3 has size 1 and extra bit 0; 6 has size 2, 11
        Stream s;
        int16_t b[64] = {};
        b[ZZ[1]] = 1;
        b[ZZ[2]] = -1;
        b[ZZ[3]] = -3;
        b[ZZ[4]] = 6;
        ASSERT_EQ(s.acfirst(b, 1, 63, 1, t.spec), vktOk);
        // Positions 1 and 2 vanish after the shift and form a run of 2, so -3 (magnitude 1) is
        // coded as 0x21. The value 6 follows directly with magnitude 3, hence run 0 and size 2.
        EXPECT_EQ(s.bits(), sym(0x21) + "0" + sym(0x02) + "11");
        EXPECT_EQ(s.st.eobRun(), 1);  // the rest of the band is zero
    }
    {  // a pending run is written before the next coefficient
        Stream s;
        int16_t b[64] = {};
        // Positions 1 to 39 are zero: 39 = 2 * 16 + 7, which gives two ZRLs and a remaining run of
        // 7.
        b[ZZ[40]] = 2;
        // The five empty bands must come out before any symbol of the next block, or a decoder
        // would apply the run to the wrong blocks. A run of 5 is EOB2 with 5 - 4 = 1 in two bits,
        // 01.
        for (int i = 0; i < 5; ++i) ASSERT_EQ(s.acfirst(zero, 1, 63, 0, t.spec), vktOk);
        ASSERT_EQ(s.acfirst(b, 1, 63, 0, t.spec), vktOk);
        // EOB2 + 01 (run 5), 2 ZRL, run 7 size 2 (0x72) + 10, then a pending run of 1.
        EXPECT_EQ(s.bits(), sym(0x20) + "01" + sym(0xF0) + sym(0xF0) + sym(0x72) + "10");
        EXPECT_EQ(s.st.eobRun(), 1);
    }
    {  // 32767 zero bands: EOB14 and fourteen 1-bits during the 32767th call
        Stream s;
        for (int i = 0; i < 32766; ++i) ASSERT_EQ(s.acfirst(zero, 1, 63, 0, t.spec), vktOk);
        // One short of the limit the whole run is still only a number in the state.
        EXPECT_EQ(s.pos, 0);
        EXPECT_EQ(s.st.eobRun(), 32766);
        ASSERT_EQ(s.acfirst(zero, 1, 63, 0, t.spec), vktOk);
        EXPECT_EQ(s.st.eobRun(), 0);
        // EOB14 covers runs from 16384 to 32767, so the extra value is 32767 - 16384 = 16383,
        // fourteen 1-bits. The second output byte is 0xFF here, and bits() steps over its stuffed
        // byte.
        EXPECT_EQ(s.bits(), sym(0xE0) + std::string(14, '1'));
    }
}

TEST(EncodeProgressive, AcFirstSizesAndValueErrors) {
    Full t;
    // Size 11 is written (only the statistics stop at 10).
    {
        Stream s;
        int16_t b[64] = {};
        // 1500 lies in 1024..2047, so it needs 11 bits. A negative value is sent as the low bits
        // of the complement of its magnitude, which the loop below spells out.
        b[ZZ[1]] = -1500;  // size 11, extra = ~1500 low 11 bits
        ASSERT_EQ(s.acfirst(b, 1, 1, 0, t.spec), vktOk);
        std::string extra;
        for (int i = 10; i >= 0; --i) extra += (((~1500) >> i) & 1) ? '1' : '0';
        EXPECT_EQ(s.bits(), sym(0x0B) + extra);
        std::vector<int32_t> ac(256);
        State st;
        // The same block that the encoder accepted is refused by the statistics function, whose
        // limit is size 10. Code that counts first and encodes second therefore sees the error in
        // the counting pass.
        EXPECT_EQ(vktiGetHuffmanStatistics8x8_ACFirst_JPEG_16s_C1(b, ac.data(), 1, 1, 0, st.p(), 0),
                  vktErrHuffValue);
        EXPECT_EQ(vktiGetHuffmanStatistics8x8_ACFirst_JPEG_16s_C1(b, ac.data(), 1, 1, 1, st.p(), 0),
                  vktOk);  // 750: size 10
        EXPECT_EQ(ac[0x0A], 1);
    }
    // Size 12 fails after the pending run and the ZRLs were written.
    {
        Stream s;
        int16_t zero[64] = {};
        int16_t b[64] = {};
        // 2048 is the smallest magnitude of size 12. The 19 zeros before it make one ZRL and a
        // rest of 3, so one ZRL is already out when the size is found to be too large.
        b[ZZ[20]] = 2048;
        ASSERT_EQ(s.acfirst(zero, 1, 63, 0, t.spec), vktOk);
        EXPECT_EQ(s.acfirst(b, 1, 63, 0, t.spec), vktErrHuffValue);
        // A failed call does not take back what it wrote: the EOB for the earlier empty band and
        // the ZRL remain in the stream, and the run is already cleared.
        EXPECT_EQ(s.bits(), sym(0x00) + sym(0xF0));
        EXPECT_EQ(s.st.eobRun(), 0);
        // -32768 likewise, and with Al = 5 it is an ordinary size-11 value.
        Stream s2;
        // 32768 >> 5 = 1024, which is size 11, so the same coefficient passes once Al is large
        // enough. The magnitude has to be held in more than 16 signed bits for this to work.
        b[ZZ[20]] = -32768;
        EXPECT_EQ(s2.acfirst(b, 1, 63, 0, t.spec), vktErrHuffValue);
        EXPECT_EQ(s2.acfirst(b, 1, 63, 5, t.spec), vktOk);
    }
    // A symbol without code ends the call with vktErrHuffTable.
    {
        // Two codes of length 2, for EOB and for run 0 size 1. Anything else, such as 0x21 or
        // EOB1, has no code in this table.
        uint8_t bits[16] = {0, 2};
        const uint8_t vals[2] = {0x00, 0x01};
        Spec small;
        ASSERT_EQ(vktiEncodeHuffmanSpecInit_JPEG_8u(bits, vals, small.p()), vktOk);
        Stream s;
        int16_t b[64] = {};
        b[ZZ[3]] = 1;
        EXPECT_EQ(s.acfirst(b, 1, 63, 0, small), vktErrHuffTable);  // 0x21
        int16_t zero[64] = {};
        Stream s2;
        ASSERT_EQ(s2.acfirst(zero, 1, 63, 0, small), vktOk);
        ASSERT_EQ(s2.acfirst(zero, 1, 63, 0, small), vktOk);
        EXPECT_EQ(s2.acfirst(nullptr, 0, 0, 0, small, 1), vktErrHuffTable);  // no EOB1
        // The failed flush leaves the run at 2, because the symbol for it could not be written.
        // Compare the short-buffer case of the refinement scan, where the run symbol did get out
        // and the run is 0.
        EXPECT_EQ(s2.st.eobRun(), 2);
    }
}

TEST(EncodeProgressive, DcScans) {
    Spec dc;
    {
        // Twelve codes of length 4, so size s has the 4-bit code s. Sizes 0 to 11 are all that a
        // DC difference may use here.
        uint8_t bits[16] = {0, 0, 0, 12};
        uint8_t vals[12];
        for (int i = 0; i < 12; ++i) vals[i] = static_cast<uint8_t>(i);
        ASSERT_EQ(vktiEncodeHuffmanSpecInit_JPEG_8u(bits, vals, dc.p()), vktOk);
    }
    // Encodes a block with the given DC value. pred is taken by reference because the call writes
    // the new predictor back, and the cases check that value.
    auto dcfirst = [&](Stream& s, int16_t v, int16_t& pred, int Al) {
        int16_t b[64] = {};
        b[0] = v;
        return vktiEncodeHuffman8x8_DCFirst_JPEG_16s1u_C1(b, s.out.data(), s.len(), &s.pos, &pred,
                                                          Al, dc.p(), s.st.p(), 0);
    };
    {  // Al = 2: -5 becomes -2 (arithmetic shift): size 2 (code 0010), extra 01
        Stream s;
        int16_t pred = 0;
        ASSERT_EQ(dcfirst(s, -5, pred, 2), vktOk);
        // The predictor holds the shifted value, not the original one. The shift rounds down: -5
        // >> 2 is -2, while division would give -1 and a different size. The extra bits of -2 are
        // the two low bits of the complement of 2, which is 01.
        EXPECT_EQ(pred, -2);
        EXPECT_EQ(s.bits(),
                  "0010"
                  "01");
        ASSERT_EQ(dcfirst(s, -5, pred, 2), vktOk);  // difference 0: size 0
        EXPECT_EQ(s.bits(),
                  "0010"
                  "01"
                  "0000");
    }
    {  // size 12 fails after the predictor update, nothing written
        Stream s;
        int16_t pred = 0;
        // The difference 2048 - 0 needs 12 bits and is refused, yet the predictor has already
        // moved to 2048. The next call with 2047 therefore codes a difference of -1 and succeeds.
        EXPECT_EQ(dcfirst(s, 2048, pred, 0), vktErrHuffValue);
        EXPECT_EQ(pred, 2048);
        EXPECT_EQ(s.pos, 0);
        EXPECT_EQ(s.st.nBits(), 0);
        EXPECT_EQ(dcfirst(s, 2047, pred, 0), vktOk);  // difference -1
        std::vector<int32_t> stat(256);
        int16_t sp = 0;
        int16_t b[64] = {};
        b[0] = 2048;
        // The statistics function follows the same order: the predictor is stored first, then the
        // size is checked, and no count changes on failure.
        EXPECT_EQ(vktiGetHuffmanStatistics8x8_DCFirst_JPEG_16s_C1(b, stat.data(), &sp, 0),
                  vktErrHuffValue);
        EXPECT_EQ(sp, 2048);
        for (int32_t c : stat) EXPECT_EQ(c, 0);
        // -32768 >> 13 = -4, and 4 needs three bits, so the count goes to size 3.
        b[0] = -32768;  // Al = 13: -4, size 3
        sp = 0;
        EXPECT_EQ(vktiGetHuffmanStatistics8x8_DCFirst_JPEG_16s_C1(b, stat.data(), &sp, 13), vktOk);
        EXPECT_EQ(sp, -4);
        EXPECT_EQ(stat[3], 1);
    }
    {  // refinement writes bit Al of the two's-complement value
        Stream s;
        // DC refinement works on the signed value, unlike AC refinement, which takes bits of the
        // magnitude. For -3, which ends in 101 in two's complement, bit 1 is 0 and bit 0 is 1; the
        // magnitude 3 would give 1 for both.
        const struct {
            int16_t v;
            int Al;
            char bit;
        } cases[] = {{5, 0, '1'},       {4, 0, '0'},           {-3, 1, '0'},  {-3, 0, '1'},
                     {-32768, 13, '0'}, {-32768, 15 - 2, '0'}, {-1, 13, '1'}, {0x2000, 13, '1'}};
        std::string want;
        for (const auto& c : cases) {
            int16_t b[64] = {};
            b[0] = c.v;
            ASSERT_EQ(vktiEncodeHuffman8x8_DCRefine_JPEG_16s1u_C1(b, s.out.data(), s.len(), &s.pos,
                                                                  c.Al, s.st.p(), 0),
                      vktOk);
            want += c.bit;
        }
        EXPECT_EQ(s.bits(), want);
        // The eight cases filled exactly one byte, so this flush has nothing to pad and pos stays
        // at 1. Al = -1 passes because a flush does not check it.
        ASSERT_EQ(vktiEncodeHuffman8x8_DCRefine_JPEG_16s1u_C1(nullptr, s.out.data(), s.len(),
                                                              &s.pos, -1, s.st.p(), 1),
                  vktOk);
        EXPECT_EQ(s.st.nBits(), 0);
        EXPECT_EQ(s.pos, 1);
    }
}

TEST(EncodeProgressive, AcRefineHeldBits) {
    Full t;
    {  // a band of already non-zero coefficients: nothing written, bits held
        Stream s;
        int16_t b[64] = {};
        // At Al = 1 the magnitudes are 3 for odd k and 2 for even k. Both are above 1, so they
        // were already non-zero in an earlier scan and contribute just their lowest bit.
        for (int k = 1; k <= 10; ++k) b[ZZ[k]] = static_cast<int16_t>((k & 1) ? 6 : -4);  // 3, 2
        ASSERT_EQ(s.acrefine(b, 1, 10, 1, t.spec), vktOk);
        EXPECT_EQ(s.pos, 0);
        EXPECT_EQ(s.st.nBits(), 0);
        EXPECT_EQ(s.st.eobRun(), 1);
        EXPECT_EQ(s.st.nCorrBits(), 10);
        // Held bits start at byte 16 of the state, one bit per byte in scan order, so index i
        // belongs to k = i + 1.
        for (int i = 0; i < 10; ++i) EXPECT_EQ(s.st.mem[16 + i], (i % 2 == 0) ? 1 : 0) << i;
        // A new coefficient: EOB run 1, the 10 held bits, then 0x01 + sign,
        // then the bits it passed over (none).
        int16_t c[64] = {};
        // Magnitude 2 >> 1 = 1, so this coefficient becomes non-zero in this scan. It ends the
        // pending EOB run, and the held bits have to go out between the EOB symbol and its own
        // symbol, as they belong to the earlier block.
        c[ZZ[1]] = -2;
        ASSERT_EQ(s.acrefine(c, 1, 10, 1, t.spec), vktOk);
        EXPECT_EQ(s.bits(), sym(0x00) + "1010101010" + sym(0x01) + "0" + sym(0x00).substr(0, 0));
        // Positions 2 to 10 are zero, so this block also ends in an EOB run of 1, now with no held
        // bits.
        EXPECT_EQ(s.st.eobRun(), 1);  // the zeros after it start a new run
        EXPECT_EQ(s.st.nCorrBits(), 0);
        ASSERT_EQ(s.acrefine(nullptr, 0, 0, 0, t.spec, 1), vktOk);
        EXPECT_EQ(s.st.eobRun(), 0);
        EXPECT_EQ(s.st.nCorrBits(), 0);
        EXPECT_EQ(s.st.nBits(), 0);
    }
    {  // bits above 937 force the run out at once
        Stream s;
        int16_t b[64];
        for (int i = 0; i < 64; ++i) b[i] = 3;  // all already non-zero at Al = 0
        // Each block adds 63 held bits: 14 blocks give 882, which is still within 937, and the
        // 15th gives 945. Up to 937, one more full band brings the count to at most 1000.
        for (int n = 1; n <= 14; ++n) {
            ASSERT_EQ(s.acrefine(b, 1, 63, 0, t.spec), vktOk);
            EXPECT_EQ(s.st.nCorrBits(), 63 * n);
            EXPECT_EQ(s.pos, 0);
        }
        ASSERT_EQ(s.acrefine(b, 1, 63, 0, t.spec), vktOk);  // 945 > 937
        EXPECT_EQ(s.st.nCorrBits(), 0);
        EXPECT_EQ(s.st.eobRun(), 0);
        // A run of 15 is EOB3 (8..15) with 15 - 8 = 7, or 111, followed by the held bits of all 15
        // blocks. The long row of 1-bits makes many 0xFF bytes, whose stuffing bits() removes.
        EXPECT_EQ(s.bits(), sym(0x30) + "111" + std::string(945, '1'));
    }
    {  // a ZRL only up to the last newly non-zero coefficient
        Stream s;
        int16_t b[64] = {};
        b[ZZ[3]] = 5;   // old, bit 1
        b[ZZ[30]] = 1;  // new, after 28 zeros (k = 1, 2, 4..29)
        b[ZZ[50]] = 4;  // old, bit 0, beyond the last new one
        ASSERT_EQ(s.acrefine(b, 1, 63, 0, t.spec), vktOk);
        // The first 16 zeros end before position 30, so a ZRL is written and the bit of position
        // 3, passed on the way, follows it. The other 12 zeros give run 12 with size 1, 0xC1, and
        // the sign bit 1 means positive.
        EXPECT_EQ(s.bits(), sym(0xF0) + "1" + sym(0xC1) + "1");
        // Positions 31 to 63 hold more than 16 zeros but no newly non-zero coefficient, so they go
        // into the EOB run without a ZRL, and the bit of position 50 is held.
        EXPECT_EQ(s.st.eobRun(), 1);
        EXPECT_EQ(s.st.nCorrBits(), 1);
    }
    {  // a full buffer in a refinement flush keeps nCorrBits
        // Two bytes have room for the 8-bit EOB code but not for the 63 held bits after it, so the
        // flush fails part-way through.
        Stream s(2);
        int16_t b[64];
        for (int i = 0; i < 64; ++i) b[i] = 3;
        ASSERT_EQ(s.acrefine(b, 1, 63, 0, t.spec), vktOk);
        EXPECT_EQ(s.acrefine(nullptr, 0, 0, 0, t.spec, 1), vktErrShortBuffer);
        EXPECT_EQ(s.st.nCorrBits(), 63);
        EXPECT_EQ(s.st.eobRun(), 0);  // the run itself was written
        EXPECT_EQ(s.pos, 2);
    }
}

// Many calls carry several bad arguments at once, so the status returned tells which check comes
// first. At the end the buffer, the position, the predictors, the counts and the state must be as
// they were, since a rejected call may change nothing.
TEST(EncodeProgressive, ArgumentChecks) {
    Full t;
    State st;
    vkt_test::Guarded out(32);
    int32_t pos = 0;
    int16_t pred = 3;
    int16_t b[64] = {};
    uint8_t* d = out.data();
    auto* ac = t.spec.p();
    auto* s = st.p();
    // Output arguments first, then the AC table, then the state.
    EXPECT_EQ(vktiEncodeHuffman8x8_ACFirst_JPEG_16s1u_C1(b, nullptr, 0, &pos, 0, 99, 99, nullptr,
                                                         nullptr, 0),
              vktErrNullPtr);
    // A zero length and a null position are both wrong here, and the size error wins, so the
    // length is checked before the position pointer.
    EXPECT_EQ(vktiEncodeHuffman8x8_ACFirst_JPEG_16s1u_C1(b, d, 0, nullptr, 0, 99, 99, nullptr,
                                                         nullptr, 0),
              vktErrSize);
    EXPECT_EQ(vktiEncodeHuffman8x8_ACFirst_JPEG_16s1u_C1(b, d, 32, nullptr, 1, 63, 0, ac, s, 0),
              vktErrNullPtr);
    // The flush argument is 1 in this call and in the next: the table and the state are still
    // required, because a flush may have to code a pending run.
    EXPECT_EQ(vktiEncodeHuffman8x8_ACRefine_JPEG_16s1u_C1(b, d, 32, &pos, 1, 63, 0, nullptr, s, 1),
              vktErrNullPtr);
    EXPECT_EQ(vktiEncodeHuffman8x8_ACRefine_JPEG_16s1u_C1(b, d, 32, &pos, 1, 63, 0, ac, nullptr, 1),
              vktErrNullPtr);
    // Block pointer before ranges; ranges of both AC kinds.
    EXPECT_EQ(vktiEncodeHuffman8x8_ACFirst_JPEG_16s1u_C1(nullptr, d, 32, &pos, 0, 99, 99, ac, s, 0),
              vktErrNullPtr);
    // Each row breaks one bound of 1 <= Ss <= Se <= 63 and 0 <= Al <= 13: Ss = 0 would include the
    // DC, Ss = 64 is past the block, Se lies below Ss, Se is past the block, and Al is just below
    // or just above its range.
    for (auto r : {std::array<int, 3>{0, 63, 0},
                   {64, 64, 0},
                   {5, 4, 0},
                   {1, 64, 0},
                   {1, 63, -1},
                   {1, 63, 14}}) {
        EXPECT_EQ(
            vktiEncodeHuffman8x8_ACFirst_JPEG_16s1u_C1(b, d, 32, &pos, r[0], r[1], r[2], ac, s, 0),
            vktErrRange);
        EXPECT_EQ(
            vktiEncodeHuffman8x8_ACRefine_JPEG_16s1u_C1(b, d, 32, &pos, r[0], r[1], r[2], ac, s, 0),
            vktErrRange);
        std::vector<int32_t> stat(256, 0);
        EXPECT_EQ(
            vktiGetHuffmanStatistics8x8_ACFirst_JPEG_16s_C1(b, stat.data(), r[0], r[1], r[2], s, 0),
            vktErrRange);
        EXPECT_EQ(vktiGetHuffmanStatistics8x8_ACRefine_JPEG_16s_C1(b, stat.data(), r[0], r[1], r[2],
                                                                   s, 0),
                  vktErrRange);
    }
    // DC first: block and predictor, then Al, then the table.
    EXPECT_EQ(
        vktiEncodeHuffman8x8_DCFirst_JPEG_16s1u_C1(b, d, 32, &pos, nullptr, 99, nullptr, s, 0),
        vktErrNullPtr);
    // Al = 14 with a null table gives the range error, while Al = 13 with the same null table
    // gives the pointer error. Together they fix both the order of the checks and the largest Al.
    EXPECT_EQ(vktiEncodeHuffman8x8_DCFirst_JPEG_16s1u_C1(b, d, 32, &pos, &pred, 14, nullptr, s, 0),
              vktErrRange);
    EXPECT_EQ(vktiEncodeHuffman8x8_DCFirst_JPEG_16s1u_C1(b, d, 32, &pos, &pred, 13, nullptr, s, 0),
              vktErrNullPtr);
    EXPECT_EQ(vktiEncodeHuffman8x8_DCFirst_JPEG_16s1u_C1(b, d, 32, &pos, &pred, 0, ac, nullptr, 0),
              vktErrNullPtr);
    EXPECT_EQ(vktiEncodeHuffman8x8_DCRefine_JPEG_16s1u_C1(nullptr, d, 32, &pos, 99, s, 0),
              vktErrNullPtr);
    EXPECT_EQ(vktiEncodeHuffman8x8_DCRefine_JPEG_16s1u_C1(b, d, 32, &pos, -1, s, 0), vktErrRange);
    EXPECT_EQ(vktiEncodeHuffman8x8_DCRefine_JPEG_16s1u_C1(b, d, -1, &pos, 0, s, 0), vktErrSize);
    EXPECT_TRUE(out.untouched());
    EXPECT_EQ(pos, 0);
    EXPECT_EQ(pred, 3);
    // Statistics: count arrays and state first; a flush checks nothing else.
    std::vector<int32_t> stat(256, 0);
    int16_t sp = 9;
    EXPECT_EQ(vktiGetHuffmanStatistics8x8_JPEG_16s_C1(nullptr, stat.data(), stat.data(), &sp),
              vktErrNullPtr);
    EXPECT_EQ(vktiGetHuffmanStatistics8x8_JPEG_16s_C1(b, nullptr, stat.data(), &sp), vktErrNullPtr);
    EXPECT_EQ(vktiGetHuffmanStatistics8x8_JPEG_16s_C1(b, stat.data(), nullptr, &sp), vktErrNullPtr);
    EXPECT_EQ(vktiGetHuffmanStatistics8x8_JPEG_16s_C1(b, stat.data(), stat.data(), nullptr),
              vktErrNullPtr);
    EXPECT_EQ(vktiGetHuffmanStatistics8x8_DCFirst_JPEG_16s_C1(b, stat.data(), nullptr, 99),
              vktErrNullPtr);
    EXPECT_EQ(vktiGetHuffmanStatistics8x8_DCFirst_JPEG_16s_C1(b, stat.data(), &sp, 14),
              vktErrRange);
    EXPECT_EQ(vktiGetHuffmanStatistics8x8_ACFirst_JPEG_16s_C1(b, nullptr, 1, 63, 0, s, 0),
              vktErrNullPtr);
    // A null state is refused even with flush set, since the flush reads the pending run from it.
    EXPECT_EQ(vktiGetHuffmanStatistics8x8_ACFirst_JPEG_16s_C1(b, stat.data(), 1, 63, 0, nullptr, 1),
              vktErrNullPtr);
    // With an empty state the flush succeeds despite the null block and the bad band, and counts
    // nothing, as the loop over stat confirms.
    EXPECT_EQ(
        vktiGetHuffmanStatistics8x8_ACRefine_JPEG_16s_C1(nullptr, stat.data(), 0, 0, 99, s, 1),
        vktOk);
    EXPECT_EQ(
        vktiGetHuffmanStatistics8x8_ACRefine_JPEG_16s_C1(nullptr, stat.data(), 1, 63, 0, s, 0),
        vktErrNullPtr);
    for (int32_t c : stat) EXPECT_EQ(c, 0);
    EXPECT_EQ(sp, 9);
    // The state was all zero bytes at the start, so any write by one of the rejected calls would
    // show here.
    for (uint8_t x : st.mem) EXPECT_EQ(x, 0);
}

TEST(EncodeStatistics, WorkedCases) {
    int16_t zero[64] = {};
    {  // baseline: zero block, EOB; last coefficient set: no EOB; 40 zeros + 1
        std::vector<int32_t> dc(256), ac(256);
        // The predictor is carried through the calls below as in a real scan: it stays 0 for the
        // first two blocks and becomes -300 with the third.
        int16_t p = 0;
        ASSERT_EQ(vktiGetHuffmanStatistics8x8_JPEG_16s_C1(zero, dc.data(), ac.data(), &p), vktOk);
        EXPECT_EQ(dc[0], 1);
        EXPECT_EQ(ac[0], 1);
        int16_t b[64] = {};
        // 62 zeros come before position 63: 3 * 16 + 14, hence three ZRLs and run 14 with size 3,
        // 0xE3. The block ends on a coefficient, so the EOB count stays at 1.
        b[ZZ[63]] = -7;
        ASSERT_EQ(vktiGetHuffmanStatistics8x8_JPEG_16s_C1(b, dc.data(), ac.data(), &p), vktOk);
        EXPECT_EQ(ac[0], 1);
        EXPECT_EQ(ac[0xF0], 3);
        EXPECT_EQ(ac[0xE3], 1);
        int16_t c[64] = {};
        c[ZZ[41]] = 1;
        c[0] = -300;
        ASSERT_EQ(vktiGetHuffmanStatistics8x8_JPEG_16s_C1(c, dc.data(), ac.data(), &p), vktOk);
        // The counts accumulate over calls: three ZRLs from the block before plus two for the 40
        // zeros here, with the remaining run of 8 giving 0x81. The DC difference -300 has size 9
        // (256..511).
        EXPECT_EQ(ac[0xF0], 5);
        EXPECT_EQ(ac[0x81], 1);
        EXPECT_EQ(dc[9], 1);
        EXPECT_EQ(p, -300);
        // -32768: vktErrHuffValue, counts before it stay, nothing past the array
        int16_t e[64] = {};
        e[ZZ[33]] = -32768;  // 32 zeros: two ZRLs, then run 0
        std::vector<int32_t> ac2(256);
        std::vector<int32_t> dc2(256);
        EXPECT_EQ(vktiGetHuffmanStatistics8x8_JPEG_16s_C1(e, dc2.data(), ac2.data(), &p),
                  vktErrHuffValue);
        EXPECT_EQ(ac2[0xF0], 2);
        e[ZZ[33]] = 0;
        // With run 15 and size 16 the index would be 15 * 16 + 16 = 256, one past the array, so
        // the size must be checked before the count is raised. The total stays at the two ZRLs of
        // the call before.
        e[ZZ[16]] = -32768;  // run 15: symbol 0xF0 + 16 would be 256
        EXPECT_EQ(vktiGetHuffmanStatistics8x8_JPEG_16s_C1(e, dc2.data(), ac2.data(), &p),
                  vktErrHuffValue);
        int64_t total = 0;
        for (int32_t x : ac2) total += x;
        EXPECT_EQ(total, 2);
    }
    {  // AC first runs: 3 zero bands + flush = EOB1 (0x10); 1 + flush = EOB
        std::vector<int32_t> ac(256);
        State st;
        // Three empty bands only raise the run in the state. The symbol is counted when the run
        // ends, at the flush, and 3 lies in 2..3, hence EOB1.
        for (int i = 0; i < 3; ++i)
            ASSERT_EQ(vktiGetHuffmanStatistics8x8_ACFirst_JPEG_16s_C1(zero, ac.data(), 1, 63, 0,
                                                                      st.p(), 0),
                      vktOk);
        ASSERT_EQ(
            vktiGetHuffmanStatistics8x8_ACFirst_JPEG_16s_C1(nullptr, ac.data(), 0, 0, 0, st.p(), 1),
            vktOk);
        EXPECT_EQ(ac[0x10], 1);
        ASSERT_EQ(
            vktiGetHuffmanStatistics8x8_ACFirst_JPEG_16s_C1(zero, ac.data(), 1, 63, 0, st.p(), 0),
            vktOk);
        ASSERT_EQ(
            vktiGetHuffmanStatistics8x8_ACFirst_JPEG_16s_C1(nullptr, ac.data(), 0, 0, 0, st.p(), 1),
            vktOk);
        EXPECT_EQ(ac[0x00], 1);
        // Al = 1: -1 is part of the zero run.
        int16_t b[64] = {};
        b[ZZ[1]] = -1;
        b[ZZ[2]] = 2;
        // The band is 1..2 and ends on the coded coefficient, so the result is one symbol with run
        // 1 and size 1 and no EOB run is started.
        ASSERT_EQ(vktiGetHuffmanStatistics8x8_ACFirst_JPEG_16s_C1(b, ac.data(), 1, 2, 1, st.p(), 0),
                  vktOk);
        EXPECT_EQ(ac[0x11], 1);
        // 32767 zero bands: one EOB14 at the 32767th, without a flush.
        std::vector<int32_t> ac2(256);
        State s2;
        for (int i = 0; i < 32767; ++i)
            ASSERT_EQ(vktiGetHuffmanStatistics8x8_ACFirst_JPEG_16s_C1(zero, ac2.data(), 1, 63, 0,
                                                                      s2.p(), 0),
                      vktOk);
        // The run is counted at the same call at which the encoder writes it. If the two differed,
        // a table built from the counts could lack a symbol that the encoder needs.
        EXPECT_EQ(ac2[0xE0], 1);
        EXPECT_EQ(s2.eobRun(), 0);
    }
    {  // AC refinement: a band of old coefficients counts nothing, holds bits
        std::vector<int32_t> ac(256);
        State st;
        int16_t b[64];
        for (int i = 0; i < 64; ++i) b[i] = -5;
        ASSERT_EQ(
            vktiGetHuffmanStatistics8x8_ACRefine_JPEG_16s_C1(b, ac.data(), 1, 20, 1, st.p(), 0),
            vktOk);
        for (int32_t x : ac) EXPECT_EQ(x, 0);
        EXPECT_EQ(st.eobRun(), 1);
        EXPECT_EQ(st.nCorrBits(), 20);
        EXPECT_EQ(st.mem[16], 0);  // 5 >> 1 = 2: bit 0
        ASSERT_EQ(vktiGetHuffmanStatistics8x8_ACRefine_JPEG_16s_C1(nullptr, ac.data(), 0, 0, 0,
                                                                   st.p(), 1),
                  vktOk);
        // The flush counts one EOB for the run of 1. The 20 held bits are dropped without a count,
        // since they are written raw and use no Huffman code.
        EXPECT_EQ(ac[0x00], 1);
        EXPECT_EQ(st.nCorrBits(), 0);
        EXPECT_EQ(st.eobRun(), 0);
    }
}

// A position outside the buffer counts as a full buffer; a damaged state
// (fields the library never leaves) leads to no access outside the object,
// the tables or the buffer.
TEST(EncodeProgressive, BadPositionsAndDamagedStates) {
    Full t;
    int16_t b[64];
    // No coefficient is zero: 7 has size 3 and -300 has size 9, both codable, so value errors do
    // not hide the effect of the position or the state.
    for (int i = 0; i < 64; ++i) b[i] = static_cast<int16_t>(i % 3 ? 7 : -300);
    {
        vkt_test::Guarded out(600);
        State st;
        int32_t pos = -1;
        int16_t pred = 0;
        EXPECT_EQ(vktiEncodeHuffman8x8_JPEG_16s1u_C1(b, out.data(), 600, &pos, &pred, t.spec.p(),
                                                     t.spec.p(), st.p(), 0),
                  vktErrShortBuffer);
        EXPECT_EQ(pos, -1);
        // A position equal to the length leaves no byte to write, the same as one below zero.
        // Neither call may touch the buffer.
        pos = 600;
        EXPECT_EQ(vktiEncodeHuffman8x8_JPEG_16s1u_C1(b, out.data(), 600, &pos, &pred, t.spec.p(),
                                                     t.spec.p(), st.p(), 0),
                  vktErrShortBuffer);
        EXPECT_TRUE(out.untouched());
        EXPECT_TRUE(out.guards_intact());
    }
    // Each value is put into the first four 32-bit fields of the state. The list goes past their
    // limits in steps: negative, 8 where at most 7 writer bits are pending, 5000 beyond the whole
    // held-bit buffer, 40000 beyond the longest EOB run.
    for (int32_t bad : {-1000000, -1, 8, 100, 5000, 40000, 1 << 30}) {
        vkt_test::Guarded out(4096);
        State st;
        for (int off : {0, 4, 8, 12}) std::memcpy(st.mem + off, &bad, 4);
        std::vector<int32_t> stat(256);
        int32_t pos = 0;
        int16_t pred = 0;
        // The statuses of these three calls are not checked, as the test is about where they read
        // and write. The last call is a flush, after which the state must be empty whatever was in
        // it.
        vktiEncodeHuffman8x8_JPEG_16s1u_C1(b, out.data(), 4096, &pos, &pred, t.spec.p(), t.spec.p(),
                                           st.p(), 0);
        vktiEncodeHuffman8x8_ACRefine_JPEG_16s1u_C1(b, out.data(), 4096, &pos, 1, 63, 0, t.spec.p(),
                                                    st.p(), 0);
        vktiEncodeHuffman8x8_ACFirst_JPEG_16s1u_C1(nullptr, out.data(), 4096, &pos, 0, 0, 0,
                                                   t.spec.p(), st.p(), 1);
        EXPECT_EQ(st.nBits(), 0);  // the flush leaves the writer empty
        EXPECT_EQ(st.eobRun(), 0);
        EXPECT_EQ(st.nCorrBits(), 0);
        // The flush has repaired the state, so the bad values are put back before the statistics
        // functions are tried.
        for (int off : {0, 4, 8, 12}) std::memcpy(st.mem + off, &bad, 4);
        vktiGetHuffmanStatistics8x8_ACRefine_JPEG_16s_C1(b, stat.data(), 1, 63, 0, st.p(), 0);
        vktiGetHuffmanStatistics8x8_ACFirst_JPEG_16s_C1(nullptr, stat.data(), 0, 0, 0, st.p(), 1);
        EXPECT_TRUE(out.guards_intact());
        EXPECT_LE(pos, 4096);
        EXPECT_GE(st.eobRun(), 0);
        EXPECT_LE(st.eobRun(), 32767);
    }
}

// ---------------------------------------------------------------------------
// Whole scan scripts.

using encref::kAcFirst;
using encref::kAcRefine;
using encref::kBaseline;
using encref::kDcFirst;
using encref::kDcRefine;
using encref::Scan;

// Tables that fit the counts of a statistics pass.
bool optimal_spec(const std::vector<int32_t>& counts, Spec& spec, encref::RawTable& raw) {
    // The initialiser fills in symbol values through a plain pointer, so the array needs room for
    // all 256 of them. raw is handed back because the reader builds its decoding table from it.
    raw.vals.assign(256, 0);
    if (vktiEncodeHuffmanRawTableInit_JPEG_8u(counts.data(), raw.bits, raw.vals.data()) != vktOk)
        return false;
    return vktiEncodeHuffmanSpecInit_JPEG_8u(raw.bits, raw.vals.data(), spec.p()) == vktOk;
}

// The coefficient a decoder holds after the scans so far: the DC shifted
// arithmetically, AC magnitudes truncated, both by the current Al.
int16_t expected(int16_t v, bool dc, int Al) {
    // A negative Al marks a coefficient that no scan has sent yet; the decoder still has 0 for it.
    if (Al < 0) return 0;
    // DC and AC round differently for negative values. With v = -5 and Al = 2 the DC gives -2 * 4
    // = -8, and the AC gives -(5 >> 2 << 2) = -4. The DC is scaled by a multiplication because a
    // left shift of a negative number was undefined before C++20.
    if (dc) return static_cast<int16_t>((v >> Al) * (1 << Al));
    const int m = (v < 0 ? -v : v) >> Al << Al;
    return static_cast<int16_t>(v < 0 ? -m : m);
}

// Runs each scan in three steps: count symbols, encode with a table made from those counts, then
// decode and compare. dec and curAl live across the scans, since a refinement scan can only be
// decoded on top of the coefficients from earlier ones. restart is the interval in blocks, 0 for
// none.
void run_script(const std::vector<int16_t>& img, const std::vector<Scan>& script, int restart,
                std::mt19937& rng, const std::string& what) {
    const int n = static_cast<int>(img.size() / 64);
    std::vector<int16_t> dec(img.size(), 0);
    int curAl[64];
    // Nothing has been sent yet, so expected() yields 0 for every position until a scan covers it.
    for (int& a : curAl) a = -1;
    for (size_t si = 0; si < script.size(); ++si) {
        const Scan& sc = script[si];
        SCOPED_TRACE(what + " scan " + std::to_string(si));
        // Statistics pass.
        std::vector<int32_t> counts(256, 0);
        {
            State st;
            int16_t pred = 0;
            for (int i = 0; i < n; ++i) {
                const int16_t* b = &img[static_cast<size_t>(i) * 64];
                // The counting pass has to end runs at the same blocks as the encoding pass.
                // Without this flush a run would be counted across a restart, and the symbols
                // would not match those written.
                if (restart && i % restart == 0 && i) {
                    if (sc.kind == kAcFirst) {
                        ASSERT_EQ(vktiGetHuffmanStatistics8x8_ACFirst_JPEG_16s_C1(
                                      nullptr, counts.data(), 0, 0, 0, st.p(), 1),
                                  vktOk);
                    }
                    if (sc.kind == kAcRefine) {
                        ASSERT_EQ(vktiGetHuffmanStatistics8x8_ACRefine_JPEG_16s_C1(
                                      nullptr, counts.data(), 0, 0, 0, st.p(), 1),
                                  vktOk);
                    }
                    pred = 0;
                }
                vktResult r = vktOk;
                if (sc.kind == kDcFirst)
                    r = vktiGetHuffmanStatistics8x8_DCFirst_JPEG_16s_C1(b, counts.data(), &pred,
                                                                        sc.Al);
                else if (sc.kind == kAcFirst)
                    r = vktiGetHuffmanStatistics8x8_ACFirst_JPEG_16s_C1(b, counts.data(), sc.Ss,
                                                                        sc.Se, sc.Al, st.p(), 0);
                else if (sc.kind == kAcRefine)
                    r = vktiGetHuffmanStatistics8x8_ACRefine_JPEG_16s_C1(b, counts.data(), sc.Ss,
                                                                         sc.Se, sc.Al, st.p(), 0);
                ASSERT_EQ(r, vktOk) << i;
            }
            // A run still open after the last block has to be counted too, or the table may have
            // no code for the final EOB symbol.
            if (sc.kind == kAcFirst) {
                ASSERT_EQ(vktiGetHuffmanStatistics8x8_ACFirst_JPEG_16s_C1(nullptr, counts.data(), 0,
                                                                          0, 0, st.p(), 1),
                          vktOk);
            }
            if (sc.kind == kAcRefine) {
                ASSERT_EQ(vktiGetHuffmanStatistics8x8_ACRefine_JPEG_16s_C1(nullptr, counts.data(),
                                                                           0, 0, 0, st.p(), 1),
                          vktOk);
            }
        }
        Spec spec;
        encref::RawTable raw{};
        raw.vals.assign(256, 0);
        // A DC refinement scan writes raw bits and has no table; raw then stays empty and only
        // serves to construct the reader's table object.
        if (sc.kind != kDcRefine) {
            ASSERT_TRUE(optimal_spec(counts, spec, raw));
        }
        // Encoding pass, with a flush and a restart marker every `restart`
        // blocks; the buffer is sized generously, positions start at 3.
        std::vector<uint8_t> out(static_cast<size_t>(n) * 400 + 64, 0xCC);
        // Starting above zero shows that the encoders append at pos instead of writing from the
        // start of the buffer. The reader below begins at the same offset.
        int32_t pos = 3;
        State st;
        int16_t pred = 0;
        // Ends a segment with the flush form of the scan's encoder: null block, zero band, and for
        // DC also a null predictor and table. The AC forms need the table for the pending run. The
        // checks after the switch use EXPECT because the lambda returns a value.
        auto flush = [&]() {
            vktResult r = vktOk;
            uint8_t* d = out.data();
            const int32_t len = static_cast<int32_t>(out.size());
            switch (sc.kind) {
                case kDcFirst:
                    r = vktiEncodeHuffman8x8_DCFirst_JPEG_16s1u_C1(nullptr, d, len, &pos, nullptr,
                                                                   0, nullptr, st.p(), 1);
                    break;
                case kDcRefine:
                    r = vktiEncodeHuffman8x8_DCRefine_JPEG_16s1u_C1(nullptr, d, len, &pos, 0,
                                                                    st.p(), 1);
                    break;
                case kAcFirst:
                    r = vktiEncodeHuffman8x8_ACFirst_JPEG_16s1u_C1(nullptr, d, len, &pos, 0, 0, 0,
                                                                   spec.p(), st.p(), 1);
                    break;
                case kAcRefine:
                    r = vktiEncodeHuffman8x8_ACRefine_JPEG_16s1u_C1(nullptr, d, len, &pos, 0, 0, 0,
                                                                    spec.p(), st.p(), 1);
                    break;
                case kBaseline:
                    ADD_FAILURE() << "a baseline scan in a progressive script";
                    break;
            }
            EXPECT_EQ(st.eobRun(), 0);
            EXPECT_EQ(st.nCorrBits(), 0);
            EXPECT_EQ(st.nBits(), 0);
            return r;
        };
        int rst = 0;
        for (int i = 0; i < n; ++i) {
            const int16_t* b = &img[static_cast<size_t>(i) * 64];
            if (restart && i % restart == 0 && i) {
                // The order matters: the flush pads to a whole byte, so the marker starts on a
                // byte boundary, and it is stored directly because marker bytes must not be
                // stuffed. After that the state and the predictor start afresh.
                ASSERT_EQ(flush(), vktOk);
                out[static_cast<size_t>(pos)] = 0xFF;
                // Restart markers are numbered modulo 8, from 0xD0 to 0xD7, so the ninth is 0xD0
                // again.
                out[static_cast<size_t>(pos) + 1] = static_cast<uint8_t>(0xD0 + (rst++ & 7));
                pos += 2;
                vktiEncodeHuffmanStateInit_JPEG_8u(st.p());
                pred = 0;
            }
            uint8_t* d = out.data();
            const int32_t len = static_cast<int32_t>(out.size());
            vktResult r = vktOk;
            switch (sc.kind) {
                case kDcFirst:
                    r = vktiEncodeHuffman8x8_DCFirst_JPEG_16s1u_C1(b, d, len, &pos, &pred, sc.Al,
                                                                   spec.p(), st.p(), 0);
                    break;
                case kDcRefine:
                    r = vktiEncodeHuffman8x8_DCRefine_JPEG_16s1u_C1(b, d, len, &pos, sc.Al, st.p(),
                                                                    0);
                    break;
                case kAcFirst:
                    r = vktiEncodeHuffman8x8_ACFirst_JPEG_16s1u_C1(b, d, len, &pos, sc.Ss, sc.Se,
                                                                   sc.Al, spec.p(), st.p(), 0);
                    break;
                case kAcRefine:
                    r = vktiEncodeHuffman8x8_ACRefine_JPEG_16s1u_C1(b, d, len, &pos, sc.Ss, sc.Se,
                                                                    sc.Al, spec.p(), st.p(), 0);
                    break;
                case kBaseline:
                    ADD_FAILURE() << "a baseline scan in a progressive script";
                    break;
            }
            ASSERT_EQ(r, vktOk) << i;
            // Limits that hold between calls: whole bytes have been written out, held bits above
            // 937 have been forced out, and a run that reaches 32767 has been written, which
            // leaves at most 32766.
            ASSERT_LE(st.nBits(), 7);
            ASSERT_LE(st.nCorrBits(), 937);
            ASSERT_LE(st.eobRun(), 32766);
        }
        ASSERT_EQ(flush(), vktOk);
        // Read it back.
        encref::Reader rd(out.data() + 3, static_cast<size_t>(pos - 3));
        const encref::DecTable table(raw.bits, raw.vals.data());
        int32_t p = 0;
        rst = 0;
        for (int i = 0; i < n; ++i) {
            if (restart && i % restart == 0 && i) {
                // The reader gets the running marker number, and its own EOB run and predictor are
                // reset just as the encoder's were.
                ASSERT_TRUE(rd.restart(rst++)) << i;
                rd.eobrun = 0;
                p = 0;
            }
            // Decodes into the blocks left by the earlier scans. AC refinement needs them, because
            // whether a coefficient is already non-zero decides how its bits are read.
            int16_t* b = &dec[static_cast<size_t>(i) * 64];
            switch (sc.kind) {
                case kDcFirst:
                    rd.dc_first(b, p, sc.Al, table);
                    break;
                case kDcRefine:
                    rd.dc_refine(b, sc.Al);
                    break;
                case kAcFirst:
                    rd.ac_first(b, sc.Ss, sc.Se, sc.Al, table);
                    break;
                case kAcRefine:
                    rd.ac_refine(b, sc.Ss, sc.Se, sc.Al, table);
                    break;
                case kBaseline:
                    break;
            }
            ASSERT_FALSE(rd.bad) << "block " << i;
        }
        ASSERT_TRUE(rd.end_of_segment());
        // The reader has to stop exactly where the encoder did, so left-over bytes count as an
        // error as well as missing ones.
        ASSERT_EQ(rd.pos + 3, static_cast<size_t>(pos));
        EXPECT_EQ(rd.eobrun, 0);
        // Symbols read equal the counts.
        const auto& got = sc.kind == kDcFirst ? rd.dcCount : rd.acCount;
        for (int s = 0; s < 256; ++s)
            ASSERT_EQ(got[static_cast<size_t>(s)], counts[static_cast<size_t>(s)])
                << "symbol " << s;
        // Coefficients equal the point-transformed originals.
        if (sc.kind == kDcFirst || sc.kind == kDcRefine)
            curAl[0] = sc.Al;
        else
            for (int k = sc.Ss; k <= sc.Se; ++k) curAl[k] = sc.Al;
        // All 64 positions are compared, not just the band of this scan, so a change to a
        // coefficient outside the band is noticed as well.
        for (int i = 0; i < n; ++i)
            for (int k = 0; k < 64; ++k) {
                const size_t at = static_cast<size_t>(i) * 64 + ZZ[k];
                ASSERT_EQ(dec[at], expected(img[at], k == 0, curAl[k]))
                    << "block " << i << " k " << k;
            }
    }
    (void)rng;
}


// Encodes 24 generated images and takes the scan scripts in turn. The first four images have at
// most 8 blocks, which keeps failures small; the others have up to 400. Every third image also
// uses a restart interval of 1 to 20 blocks.
TEST(EncodeProgressive, ScanScriptsRoundTrip) {
    std::mt19937 rng(vkt_test::test_seed() + 7);
    for (int img = 0; img < 24; ++img) {
        const int n = 1 + static_cast<int>(rng() % (img < 4 ? 8 : 400));
        std::vector<int16_t> blocks(static_cast<size_t>(n) * 64);
        // Handed to each realistic_block() call of one image, so it lives outside the block loop.
        int16_t dc = 0;
        const int style = img % 4;  // 0, 1: realistic; 2: extreme mixes; 3: one extreme shape
        const int shape = static_cast<int>(rng() % 6);
        for (int i = 0; i < n; ++i) {
            int16_t* b = &blocks[static_cast<size_t>(i) * 64];
            if (style < 2)
                encref::realistic_block(rng, b, dc);
            else
                encref::extreme_block(rng, b, style == 2 ? static_cast<int>(rng() % 6) : shape,
                                      1 + static_cast<int>(rng() % 1023));
        }
        const auto& script = encref::progressive_scripts()[static_cast<size_t>(img) %
                                                         encref::progressive_scripts().size()];
        const int restart = (img % 3 == 2) ? 1 + static_cast<int>(rng() % 20) : 0;
        run_script(blocks, script, restart, rng,
                   "image " + std::to_string(img) + " restart " + std::to_string(restart));
        // A fatal assertion inside run_script() returns from that function only, so the loop has
        // to stop here by itself.
        if (HasFatalFailure()) return;
    }
}

// Runs far past the limits: a long stretch of zero bands (EOB runs of 32767)
// and of bands that hold only old coefficients (correction bits past 937).
TEST(EncodeProgressive, LongRunsRoundTrip) {
    std::mt19937 rng(vkt_test::test_seed() + 8);
    // 40000 empty blocks give one run of 32767 and leave 7233 pending. The 29000 empty blocks at
    // the end stay below the limit, so their run is written by the final flush.
    const int n = 70000;
    std::vector<int16_t> blocks(static_cast<size_t>(n) * 64, 0);
    int16_t dc = 0;
    for (int i = 0; i < n; ++i) {
        int16_t* b = &blocks[static_cast<size_t>(i) * 64];
        if (i >= 40000 && i < 40100) encref::realistic_block(rng, b, dc);
        if (i >= 40100 && i < 41000)
            for (int k = 0; k < 64; ++k)
                b[k] = static_cast<int16_t>((rng() % 2 ? 1 : -1) * (4 + rng() % 60));
    }
    // The DC is sent once at Al = 1 and not refined, so its lowest bit stays missing and
    // expected() allows for that. The AC goes from Al = 2 down to 0 and must end up exact.
    run_script(
        blocks,
        {{kDcFirst, 0, 0, 1}, {kAcFirst, 1, 63, 2}, {kAcRefine, 1, 63, 1}, {kAcRefine, 1, 63, 0}},
        0, rng, "long runs");
}

}  // namespace
