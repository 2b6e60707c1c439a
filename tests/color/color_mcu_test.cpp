/*
 * Checks the conversions between 8-bit interleaved RGB or CMYK pixels and 16-bit YCbCr or YCCK
 * blocks, one MCU at a time, in both directions and in three chroma layouts. A fixture for each
 * direction holds the buffers, calls the function that matches its colour form and layout, and
 * compares the result with an integer model of the conversion kept in this code. A test builds a
 * fixture, overwrites samples or pixels, calls run(), and then reads outputs or calls check().
 * Literal expected values back up the model, since a mistake shared by the model and the library
 * would pass check() unseen. The remaining tests fix the order of argument checks and that
 * rejected calls write nothing.
 */
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <random>
#include <vector>

#include "common/harness.h"
#include "vkt/color.h"

using vkt_test::Guarded;

namespace {

// The enumerator values index the function tables in inv_fn and fwd_fn, so their order must match
// those arrays. k422 halves chroma horizontally; k411 here halves it in both directions, which
// gives a 16x16 MCU with four luminance blocks and one block each of Cb and Cr.
enum Layout { k444, k422, k411 };
const Layout kLayouts[] = {k444, k422, k411};
int mcu_w(Layout l) { return l == k444 ? 8 : 16; }
int mcu_h(Layout l) { return l == k411 ? 16 : 8; }
int luma_blocks(Layout l) { return l == k444 ? 1 : l == k422 ? 2 : 4; }
// Index (over the consecutive luminance blocks) of pixel (i, j)'s sample.
int luma_index(Layout l, int i, int j) {
    // Blocks run left to right, then top to bottom, each holding 64 samples by rows. In k411,
    // pixel (12, 5) is in block 2 at row 4, column 5, so its index is 128 + 32 + 5 = 165.
    const int block = l == k411 ? 2 * (i / 8) + j / 8 : (l == k422 ? j / 8 : 0);
    return 64 * block + 8 * (i % 8) + (j % 8);
}
// Several pixels share one element when chroma is reduced: in k411, pixels (4, 12), (4, 13), (5,
// 12) and (5, 13) all give 8 * 2 + 6 = 22.
int chroma_index(Layout l, int i, int j) {
    switch (l) {
        case k444: return 8 * i + j;
        case k422: return 8 * i + j / 2;
        default: return 8 * (i / 2) + j / 2;
    }
}

// ---------------------------------------------------------------------------
// The inverse rule, written once: terms saturate to 16 bits, sums with the
// luminance wrap to 16 bits, outputs clamp.
long sat16(long v) { return v < -32768 ? -32768 : v > 32767 ? 32767 : v; }
// Reduces modulo 65536 into the signed range, so 40000 becomes -25536 where sat16 would give
// 32767. The two are not interchangeable in inv_rule.
long wrap16(long v) { return static_cast<int16_t>(static_cast<uint16_t>(v & 0xFFFF)); }
int clamp8(long v) { return v < 0 ? 0 : v > 255 ? 255 : static_cast<int>(v); }
// The chroma terms carry the +128 level shift, so y is added as stored, centred on 0. With y = 0
// and cr = 51, rt is 1638407 >> 13 = 200 and gt is -1492260 >> 14 = -92, which gives R = 200 and G
// = 92. The shifts must round towards minus infinity, as negative sums occur here.
std::array<int, 4> inv_rule(bool cmyk, long y, long cb, long cr, long k) {
    // Saturation matters for samples far outside the 8-bit range: cr = 32767 gives a term of about
    // 46000, which is held at 32767 before y is added.
    const long rt = sat16((11485 * cr + 128 * 8192 + 4096) >> 13);
    const long bt = sat16((14516 * cb + 128 * 8192 + 4096) >> 13);
    const long gt = sat16((5638 * cb + 11700 * cr - (128 * 16384 - 8192)) >> 14);
    const long r16 = wrap16(y + rt), g16 = wrap16(y - gt), b16 = wrap16(y + bt);
    if (!cmyk) return {clamp8(r16), clamp8(g16), clamp8(b16), 0};
    // The complement is taken from the wrapped 16-bit value, before clamping. Complementing the
    // clamped RGB instead would differ after a wrap: R16 = -32641 would then give C = 255 and not
    // 0. K takes no part in the colour sums and just gets its level shift back.
    return {clamp8(wrap16(255 - r16)), clamp8(wrap16(255 - g16)), clamp8(wrap16(255 - b16)), clamp8(wrap16(k + 128))};
}

using InvFn = vktResult (*)(const int16_t* const*, uint8_t*, int32_t);
using FwdFn = vktResult (*)(const uint8_t*, int32_t, int16_t* const*);

// The signatures are the same for both colour forms, so one test body can drive all six functions;
// the caller's pointer array needs a fourth entry for CMYK.
InvFn inv_fn(bool cmyk, Layout l) {
    const InvFn rgb[] = {vktiYCbCr444ToRGBLS_MCU_16s8u_P3C3R, vktiYCbCr422ToRGBLS_MCU_16s8u_P3C3R,
                         vktiYCbCr411ToRGBLS_MCU_16s8u_P3C3R};
    const InvFn cm[] = {vktiYCCK444ToCMYKLS_MCU_16s8u_P4C4R, vktiYCCK422ToCMYKLS_MCU_16s8u_P4C4R,
                        vktiYCCK411ToCMYKLS_MCU_16s8u_P4C4R};
    return cmyk ? cm[l] : rgb[l];
}
FwdFn fwd_fn(bool cmyk, Layout l) {
    const FwdFn rgb[] = {vktiRGBToYCbCr444LS_MCU_8u16s_C3P3R, vktiRGBToYCbCr422LS_MCU_8u16s_C3P3R,
                         vktiRGBToYCbCr411LS_MCU_8u16s_C3P3R};
    const FwdFn cm[] = {vktiCMYKToYCCK444LS_MCU_8u16s_C4P4R, vktiCMYKToYCCK422LS_MCU_8u16s_C4P4R,
                        vktiCMYKToYCCK411LS_MCU_8u16s_C4P4R};
    return cmyk ? cm[l] : rgb[l];
}

// Inverse MCU fixture: component blocks (any alignment) and a destination
// with guard bytes and a gap after every row.
struct InvMcu {
    bool cmyk;
    Layout l;
    // Members are initialised in declaration order, and step is computed from ch and dst's size
    // from both, so ch, step and dst must stay in this order.
    int ch, step;
    Guarded y, cb, cr, k, dst;
    // A block is 64 samples of 2 bytes, hence 128. The odd additions to misalign give the
    // component blocks differing offsets. The destination ends at the last pixel of the last row,
    // with no gap after it: for k444 RGB and gap 5, step is 29 and the size is 29 * 7 + 24 = 227
    // bytes.
    InvMcu(bool c, Layout lay, int gap = 5, size_t misalign = 0)
        : cmyk(c), l(lay), ch(c ? 4 : 3), step(mcu_w(lay) * ch + gap),
          y(128 * static_cast<size_t>(luma_blocks(lay)), misalign), cb(128, misalign + 1), cr(128, misalign + 3),
          k(128 * static_cast<size_t>(luma_blocks(lay)), misalign + 5),
          dst(static_cast<size_t>(step) * (mcu_h(lay) - 1) + static_cast<size_t>(mcu_w(lay) * ch), misalign) {
        // All-zero samples decode to mid grey, 128 in each RGB channel, so a test need set just
        // the samples it is about.
        for (int i = 0; i < 64 * luma_blocks(l); ++i) {
            y.set<int16_t>(i, 0);
            k.set<int16_t>(i, 0);
        }
        for (int i = 0; i < 64; ++i) {
            cb.set<int16_t>(i, 0);
            cr.set<int16_t>(i, 0);
        }
    }
    vktResult run() {
        const int16_t* s[4] = {y.as<int16_t>(), cb.as<int16_t>(), cr.as<int16_t>(), k.as<int16_t>()};
        return inv_fn(cmyk, l)(s, dst.data(), step);
    }
    int out(int i, int j, int c) const { return dst.data()[static_cast<size_t>(i) * step + ch * j + c]; }
    // Reads the component blocks when called, not when run() was called, so samples must not be
    // changed between run() and check(). The K sample is fetched for RGB too, where inv_rule
    // ignores it.
    std::array<int, 4> want(int i, int j) const {
        return inv_rule(cmyk, y.get<int16_t>(luma_index(l, i, j)), cb.get<int16_t>(chroma_index(l, i, j)),
                        cr.get<int16_t>(chroma_index(l, i, j)), k.get<int16_t>(luma_index(l, i, j)));
    }
    ::testing::AssertionResult check() const {
        for (int i = 0; i < mcu_h(l); ++i)
            for (int j = 0; j < mcu_w(l); ++j) {
                const auto w = want(i, j);
                for (int c = 0; c < ch; ++c)
                    if (out(i, j, c) != w[c])
                        return ::testing::AssertionFailure() << "layout " << l << (cmyk ? " ycck" : " ycc") << " pixel ("
                                                             << i << "," << j << ") c=" << c << " got " << out(i, j, c)
                                                             << " want " << w[c];
                // The condition on i leaves out the last row, because the buffer stops at its
                // final pixel and b would index past it.
                for (int b = mcu_w(l) * ch; i + 1 < mcu_h(l) && b < step; ++b)
                    if (dst.data()[static_cast<size_t>(i) * step + b] != Guarded::kFill)
                        return ::testing::AssertionFailure() << "gap byte written, row " << i;
            }
        // The guards lie outside the buffer, so they catch writes before or after it, while the
        // loop above catches writes between rows.
        if (!dst.guards_intact()) return ::testing::AssertionFailure() << "guard written";
        return ::testing::AssertionSuccess();
    }
};

}  // namespace

