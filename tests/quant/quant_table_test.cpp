#include <gtest/gtest.h>

#include <cfenv>
#include <climits>
#include <cstdint>

#include "common/harness.h"
#include "core/primitives.h"
#include "vkt/quant.h"

using vkt_test::Guarded;

namespace {

// Zigzag position of each natural index, written out from ITU-T T.81
// Figure A.6 independently of the library's table.
const int kZigzagOfNatural[64] = {
    0,  1,  5,  6,  14, 15, 27, 28, 2,  4,  7,  13, 16, 26, 29, 42, 3,  8,  12, 17, 25, 30,
    41, 43, 9,  11, 18, 24, 31, 40, 44, 53, 10, 19, 23, 32, 39, 45, 52, 54, 20, 22, 33, 38,
    46, 51, 55, 60, 21, 34, 37, 47, 50, 56, 59, 61, 35, 36, 48, 49, 57, 58, 62, 63,
};

// round(32768 / q) for q in 1..255 in exact integer arithmetic (no ties).
uint16_t recip(int q) { return static_cast<uint16_t>((2 * 32768 + q) / (2 * q)); }

}  // namespace

TEST(QuantTables, InverseTableIsNaturalOrder) {
    uint8_t raw[64];
    for (int k = 0; k < 64; ++k) raw[k] = static_cast<uint8_t>(k + 1);
    Guarded inv(128);
    ASSERT_EQ(vktiQuantInvTableInit_JPEG_8u16u(raw, inv.as<uint16_t>()), vktOk);
    EXPECT_TRUE(inv.guards_intact());
    const int first[6][2] = {{0, 1}, {1, 2}, {8, 3}, {16, 4}, {9, 5}, {2, 6}};
    for (const auto& f : first) EXPECT_EQ(inv.get<uint16_t>(f[0]), f[1]);
    for (int n = 0; n < 64; ++n) EXPECT_EQ(inv.get<uint16_t>(n), 1 + kZigzagOfNatural[n]) << n;
    for (int k = 0; k < 64; ++k) EXPECT_EQ(raw[k], k + 1);  // source unchanged
}

TEST(QuantTables, ForwardTableOfConstantTables) {
    const struct {
        uint8_t q;
        uint16_t want;
    } cases[] = {{16, 2048}, {1, 32768}, {255, 129}, {3, 10923}, {254, 129}, {2, 16384}, {5, 6554}};
    for (const auto& c : cases) {
        uint8_t raw[64];
        for (auto& r : raw) r = c.q;
        uint16_t fwd[64];
        ASSERT_EQ(vktiQuantFwdTableInit_JPEG_8u16u(raw, fwd), vktOk);
        for (int n = 0; n < 64; ++n) ASSERT_EQ(fwd[n], c.want) << "q=" << int{c.q} << " n=" << n;
    }
}

// Every quantizer 1..255 at every position: the reciprocal lands at the
// natural position of its zigzag entry.
TEST(QuantTables, ForwardTableEveryQuantizer) {
    for (int base = 1; base <= 255; base += 64) {
        uint8_t raw[64];
        for (int k = 0; k < 64; ++k)
            raw[k] = static_cast<uint8_t>(base + k > 255 ? base + k - 255 : base + k);
        uint16_t fwd[64];
        ASSERT_EQ(vktiQuantFwdTableInit_JPEG_8u16u(raw, fwd), vktOk);
        for (int n = 0; n < 64; ++n) EXPECT_EQ(fwd[n], recip(raw[kZigzagOfNatural[n]])) << n;
    }
}

TEST(QuantTables, ZeroQuantizerWarnsAndWritesEverything) {
    uint8_t raw[64];
    for (int k = 0; k < 64; ++k) raw[k] = static_cast<uint8_t>(k + 1);
    raw[5] = 0;
    Guarded out(128);
    ASSERT_EQ(vktiQuantFwdTableInit_JPEG_8u16u(raw, out.as<uint16_t>()), vktWarnDivByZero);
    EXPECT_TRUE(out.guards_intact());
    for (int n = 0; n < 64; ++n) {
        const int k = kZigzagOfNatural[n];
        EXPECT_EQ(out.get<uint16_t>(n), k == 5 ? 65535 : recip(k + 1)) << n;
    }
    EXPECT_EQ(out.get<uint16_t>(2), 65535);
}

// The reciprocals round to nearest whatever mode the caller has set, and the
// caller's mode is back in place afterwards.
TEST(QuantTables, ForwardTableIgnoresAndRestoresRoundingMode) {
    uint8_t raw[64];
    // Quotients just above and just below an integer: 32768/3 = 10922.67,
    // 32768/5 = 6553.6, 32768/7 = 4681.14, 32768/255 = 128.502, ...
    for (int k = 0; k < 64; ++k) raw[k] = static_cast<uint8_t>(3 + 4 * k);
    const int modes[] = {FE_TONEAREST, FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO};
    for (int mode : modes) {
        ASSERT_EQ(std::fesetround(mode), 0);
        uint16_t fwd[64];
        const vktResult st = vktiQuantFwdTableInit_JPEG_8u16u(raw, fwd);
        const int after = std::fegetround();
        std::fesetround(FE_TONEAREST);
        EXPECT_EQ(st, vktOk);
        EXPECT_EQ(after, mode) << "mode not restored";
        for (int n = 0; n < 64; ++n)
            ASSERT_EQ(fwd[n], recip(raw[kZigzagOfNatural[n]])) << "mode " << mode << " n=" << n;
    }
}

