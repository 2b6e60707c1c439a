/*
 * Checks the basic buffer primitives against hand-worked values: aligned allocation, zeroing,
 * copying, filling, widening, zigzag reordering, saturating products and rounded division. The
 * tests share no data, and several pair the return code for a bad argument with a check that the
 * buffer kept its contents. The division test also changes the thread's rounding mode and puts it
 * back to nearest at the end, since later tests in the process would otherwise inherit it.
 */
#include <gtest/gtest.h>

#include <cfenv>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/primitives.h"

TEST(AlignedAlloc, NullBelowOneAndAlignedAbove) {
    EXPECT_EQ(vktAlignedAlloc(0), nullptr);
    EXPECT_EQ(vktAlignedAlloc(-1), nullptr);
    vktAlignedFree(nullptr);  // does nothing
    for (int32_t size : {1, 3, 31, 32, 33, 1644, 1040, 100000}) {
        std::vector<void*> ps;
        // Sixteen blocks of one size are held at once so that they have different addresses; an
        // allocator aligning to only 16 bytes could pass with a single lucky block.
        for (int i = 0; i < 16; ++i) {
            void* p = vktAlignedAlloc(size);
            ASSERT_NE(p, nullptr);
            EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 32, 0u);
            std::memset(p, 0x5a, static_cast<size_t>(size));  // the whole size is usable
            ps.push_back(p);
        }
        for (void* p : ps) vktAlignedFree(p);
    }
}

TEST(ZeroCopyFill, ChecksAndEffects) {
    uint8_t a[70], b[70];
    std::memset(a, 7, sizeof a);
    EXPECT_EQ(vktZero_8u(nullptr, 4), vktErrNullPtr);
    EXPECT_EQ(vktZero_8u(a, 0), vktErrSize);
    EXPECT_EQ(a[0], 7);
    // The start is off by one and the length is odd: bytes 1 to 67 are cleared, so a[0] and a[68]
    // must keep their 7.
    EXPECT_EQ(vktZero_8u(a + 1, 67), vktOk);
    EXPECT_EQ(a[0], 7);
    EXPECT_EQ(a[1], 0);
    EXPECT_EQ(a[67], 0);
    EXPECT_EQ(a[68], 7);
    for (int i = 0; i < 70; ++i) a[i] = static_cast<uint8_t>(i * 3);
    std::memset(b, 0xEE, sizeof b);
    EXPECT_EQ(vktCopy_8u(nullptr, b, 3), vktErrNullPtr);
    EXPECT_EQ(vktCopy_8u(a, nullptr, 3), vktErrNullPtr);
    EXPECT_EQ(vktCopy_8u(a, b, -2), vktErrSize);
    EXPECT_EQ(b[0], 0xEE);
    // Writes b[1] to b[65], leaving b[0] and b[66] as sentinels. The source values i * 3 stay
    // below 256 and are all distinct, so a copy shifted by any amount shows up.
    EXPECT_EQ(vktCopy_8u(a + 3, b + 1, 65), vktOk);
    EXPECT_EQ(b[0], 0xEE);
    for (int i = 0; i < 65; ++i) EXPECT_EQ(b[1 + i], a[3 + i]);
    EXPECT_EQ(b[66], 0xEE);
    int32_t w[10] = {};
    vktFill_32s(-123456, w + 1, 8);
    EXPECT_EQ(w[0], 0);
    for (int i = 1; i < 9; ++i) EXPECT_EQ(w[i], -123456);
    EXPECT_EQ(w[9], 0);
}

TEST(Convert8u16u, ChecksExtentBeforeSteps) {
    uint8_t s[8] = {0, 1, 127, 128, 200, 255, 9, 10};
    uint16_t d[8] = {};
    // Both the width and the steps are bad here, and the size error must win. The null source two
    // calls below wins over both.
    EXPECT_EQ(vktConvert_8u16u_C1R(s, 0, d, 0, {0, 1}), vktErrSize);
    EXPECT_EQ(vktConvert_8u16u_C1R(s, 0, d, 16, {8, 1}), vktErrStep);
    EXPECT_EQ(vktConvert_8u16u_C1R(nullptr, 0, d, 0, {0, 0}), vktErrNullPtr);
    // Steps are in bytes, so 8 means four 16-bit elements. Rows read s[0..2] and s[4..6]; the gap
    // elements d[3] and d[7] stay 0 instead of receiving 128 and 10.
    EXPECT_EQ(vktConvert_8u16u_C1R(s, 4, d, 8, {3, 2}), vktOk);
    const uint16_t want[8] = {0, 1, 127, 0, 200, 255, 9, 0};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(d[i], want[i]) << i;
}

TEST(Zigzag, NaturalPositionHoldsZigzagIndex) {
    uint16_t seq[64], nat[64];
    // With seq[k] = k, the output at a natural position is that position's zigzag index, so nat[8]
    // = 2 says the first entry of row 1 comes third in the scan.
    for (int k = 0; k < 64; ++k) seq[k] = static_cast<uint16_t>(k);
    EXPECT_EQ(vktZigzagToNatural_16u(seq, nullptr), vktErrNullPtr);
    ASSERT_EQ(vktZigzagToNatural_16u(seq, nat), vktOk);
    // The first rows of ITU-T T.81 Figure A.6.
    const uint16_t row0[8] = {0, 1, 5, 6, 14, 15, 27, 28};
    const uint16_t row1[8] = {2, 4, 7, 13, 16, 26, 29, 42};
    const uint16_t row7[8] = {35, 36, 48, 49, 57, 58, 62, 63};
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(nat[i], row0[i]);
        EXPECT_EQ(nat[8 + i], row1[i]);
        EXPECT_EQ(nat[56 + i], row7[i]);
    }
    // Rows 2 to 6 are not listed, but counting shows that the mapping is a permutation, with no
    // index lost or repeated.
    std::vector<int> seen(64, 0);
    for (int n = 0; n < 64; ++n) ++seen[nat[n]];
    for (int k = 0; k < 64; ++k) EXPECT_EQ(seen[k], 1);
}