TEST(ColorMcuInverse, WorkedPixels) {
    // These literals are independent of inv_rule. For Cb = -33, the blue term is 573644 >> 13 = 70
    // and the green term is -2275014 >> 14 = -139, which gives (128, 139, 70).
    struct Case {
        int y, cb, cr;
        std::array<int, 3> rgb;
    } cases[] = {
        {0, 0, 0, {128, 128, 128}},      {127, 0, 0, {255, 255, 255}},    {-128, 0, 0, {0, 0, 0}},
        {200, 0, 0, {255, 255, 255}},    {0, 0, 51, {200, 92, 128}},      {0, -33, 0, {128, 139, 70}},
        {-52, -43, 127, {254, 0, 0}},    {-99, 127, -21, {0, 0, 254}},    {32767, 0, 0, {0, 0, 0}},
    };
    for (const Case& cs : cases)
        for (Layout l : kLayouts)
            for (bool cmyk : {false, true}) {
                InvMcu m(cmyk, l);
                // Every sample of a component has the same value, so the expected pixel does not
                // depend on the layout or on position.
                for (int i = 0; i < 64 * luma_blocks(l); ++i) m.y.set<int16_t>(i, static_cast<int16_t>(cs.y));
                for (int i = 0; i < 64; ++i) {
                    m.cb.set<int16_t>(i, static_cast<int16_t>(cs.cb));
                    m.cr.set<int16_t>(i, static_cast<int16_t>(cs.cr));
                }
                ASSERT_EQ(m.run(), vktOk);
                for (int i = 0; i < mcu_h(l); ++i)
                    for (int j = 0; j < mcu_w(l); ++j)
                        for (int c = 0; c < 3; ++c) {
                            if (!cmyk) {
                                ASSERT_EQ(m.out(i, j, c), cs.rgb[c]) << "y=" << cs.y << " layout " << l;
                            } else if (cs.y != 32767) {
                                // Within the level-shifted range CMYK is the complement of RGB.
                                ASSERT_EQ(m.out(i, j, c), 255 - cs.rgb[c]) << "y=" << cs.y << " layout " << l;
                            }
                        }
                if (cmyk) {
                    EXPECT_EQ(m.out(0, 0, 3), 128);  // K sample 0
                }
                ASSERT_TRUE(m.check());
            }
    // y = 32767: R16 = wrap16(32767 + 128) = -32641, so R = 0, and C =
    // clamp(wrap16(255 + 32641)) = clamp(-32640) = 0 as well.
    InvMcu m(true, k444);
    for (int i = 0; i < 64; ++i) m.y.set<int16_t>(i, 32767);
    ASSERT_EQ(m.run(), vktOk);
    EXPECT_EQ(m.out(0, 0, 0), 0);
    // K samples -128, 0, 127 give 0, 128, 255, whatever Y, Cb and Cr are.
    InvMcu kk(true, k422);
    for (int i = 0; i < 128; ++i) {
        // With a period of 3, samples 1, 8 or 64 places apart always differ, so a K value taken
        // from the next column, row or block shows up.
        kk.k.set<int16_t>(i, static_cast<int16_t>(i % 3 == 0 ? -128 : i % 3 == 1 ? 0 : 127));
        kk.y.set<int16_t>(i, static_cast<int16_t>(i * 37 - 2000));
    }
    for (int i = 0; i < 64; ++i) kk.cb.set<int16_t>(i, static_cast<int16_t>(i * 5 - 100));
    ASSERT_EQ(kk.run(), vktOk);
    for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 16; ++j) {
            const int e = luma_index(k422, i, j);
            EXPECT_EQ(kk.out(i, j, 3), e % 3 == 0 ? 0 : e % 3 == 1 ? 128 : 255);
        }
}

