// The fast reader against the careful one: after every call on random
// streams rich in 0xFF bytes, stuffing and markers, cut at random points,
// with random tables, states and scan parameters, both must give the same
// status, block, predictor, position, marker and state bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "common/harness.h"
#include "huffman/decode.h"
#include "vkt/huffman_decode.h"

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

}  // namespace

TEST(DecodeFastPath, SameStateAsCarefulAfterEveryCall) {
    const uint32_t seed = vkt_test::test_seed();
    std::mt19937 rng(seed);
    const vkt::HuffDecodeKernels& careful = vkt::huff_decode_careful();
    const vkt::HuffDecodeKernels& fast = vkt::huff_decode_fast();
    long calls = 0, oks = 0, markers = 0;
    for (int trial = 0; trial < 3000; ++trial) {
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
            ASSERT_EQ(r[0], r[1]) << where();
            ASSERT_EQ(a.pos, b.pos) << where();
            ASSERT_EQ(a.marker, b.marker) << where();
            ASSERT_EQ(a.lastDC, b.lastDC) << where();
            ASSERT_EQ(std::memcmp(a.state, b.state, 12), 0) << where();
            ASSERT_EQ(std::memcmp(a.blk.data(), b.blk.data(), 128), 0) << where();
            ASSERT_TRUE(a.blk.guards_intact() && b.blk.guards_intact()) << where();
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
