// The fast reader against the careful one: after every call on random
// streams rich in 0xFF bytes, stuffing and markers, cut at random points,
// with random tables, states and scan parameters, both must give the same
// status, block, predictor, position, marker and state bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "common/harness.h"
#include "core/primitives.h"
#include "huffman/decode.h"
#include "huffman/encode_ref.h"
#include "vkt/huffman_decode.h"
#include "vkt/huffman_encode.h"

using vkt_test::Guarded;

namespace {

// A random table that a DHT segment could carry: lengths drawn within the
// code space (sometimes filling it, sometimes not), random symbol values.
void random_table(std::mt19937& rng, uint8_t bits[16], std::vector<uint8_t>& vals) {
    std::memset(bits, 0, 16);
    uint32_t space = 1u << 16;  // free code space in units of 2^-16
    int total = 0;
    const int want = 1 + static_cast<int>(rng() % 200);
    const int shortest = 1 + static_cast<int>(rng() % 4);
    for (int len = shortest; len <= 16 && total < want; ++len) {
        const uint32_t cap = space >> (16 - len);
        uint32_t n = cap == 0 ? 0 : rng() % (cap + 1);
        if (len < 16 && n == cap && rng() % 2) n = cap / 2;  // leave room for longer codes
        if (static_cast<int>(n) > want - total) n = static_cast<uint32_t>(want - total);
        if (n > 255) n = 255;
        bits[len - 1] = static_cast<uint8_t>(n);
        total += static_cast<int>(n);
        space -= n << (16 - len);
    }
    vals.resize(static_cast<size_t>(total) + 1);
    for (auto& v : vals) {
        // Favour the symbols that drive the decoders: small sizes, EOBr, ZRL.
        const uint32_t r = rng() % 8;
        v = r == 0 ? 0xF0 : r == 1 ? static_cast<uint8_t>((rng() % 15) << 4) : static_cast<uint8_t>(rng());
    }
}

// Short streams dense in 0xFF, stuffing and markers; or long ones where
// they are rare, on which the decoders run their wide paths for long
// stretches before meeting one.
std::vector<uint8_t> random_stream(std::mt19937& rng) {
    std::vector<uint8_t> s;
    const bool longStream = rng() % 3 == 0;
    const int n = longStream ? 100 + static_cast<int>(rng() % 700) : 1 + static_cast<int>(rng() % 160);
    const uint32_t ffRate = longStream ? rng() % 3 : rng() % 4 == 0 ? 2 : 40;
    const uint32_t markerRate = longStream ? 1 : 6;
    while (static_cast<int>(s.size()) < n) {
        const uint32_t r = rng() % 1000;
        if (r < ffRate) {
            s.push_back(0xFF);
            s.push_back(0x00);
        } else if (r < ffRate + markerRate) {
            static const uint8_t markers[] = {0xD0, 0xD3, 0xD7, 0xD9, 0xC4, 0xDA, 0xFF, 0x01};
            s.push_back(0xFF);
            s.push_back(markers[rng() % 8]);
        } else {
            const uint8_t b = static_cast<uint8_t>(rng());
            s.push_back(longStream && b == 0xFF ? 0xFE : b);
        }
    }
    if (rng() % 10 == 0) s.back() = 0xFF;  // a lone 0xFF at the end
    return s;
}

struct Side {
    Guarded blk{128, 2};
    alignas(4) uint8_t state[12];
    int32_t pos = 0, marker = 0;
    int16_t lastDC = 0;
};

// Everything a caller sees after one call, the careful form's side (a)
// against the fast form's (b): status, position, marker, DC predictor,
// the 12 state bytes, the block, and the guard bytes around both blocks.
::testing::AssertionResult same_call(const vktResult r[2], const Side& a, const Side& b, int16_t dcA, int16_t dcB) {
    if (r[0] != r[1]) return ::testing::AssertionFailure() << "status " << r[0] << " against " << r[1];
    if (a.pos != b.pos) return ::testing::AssertionFailure() << "srcPos " << a.pos << " against " << b.pos;
    if (a.marker != b.marker) return ::testing::AssertionFailure() << "marker " << a.marker << " against " << b.marker;
    if (dcA != dcB) return ::testing::AssertionFailure() << "DC predictor " << dcA << " against " << dcB;
    if (std::memcmp(a.state, b.state, 12) != 0) return ::testing::AssertionFailure() << "state differs";
    if (std::memcmp(a.blk.data(), b.blk.data(), 128) != 0) return ::testing::AssertionFailure() << "block differs";
    if (!a.blk.guards_intact() || !b.blk.guards_intact()) return ::testing::AssertionFailure() << "write outside the block";
    return ::testing::AssertionSuccess();
}

// The fast forms of every instruction-set level of this CPU, each set once
// (the baseline decoder has a portable build and one for BMI2 and LZCNT,
// the AC refinement decoder one for BMI2 and LZCNT with AVX-512).
std::vector<vkt::HuffDecodeKernels> fast_forms() {
    std::vector<vkt::HuffDecodeKernels> v;
    for (unsigned isa : vkt_test::isa_levels()) {
        const vkt::HuffDecodeKernels k = vkt::select_huffman_decode(isa);
        bool seen = false;
        for (const auto& o : v)
            seen = seen || (o.baseline == k.baseline && o.dcFirst == k.dcFirst && o.dcRefine == k.dcRefine &&
                            o.acFirst == k.acFirst && o.acRefine == k.acRefine);
        if (!seen) v.push_back(k);
    }
    return v;
}

}  // namespace