// One Cb sample of 64 raises blue from 128 to 241 in exactly the pixels it
// covers; luminance block b feeds exactly its quarter (or half).
TEST(ColorMcuInverse, ReplicationAndPlacement) {
    for (Layout l : kLayouts)
        for (int e : {0, 7, 22, 45, 63}) {
            InvMcu m(false, l);
            // With y = 0, blue is the chroma term alone: (14516 * 64 + 1048576 + 4096) >> 13 =
            // 241, against 128 where Cb is 0.
            m.cb.set<int16_t>(e, 64);
            ASSERT_EQ(m.run(), vktOk);
            const int r = e / 8, c = e % 8;
            for (int i = 0; i < mcu_h(l); ++i)
                for (int j = 0; j < mcu_w(l); ++j) {
                    // Coverage is worked out from the element to its pixels and does not use
                    // chroma_index, so this also guards against a mistake in that helper. For e =
                    // 22 (row 2, column 6), k411 covers rows 4 and 5, columns 12 and 13.
                    bool covered;
                    if (l == k444) covered = i == r && j == c;
                    else if (l == k422) covered = i == r && (j == 2 * c || j == 2 * c + 1);
                    else covered = (i == 2 * r || i == 2 * r + 1) && (j == 2 * c || j == 2 * c + 1);
                    ASSERT_EQ(m.out(i, j, 2), covered ? 241 : 128) << "layout " << l << " e=" << e << " (" << i << ","
                                                                   << j << ")";
                }
        }
    // k444 is left out because it has a single luminance block. With zero chroma the green term is
    // -128, so a luminance of 50 gives 50 + 128 = 178.
    for (Layout l : {k422, k411})
        for (int b = 0; b < luma_blocks(l); ++b) {
            InvMcu m(false, l);
            for (int i = 0; i < 64; ++i) m.y.set<int16_t>(64 * b + i, 50);
            ASSERT_EQ(m.run(), vktOk);
            for (int i = 0; i < mcu_h(l); ++i)
                for (int j = 0; j < mcu_w(l); ++j) {
                    const int block = l == k422 ? j / 8 : 2 * (i / 8) + j / 8;
                    ASSERT_EQ(m.out(i, j, 1), block == b ? 178 : 128) << "layout " << l << " block " << b;
                }
        }
}