TEST(QuantTables, QualityScalingWorkedValues) {
    const struct {
        int32_t quality;
        uint8_t in, out;
    } cases[] = {
        {50, 16, 16},   {50, 255, 255}, {50, 1, 1},   {50, 0, 1},    // unchanged; a 0 becomes 1
        {75, 16, 8},    {75, 11, 6},    {10, 16, 80}, {49, 16, 16},  // s = 102: (1632 + 50) / 100
        {49, 100, 102}, {49, 255, 255}, {1, 5, 250},  {1, 6, 255},  {1, 1, 50},
        {99, 16, 1},    {99, 25, 1},    {99, 75, 2},  {98, 16, 1},  {98, 38, 2},  // s = 2 / 4
        {100, 255, 1},  {150, 200, 1},  {-1, 255, 1}, {-50, 0, 1},  {2, 255, 255},
    };
    for (const auto& c : cases) {
        uint8_t raw[64];
        for (auto& r : raw) r = c.in;
        ASSERT_EQ(vktiQuantFwdRawTableInit_JPEG_8u(raw, c.quality), vktOk);
        for (int k = 0; k < 64; ++k)
            ASSERT_EQ(raw[k], c.out) << "quality " << c.quality << " Q " << int{c.in};
    }
}

// The products Q * s and 2 * quality would overflow 32 bits near the limits;
// every quality above 100 and every negative one must give all ones.
TEST(QuantTables, QualityExtremesGiveAllOnes) {
    const int32_t qualities[] = {101,         1000,        1073741823, 1073741824, 1073741825,
                                 INT_MAX - 1, INT_MAX,     -1,         -49,        -5001,
                                 -1073741824, INT_MIN + 1, INT_MIN};
    for (int32_t q : qualities) {
        uint8_t raw[64];
        for (int k = 0; k < 64; ++k) raw[k] = static_cast<uint8_t>(k * 4);  // 0 .. 252
        raw[63] = 255;
        ASSERT_EQ(vktiQuantFwdRawTableInit_JPEG_8u(raw, q), vktOk);
        for (int k = 0; k < 64; ++k) ASSERT_EQ(raw[k], 1) << "quality " << q << " k " << k;
    }
}

// Quality 0 cannot divide: it gives the coarsest table, all 255.
TEST(QuantTables, QualityZeroGivesCoarsestTable) {
    uint8_t raw[64];
    for (int k = 0; k < 64; ++k) raw[k] = static_cast<uint8_t>(k);
    ASSERT_EQ(vktiQuantFwdRawTableInit_JPEG_8u(raw, 0), vktOk);
    for (int k = 0; k < 64; ++k) EXPECT_EQ(raw[k], 255);
}

// The scaling works entry by entry in place: a mixed table keeps its order.
TEST(QuantTables, QualityScalingKeepsOrder) {
    uint8_t raw[64];
    for (int k = 0; k < 64; ++k) raw[k] = static_cast<uint8_t>(1 + (k * 37) % 200);
    uint8_t want[64];
    for (int k = 0; k < 64; ++k) {
        const int e = (raw[k] * 50 + 50) / 100;  // quality 75
        want[k] = static_cast<uint8_t>(e < 1 ? 1 : e);
    }
    ASSERT_EQ(vktiQuantFwdRawTableInit_JPEG_8u(raw, 75), vktOk);
    for (int k = 0; k < 64; ++k) EXPECT_EQ(raw[k], want[k]) << k;
}

TEST(QuantTables, NullPointersWriteNothing) {
    uint8_t raw[64] = {};
    Guarded out(128);
    EXPECT_EQ(vktiQuantFwdRawTableInit_JPEG_8u(nullptr, 50), vktErrNullPtr);
    EXPECT_EQ(vktiQuantFwdRawTableInit_JPEG_8u(nullptr, 0), vktErrNullPtr);
    EXPECT_EQ(vktiQuantFwdTableInit_JPEG_8u16u(nullptr, out.as<uint16_t>()), vktErrNullPtr);
    EXPECT_EQ(vktiQuantFwdTableInit_JPEG_8u16u(raw, nullptr), vktErrNullPtr);
    EXPECT_EQ(vktiQuantInvTableInit_JPEG_8u16u(nullptr, out.as<uint16_t>()), vktErrNullPtr);
    EXPECT_EQ(vktiQuantInvTableInit_JPEG_8u16u(raw, nullptr), vktErrNullPtr);
    EXPECT_TRUE(out.untouched());
}