// The form the exported baseline decoder runs is one of the forms tested.
TEST(DecodeFastPath, ExportedKernelIsATestedForm) {
    bool found = false;
    bool foundRefine = false;
    for (const auto& k : fast_forms()) {
        found = found || k.baseline == vkt::huff_decode_fast().baseline;
        foundRefine = foundRefine || k.acRefine == vkt::huff_decode_fast().acRefine;
    }
    EXPECT_TRUE(found);
    EXPECT_TRUE(foundRefine);
    // After a first call the exported function goes straight to it.
    uint8_t bits[16] = {1};
    const uint8_t vals[1] = {0};
    alignas(4) uint8_t mem[1644];
    auto* spec = reinterpret_cast<vktiDecodeHuffmanSpec*>(mem);
    ASSERT_EQ(vktiDecodeHuffmanSpecInit_JPEG_8u(bits, vals, spec), vktOk);
    alignas(4) uint8_t st[12] = {};
    const uint8_t src[64] = {};
    int32_t pos = 0, marker = 0;
    int16_t dc = 0, blk[64];
    ASSERT_EQ(vktiDecodeHuffman8x8_JPEG_1u16s_C1(src, 64, &pos, blk, &dc, &marker, spec, spec,
                                                 reinterpret_cast<vktiDecodeHuffmanState*>(st)),
              vktOk);
    // One refill of four bytes (to 25 or more bits), then two 1-bit codes:
    // DC size 0 and EOB.
    EXPECT_EQ(pos, 4);
    int32_t nBits;
    std::memcpy(&nBits, st + 4, 4);
    EXPECT_EQ(nBits, 30);
    EXPECT_EQ(vkt::baseline_kernel(), vkt::huff_decode_fast().baseline);
}

TEST(DecodeFastPath, SameStateAsCarefulAfterEveryCall) {
    const uint32_t seed = vkt_test::test_seed();
    std::mt19937 rng(seed);
    const vkt::HuffDecodeKernels& careful = vkt::huff_decode_careful();
    const std::vector<vkt::HuffDecodeKernels> fasts = fast_forms();
    long calls = 0, oks = 0, markers = 0;
    // VKT_FAST_TRIALS raises the count for long local runs.
    int trials = 3000;
    if (const char* env = std::getenv("VKT_FAST_TRIALS")) trials = std::max(trials, std::atoi(env));
    trials *= static_cast<int>(fasts.size());
    for (int trial = 0; trial < trials; ++trial) {
        const vkt::HuffDecodeKernels& fast = fasts[static_cast<size_t>(trial) % fasts.size()];
        uint8_t dcBits[16], acBits[16];
        std::vector<uint8_t> dcVals, acVals;
        random_table(rng, dcBits, dcVals);
        random_table(rng, acBits, acVals);
        alignas(32) uint8_t dcMem[1644], acMem[1644];
        auto* dc = reinterpret_cast<vktiDecodeHuffmanSpec*>(dcMem);
        auto* ac = reinterpret_cast<vktiDecodeHuffmanSpec*>(acMem);
        ASSERT_EQ(vktiDecodeHuffmanSpecInit_JPEG_8u(dcBits, dcVals.data(), dc), vktOk);
        ASSERT_EQ(vktiDecodeHuffmanSpecInit_JPEG_8u(acBits, acVals.data(), ac), vktOk);
        const std::vector<uint8_t> src = random_stream(rng);
        const int32_t len = static_cast<int32_t>(src.size());

        Side a, b;
        uint8_t st0[12] = {};
        if (rng() % 4 == 0) {  // start with bits in hand and a pending run
            const uint32_t acc = rng();
            const int32_t nb = static_cast<int32_t>(rng() % 33), eob = static_cast<int32_t>(rng() % 4);
            std::memcpy(st0, &acc, 4);
            std::memcpy(st0 + 4, &nb, 4);
            std::memcpy(st0 + 8, &eob, 4);
        }
        const int32_t pos0 = rng() % 8 == 0 ? static_cast<int32_t>(rng() % (src.size() + 2)) : 0;
        const int16_t dc0 = static_cast<int16_t>(rng());
        for (Side* s : {&a, &b}) {
            std::memcpy(s->state, st0, 12);
            s->pos = pos0;
            s->lastDC = dc0;
        }
        const int kind0 = static_cast<int>(rng() % 6);  // 5: a different decoder on every call
        for (int c = 0; c < 60; ++c) {
            const int kind = kind0 == 5 ? static_cast<int>(rng() % 5) : kind0;
            const int32_t Al = static_cast<int32_t>(rng() % 14);
            const int32_t Ss = 1 + static_cast<int32_t>(rng() % 63);
            const int32_t Se = Ss + static_cast<int32_t>(rng() % static_cast<uint32_t>(64 - Ss));
            // Progressive blocks arrive holding earlier scans' values.
            for (int i = 0; i < 64; ++i) {
                const int16_t v = kind == 0 || rng() % 3 ? 0 : static_cast<int16_t>(static_cast<int>(rng() % 64) - 32);
                a.blk.set<int16_t>(static_cast<size_t>(i), v);
                b.blk.set<int16_t>(static_cast<size_t>(i), v);
            }
            vktResult r[2];
            Side* sides[2] = {&a, &b};
            for (int f = 0; f < 2; ++f) {
                const vkt::HuffDecodeKernels& k = f == 0 ? careful : fast;
                Side& s = *sides[f];
                auto* state = reinterpret_cast<vktiDecodeHuffmanState*>(s.state);
                int16_t* dst = s.blk.as<int16_t>();
                switch (kind) {
                    case 0: r[f] = k.baseline(src.data(), len, &s.pos, dst, &s.lastDC, &s.marker, dc, ac, state); break;
                    case 1: r[f] = k.dcFirst(src.data(), len, &s.pos, dst, &s.lastDC, &s.marker, Al, dc, state); break;
                    case 2: r[f] = k.dcRefine(src.data(), len, &s.pos, dst, &s.marker, Al, state); break;
                    case 3: r[f] = k.acFirst(src.data(), len, &s.pos, dst, &s.marker, Ss, Se, Al, ac, state); break;
                    default: r[f] = k.acRefine(src.data(), len, &s.pos, dst, &s.marker, Ss, Se, Al, ac, state); break;
                }
            }
            ++calls;
            oks += r[0] >= 0;
            markers += a.marker != 0;
            const auto where = [&] {
                return "seed " + std::to_string(seed) + " trial " + std::to_string(trial) + " call " + std::to_string(c) +
                       " kind " + std::to_string(kind);
            };
            ASSERT_TRUE(same_call(r, a, b, a.lastDC, b.lastDC)) << where();
            // The reader stays inside the input.
            ASSERT_TRUE(a.pos == pos0 || (a.pos >= 0 && a.pos <= len)) << where();
            if (r[0] < 0 && rng() % 2) {
                // Start over from where the caller would: a fresh state.
                for (Side* s : {&a, &b}) {
                    std::memset(s->state, 0, 12);
                    s->marker = 0;
                }
            }
        }
    }
    // The mix really had successes, failures and markers.
    EXPECT_GT(oks, calls / 10);
    EXPECT_LT(oks, calls);
    EXPECT_GT(markers, calls / 100);
}

