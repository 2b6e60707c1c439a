// The fast forms of the progressive AC encoders against their careful forms:
// after every call the same status, the same output bytes (the whole buffer,
// so that a stray write shows), the same position and the same state object
// byte for byte (writer, EOB run, held-bit count and the held-bit buffer).
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "common/harness.h"
#include "huffman/encode.h"
#include "huffman/encode_ref.h"
#include "huffman/progressive_masks.h"
#include "vkt/huffman_encode.h"

namespace {

using encref::Spec;

// Every symbol with a code (lengths 8 and 9, many 1-bits when ones_heavy, so
// that 0xFF bytes and stuffing are common), or a table in which only some
// symbols have a code so that a scan runs into one without.
Spec table(int kind) {
    uint8_t bits[16] = {0, 0, 0, 0, 0, 0, 0, 255, 1};
    uint8_t vals[256];
    for (int i = 0; i < 256; ++i) vals[i] = static_cast<uint8_t>(kind == 1 ? 255 - i : i);
    Spec s;
    if (kind == 2) {
        // EOB, EOB1..EOB3, ZRL and runs 0..9 of size 1; the rest has none.
        const uint8_t some[] = {0x00, 0x10, 0x20, 0x30, 0xF0, 0x01, 0x11, 0x21,
                                0x31, 0x41, 0x51, 0x61, 0x71, 0x81, 0x91};
        uint8_t b2[16] = {0, 0, 0, 15};
        EXPECT_EQ(vktiEncodeHuffmanSpecInit_JPEG_8u(b2, some, s.p()), vktOk);
        return s;
    }
    EXPECT_EQ(vktiEncodeHuffmanSpecInit_JPEG_8u(bits, vals, s.p()), vktOk);
    return s;
}

// A block for a refinement scan at Al: mostly coefficients that were
// already non-zero (magnitude above 1 after the shift), some newly
// non-zero, long zero runs, and the extremes of the type.
void refine_block(std::mt19937& rng, int16_t* blk, int Al) {
    std::memset(blk, 0, 128);
    const int density = static_cast<int>(rng() % 65);
    const int style = static_cast<int>(rng() % 4);
    for (int n = 0; n < 64; ++n) {
        if (static_cast<int>(rng() % 64) >= density) continue;
        int v;
        switch (style) {
            case 0: v = static_cast<int>(rng() % 5) << Al; break;            // 0..4 after the shift
            case 1: v = static_cast<int>((rng() % 3) << Al) + static_cast<int>(rng() % (1u << Al)); break;
            case 2: v = static_cast<int>(rng() % 65536) - 32768; break;      // anything
            default: v = (rng() % 2 ? 1 : 2) << Al; break;
        }
        if (rng() % 2) v = -v;
        if (rng() % 64 == 0) v = rng() % 2 ? -32768 : 32767;
        blk[n] = static_cast<int16_t>(v < -32768 ? -32768 : (v > 32767 ? 32767 : v));
    }
}

struct Side {
    std::vector<uint8_t> out;
    int32_t pos = 0;
    encref::State st;
    explicit Side(size_t n) : out(n, 0xCC) {}
};

void expect_same(const Side& fast, const Side& careful, const char* what, int trial, int call) {
    ASSERT_EQ(fast.pos, careful.pos) << what << " trial " << trial << " call " << call;
    ASSERT_EQ(0, std::memcmp(fast.st.mem, careful.st.mem, sizeof fast.st.mem))
        << what << " state, trial " << trial << " call " << call;
    ASSERT_TRUE(fast.out == careful.out) << what << " bytes, trial " << trial << " call " << call;
}

// Random scans (band, Al, table, buffer length, starting state) through the
// exported function and through the careful form alone, compared after
// every call.
void fast_matches_careful(bool refine) {
    std::mt19937 rng(vkt_test::test_seed() + (refine ? 41 : 43));
    for (int trial = 0; trial < 300; ++trial) {
        const Spec spec = table(static_cast<int>(rng() % 3));
        // Room for every block, or a buffer that ends inside some block so
        // that the calls near its end go from the fast form to the careful
        // one and finally run short.
        const size_t len = rng() % 3 == 0 ? 1 << 16 : 600 + rng() % 4000;
        Side f(len), c(len);
        if (rng() % 4 == 0) {
            // A state that the library would not leave: any header values,
            // any bytes in the held-bit buffer (only their bit 0 counts).
            for (int i = 0; i < 1040; ++i) f.st.mem[i] = static_cast<uint8_t>(rng());
            if (rng() % 2) {  // in range, so the held bits are used
                const int32_t nb = static_cast<int32_t>(rng() % 8), eob = static_cast<int32_t>(rng() % 40000);
                const int32_t nc = static_cast<int32_t>(rng() % 1000);
                std::memcpy(f.st.mem + 4, &nb, 4);
                std::memcpy(f.st.mem + 8, &eob, 4);
                std::memcpy(f.st.mem + 12, &nc, 4);
            }
            std::memcpy(c.st.mem, f.st.mem, sizeof f.st.mem);
        }
        const int Al = static_cast<int>(rng() % 14);
        int Ss = 1 + static_cast<int>(rng() % 63), Se = Ss + static_cast<int>(rng() % (64 - Ss));
        if (rng() % 2) Ss = 1, Se = 63;
        for (int call = 0; call < 200; ++call) {
            int16_t blk[64];
            if (rng() % 8 == 0)
                std::memset(blk, 0, sizeof blk);  // lengthens the EOB run
            else
                refine_block(rng, blk, refine ? Al : static_cast<int>(rng() % 4));
            const int32_t n = static_cast<int32_t>(len);
            vktResult rf, rc;
            if (refine) {
                rf = vktiEncodeHuffman8x8_ACRefine_JPEG_16s1u_C1(blk, f.out.data(), n, &f.pos, Ss,
                                                                 Se, Al, spec.p(), f.st.p(), 0);
                rc = vkt::ac_refine_careful_call(blk, c.out.data(), n, &c.pos, Ss, Se, Al,
                                                 spec.mem, c.st.mem);
            } else {
                rf = vktiEncodeHuffman8x8_ACFirst_JPEG_16s1u_C1(blk, f.out.data(), n, &f.pos, Ss,
                                                                Se, Al, spec.p(), f.st.p(), 0);
                rc = vkt::ac_first_careful_call(blk, c.out.data(), n, &c.pos, Ss, Se, Al,
                                                spec.mem, c.st.mem);
            }
            ASSERT_EQ(rf, rc) << "trial " << trial << " call " << call;
            expect_same(f, c, refine ? "refine" : "first", trial, call);
            if (rf != vktOk && rng() % 2) break;  // else go on from the state left
        }
    }
}

TEST(EncodeProgressiveFast, AcRefineMatchesCareful) { fast_matches_careful(true); }
TEST(EncodeProgressiveFast, AcFirstMatchesCareful) { fast_matches_careful(false); }

// The statistics functions against their careful forms: the same status,
// the same counts and the same state object after every call.
void stats_match_careful(bool refine) {
    std::mt19937 rng(vkt_test::test_seed() + (refine ? 47 : 53));
    for (int trial = 0; trial < 200; ++trial) {
        encref::State fs, cs;
        if (rng() % 4 == 0) {
            for (int i = 0; i < 1040; ++i) fs.mem[i] = static_cast<uint8_t>(rng());
            if (rng() % 2) {
                const int32_t eob = static_cast<int32_t>(rng() % 40000);
                const int32_t nc = static_cast<int32_t>(rng() % 1000);
                std::memcpy(fs.mem + 8, &eob, 4);
                std::memcpy(fs.mem + 12, &nc, 4);
            }
            std::memcpy(cs.mem, fs.mem, sizeof fs.mem);
        }
        std::vector<int32_t> fc(256), cc(256);
        for (size_t i = 0; i < 256; ++i) fc[i] = cc[i] = static_cast<int32_t>(rng() % 3 ? 0 : rng());
        const int Al = static_cast<int>(rng() % 14);
        int Ss = 1 + static_cast<int>(rng() % 63), Se = Ss + static_cast<int>(rng() % (64 - Ss));
        if (rng() % 2) Ss = 1, Se = 63;
        for (int call = 0; call < 200; ++call) {
            int16_t blk[64];
            if (rng() % 8 == 0)
                std::memset(blk, 0, sizeof blk);
            else
                refine_block(rng, blk, refine ? Al : static_cast<int>(rng() % 4));
            const vktResult rf =
                refine ? vktiGetHuffmanStatistics8x8_ACRefine_JPEG_16s_C1(blk, fc.data(), Ss, Se,
                                                                          Al, fs.p(), 0)
                       : vktiGetHuffmanStatistics8x8_ACFirst_JPEG_16s_C1(blk, fc.data(), Ss, Se, Al,
                                                                         fs.p(), 0);
            const vktResult rc =
                vkt::stats_ac_careful_call(blk, cc.data(), Ss, Se, Al, cs.mem, refine);
            ASSERT_EQ(rf, rc) << "trial " << trial << " call " << call;
            ASSERT_TRUE(fc == cc) << "counts, trial " << trial << " call " << call;
            ASSERT_EQ(0, std::memcmp(fs.mem, cs.mem, sizeof fs.mem))
                << "state, trial " << trial << " call " << call;
        }
    }
}

TEST(EncodeProgressiveFast, StatsAcFirstMatchesCareful) { stats_match_careful(false); }
TEST(EncodeProgressiveFast, StatsAcRefineMatchesCareful) { stats_match_careful(true); }

// The pre-pass kernels of every instruction-set level against the masks
// worked out from their definition, position by position in zigzag order.
TEST(EncodeProgressiveFast, MaskKernels) {
    std::mt19937 rng(vkt_test::test_seed() + 59);
    std::vector<int16_t> buf(64 + 32);
    for (unsigned isa : vkt_test::isa_levels()) {
        const vkt::ProgressiveMaskKernels k = vkt::select_progressive_masks(isa);
        for (int iter = 0; iter < 3000; ++iter) {
            int16_t* b = buf.data() + rng() % 32;  // every alignment
            const int Al = static_cast<int>(rng() % 14);
            refine_block(rng, b, iter % 2 ? Al : static_cast<int>(rng() % 14));
            if (iter % 7 == 0)
                for (int n = 0; n < 64; ++n) b[n] = static_cast<int16_t>(rng() % 2 ? -32768 : 32767);
            uint64_t nz = 0, one = 0, bit = 0;
            uint16_t expectMag[64];
            for (int n = 0; n < 64; ++n) {
                const int32_t v = b[n];
                expectMag[n] = static_cast<uint16_t>((v < 0 ? -v : v) >> Al);
            }
            for (int z = 0; z < 64; ++z) {
                const int32_t v = b[encref::zigzag()[z]];
                const int32_t t = (v < 0 ? -v : v) >> Al;
                const uint64_t m = uint64_t{1} << z;
                if (t) nz |= m;
                if (t == 1) one |= m;
                if (t == 1 ? v >= 0 : (t & 1)) bit |= m;
            }
            uint16_t mag[64];
            ASSERT_EQ(k.first(b, Al, mag), nz) << vkt_test::isa_name(isa) << " " << iter;
            ASSERT_EQ(0, std::memcmp(mag, expectMag, sizeof mag)) << vkt_test::isa_name(isa);
            const vkt::RefineMasks r = k.refine(b, Al);
            ASSERT_EQ(r.nz, nz) << vkt_test::isa_name(isa) << " " << iter;
            ASSERT_EQ(r.one, one) << vkt_test::isa_name(isa) << " " << iter;
            ASSERT_EQ(r.bit, bit) << vkt_test::isa_name(isa) << " " << iter;
        }
    }
}

// Hand-checked: held bits written through the 8- and 32-bit gathers come out
// oldest first and only bit 0 of each held byte counts.
TEST(EncodeProgressiveFast, AcRefineHeldBitsOrder) {
    const Spec spec = table(0);
    Side s(1 << 12);
    // 40 held bits (10 blocks of 4 old coefficients) then a newly non-zero
    // coefficient in position 1: EOBn for the run, the 40 bits, code 0x01, sign.
    for (int i = 0; i < 10; ++i) {
        int16_t blk[64] = {};
        blk[encref::zigzag()[1]] = static_cast<int16_t>(2 + (i & 1));  // bit i&1
        blk[encref::zigzag()[2]] = 3;                                   // 1
        blk[encref::zigzag()[3]] = -2;                                  // 0
        blk[encref::zigzag()[4]] = static_cast<int16_t>(i < 5 ? 5 : 4); // i<5
        ASSERT_EQ(vktiEncodeHuffman8x8_ACRefine_JPEG_16s1u_C1(blk, s.out.data(), 1 << 12, &s.pos, 1,
                                                              63, 0, spec.p(), s.st.p(), 0),
                  vktOk);
    }
    EXPECT_EQ(s.st.eobRun(), 10);
    EXPECT_EQ(s.st.nCorrBits(), 40);
    int16_t last[64] = {};
    last[encref::zigzag()[1]] = -1;
    ASSERT_EQ(vktiEncodeHuffman8x8_ACRefine_JPEG_16s1u_C1(last, s.out.data(), 1 << 12, &s.pos, 1,
                                                          63, 0, spec.p(), s.st.p(), 0),
              vktOk);
    std::string bits;
    for (int32_t i = 0; i < s.pos; ++i) {
        for (int b = 7; b >= 0; --b) bits += ((s.out[static_cast<size_t>(i)] >> b) & 1) ? '1' : '0';
        if (s.out[static_cast<size_t>(i)] == 0xFF) ++i;
    }
    for (int b = 0; b < s.st.nBits(); ++b) bits += ((s.st.acc() >> (23 - b)) & 1) ? '1' : '0';
    // EOB3 (symbol 0x30, code 00110000) with the low 3 bits of 10 (010).
    std::string expect = "00110000010";
    for (int i = 0; i < 10; ++i) {
        expect += (i & 1) ? '1' : '0';
        expect += "10";
        expect += i < 5 ? '1' : '0';
    }
    expect += "00000001";  // run 0, size 1
    expect += "0";         // negative
    EXPECT_EQ(bits, expect);
}

}  // namespace
