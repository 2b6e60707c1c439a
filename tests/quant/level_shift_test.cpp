/*
 * Checks the conversions between unsigned 8-bit samples and signed 16-bit values centred on zero:
 * subtracting 128 one way, adding 128 with a clamp to 0..255 the other. Two small scalar rules
 * give the expected results. The kernels are called directly, row by row, for each instruction-set
 * level, while the public calls are tested with byte steps, regions and bad arguments. Guarded
 * buffers reveal writes outside the output or into the gaps between rows.
 */
#include <gtest/gtest.h>

#include <random>

#include "common/harness.h"
#include "core/cpu.h"
#include "quant/level_shift.h"
#include "vkt/quant.h"

using vkt_test::Guarded;

namespace {

// The rule, written once here and independent of the library's kernels.
int16_t sub_rule(uint8_t s) { return static_cast<int16_t>(int{s} - 128); }
// The sum is formed in a wider type because 32767 + 128 = 32895 does not fit 16 bits; the clamp
// then makes it 255.
uint8_t add_rule(int16_t s) {
    long v = long{s} + 128;
    return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

}  // namespace

TEST(LevelShift, WorkedValues) {
    // 32639 is the last input whose sum, 32767, fits a signed 16-bit lane. From 32640 on, a
    // wrapping add would turn negative and clamp to 0 instead of 255.
    const int16_t in[] = {-32768, -129, -128, -1, 0, 127, 128, 32639, 32640, 32767};
    const uint8_t want[] = {0, 0, 0, 127, 128, 255, 255, 255, 255, 255};
    uint8_t out[10];
    // Steps count bytes, not elements: ten 16-bit values make a source step of 20, ten 8-bit
    // results a destination step of 10.
    ASSERT_EQ(vktiAdd128_JPEG_16s8u_C1R(in, 20, out, 10, {10, 1}), vktOk);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(out[i], want[i]) << in[i];
    const uint8_t s[2] = {0, 255};
    int16_t d[2];
    ASSERT_EQ(vktiSub128_JPEG_8u16s_C1R(s, 2, d, 4, {2, 1}), vktOk);
    EXPECT_EQ(d[0], -128);
    EXPECT_EQ(d[1], 127);
}

// Every form (scalar, SSE2, AVX2 where the CPU has them) against the rule, at
// every width from 1 to 100 and every alignment residue of both pointers,
// with guard bytes around the output.
TEST(LevelShift, EveryFormWidthAndAlignment) {
    std::mt19937 rng(vkt_test::test_seed());
    for (unsigned isa : vkt_test::isa_levels()) {
        const vkt::LevelShiftKernels k = vkt::select_level_shift(isa);
        for (int w = 1; w <= 100; ++w) {
            for (size_t sa = 0; sa < 8; ++sa) {
                // Since 5 and 8 share no factor, the destination takes all eight residues as sa
                // runs from 0 to 7. The width shifts the pairing, so any eight consecutive widths
                // cover all 64 combinations. For w = 1, sa 0 pairs with 1 and sa 1 with 6.
                const size_t da = (sa * 5 + static_cast<size_t>(w)) % 8;
                Guarded src8(static_cast<size_t>(w), sa);
                for (int i = 0; i < w; ++i) src8.data()[i] = static_cast<uint8_t>(rng());
                Guarded dst16(2 * static_cast<size_t>(w), da);
                k.sub128(src8.data(), dst16.as<int16_t>(), w);
                // Guards are checked before values, so an overrun of the row is reported as such
                // even when the values are wrong too.
                ASSERT_TRUE(dst16.guards_intact()) << vkt_test::isa_name(isa) << " w=" << w;
                for (int i = 0; i < w; ++i)
                    ASSERT_EQ(dst16.get<int16_t>(i), sub_rule(src8.data()[i]))
                        << vkt_test::isa_name(isa) << " w=" << w << " i=" << i;

                Guarded src16(2 * static_cast<size_t>(w), sa);
                for (int i = 0; i < w; ++i) {
                    // Mostly the interesting band around the clamp points, some extremes.
                    const int r = static_cast<int>(rng() % 8);
                    src16.set<int16_t>(i, r == 0 ? static_cast<int16_t>(rng())
                                                 : static_cast<int16_t>(static_cast<int>(rng() % 600) - 300));
                }
                // Random data may miss the limits, so the first element is forced to one: odd
                // widths must give 255 there, even widths 0.
                src16.set<int16_t>(0, (w & 1) ? 32767 : -32768);
                Guarded dst8(static_cast<size_t>(w), da);
                k.add128(src16.as<int16_t>(), dst8.data(), w);
                ASSERT_TRUE(dst8.guards_intact()) << vkt_test::isa_name(isa) << " w=" << w;
                for (int i = 0; i < w; ++i)
                    ASSERT_EQ(dst8.data()[i], add_rule(src16.get<int16_t>(i)))
                        << vkt_test::isa_name(isa) << " w=" << w << " i=" << i;
            }
        }
    }
}

// An odd 16-bit source address (a case the row split treats specially) gives
// the same values.
TEST(LevelShift, OddSourceAddress) {
    // The extra byte leaves room for 40 values of two bytes behind the odd start.
    Guarded src(2 * 40 + 1, 1);
    int16_t vals[40];
    // Values run from -300 to 363 and so cross both clamp points. They are built in an aligned
    // array and copied bytewise, which avoids storing through a misaligned int16_t pointer.
    for (int i = 0; i < 40; ++i) vals[i] = static_cast<int16_t>(i * 17 - 300);
    std::memcpy(src.data(), vals, sizeof vals);  // src.data() is odd
    uint8_t out[40];
    ASSERT_EQ(vktiAdd128_JPEG_16s8u_C1R(reinterpret_cast<const int16_t*>(src.data()), 80, out, 40,
                                        {40, 1}),
              vktOk);
    for (int i = 0; i < 40; ++i) EXPECT_EQ(out[i], add_rule(vals[i]));
}

// Steps larger than the row: the bytes between rows keep their contents.
TEST(LevelShift, RegionWithGapsBetweenRows) {
    // A row fills 37 of 50 source bytes and 74 of 80 destination bytes, leaving gaps of 13 and 6
    // bytes.
    const int w = 37, h = 5, sstep = 50, dstep = 2 * w + 6;
    Guarded src(static_cast<size_t>(sstep * h));
    // Multiplying by 7, which is odd, gives 250 different byte values, so a result read from the
    // wrong row or column cannot match by chance.
    for (int i = 0; i < sstep * h; ++i) src.data()[i] = static_cast<uint8_t>(i * 7);
    Guarded dst(static_cast<size_t>(dstep * h));
    ASSERT_EQ(vktiSub128_JPEG_8u16s_C1R(src.data(), sstep, dst.as<int16_t>(), dstep, {w, h}), vktOk);
    EXPECT_TRUE(dst.guards_intact());
    for (int r = 0; r < h; ++r) {
        const int16_t* row = reinterpret_cast<const int16_t*>(dst.data() + r * dstep);
        for (int c = 0; c < w; ++c) EXPECT_EQ(row[c], sub_rule(src.data()[r * sstep + c]));
        for (int b = 2 * w; b < dstep; ++b) EXPECT_EQ(dst.data()[r * dstep + b], Guarded::kFill);
    }
    // The round trip must restore each sample exactly, because values from -128 to 127 never reach
    // the clamp. The gap bytes of the source are not carried over: here they must still hold the
    // fill value.
    Guarded back(static_cast<size_t>(sstep * h));
    ASSERT_EQ(vktiAdd128_JPEG_16s8u_C1R(dst.as<int16_t>(), dstep, back.data(), sstep, {w, h}), vktOk);
    for (int r = 0; r < h; ++r) {
        for (int c = 0; c < w; ++c) EXPECT_EQ(back.data()[r * sstep + c], src.data()[r * sstep + c]);
        for (int c = w; c < sstep; ++c) EXPECT_EQ(back.data()[r * sstep + c], Guarded::kFill);
    }
}

// Argument checks in their order; a failed check writes nothing.
TEST(LevelShift, ArgumentChecks) {
    uint8_t s8[16] = {};
    int16_t s16[16] = {};
    Guarded d16(32), d8(16);
    // Several rows break more than one rule, and the expected code shows which check comes first:
    // both pointers, then the steps, then the region. The first row has a null source, zero steps
    // and an empty region, and must report the null pointer.
    struct SubCase {
        const uint8_t* src;
        int32_t ss;
        int16_t* dst;
        int32_t ds;
        vktiExtent roi;
        vktResult want;
    } subs[] = {
        {nullptr, 0, d16.as<int16_t>(), 0, {0, 0}, vktErrNullPtr},
        {s8, 0, nullptr, 32, {4, 1}, vktErrNullPtr},  // a null dst outranks a bad srcStep
        {s8, 0, d16.as<int16_t>(), 32, {0, 1}, vktErrStep},
        {s8, 16, d16.as<int16_t>(), -1, {4, 1}, vktErrStep},
        {s8, 16, d16.as<int16_t>(), 32, {0, 1}, vktErrSize},
        {s8, 16, d16.as<int16_t>(), 32, {4, 0}, vktErrSize},
        {s8, 16, d16.as<int16_t>(), 32, {-3, 2}, vktErrSize},
    };
    // All cases share one destination, so it is checked after each call; a stray write would also
    // fail the cases that follow.
    for (const SubCase& c : subs) {
        EXPECT_EQ(vktiSub128_JPEG_8u16s_C1R(c.src, c.ss, c.dst, c.ds, c.roi), c.want);
        EXPECT_TRUE(d16.untouched());
    }
    // The order differs from the subtracting call: source pointer, source step, destination
    // pointer, destination step, region. A null destination with a zero step of its own therefore
    // still reports the null pointer.
    struct AddCase {
        const int16_t* src;
        int32_t ss;
        uint8_t* dst;
        int32_t ds;
        vktiExtent roi;
        vktResult want;
    } adds[] = {
        {nullptr, 32, d8.data(), 16, {4, 1}, vktErrNullPtr},
        {s16, 0, nullptr, 16, {4, 1}, vktErrStep},  // srcStep is checked before dst
        {s16, 32, nullptr, 0, {4, 1}, vktErrNullPtr},
        {s16, 32, d8.data(), 0, {0, 1}, vktErrStep},
        {s16, 32, d8.data(), 16, {0, 1}, vktErrSize},
        {s16, 32, d8.data(), 16, {1, -1}, vktErrSize},
    };
    for (const AddCase& c : adds) {
        EXPECT_EQ(vktiAdd128_JPEG_16s8u_C1R(c.src, c.ss, c.dst, c.ds, c.roi), c.want);
        EXPECT_TRUE(d8.untouched());
    }
}