namespace {

// libjpeg's standard tables as encoder and decoder objects: 0 DC and 1 AC
// of luminance, 2 DC and 3 AC of chrominance. Codes reach 16 bits.
struct StandardTables {
    alignas(32) uint8_t encMem[4][1024];
    alignas(32) uint8_t decMem[4][1644];

    void init() {
        const encref::RawTable* raws[4] = {&encref::k3_dc_luma(), &encref::k3_ac_luma(), &encref::k3_dc_chroma(),
                                           &encref::k3_ac_chroma()};
        for (int i = 0; i < 4; ++i) {
            ASSERT_EQ(vktiEncodeHuffmanSpecInit_JPEG_8u(raws[i]->bits, raws[i]->vals.data(),
                                                        reinterpret_cast<vktiEncodeHuffmanSpec*>(encMem[i])),
                      vktOk);
            ASSERT_EQ(vktiDecodeHuffmanSpecInit_JPEG_8u(raws[i]->bits, raws[i]->vals.data(),
                                                        reinterpret_cast<vktiDecodeHuffmanSpec*>(decMem[i])),
                      vktOk);
        }
    }
    const vktiEncodeHuffmanSpec* enc(int i) const { return reinterpret_cast<const vktiEncodeHuffmanSpec*>(encMem[i]); }
    const vktiDecodeHuffmanSpec* dec(int i) const { return reinterpret_cast<const vktiDecodeHuffmanSpec*>(decMem[i]); }
};

// Which component block b of a scan belongs to; component 0 codes with
// tables 0 and 1, the others with 2 and 3.
using ComponentOf = int (*)(int);
int table_of(int c) { return c == 0 ? 0 : 2; }

// The blocks coded as one baseline scan, flushed after the last.
void encode_scan(const StandardTables& tabs, const std::vector<int16_t>& coefs, ComponentOf comp,
                 std::vector<uint8_t>& out) {
    const int nBlocks = static_cast<int>(coefs.size() / 64);
    out.assign(static_cast<size_t>(nBlocks) * 200 + 64, 0);
    alignas(32) uint8_t encState[1040];
    auto* es = reinterpret_cast<vktiEncodeHuffmanState*>(encState);
    ASSERT_EQ(vktiEncodeHuffmanStateInit_JPEG_8u(es), vktOk);
    int32_t outPos = 0;
    int16_t pred[4] = {0, 0, 0, 0};
    for (int b = 0; b < nBlocks; ++b) {
        const int c = comp(b), t = table_of(c);
        ASSERT_EQ(vktiEncodeHuffman8x8_JPEG_16s1u_C1(&coefs[static_cast<size_t>(b) * 64], out.data(),
                                                     static_cast<int32_t>(out.size()), &outPos, &pred[c],
                                                     tabs.enc(t), tabs.enc(t + 1), es, b + 1 == nBlocks),
                  vktOk);
    }
    out.resize(static_cast<size_t>(outPos));
}

// A scan decoded block by block by the careful and the fast form side by
// side, both from a fresh state, compared after every block. While the scan
// is intact and no call has failed, each block must also be the one coded
// (counted in exact). After a failure the decoders either stop or, with
// resume, start over one byte on with a fresh state, as a caller that
// skips to the next byte would. `before` sees the careful side before each
// block.
struct ScanCheck {
    const vkt::HuffDecodeKernels* careful;
    const vkt::HuffDecodeKernels* fast;
    const StandardTables* tabs;
    ComponentOf comp;
    bool resume;
    long blocks = 0, exact = 0;