// Every (cb, cr) pair of the level-shifted 8-bit range against the rule,
// in 444 MCUs, with luminances spread over the range.
TEST(ColorMcuInverse, AllChromaPairs) {
    for (bool cmyk : {false, true}) {
        InvMcu m(cmyk, k444);
        for (int first = 0; first < 65536; first += 64) {
            for (int i = 0; i < 64; ++i) {
                // The low byte of p selects Cb and the high byte Cr, so 1024 runs of 64 samples
                // visit all 65536 pairs once. For p = 300, cb is 44 - 128 = -84 and cr is 1 - 128
                // = -127.
                const int p = first + i, cb = (p & 255) - 128, cr = (p >> 8) - 128;
                m.cb.set<int16_t>(i, static_cast<int16_t>(cb));
                m.cr.set<int16_t>(i, static_cast<int16_t>(cr));
                // Since 37 is odd, multiplying by it modulo 256 permutes the byte values, so
                // luminance takes all 256 levels for each value of Cr.
                m.y.set<int16_t>(i, static_cast<int16_t>(((p * 37) & 255) - 128));
                m.k.set<int16_t>(i, static_cast<int16_t>((p & 255) - 128));
            }
            ASSERT_EQ(m.run(), vktOk);
            ASSERT_TRUE(m.check()) << "pairs from " << first;
        }
    }
}

