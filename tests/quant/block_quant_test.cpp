/*
 * Checks in-place forward and inverse quantization of 64-coefficient blocks through the public
 * calls. Forward results are compared with hand-worked values and with a scalar rule computed in
 * double; inverse results are compared with products clamped to 16 bits. Each call overwrites its
 * block, so the tests refill it or keep a copy of the input first. Random cases take their seed
 * from the harness and print it on failure.
 */
#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <cstdint>
#include <random>

#include "common/harness.h"
#include "vkt/quant.h"

using vkt_test::Guarded;

namespace {

// Quantization rule through IEEE division: c * f / 32768 is exact in double
// and nearbyint in the default mode rounds ties to even.
int16_t quant_rule(int16_t c, uint16_t f) {
    // Clamping comes after rounding, so the cast only sees values an int16_t can hold: -32768 with
    // entry 65535 gives -65535, which ends at -32768.
    const double q = std::nearbyint(static_cast<double>(c) * f / 32768.0);
    return static_cast<int16_t>(q < -32768 ? -32768 : (q > 32767 ? 32767 : q));
}

void fill(uint16_t* t, uint16_t v) {
    for (int n = 0; n < 64; ++n) t[n] = v;
}

}  // namespace

TEST(BlockQuant, WorkedValuesAndTies) {
    const struct {
        uint16_t entry;
        int16_t in, out;
    } cases[] = {
        // quantizer 16: halves go to the even neighbour
        {2048, 8, 0},
        {2048, 24, 2},
        {2048, 40, 2},
        {2048, -8, 0},
        {2048, -24, -2},
        {2048, -40, -2},
        {2048, 7, 0},
        {2048, 9, 1},
        {2048, 56, 4},
        {2048, -56, -4},
        // quantizer 1 leaves every value alone
        {32768, -32768, -32768},
        {32768, 32767, 32767},
        {32768, -1, -1},
        {32768, 0, 0},
        // quantizer 6: the rounded reciprocal moves 1.5 just below the tie
        {5461, 9, 1},
        {5461, -9, -1},
        // a zero quantizer's entry saturates
        {65535, 20000, 32767},
        {65535, -20000, -32768},
        {65535, 32767, 32767},
        {65535, -32768, -32768},
        {65535, 1, 2},
        {65535, 2, 4},  // 1.99997, 3.99994
        {16384, 3, 2},
        {16384, 5, 2},
        {16384, -3, -2},
        {16384, -5, -2},
        {16384, 1, 0},
    };
    // A constant table and a constant block put each case at all 64 positions, so one vector lane
    // that rounds differently is enough to fail. For entry 5461 and input 9 the quotient is 49149
    // / 32768 = 1.49991, hence 1 and not 2.
    for (const auto& c : cases) {
        uint16_t table[64];
        fill(table, c.entry);
        int16_t block[64];
        for (int n = 0; n < 64; ++n) block[n] = c.in;
        ASSERT_EQ(vktiQuantFwd8x8_JPEG_16s_C1I(block, table), vktOk);
        for (int n = 0; n < 64; ++n)
            ASSERT_EQ(block[n], c.out) << "entry " << c.entry << " in " << c.in;
    }
}

// Random coefficients and entries: every position uses its own entry.
TEST(BlockQuant, RandomBlocksAgainstRule) {
    std::mt19937 rng(vkt_test::test_seed());
    for (int iter = 0; iter < 2000; ++iter) {
        uint16_t table[64];
        int16_t block[64], orig[64];
        for (int n = 0; n < 64; ++n) {
            // One draw steers both operands: 0 gives an arbitrary 16-bit entry, 1 an arbitrary
            // coefficient, and 2 or 3 keep both in the ordinary range, with entries from 128 to
            // 32768.
            const int kind = static_cast<int>(rng() % 4);
            table[n] = kind == 0 ? static_cast<uint16_t>(rng())
                                 : static_cast<uint16_t>(32768 / (1 + rng() % 255));
            // The subtraction is unsigned and wraps below zero; the narrowing cast turns it back
            // into -2048..2047.
            orig[n] = block[n] = static_cast<int16_t>(kind == 1 ? rng() : rng() % 4096 - 2048);
        }
        ASSERT_EQ(vktiQuantFwd8x8_JPEG_16s_C1I(block, table), vktOk);
        for (int n = 0; n < 64; ++n)
            ASSERT_EQ(block[n], quant_rule(orig[n], table[n]))
                << n << " seed " << vkt_test::test_seed();
    }
}

TEST(BlockQuant, DequantizationSaturates) {
    // Pairs sit on both sides of the limits: 255 * 128 = 32640 still fits, 2 * 16384 = 32768 is
    // one too many, and 2 * -16384 = -32768 fits exactly.
    const struct {
        uint16_t q;
        int16_t in, out;
    } cases[] = {
        {255, 200, 32767},   {255, -200, -32768}, {0, 1234, 0},        {0, -32768, 0},
        {1, -32768, -32768}, {255, 128, 32640},   {255, -128, -32640}, {2, 16384, 32767},
        {2, -16384, -32768}, {32767, 1, 32767},   {32767, -1, -32767}, {32767, 2, 32767},
    };
    for (const auto& c : cases) {
        uint16_t table[64];
        fill(table, c.q);
        int16_t block[64];
        for (int n = 0; n < 64; ++n) block[n] = c.in;
        ASSERT_EQ(vktiQuantInv8x8_JPEG_16s_C1I(block, table), vktOk);
        for (int n = 0; n < 64; ++n) ASSERT_EQ(block[n], c.out) << "q " << c.q << " in " << c.in;
    }
    // Per-position factors.
    uint16_t table[64];
    int16_t block[64];
    // Neighbouring factors differ and the products stay within -272..1984, so nothing saturates
    // and a factor taken from the wrong position is not hidden by clamping.
    for (int n = 0; n < 64; ++n) {
        table[n] = static_cast<uint16_t>(n + 1);
        block[n] = static_cast<int16_t>(n - 32);
    }
    ASSERT_EQ(vktiQuantInv8x8_JPEG_16s_C1I(block, table), vktOk);
    for (int n = 0; n < 64; ++n) EXPECT_EQ(block[n], (n - 32) * (n + 1));
}

TEST(BlockQuant, NullPointersWriteNothing) {
    uint16_t table[64];
    fill(table, 1);
    Guarded block(128);
    EXPECT_EQ(vktiQuantFwd8x8_JPEG_16s_C1I(nullptr, table), vktErrNullPtr);
    EXPECT_EQ(vktiQuantFwd8x8_JPEG_16s_C1I(block.as<int16_t>(), nullptr), vktErrNullPtr);
    EXPECT_EQ(vktiQuantInv8x8_JPEG_16s_C1I(nullptr, table), vktErrNullPtr);
    EXPECT_EQ(vktiQuantInv8x8_JPEG_16s_C1I(block.as<int16_t>(), nullptr), vktErrNullPtr);
    EXPECT_TRUE(block.untouched());
}