    template <class Before>
    void run(const std::vector<uint8_t>& out, const std::vector<int16_t>& coefs, bool damaged,
             const std::string& label, Before&& before) {
        const int nBlocks = static_cast<int>(coefs.size() / 64);
        const int32_t len = static_cast<int32_t>(out.size());
        Side a, b;
        int16_t pred[2][4] = {};
        std::memset(a.state, 0, 12);
        std::memset(b.state, 0, 12);
        Side* sides[2] = {&a, &b};
        bool allOk = true;
        for (int blk = 0; blk < nBlocks; ++blk) {
            before(a);
            const int c = comp(blk), t = table_of(c);
            vktResult r[2];
            for (int f = 0; f < 2; ++f) {
                const vkt::HuffDecodeKernels& k = f == 0 ? *careful : *fast;
                Side& s = *sides[f];
                r[f] = k.baseline(out.data(), len, &s.pos, s.blk.as<int16_t>(), &pred[f][c], &s.marker,
                                  tabs->dec(t), tabs->dec(t + 1), reinterpret_cast<vktiDecodeHuffmanState*>(s.state));
            }
            ++blocks;
            ASSERT_TRUE(same_call(r, a, b, pred[0][c], pred[1][c])) << label << " block " << blk;
            allOk &= r[0] >= 0;
            if (!damaged && allOk) {
                ASSERT_EQ(std::memcmp(b.blk.data(), &coefs[static_cast<size_t>(blk) * 64], 128), 0)
                    << label << " block " << blk;
                ++exact;
            }
            if (r[0] < 0) {
                if (!resume) break;
                for (Side* s : {&a, &b}) {
                    std::memset(s->state, 0, 12);
                    s->marker = 0;
                    ++s->pos;
                }
            }
        }
    }
};

// One of three kinds of damage to a coded scan: three bytes changed, a
// restart marker put in at a random place, or the data cut short.
void damage(std::mt19937& rng, std::vector<uint8_t>& d) {
    const int what = static_cast<int>(rng() % 3);
    const size_t at = d.empty() ? 0 : rng() % d.size();
    if (what == 0) {
        for (int i = 0; i < 3 && !d.empty(); ++i) d[rng() % d.size()] = static_cast<uint8_t>(rng());
    } else if (what == 1) {
        const uint8_t m[2] = {0xFF, static_cast<uint8_t>(0xD0 + rng() % 8)};
        d.insert(d.begin() + static_cast<long>(at), m, m + 2);
    } else {
        d.resize(at + 1);
    }
}

std::string trial_label(uint32_t seed, int trial) {
    return "seed " + std::to_string(seed) + " trial " + std::to_string(trial);
}

// Whole baseline scans as an encoder writes them, with the standard tables
// (codes up to 16 bits, stuffing wherever a 0xFF falls), sometimes damaged
// (flipped bytes, a marker in the middle, a cut): the baseline decoder's
// fast form runs long stretches here and must hand over to the careful form
// at exactly the right state whenever a 0xFF, a marker or the end comes near.
// With flat set, nearly every block is a DC difference and an EOB (the
// blocks that the fast form decodes from the accumulator alone, refilling
// it in one load), with differences that often put 0xFF bytes in the
// stream and some DC codes longer than 8 bits.
void baseline_scans(bool flat, uint32_t salt) {
    const uint32_t seed = vkt_test::test_seed();
    std::mt19937 rng(seed ^ salt);
    const std::vector<vkt::HuffDecodeKernels> fasts = fast_forms();
    StandardTables tabs;
    ASSERT_NO_FATAL_FAILURE(tabs.init());
    // Components 0,0,0,0,1,2 per MCU.
    ScanCheck check{&vkt::huff_decode_careful(), nullptr, &tabs, [](int b) { return b % 6 < 4 ? 0 : b % 6 - 3; },
                    true};
    int trials = 150;
    if (const char* env = std::getenv("VKT_FAST_TRIALS")) trials = std::max(trials, std::atoi(env) / 20);
    trials *= static_cast<int>(fasts.size());
    for (int trial = 0; trial < trials; ++trial) {
        check.fast = &fasts[static_cast<size_t>(trial) % fasts.size()];
        // Realistic or extreme blocks.
        const int nBlocks = 6 * (1 + static_cast<int>(rng() % 40));
        const int maxAc = rng() % 2 ? 1023 : 60;
        std::vector<int16_t> coefs(static_cast<size_t>(nBlocks) * 64);
        int16_t gen[3] = {0, 0, 0};
        for (int b = 0; b < nBlocks; ++b) {
            const int c = check.comp(b);
            int16_t* blk = &coefs[static_cast<size_t>(b) * 64];
            if (flat) {
                std::memset(blk, 0, 128);
                // Small steps mostly; all-ones extra bits (127, 255, ...)
                // and the 9-bit codes of sizes 11 (luminance) now and then.
                const uint32_t r = rng() % 16;
                int d = static_cast<int>(rng() % 7) - 3;
                if (r == 0) d = (1 << (1 + rng() % 8)) - 1;
                if (r == 1) d = static_cast<int>(rng() % 4095) - 2047;
                gen[c] = static_cast<int16_t>(std::max(-2047, std::min(2047, gen[c] + d)));
                blk[0] = gen[c];
                if (rng() % 25 == 0) blk[vkt::ZZ[1 + rng() % 63]] = static_cast<int16_t>(rng() % 3 + 1);
            } else if (rng() % 10 == 0) {
                encref::extreme_block(rng, blk, static_cast<int>(rng() % 6), 1 + static_cast<int>(rng() % 1023));
            } else {
                encref::realistic_block(rng, blk, gen[c], maxAc);
            }
        }
        std::vector<uint8_t> out;
        ASSERT_NO_FATAL_FAILURE(encode_scan(tabs, coefs, check.comp, out));
        const bool damaged = rng() % 3 == 0;
        if (damaged) damage(rng, out);
        if (out.empty()) out.push_back(0);
        ASSERT_NO_FATAL_FAILURE(check.run(out, coefs, damaged, trial_label(seed, trial), [](const Side&) {}));
    }
    EXPECT_GT(check.exact, check.blocks / 2);
}

}  // namespace

TEST(DecodeFastPath, BaselineScansSameAsCareful) { baseline_scans(false, 0xba5e11u); }

TEST(DecodeFastPath, FlatScansSameAsCareful) { baseline_scans(true, 0xf1a7u); }

