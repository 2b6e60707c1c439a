// Two consecutive symbols with 16-bit codes and 15 extra bits each take 62
// bits. The fast baseline form once refilled its 64-bit window only before
// every second symbol, which holds 56 bits at the least: such a pair read
// past the window (found by the baseline decoder fuzz target with a table of
// long codes). Both forms must decode it, and decode it alike.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "huffman/decode.h"
#include "vkt/huffman_decode.h"

namespace {

struct Table {
    alignas(32) uint8_t mem[1644];
    const vktiDecodeHuffmanSpec* p() const {
        return reinterpret_cast<const vktiDecodeHuffmanSpec*>(mem);
    }
};

}  // namespace

TEST(DecodeRegression, PairsOfLongCodesWithLargestValues) {
    // One code, sixteen 0-bits long, for AC run 0 size 15, and for a DC size
    // t from 15 down to 8 (which moves the pairs across the window). Each
    // symbol is followed by its value bits 1010...: no 0xFF byte anywhere.
    // The block is the DC difference and 63 AC coefficients of 21845, 64
    // symbols of up to 31 bits each, no EOB.
    uint8_t bits[16] = {};
    bits[15] = 1;
    const uint8_t acVal[1] = {0x0F};
    Table ac;
    ASSERT_EQ(vktiDecodeHuffmanSpecInit_JPEG_8u(bits, acVal,
                                                reinterpret_cast<vktiDecodeHuffmanSpec*>(ac.mem)),
              vktOk);
    const vkt::HuffDecodeKernels* forms[2] = {&vkt::huff_decode_careful(), &vkt::huff_decode_fast()};
    for (int t = 15; t >= 8; --t) {
        const uint8_t dcVal[1] = {static_cast<uint8_t>(t)};
        Table dc;
        ASSERT_EQ(vktiDecodeHuffmanSpecInit_JPEG_8u(bits, dcVal,
                                                    reinterpret_cast<vktiDecodeHuffmanSpec*>(dc.mem)),
                  vktOk);
        std::vector<uint8_t> in(400, 0);
        size_t bit = 0;
        int dcDiff = 0;
        for (int sym = 0; sym < 64; ++sym) {
            bit += 16;
            const int size = sym == 0 ? t : 15;
            for (int b = 0; b < size; ++b, ++bit) {
                const int one = b % 2 == 0;
                if (one) in[bit / 8] |= static_cast<uint8_t>(0x80 >> (bit % 8));
                if (sym == 0) dcDiff = 2 * dcDiff + one;
            }
        }
        int16_t blk[2][64];
        int32_t pos[2], marker[2];
        int16_t last[2];
        uint8_t state[2][12];
        for (int f = 0; f < 2; ++f) {
            ASSERT_EQ(vktiDecodeHuffmanStateInit_JPEG_8u(
                          reinterpret_cast<vktiDecodeHuffmanState*>(state[f])),
                      vktOk);
            pos[f] = 0;
            marker[f] = 0;
            last[f] = 0;
            std::memset(blk[f], 0x55, sizeof blk[f]);
            const vktResult st = forms[f]->baseline(
                in.data(), static_cast<int32_t>(in.size()), &pos[f], blk[f], &last[f], &marker[f],
                dc.p(), ac.p(), reinterpret_cast<vktiDecodeHuffmanState*>(state[f]));
            ASSERT_EQ(st, vktOk) << "form " << f << " t " << t;
            EXPECT_EQ(last[f], dcDiff) << "form " << f << " t " << t;
            EXPECT_EQ(blk[f][0], dcDiff);
            for (int n = 1; n < 64; ++n)
                ASSERT_EQ(blk[f][n], 21845) << "form " << f << " t " << t << " n " << n;
        }
        EXPECT_EQ(pos[0], pos[1]);
        EXPECT_EQ(marker[0], marker[1]);
        EXPECT_EQ(std::memcmp(state[0], state[1], 12), 0);
    }
}