// Any 16-bit sample: random values, with many near the saturation and wrap
// points, every layout, odd block addresses.
TEST(ColorMcuInverse, Random16BitSamples) {
    std::mt19937 rng(vkt_test::test_seed());
    auto sample = [&]() -> int16_t {
        switch (rng() % 4) {
            case 0: return static_cast<int16_t>(rng());
            case 1: return static_cast<int16_t>(static_cast<int>(rng() % 600) - 300);
            // Up to 399 away from either end of the range. Steps beyond an end come back at the
            // other one through the cast: 32767 + 100 becomes -32669.
            case 2: return static_cast<int16_t>((rng() & 1 ? 32767 : -32768) + static_cast<int>(rng() % 400) * (rng() & 1 ? -1 : 1));
            default: return static_cast<int16_t>(static_cast<int>(rng() % 8192) - 4096);
        }
    };
    for (int it = 0; it < 60; ++it)
        for (Layout l : kLayouts)
            for (bool cmyk : {false, true}) {
                // A gap of 0 makes the rows contiguous, in which case check() has no gap bytes to
                // look at.
                InvMcu m(cmyk, l, static_cast<int>(rng() % 7), rng() % 64);
                for (int i = 0; i < 64 * luma_blocks(l); ++i) {
                    m.y.set<int16_t>(i, sample());
                    m.k.set<int16_t>(i, sample());
                }
                for (int i = 0; i < 64; ++i) {
                    m.cb.set<int16_t>(i, sample());
                    m.cr.set<int16_t>(i, sample());
                }
                ASSERT_EQ(m.run(), vktOk);
                ASSERT_TRUE(m.check()) << "seed " << vkt_test::test_seed();
            }
}

// Inverse order: every pointer (array, destination, each component), then
// the step. A null component with a bad step gives vktErrNullPtr.
TEST(ColorMcuInverse, ArgumentChecks) {
    for (Layout l : kLayouts)
        for (bool cmyk : {false, true}) {
            InvMcu m(cmyk, l);
            const int16_t* s[4] = {m.y.as<int16_t>(), m.cb.as<int16_t>(), m.cr.as<int16_t>(), m.k.as<int16_t>()};
            const InvFn fn = inv_fn(cmyk, l);
            EXPECT_EQ(fn(nullptr, m.dst.data(), m.step), vktErrNullPtr);
            EXPECT_EQ(fn(s, nullptr, m.step), vktErrNullPtr);
            EXPECT_EQ(fn(nullptr, m.dst.data(), 0), vktErrNullPtr);
            // K is nulled just for CMYK; the three-component functions are not tested with a null
            // fourth entry.
            for (int p = 0; p < (cmyk ? 4 : 3); ++p) {
                const int16_t* t[4] = {s[0], s[1], s[2], s[3]};
                t[p] = nullptr;
                EXPECT_EQ(fn(t, m.dst.data(), m.step), vktErrNullPtr) << "component " << p;
                EXPECT_EQ(fn(t, m.dst.data(), 0), vktErrNullPtr) << "component " << p << " with step 0";
            }
            EXPECT_EQ(fn(s, m.dst.data(), 0), vktErrStep);
            // 24 bytes is the tight row size of a k444 RGB MCU, so there it is the sign alone that
            // makes this step bad.
            EXPECT_EQ(fn(s, m.dst.data(), -24), vktErrStep);
            EXPECT_TRUE(m.dst.untouched());
        }
}

// ---------------------------------------------------------------------------
// Forward MCU.