// Scans rich in stuffed 0xFF 0x00 pairs, from the standard tables: sparse
// blocks whose values are often all ones in their extra bits (2^s - 1) and
// long codes of all ones, so that pairs fall at every offset of a block's
// window, two of them often within a few bytes. Some scans get a marker
// right after a pair or are cut right after one (a lone 0xFF or a pair as
// the last bytes). Careful and fast forms are compared after every block;
// the cases the fast form's copy of the stuffed bytes must handle are
// counted from the careful side's state before each block, and must all
// have occurred.
TEST(DecodeFastPath, StuffedPairsSameAsCareful) {
    const uint32_t seed = vkt_test::test_seed();
    std::mt19937 rng(seed ^ 0x5707fu);
    const std::vector<vkt::HuffDecodeKernels> fasts = fast_forms();
    StandardTables tabs;
    ASSERT_NO_FATAL_FAILURE(tabs.init());
    ScanCheck check{&vkt::huff_decode_careful(), nullptr, &tabs, [](int b) { return b % 3; }, false};
    // Offsets 0..11 of the first pair from the block's first unread byte;
    // two pairs within the first 16 bytes; a marker or the end of the input
    // within 8 bytes after a pair in the first 16.
    long firstAt[12] = {}, twoPairs = 0, pairThenMarker = 0, pairThenEnd = 0;
    int trials = 300;
    if (const char* env = std::getenv("VKT_FAST_TRIALS")) trials = std::max(trials, std::atoi(env) / 10);
    trials *= static_cast<int>(fasts.size());
    for (int trial = 0; trial < trials; ++trial) {
        check.fast = &fasts[static_cast<size_t>(trial) % fasts.size()];
        const int nBlocks = 3 * (1 + static_cast<int>(rng() % 60));
        std::vector<int16_t> coefs(static_cast<size_t>(nBlocks) * 64);
        int16_t gen[3] = {0, 0, 0};
        for (int b = 0; b < nBlocks; ++b) {
            const int c = check.comp(b);
            int16_t* blk = &coefs[static_cast<size_t>(b) * 64];
            auto ones = [&](int maxSize) {  // 2^s - 1 mostly, sometimes its negative or a small value
                const int s = 1 + static_cast<int>(rng() % static_cast<uint32_t>(maxSize));
                const int v = (1 << s) - 1;
                const uint32_t r = rng() % 8;
                return static_cast<int16_t>(r < 5 ? v : r < 6 ? -v : static_cast<int>(rng() % 5) - 2);
            };
            gen[c] = static_cast<int16_t>(std::max(-2047, std::min(2047, gen[c] + ones(11))));
            blk[0] = gen[c];
            const int nz = static_cast<int>(rng() % 12);
            for (int i = 0; i < nz; ++i) blk[vkt::ZZ[1 + rng() % 63]] = ones(rng() % 4 ? 6 : 10);
        }
        std::vector<uint8_t> out;
        ASSERT_NO_FATAL_FAILURE(encode_scan(tabs, coefs, check.comp, out));
        std::vector<size_t> pairs;
        for (size_t i = 0; i + 1 < out.size(); ++i)
            if (out[i] == 0xFF && out[i + 1] == 0) pairs.push_back(i);
        const int what = static_cast<int>(rng() % 6);  // 0..2 intact
        bool damaged = false;
        if (!pairs.empty() && what >= 3) {
            const size_t at = pairs[rng() % pairs.size()];
            damaged = true;
            if (what == 3) {
                const uint8_t m[2] = {0xFF, static_cast<uint8_t>(0xD0 + rng() % 8)};
                out.insert(out.begin() + static_cast<long>(at + 2 + rng() % 3), m, m + 2);
            } else if (what == 4) {
                out.resize(at + 1);  // a lone 0xFF at the end
            } else {
                out.resize(at + 2 + rng() % 2);
            }
        }
        if (out.empty()) out.push_back(0);
        const int32_t len = static_cast<int32_t>(out.size());
        // What the block's window holds, from the careful side's state.
        const auto window = [&](const Side& a) {
            if (a.marker != 0 || a.pos < 0 || a.pos >= len) return;
            const size_t from = static_cast<size_t>(a.pos);
            int first = -1, count = 0;
            for (size_t i = from; i < from + 16 && i + 1 < out.size(); ++i) {
                if (out[i] != 0xFF) continue;
                if (out[i + 1] != 0) {
                    if (count > 0) ++pairThenMarker;
                    break;
                }
                if (first < 0) first = static_cast<int>(i - from);
                ++count;
                if (i + 10 >= out.size()) ++pairThenEnd;
                ++i;
            }
            if (first >= 0 && first < 12) ++firstAt[first];
            if (count >= 2) ++twoPairs;
        };
        ASSERT_NO_FATAL_FAILURE(check.run(out, coefs, damaged, trial_label(seed, trial), window));
    }
    for (int i = 0; i < 12; ++i) EXPECT_GT(firstAt[i], 20) << "first pair at offset " << i;
    EXPECT_GT(twoPairs, 100);
    EXPECT_GT(pairThenMarker, 10);
    EXPECT_GT(pairThenEnd, 10);
    EXPECT_GT(check.exact, check.blocks / 2);
}