TEST(Multiply, SaturatesExactProducts) {
    const int16_t a[3] = {-32768, 300, 7};
    const int16_t b[3] = {-32768, -200, -9};
    int16_t d[3];
    // The exact products are 1073741824, -60000 and -63; the first two leave the 16-bit range and
    // clamp to its ends.
    vktMul_16s(a, b, d, 3);
    EXPECT_EQ(d[0], 32767);
    EXPECT_EQ(d[1], -32768);
    EXPECT_EQ(d[2], -63);

    const uint16_t t[4] = {255, 255, 0, 3};
    int16_t blk[4] = {200, -200, 12345, -5};
    EXPECT_EQ(vktMul_16s_I(t, nullptr, 4), vktErrNullPtr);
    EXPECT_EQ(vktMul_16s_I(t, blk, 0), vktErrSize);
    EXPECT_EQ(blk[0], 200);
    // 255 * 200 = 51000 does not fit a signed 16-bit value, so the in-place result clamps at
    // 32767, and its negative at -32768.
    EXPECT_EQ(vktMul_16s_I(t, blk, 4), vktOk);
    EXPECT_EQ(blk[0], 32767);
    EXPECT_EQ(blk[1], -32768);
    EXPECT_EQ(blk[2], 0);
    EXPECT_EQ(blk[3], -15);
}

// The result is f * x / 2^15 rounded to nearest, ties to even, then clamped. With f = 16384, 3
// gives 1.5 and 5 gives 2.5, both becoming 2. With f = 2048, 24 and 40 give the same two ties.
// 5461 * 9 / 32768 is just under 1.5 and gives 1. The factor 32768 means exactly 1, so reading it
// as a signed value would flip the sign.
TEST(MulScale, HalvesWithTiesToEvenAndSaturates) {
    struct Case {
        uint16_t f;
        int16_t x;
        int16_t want;
    } cases[] = {
        {16384, 3, 2},   {16384, 5, 2},         {16384, -3, -2},       {16384, -5, -2},
        {16384, 1, 0},   {16384, -1, 0},        {16384, 7, 4},         {65535, 32767, 32767},
        {65535, -32768, -32768}, {32768, -32768, -32768}, {32768, 32767, 32767}, {32768, -7, -7},
        {2048, 8, 0},    {2048, 24, 2},         {2048, 40, 2},         {2048, -24, -2},
        {5461, 9, 1},
    };
    for (const Case& c : cases) {
        int16_t out = 0;
        ASSERT_EQ(vktMulScale_16u16s(&c.f, &c.x, &out, 1, 15), vktOk);
        EXPECT_EQ(out, c.want) << c.f << " * " << c.x;
    }
    int16_t v[2] = {5, 6};
    const uint16_t f[2] = {16384, 16384};
    EXPECT_EQ(vktMulScale_16u16s(f, v, nullptr, 2, 15), vktErrNullPtr);
    EXPECT_EQ(vktMulScale_16u16s(f, v, v, 0, 15), vktErrSize);
    EXPECT_EQ(vktMulScale_16u16s(f, v, v, 2, 15), vktOk);  // in place
    EXPECT_EQ(v[0], 2);
    EXPECT_EQ(v[1], 3);
}

TEST(DivConst, NearestQuotientInEveryRoundingModeAndEnvironmentKept) {
    for (int mode : {FE_TONEAREST, FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO}) {
        ASSERT_EQ(std::fesetround(mode), 0);
        std::feclearexcept(FE_ALL_EXCEPT);
        uint16_t div[256];
        for (int d = 0; d < 256; ++d) div[d] = static_cast<uint16_t>(d);
        uint16_t q[256];
        // The zero divisor yields 65535 and a warning, not an error: the other 255 quotients are
        // still computed.
        EXPECT_EQ(vktDivConstBy_16u(32768, div, q, 256), vktWarnDivByZero);
        EXPECT_EQ(std::fegetround(), mode);
        EXPECT_EQ(std::fetestexcept(FE_ALL_EXCEPT), 0);
        EXPECT_EQ(q[0], 65535);
        for (int d = 1; d < 256; ++d) {
            // Exact rational rounding: floor(32768/d + 1/2), no ties for d <= 255.
            const uint32_t want = (2u * 32768u + static_cast<uint32_t>(d)) / (2u * static_cast<uint32_t>(d));
            // For d = 255 the quotient is about 128.502, barely above the midpoint, and must give
            // 129 whatever the rounding mode.
            EXPECT_EQ(q[d], static_cast<uint16_t>(want)) << "d=" << d << " mode=" << mode;
        }
        EXPECT_EQ(q[1], 32768);
        EXPECT_EQ(q[2], 16384);
        EXPECT_EQ(q[3], 10923);
        EXPECT_EQ(q[5], 6554);
        EXPECT_EQ(q[254], 129);
        EXPECT_EQ(q[255], 129);
        // In place, no zero divisor.
        EXPECT_EQ(vktDivConstBy_16u(32768, div + 1, div + 1, 255), vktOk);
        // The call started at div + 1, so div[3] was the divisor 3 and now holds its quotient.
        EXPECT_EQ(div[3], 10923);
    }
    std::fesetround(FE_TONEAREST);
    uint16_t one = 1;
    EXPECT_EQ(vktDivConstBy_16u(32768, &one, nullptr, 1), vktErrNullPtr);
    EXPECT_EQ(vktDivConstBy_16u(32768, &one, &one, 0), vktErrSize);
}