namespace {

// The forward rule, written once: per pixel the scale-14 luminance less 128
// (and K less 128); per chroma element the rounded chroma of the group's mean
// pixel, from the group's summed channels.
struct FwdRule {
    // y and k hold one entry per pixel in block order, as luma_index gives it; cb and cr are one
    // block in every layout.
    std::vector<int> y, k;
    std::array<int, 64> cb{}, cr{};
};
FwdRule fwd_rule(bool cmyk, Layout l, const uint8_t* src, int step) {
    // n is the number of pixels per chroma element. s is 14 plus log2 of n, so a single shift
    // removes both the coefficient scale and the group size, and the chroma is rounded once.
    const int ch = cmyk ? 4 : 3, n = l == k444 ? 1 : l == k422 ? 2 : 4, s = l == k444 ? 14 : l == k422 ? 15 : 16;
    FwdRule out;
    out.y.assign(64 * static_cast<size_t>(luma_blocks(l)), 0);
    out.k = out.y;
    std::array<long, 64> R{}, G{}, B{};
    std::array<int, 64> count{};
    for (int i = 0; i < mcu_h(l); ++i)
        for (int j = 0; j < mcu_w(l); ++j) {
            const uint8_t* p = src + static_cast<size_t>(i) * step + ch * j;
            // Inks are complemented first, so CMYK (0, 0, 0) is treated as white and shares the
            // RGB formulas below.
            const long r = cmyk ? 255 - p[0] : p[0], g = cmyk ? 255 - p[1] : p[1], b = cmyk ? 255 - p[2] : p[2];
            // The weights add up to 16384, so white gives exactly 255 and, after the level shift,
            // 127.
            out.y[luma_index(l, i, j)] = static_cast<int>(((4899 * r + 9617 * g + 1868 * b + 8192) >> 14) - 128);
            if (cmyk) out.k[luma_index(l, i, j)] = p[3] - 128;
            const int c = chroma_index(l, i, j);
            R[c] += r;
            G[c] += g;
            B[c] += b;
            ++count[c];
        }
    for (int c = 0; c < 64; ++c) {
        // Tests chroma_index itself: each element must collect exactly n pixels. It has to be
        // EXPECT, because the ASSERT macros need a function returning void.
        EXPECT_EQ(count[c], n);
        // Each row of coefficients adds up to 0, so greys give zero chroma. Pure blue reaches
        // (8192 * 255 + 8192) >> 14 = 128, one above the signed 8-bit range, and the value is kept
        // unclamped.
        out.cb[c] = static_cast<int>((-2764 * R[c] - 5428 * G[c] + 8192 * B[c] + (1L << (s - 1))) >> s);
        out.cr[c] = static_cast<int>((8192 * R[c] - 6860 * G[c] - 1332 * B[c] + (1L << (s - 1))) >> s);
    }
    return out;
}

struct FwdMcu {
    bool cmyk;
    Layout l;
    // src_bytes() is called from the constructor's initialiser list and reads l, ch and step, so
    // these must stay declared before src.
    int ch, step;
    std::unique_ptr<uint8_t[]> src;  // exactly the MCU's bytes: reads past them are caught
    Guarded y, cb, cr, k;
    FwdMcu(bool c, Layout lay, int gap = 3, size_t misalign = 0)
        : cmyk(c), l(lay), ch(c ? 4 : 3), step(mcu_w(lay) * ch + gap),
          src(new uint8_t[src_bytes()]), y(128 * static_cast<size_t>(luma_blocks(lay)), misalign),
          cb(128, misalign + 1), cr(128, misalign + 2), k(128 * static_cast<size_t>(luma_blocks(lay)), misalign + 3) {
        // A zeroed source is black for RGB but white for CMYK, so CMYK tests that need a dark
        // background have to call fill().
        std::memset(src.get(), 0, src_bytes());
    }
    size_t src_bytes() const { return static_cast<size_t>(step) * (mcu_h(l) - 1) + static_cast<size_t>(mcu_w(l) * ch); }
    uint8_t* px(int i, int j) { return src.get() + static_cast<size_t>(i) * step + ch * j; }
    // For RGB, ch is 3 and the fourth value is ignored.
    void set(int i, int j, std::array<int, 4> v) {
        for (int c = 0; c < ch; ++c) px(i, j)[c] = static_cast<uint8_t>(v[c]);
    }
    void fill(std::array<int, 4> v) {
        for (int i = 0; i < mcu_h(l); ++i)
            for (int j = 0; j < mcu_w(l); ++j) set(i, j, v);
    }
    vktResult run() {
        int16_t* d[4] = {y.as<int16_t>(), cb.as<int16_t>(), cr.as<int16_t>(), k.as<int16_t>()};
        return fwd_fn(cmyk, l)(src.get(), step, d);
    }
    ::testing::AssertionResult check() {
        // The expected blocks are computed from src as it is now, so pixels must not be edited
        // between run() and check().
        const FwdRule r = fwd_rule(cmyk, l, src.get(), step);
        for (size_t i = 0; i < r.y.size(); ++i) {
            if (y.get<int16_t>(i) != r.y[i])
                return ::testing::AssertionFailure() << "luma " << i << " got " << y.get<int16_t>(i) << " want " << r.y[i];
            if (cmyk && k.get<int16_t>(i) != r.k[i]) return ::testing::AssertionFailure() << "K " << i;
        }
        for (int c = 0; c < 64; ++c)
            if (cb.get<int16_t>(c) != r.cb[c] || cr.get<int16_t>(c) != r.cr[c])
                return ::testing::AssertionFailure() << "chroma " << c << " got " << cb.get<int16_t>(c) << ","
                                                     << cr.get<int16_t>(c) << " want " << r.cb[c] << "," << r.cr[c];
        if (!y.guards_intact() || !cb.guards_intact() || !cr.guards_intact() || !k.guards_intact())
            return ::testing::AssertionFailure() << "guard written";
        // run() passes the K pointer for RGB as well, and this makes sure that the three-component
        // functions leave that block alone.
        if (!cmyk && !k.untouched()) return ::testing::AssertionFailure() << "K block written for RGB";
        return ::testing::AssertionSuccess();
    }
};

}  // namespace