namespace {

// Progressive scans as the encoder writes them: a DC first and an AC first
// scan at Al + 1, then their refinements at Al, over realistic, extreme and
// dense blocks (dense bands ask for more correction bits in one stretch
// than the reader ever holds), sometimes damaged. The careful and fast
// decoders of each scan run side by side and must agree after every block;
// an intact set of scans decodes to the point-transformed coefficients.
void progressive_scans(uint32_t salt) {
    const uint32_t seed = vkt_test::test_seed();
    std::mt19937 rng(seed ^ salt);
    const vkt::HuffDecodeKernels& careful = vkt::huff_decode_careful();
    const std::vector<vkt::HuffDecodeKernels> fasts = fast_forms();
    // Every symbol has a code: s < 255 the 8 bits of s, 255 a 9-bit code,
    // so every run and EOB run the encoders choose can be written.
    uint8_t bits[16] = {0, 0, 0, 0, 0, 0, 0, 255, 1};
    uint8_t vals[256];
    for (int i = 0; i < 256; ++i) vals[i] = static_cast<uint8_t>(i);
    encref::Spec enc;
    ASSERT_EQ(vktiEncodeHuffmanSpecInit_JPEG_8u(bits, vals, enc.p()), vktOk);
    alignas(32) uint8_t decMem[1644];
    auto* dec = reinterpret_cast<vktiDecodeHuffmanSpec*>(decMem);
    ASSERT_EQ(vktiDecodeHuffmanSpecInit_JPEG_8u(bits, vals, dec), vktOk);
    int trials = 60;
    if (const char* env = std::getenv("VKT_FAST_TRIALS")) trials = std::max(trials, std::atoi(env) / 50);
    trials *= static_cast<int>(fasts.size());
    long blocks = 0, exact = 0, longStretches = 0;
    for (int trial = 0; trial < trials; ++trial) {
        const vkt::HuffDecodeKernels& fast = fasts[static_cast<size_t>(trial) % fasts.size()];
        const int nBlocks = 1 + static_cast<int>(rng() % 150);
        int32_t Ss = 1 + static_cast<int32_t>(rng() % 63);
        int32_t Se = Ss + static_cast<int32_t>(rng() % static_cast<uint32_t>(64 - Ss));
        if (rng() % 3 == 0) Ss = 1, Se = 63;
        const int32_t Al = static_cast<int32_t>(rng() % 13);  // the first scans at Al + 1 <= 13
        const int style = static_cast<int>(rng() % 3);
        std::vector<int16_t> coefs(static_cast<size_t>(nBlocks) * 64);
        int16_t gen = 0;
        for (int b = 0; b < nBlocks; ++b) {
            int16_t* blk = &coefs[static_cast<size_t>(b) * 64];
            if (style == 0 || rng() % 8 == 0) {
                encref::realistic_block(rng, blk, gen, rng() % 2 ? 1023 : 60);
            } else if (style == 1) {
                encref::extreme_block(rng, blk, static_cast<int>(rng() % 6), 1 + static_cast<int>(rng() % 1023));
            } else {
                // Dense: most of the band non-zero after the first scan.
                for (int i = 0; i < 64; ++i) {
                    const int m = static_cast<int>(rng() % (4u << Al)) + (rng() % 4 ? (2 << Al) : 0);
                    blk[i] = static_cast<int16_t>(rng() % 2 ? m : -m);
                }
            }
        }
        // The four scans, each in its own stream.
        std::vector<uint8_t> out[4];
        for (int scan = 0; scan < 4; ++scan) {
            out[scan].assign(static_cast<size_t>(nBlocks) * 300 + 2048, 0);
            encref::State es;
            int32_t pos = 0;
            int16_t pred = 0;
            const int32_t len = static_cast<int32_t>(out[scan].size());
            // A last call with flush set ends the scan.
            for (int b = 0; b <= nBlocks; ++b) {
                const int16_t* blk = &coefs[static_cast<size_t>(b < nBlocks ? b : 0) * 64];
                const int flush = b == nBlocks;
                uint8_t* o = out[scan].data();
                vktResult r;
                switch (scan) {
                    case 0: r = vktiEncodeHuffman8x8_DCFirst_JPEG_16s1u_C1(blk, o, len, &pos, &pred, Al + 1, enc.p(), es.p(), flush); break;
                    case 1: r = vktiEncodeHuffman8x8_ACFirst_JPEG_16s1u_C1(blk, o, len, &pos, Ss, Se, Al + 1, enc.p(), es.p(), flush); break;
                    case 2: r = vktiEncodeHuffman8x8_DCRefine_JPEG_16s1u_C1(blk, o, len, &pos, Al, es.p(), flush); break;
                    default: r = vktiEncodeHuffman8x8_ACRefine_JPEG_16s1u_C1(blk, o, len, &pos, Ss, Se, Al, enc.p(), es.p(), flush); break;
                }
                ASSERT_EQ(r, vktOk) << "seed " << seed << " trial " << trial << " scan " << scan;
            }
            out[scan].resize(static_cast<size_t>(pos));
        }
        const bool damaged = rng() % 3 == 0;
        if (damaged) damage(rng, out[rng() % 2 ? 3 : rng() % 3]);
        // Each side keeps its own coefficients across the scans.
        std::vector<int16_t> got[2];
        got[0].assign(coefs.size(), 0);
        got[1].assign(coefs.size(), 0);
        bool allOk = true;
        for (int scan = 0; scan < 4; ++scan) {
            std::vector<uint8_t>& s = out[scan];
            if (s.empty()) s.push_back(0);
            const int32_t len = static_cast<int32_t>(s.size());
            Side a, b;
            Side* sides[2] = {&a, &b};
            std::memset(a.state, 0, 12);
            std::memset(b.state, 0, 12);
            a.lastDC = b.lastDC = 0;
            for (int blk = 0; blk < nBlocks; ++blk) {
                vktResult r[2];
                for (int f = 0; f < 2; ++f) {
                    const vkt::HuffDecodeKernels& k = f == 0 ? careful : fast;
                    Side& sd = *sides[f];
                    int16_t* dst = sd.blk.as<int16_t>();
                    std::memcpy(dst, &got[f][static_cast<size_t>(blk) * 64], 128);
                    auto* state = reinterpret_cast<vktiDecodeHuffmanState*>(sd.state);
                    switch (scan) {
                        case 0: r[f] = k.dcFirst(s.data(), len, &sd.pos, dst, &sd.lastDC, &sd.marker, Al + 1, dec, state); break;
                        case 1: r[f] = k.acFirst(s.data(), len, &sd.pos, dst, &sd.marker, Ss, Se, Al + 1, dec, state); break;
                        case 2: r[f] = k.dcRefine(s.data(), len, &sd.pos, dst, &sd.marker, Al, state); break;
                        default: r[f] = k.acRefine(s.data(), len, &sd.pos, dst, &sd.marker, Ss, Se, Al, dec, state); break;
                    }
                    std::memcpy(&got[f][static_cast<size_t>(blk) * 64], dst, 128);
                }
                ++blocks;
                const auto where = [&] {
                    return "seed " + std::to_string(seed) + " trial " + std::to_string(trial) + " scan " +
                           std::to_string(scan) + " block " + std::to_string(blk);
                };
                ASSERT_TRUE(same_call(r, a, b, a.lastDC, b.lastDC)) << where();
                allOk &= r[0] >= 0;
                if (r[0] < 0) {
                    for (Side* sd : {&a, &b}) {
                        std::memset(sd->state, 0, 12);
                        sd->marker = 0;
                        ++sd->pos;
                    }
                }
            }
        }
        if (damaged || !allOk) continue;
        // Intact: the DC at Al (arithmetic shift), the band's magnitudes at
        // Al with their signs, zero elsewhere.
        for (int b = 0; b < nBlocks; ++b) {
            int inBand = 0;
            for (int z = 0; z < 64; ++z) {
                const int n = vkt::ZZ[z];
                const int v = coefs[static_cast<size_t>(b) * 64 + static_cast<size_t>(n)];
                int want = 0;
                if (z == 0) {
                    want = (v >> Al) * (1 << Al);
                } else if (z >= Ss && z <= Se) {
                    const int m = (v < 0 ? -v : v) >> Al;
                    want = (v < 0 ? -m : m) * (1 << Al);
                    inBand += (m >> 1) != 0;  // non-zero before the refinement: one correction bit
                }
                ASSERT_EQ(got[1][static_cast<size_t>(b) * 64 + static_cast<size_t>(n)], static_cast<int16_t>(want))
                    << "seed " << seed << " trial " << trial << " block " << b << " zigzag " << z;
            }
            longStretches += inBand > 32;
            ++exact;
        }
    }
    EXPECT_GT(exact, blocks / 8);
    EXPECT_GT(longStretches, 0);
}

}  // namespace

TEST(DecodeFastPath, ProgressiveScansSameAsCareful) { progressive_scans(0x9e0f5u); }

// After a first call the exported AC refinement decoder goes straight to
// the fast form of this CPU.
TEST(DecodeFastPath, ExportedRefinementKernel) {
    uint8_t bits[16] = {1};
    const uint8_t vals[1] = {0};  // the one symbol: EOB
    alignas(4) uint8_t mem[1644];
    auto* spec = reinterpret_cast<vktiDecodeHuffmanSpec*>(mem);
    ASSERT_EQ(vktiDecodeHuffmanSpecInit_JPEG_8u(bits, vals, spec), vktOk);
    alignas(4) uint8_t st[12] = {};
    const uint8_t src[8] = {0x7F, 0, 0, 0, 0, 0, 0, 0};
    int32_t pos = 0, marker = 0;
    int16_t blk[64] = {};
    blk[vkt::ZZ[5]] = 4;
    blk[vkt::ZZ[9]] = -4;
    // EOB (0), then the corrections of zigzag 5 and 9 (1, 1): 4 + 2, -4 - 2.
    ASSERT_EQ(vktiDecodeHuffman8x8_ACRefine_JPEG_1u16s_C1(src, 8, &pos, blk, &marker, 1, 63, 1, spec,
                                                          reinterpret_cast<vktiDecodeHuffmanState*>(st)),
              vktOk);
    EXPECT_EQ(blk[vkt::ZZ[5]], 6);
    EXPECT_EQ(blk[vkt::ZZ[9]], -6);
    EXPECT_EQ(vkt::ac_refine_kernel(), vkt::huff_decode_fast().acRefine);
}

namespace {

// Bits MSB first into bytes, 0xFF stuffed, the last byte padded with 1s.
struct BitSink {
    std::vector<uint8_t> out;
    uint32_t acc = 0;
    int n = 0;
    void put(uint32_t v, int bits) {
        for (int i = bits - 1; i >= 0; --i) {
            acc = (acc << 1) | ((v >> i) & 1);
            if (++n == 8) byte();
        }
    }
    void byte() {
        out.push_back(static_cast<uint8_t>(acc));
        if ((acc & 0xFF) == 0xFF) out.push_back(0);
        acc = 0;
        n = 0;
    }
    std::vector<uint8_t> finish() {
        while (n != 0) put(1, 1);
        return out;
    }
};

}  // namespace

// One refinement block worked by hand: 40 non-zero coefficients (more
// correction bits in one stretch than the reader ever holds) passed by a
// ZRL, then a new coefficient at Se after a run of six. Intact, the fast
// forms give the hand-computed block; cut or broken by a marker anywhere
// (inside the correction stretch included), they give what the careful
// form gives.
TEST(DecodeFastPath, RefinementStretchZrlAndNewCoefficientAtSe) {
    uint8_t bits[16] = {0, 0, 0, 0, 0, 0, 0, 255, 1};  // symbol s: the 8 bits of s
    uint8_t vals[256];
    for (int i = 0; i < 256; ++i) vals[i] = static_cast<uint8_t>(i);
    alignas(32) uint8_t mem[1644];
    auto* spec = reinterpret_cast<vktiDecodeHuffmanSpec*>(mem);
    ASSERT_EQ(vktiDecodeHuffmanSpecInit_JPEG_8u(bits, vals, spec), vktOk);
    for (int32_t Al : {0, 5, 13}) {
        SCOPED_TRACE(Al);
        const int32_t p1 = 1 << Al;
        int16_t start[64] = {};
        int16_t want[64] = {};
        BitSink w;
        w.put(0xF0, 8);  // ZRL: the 40 corrections, then 16 zeros (41..56)
        for (int z = 1; z <= 40; ++z) {
            // Bit Al clear: a 1 moves the value away from zero. Every fifth
            // has it set already (not what an encoder leaves, but a caller's
            // block may hold it): a 1 leaves it.
            const int m = z % 5 == 0 ? 3 : 2;
            const int v = (z % 2 ? m : -m) * p1;
            start[vkt::ZZ[z]] = static_cast<int16_t>(v);
            const int bit = z % 3 == 0 || z % 5 == 0;
            w.put(static_cast<uint32_t>(bit), 1);
            want[vkt::ZZ[z]] = static_cast<int16_t>(bit && m == 2 ? (v > 0 ? v + p1 : v - p1) : v);
        }
        w.put(0x61, 8);  // run 6 (57..62), size 1: the new coefficient at 63
        w.put(0, 1);     // negative
        want[vkt::ZZ[63]] = static_cast<int16_t>(-p1);
        const std::vector<uint8_t> intact = w.finish();
        // The stream intact, cut at every byte, and with a restart marker
        // put in at every byte.
        std::vector<std::vector<uint8_t>> inputs = {intact};
        for (size_t cut = 1; cut < intact.size(); ++cut) inputs.emplace_back(intact.begin(), intact.begin() + static_cast<long>(cut));
        for (size_t at = 0; at <= intact.size(); ++at) {
            std::vector<uint8_t> m = intact;
            const uint8_t rst[2] = {0xFF, 0xD3};
            m.insert(m.begin() + static_cast<long>(at), rst, rst + 2);
            inputs.push_back(m);
        }
        const std::vector<vkt::HuffDecodeKernels> forms = fast_forms();
        int failures = 0;
        for (size_t i = 0; i < inputs.size(); ++i) {
            const std::vector<uint8_t>& src = inputs[i];
            const int32_t len = static_cast<int32_t>(src.size());
            Side sides[2];
            vktResult r[2] = {};
            for (const vkt::HuffDecodeKernels& fast : forms) {
                for (int f = 0; f < 2; ++f) {
                    Side& sd = sides[f];
                    std::memset(sd.state, 0, 12);
                    sd.pos = 0;
                    sd.marker = 0;
                    std::memcpy(sd.blk.data(), start, 128);
                    const vkt::HuffDecodeKernels& k = f == 0 ? vkt::huff_decode_careful() : fast;
                    r[f] = k.acRefine(src.data(), len, &sd.pos, sd.blk.as<int16_t>(), &sd.marker, 1, 63, Al, spec,
                                      reinterpret_cast<vktiDecodeHuffmanState*>(sd.state));
                }
                SCOPED_TRACE(i);
                ASSERT_TRUE(same_call(r, sides[0], sides[1], 0, 0));
            }
            failures += r[0] < 0;
            if (i == 0) {
                ASSERT_EQ(r[0], vktOk);
                ASSERT_EQ(std::memcmp(sides[1].blk.data(), want, 128), 0);
            }
        }
        // Cuts and markers before the last needed bit fail; the rest decode.
        EXPECT_GT(failures, static_cast<int>(intact.size()));
        EXPECT_LT(failures, static_cast<int>(inputs.size()));
    }
}