TEST(ColorMcuForward, WorkedPixels) {
    struct Case {
        std::array<int, 3> rgb;
        int y, cb, cr;
    } cases[] = {
        {{255, 255, 255}, 127, 0, 0}, {{0, 0, 0}, -128, 0, 0},    {{128, 128, 128}, 0, 0, 0},
        {{0, 0, 255}, -99, 128, -21}, {{255, 0, 0}, -52, -43, 128}, {{0, 255, 0}, 22, -84, -107},
    };
    for (const Case& cs : cases)
        for (Layout l : kLayouts)
            for (bool cmyk : {false, true}) {
                FwdMcu m(cmyk, l);
                const auto& p = cs.rgb;
                // The inks are the complement of the RGB case, so both colour forms must give the
                // same Y, Cb and Cr.
                m.fill(cmyk ? std::array<int, 4>{255 - p[0], 255 - p[1], 255 - p[2], 77}
                            : std::array<int, 4>{p[0], p[1], p[2], 0});
                ASSERT_EQ(m.run(), vktOk);
                for (int i = 0; i < 64 * luma_blocks(l); ++i) {
                    ASSERT_EQ(m.y.get<int16_t>(i), cs.y) << "layout " << l;
                    if (cmyk) {
                        ASSERT_EQ(m.k.get<int16_t>(i), 77 - 128);
                    }
                }
                for (int c = 0; c < 64; ++c) {
                    ASSERT_EQ(m.cb.get<int16_t>(c), cs.cb) << "layout " << l;
                    ASSERT_EQ(m.cr.get<int16_t>(c), cs.cr) << "layout " << l;
                }
                ASSERT_TRUE(m.check());
            }
    // CMYK (0, 0, 0, k) and (255, 255, 255, 255).
    FwdMcu c0(true, k411);
    c0.fill({0, 0, 0, 9});
    ASSERT_EQ(c0.run(), vktOk);
    // Sample 200 lies in the last of the four k411 blocks, and sample 100 below in the second k422
    // block, so these also show that the later blocks are filled.
    EXPECT_EQ(c0.y.get<int16_t>(200), 127);
    EXPECT_EQ(c0.cb.get<int16_t>(5), 0);
    EXPECT_EQ(c0.k.get<int16_t>(200), 9 - 128);
    FwdMcu c1(true, k422);
    c1.fill({255, 255, 255, 255});
    ASSERT_EQ(c1.run(), vktOk);
    EXPECT_EQ(c1.y.get<int16_t>(100), -128);
    EXPECT_EQ(c1.cr.get<int16_t>(5), 0);
    EXPECT_EQ(c1.k.get<int16_t>(100), 127);
}

// The chroma is reduced from the summed channels, not from rounded
// per-pixel chroma.
TEST(ColorMcuForward, ReductionOnSums) {
    FwdMcu h(false, k422);
    h.set(2, 6, {0, 0, 255, 0});  // with (2, 7) black: chroma element 8*2 + 3
    ASSERT_EQ(h.run(), vktOk);
    // The blue and black pair sums to 255, giving (8192 * 255 + 16384) >> 15 = 64; Cr is (-1332 *
    // 255 + 16384) >> 15 = -10.
    EXPECT_EQ(h.cb.get<int16_t>(19), 64);
    EXPECT_EQ(h.cr.get<int16_t>(19), -10);
    EXPECT_EQ(h.cb.get<int16_t>(18), 0);
    EXPECT_TRUE(h.check());

    FwdMcu q(false, k411);
    q.set(4, 12, {0, 0, 1, 0});
    ASSERT_EQ(q.run(), vktOk);
    EXPECT_EQ(q.cb.get<int16_t>(22), 0);  // per-pixel rounding first would give 1
    // A group whose sum shows up: (0, 0, 255) in all four pixels of element 22.
    for (int i : {4, 5})
        for (int j : {12, 13}) q.set(i, j, {0, 0, 255, 0});
    ASSERT_EQ(q.run(), vktOk);
    // (8192 * 1020 + 32768) >> 16 is exactly 128. Elements 21 and 30 are the neighbours to the
    // left and below, and must stay 0.
    EXPECT_EQ(q.cb.get<int16_t>(22), 128);
    EXPECT_EQ(q.cb.get<int16_t>(21), 0);
    EXPECT_EQ(q.cb.get<int16_t>(30), 0);
    EXPECT_TRUE(q.check());
}