// Codes longer than 8 bits from table objects that no build makes: the
// long-code fields (maxCode of lengths 9..16 anywhere, 0xFFFF gaps between
// lengths that have codes, a last length of 16, first codes and symbol
// indexes at random) and direct-lookup entries cleared so that short codes
// take the long path too. Whatever such an object decodes to, the baseline
// decoder's fast forms must give the careful form's results after every
// block, over streams of random bytes with stuffed pairs and markers.
TEST(DecodeFastPath, LongCodesFromAnyObjectSameAsCareful) {
    const uint32_t seed = vkt_test::test_seed();
    std::mt19937 rng(seed ^ 0x10c0dea);
    const vkt::HuffDecodeKernels& careful = vkt::huff_decode_careful();
    const std::vector<vkt::HuffDecodeKernels> fasts = fast_forms();
    long blocks = 0, longPath = 0;
    int trials = 1500;
    if (const char* env = std::getenv("VKT_FAST_TRIALS")) trials = std::max(trials, std::atoi(env) / 2);
    trials *= static_cast<int>(fasts.size());
    for (int trial = 0; trial < trials; ++trial) {
        const vkt::HuffDecodeKernels& fast = fasts[static_cast<size_t>(trial) % fasts.size()];
        alignas(32) uint8_t mem[2][1644];
        for (int t = 0; t < 2; ++t) {
            uint8_t bits[16];
            std::vector<uint8_t> vals;
            random_table(rng, bits, vals);
            auto* spec = reinterpret_cast<vktiDecodeHuffmanSpec*>(mem[t]);
            ASSERT_EQ(vktiDecodeHuffmanSpecInit_JPEG_8u(bits, vals.data(), spec), vktOk);
            for (int l = 9; l <= 16; ++l) {
                const uint32_t r = rng() % 8;
                // A gap, a bound past every code of the length, one at the
                // top of the length's range, or any value.
                if (r == 0) spec->maxCode[l] = 0xFFFF;
                else if (r == 1) spec->maxCode[l] = static_cast<uint16_t>(rng() | 0x8000u);
                else if (r == 2) spec->maxCode[l] = static_cast<uint16_t>((1u << l) - 1);
                else if (r == 3) spec->maxCode[l] = static_cast<uint16_t>(rng());
                if (rng() % 4 == 0) spec->minCode[l] = static_cast<uint16_t>(rng());
                if (rng() % 4 == 0) spec->valPtr[l] = static_cast<uint16_t>(rng());
            }
            if (rng() % 2) spec->maxCode[16] = static_cast<uint16_t>(rng() % 0xFFFF);  // a code of 16 bits
            const int cleared = static_cast<int>(rng() % 64);
            for (int i = 0; i < cleared; ++i) spec->fastLookup[rng() % 256] = 0;
        }
        const auto* dc = reinterpret_cast<const vktiDecodeHuffmanSpec*>(mem[0]);
        const auto* ac = reinterpret_cast<const vktiDecodeHuffmanSpec*>(mem[1]);
        std::vector<uint8_t> src = random_stream(rng);
        // Long stretches of ones make the longer codes frequent.
        for (auto& b : src)
            if (rng() % 3 == 0 && b != 0xFF && b != 0x00) b |= 0xF0;
        const int32_t len = static_cast<int32_t>(src.size());
        Side a, b;
        for (Side* s : {&a, &b}) std::memset(s->state, 0, 12);
        Side* sides[2] = {&a, &b};
        for (int c = 0; c < 40; ++c) {
            vktResult r[2];
            for (int f = 0; f < 2; ++f) {
                const vkt::HuffDecodeKernels& k = f == 0 ? careful : fast;
                Side& s = *sides[f];
                r[f] = k.baseline(src.data(), len, &s.pos, s.blk.as<int16_t>(), &s.lastDC, &s.marker, dc, ac,
                                  reinterpret_cast<vktiDecodeHuffmanState*>(s.state));
            }
            ++blocks;
            const auto where = [&] {
                return "seed " + std::to_string(seed) + " trial " + std::to_string(trial) + " block " + std::to_string(c);
            };
            ASSERT_TRUE(same_call(r, a, b, a.lastDC, b.lastDC)) << where();
            if (r[0] < 0) break;
        }
        // Did this object send a lookup of the stream to the long path?
        for (int i = 0; i + 1 < len; ++i) longPath += ac->fastLookup[src[static_cast<size_t>(i)]] == 0;
    }
    EXPECT_GT(longPath, blocks);
}