TEST(ColorMcuForward, Placement) {
    FwdMcu h(false, k422);
    h.set(3, 9, {255, 255, 255, 0});
    ASSERT_EQ(h.run(), vktOk);
    // Pixel (3, 9) is in the right-hand block at row 3, column 1, which is sample 64 + 25. The
    // other pixels are black.
    for (int i = 0; i < 128; ++i) EXPECT_EQ(h.y.get<int16_t>(i), i == 64 + 25 ? 127 : -128) << i;
    FwdMcu q(true, k411);
    q.fill({255, 255, 255, 0});
    // One white pixel with full K on a black field with K = 0, so the Y and K blocks must show the
    // same pattern, with the peak at row 4, column 5 of block 2.
    q.set(12, 5, {0, 0, 0, 255});
    ASSERT_EQ(q.run(), vktOk);
    for (int i = 0; i < 256; ++i) {
        EXPECT_EQ(q.y.get<int16_t>(i), i == 128 + 37 ? 127 : -128) << i;
        EXPECT_EQ(q.k.get<int16_t>(i), i == 128 + 37 ? 127 : -128) << i;
    }
    EXPECT_TRUE(q.check());
}

// Random MCUs against the rule: every layout, any step, odd block addresses;
// the source is exactly the MCU's bytes, so a read past the last pixel is an
// error in the sanitizer build.
TEST(ColorMcuForward, RandomAgainstRule) {
    // The offset gives this test a different sequence from the inverse one; the failure message
    // prints the seed with the offset included.
    std::mt19937 rng(vkt_test::test_seed() + 2);
    for (int it = 0; it < 100; ++it)
        for (Layout l : kLayouts)
            for (bool cmyk : {false, true}) {
                FwdMcu m(cmyk, l, static_cast<int>(rng() % 9), rng() % 64);
                const bool extremes = it % 4 == 0;
                // The loop covers the gap bytes too, so a conversion that takes gap bytes for
                // pixels will disagree with the rule.
                for (size_t b = 0; b < m.src_bytes(); ++b)
                    m.src[b] = static_cast<uint8_t>(extremes ? ((rng() & 1) ? 255 : 0) : rng());
                ASSERT_EQ(m.run(), vktOk);
                ASSERT_TRUE(m.check()) << "seed " << vkt_test::test_seed() + 2;
            }
}

// Forward order: source and array, then the step, then each component. A
// null component with a bad step gives vktErrStep.
TEST(ColorMcuForward, ArgumentChecks) {
    for (Layout l : kLayouts)
        for (bool cmyk : {false, true}) {
            FwdMcu m(cmyk, l);
            int16_t* d[4] = {m.y.as<int16_t>(), m.cb.as<int16_t>(), m.cr.as<int16_t>(), m.k.as<int16_t>()};
            const FwdFn fn = fwd_fn(cmyk, l);
            EXPECT_EQ(fn(nullptr, m.step, d), vktErrNullPtr);
            EXPECT_EQ(fn(m.src.get(), m.step, nullptr), vktErrNullPtr);
            EXPECT_EQ(fn(m.src.get(), 0, nullptr), vktErrNullPtr);
            EXPECT_EQ(fn(nullptr, -1, d), vktErrNullPtr);
            for (int p = 0; p < (cmyk ? 4 : 3); ++p) {
                int16_t* t[4] = {d[0], d[1], d[2], d[3]};
                t[p] = nullptr;
                EXPECT_EQ(fn(m.src.get(), m.step, t), vktErrNullPtr) << "component " << p;
                // The same input with step 0 gives the step error, where the inverse functions
                // report the null pointer; the two directions must not be given a common check
                // order.
                EXPECT_EQ(fn(m.src.get(), 0, t), vktErrStep) << "component " << p << " with step 0";
            }
            EXPECT_EQ(fn(m.src.get(), 0, d), vktErrStep);
            EXPECT_EQ(fn(m.src.get(), -48, d), vktErrStep);
            // Covers the calls where just a later component is null: the blocks before it must not
            // have been written by the time the error is returned.
            EXPECT_TRUE(m.y.untouched() && m.cb.untouched() && m.cr.untouched() && m.k.untouched());
        }
}
