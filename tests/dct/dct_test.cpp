/*
 * Checks the fixed-point 8x8 forward and inverse DCT, with quantization built in, against exact
 * expected samples and against double-precision reference transforms. Most tests go through fwd
 * and inv, which wrap the library calls for packed 8-byte rows and default to unit quantizers;
 * tests of other steps or bad arguments call the library directly and write into Guarded buffers.
 * Random tests each build a generator from test_seed() plus their own offset, so one seed replays
 * a run while the tests draw different blocks.
 */
#include "vkt/dct.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

#include "common/harness.h"
#include "vkt/quant.h"

using vkt_test::Guarded;

namespace {

// The two directions encode a quantizer differently. A forward entry is a reciprocal scaled by
// 32768, so 1 becomes 32768, 16 becomes 2048 and 99 becomes about 331; an inverse entry is the
// plain factor.
struct Tables {
    uint16_t fwd_ones[64];  // every quantizer 1: the unquantized transform
    uint16_t inv_ones[64];
    Tables() {
        for (int n = 0; n < 64; ++n) {
            fwd_ones[n] = 32768;
            inv_ones[n] = 1;
        }
    }
};
const Tables T;

// ASSERT macros return from the enclosing function, so this helper has to be void. A failure ends
// the helper, not the test that called it.
void fwd(const uint8_t* px, int16_t* out, const uint16_t* table = T.fwd_ones) {
    ASSERT_EQ(vktiDCTQuantFwd8x8LS_JPEG_8u16s_C1R(px, 8, out, table), vktOk);
}
void inv(const int16_t* coef, uint8_t* px, const uint16_t* table = T.inv_ones) {
    ASSERT_EQ(vktiDCTQuantInv8x8LS_JPEG_16s8u_C1R(coef, px, 8, table), vktOk);
}

// The T.81 transforms in double precision.
double cu(int u) { return u == 0 ? std::sqrt(0.5) : 1.0; }
// For u = 0 this is 1 at every x, so that coefficient is a plain sum of samples; cu then scales it
// down to match the other basis functions.
double basis(int x, int u) { return std::cos((2 * x + 1) * u * M_PI / 16); }
void fdct_ref(const uint8_t* px, double* out) {
    for (int v = 0; v < 8; ++v)
        for (int u = 0; u < 8; ++u) {
            // The sum is evaluated directly, 64 terms for each of 64 coefficients, so it shares no
            // shortcut or intermediate rounding with the code under test.
            double s = 0;
            for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 8; ++x)
                    s += (px[8 * y + x] - 128.0) * basis(x, u) * basis(y, v);
            // For a constant block of 200 the sum is 64 * 72 = 4608, and 0.25 * 0.5 * 4608 gives a
            // DC of 576.
            out[8 * v + u] = 0.25 * cu(u) * cu(v) * s;
        }
}
void idct_ref(const int16_t* coef, double* out) {
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            double s = 0;
            for (int v = 0; v < 8; ++v)
                for (int u = 0; u < 8; ++u)
                    s += cu(u) * cu(v) * coef[8 * v + u] * basis(x, u) * basis(y, v);
            // The result is neither rounded nor clamped, so a caller comparing it with bytes must
            // limit it to 0..255 first.
            out[8 * y + x] = 0.25 * s + 128.0;
        }
}

// Smooth image-like blocks: a gradient with some noise, or pure noise.
void random_block(std::mt19937& rng, uint8_t* px) {
    // Kind 0, about one block in four, is pure noise; 1 to 3 all take the gradient branch. The
    // gradient parameters are drawn for either kind.
    const int kind = static_cast<int>(rng() % 4);
    const double gx = static_cast<double>(rng() % 61) - 30,
                 gy = static_cast<double>(rng() % 61) - 30;
    const double base = static_cast<double>(rng() % 256);
    const int noise = 1 + static_cast<int>(rng() % 24);
    for (int i = 0; i < 64; ++i) {
        int v;
        if (kind == 0) {
            v = static_cast<int>(rng() % 256);
        } else {
            // The position terms run from -1 to 1 across the block, so gx and gy are the offsets
            // at its edges: base 100 with gx 14 and gy 0 goes from 86 to 114. The noise is
            // converted to int before the subtraction, which lets it range over -noise..noise.
            v = static_cast<int>(base + gx * (i % 8 - 3.5) / 3.5 + gy * (i / 8 - 3.5) / 3.5) +
                static_cast<int>(rng() % static_cast<unsigned>(2 * noise + 1)) - noise;
        }
        // The sum can reach about -84 or 339, and the cast alone would wrap such values to the
        // opposite end of the range.
        px[i] = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
    }
}

}  // namespace

TEST(DctForward, ConstantBlocks) {
    // A flat block has only a DC, equal to 8 * (s - 128): 255 gives 8 * 127 = 1016.
    const struct {
        uint8_t s;
        int16_t dc;
    } cases[] = {{128, 0}, {200, 576}, {0, -1024}, {255, 1016}, {129, 8}, {127, -8}};
    for (const auto& c : cases) {
        uint8_t px[64];
        for (auto& p : px) p = c.s;
        int16_t out[64];
        fwd(px, out);
        // The braces make a failure print the sample as a number; a uint8_t would be streamed as a
        // character.
        EXPECT_EQ(out[0], c.dc) << int{c.s};
        for (int n = 1; n < 64; ++n) EXPECT_EQ(out[n], 0) << int{c.s} << " n=" << n;
    }
}

TEST(DctForward, Checkerboard) {
    uint8_t px[64];
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c) px[8 * r + c] = ((r + c) & 1) ? 255 : 0;
    int16_t out[64];
    fwd(px, out);
    // Half the samples are 127 and half -128 after the level shift, so the sum is -32 and the DC
    // is -32 / 8 = -4.
    EXPECT_EQ(out[0], -4);
    EXPECT_EQ(out[63], -837);
    // Alternating signs are antisymmetric about the middle of a row or column, while cosines of
    // even index are symmetric, so AC terms survive only where both indices are odd. Index 0 is
    // skipped here because it was checked above.
    for (int v = 0; v < 8; ++v)
        for (int u = 0; u < 8; ++u) {
            const bool odd = (u & 1) && (v & 1);
            if (odd) {
                EXPECT_NE(out[8 * v + u], 0) << v << "," << u;
            } else if (u | v) {
                EXPECT_EQ(out[8 * v + u], 0) << v << "," << u;
            }
        }
}

TEST(DctForward, HorizontalRamp) {
    uint8_t px[64];
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c) px[8 * r + c] = static_cast<uint8_t>(32 * c);
    int16_t out[64];
    fwd(px, out);
    // The row mean is 112, giving a DC of 8 * -16 = -128. The rest of the ramp is antisymmetric,
    // which removes the even columns, and identical rows leave nothing below row 0.
    const int16_t row0[8] = {-128, -583, 0, -61, 0, -18, 0, -5};
    for (int u = 0; u < 8; ++u) EXPECT_EQ(out[u], row0[u]) << u;
    for (int n = 8; n < 64; ++n) EXPECT_EQ(out[n], 0) << n;
}

// With real tables the quantization rounds ties to even: DC 24 and 40 with
// quantizer 16 both give 2, DC 8 gives 0.
TEST(DctForward, QuantizesWithTiesToEven) {
    uint16_t q16[64];
    for (auto& e : q16) e = 2048;
    // All six cases are exact ties. 133 gives 40 / 16 = 2.5, which rounding away from zero would
    // turn into 3, and 131 gives 1.5, which truncation would turn into 1. The negative cases
    // mirror them.
    const struct {
        uint8_t s;
        int16_t dc;
    } cases[] = {{131, 2}, {133, 2}, {129, 0}, {125, -2}, {123, -2}, {135, 4}};
    for (const auto& c : cases) {
        uint8_t px[64];
        for (auto& p : px) p = c.s;
        int16_t out[64];
        fwd(px, out, q16);
        EXPECT_EQ(out[0], c.dc) << int{c.s};
        for (int n = 1; n < 64; ++n) EXPECT_EQ(out[n], 0);
    }
    // Per-position entries: the checkerboard's -837 at index 63 with
    // quantizer 99 (entry 331) gives round(-8.4546) = -8, a zero entry (65535)
    // at index 0 doubles the DC of -4 to -8.
    uint8_t px[64];
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c) px[8 * r + c] = ((r + c) & 1) ? 255 : 0;
    uint16_t t[64];
    for (auto& e : t) e = 32768;
    t[63] = 331;
    // This is just under 2 on the 32768 scale, so -4 becomes about -7.9999 and rounds to -8. The
    // entry must be read as unsigned: as a signed 16-bit value it would be -1.
    t[0] = 65535;
    int16_t out[64];
    fwd(px, out, t);
    EXPECT_EQ(out[63], -8);
    EXPECT_EQ(out[0], -8);
}

// Independent check: the fixed-point transform stays within one unit of the
// double-precision T.81 transform.
TEST(DctForward, CloseToTrueDct) {
    std::mt19937 rng(vkt_test::test_seed());
    for (int iter = 0; iter < 3000; ++iter) {
        uint8_t px[64];
        random_block(rng, px);
        if (iter == 0)
            for (auto& p : px) p = 255;
        // With eight samples per row, i & 1 is the column parity, so this block is full-contrast
        // vertical stripes rather than a checkerboard.
        if (iter == 1)
            for (int i = 0; i < 64; ++i) px[i] = (i & 1) ? 0 : 255;
        int16_t out[64];
        fwd(px, out);
        double ref[64];
        fdct_ref(px, ref);
        for (int n = 0; n < 64; ++n) {
            // The reference stays unrounded, so even a perfectly rounded coefficient can use up to
            // 0.5 of the permitted error.
            const double err = std::fabs(out[n] - ref[n]);
            ASSERT_LE(err, 1.0) << "iter " << iter << " n " << n << " got " << out[n] << " want "
                                << ref[n];
        }
    }
}

TEST(DctForward, StepAndSourceUnchanged) {
    std::mt19937 rng(vkt_test::test_seed() + 1);
    for (int32_t step : {8, 9, 13, 64, 1001}) {
        // Seven full steps plus eight samples: the last row has no gap after it, so the transform
        // may not read a whole step there.
        std::vector<uint8_t> big(static_cast<size_t>(step) * 7 + 8);
        for (auto& b : big) b = static_cast<uint8_t>(rng());
        const std::vector<uint8_t> copy = big;
        uint8_t dense[64];
        // Gathering the same samples into packed rows gives the expected output through fwd, so
        // only the step handling can make the two results differ.
        for (int r = 0; r < 8; ++r)
            for (int c = 0; c < 8; ++c) dense[8 * r + c] = big[static_cast<size_t>(r * step + c)];
        Guarded out(128);
        ASSERT_EQ(
            vktiDCTQuantFwd8x8LS_JPEG_8u16s_C1R(big.data(), step, out.as<int16_t>(), T.fwd_ones),
            vktOk);
        EXPECT_TRUE(out.guards_intact());
        EXPECT_EQ(big, copy);
        int16_t want[64];
        fwd(dense, want);
        for (int n = 0; n < 64; ++n) EXPECT_EQ(out.get<int16_t>(n), want[n]) << "step " << step;
    }
}

TEST(DctInverse, DcOnlyBlocks) {
    // The expected sample is 128 + dc / 8, rounded and clamped. A DC of 1 gives 128.125 and stays
    // at 128; 1023 gives 255.875 and saturates at 255.
    const struct {
        int16_t dc;
        uint8_t s;
    } cases[] = {{0, 128},    {8, 129},   {-8, 127},    {1, 128},   {16, 130},
                 {1023, 255}, {-1024, 0}, {32767, 255}, {-32768, 0}};
    for (const auto& c : cases) {
        int16_t coef[64] = {};
        coef[0] = c.dc;
        uint8_t px[64];
        inv(coef, px);
        for (int i = 0; i < 64; ++i) ASSERT_EQ(px[i], c.s) << "dc " << c.dc << " i " << i;
    }
}

// The row rounding constants leave a value of 1 in rows 1 and 2 even when
// their coefficients are zero: that shows in row 0 differing from the rest.
TEST(DctInverse, SingleHorizontalCoefficient) {
    int16_t coef[64] = {};
    coef[1] = 100;
    uint8_t px[64];
    inv(coef, px);
    // The true value in column 3 is about 131.45, close enough to the rounding point for the small
    // extra in row 0 to make it 132 while the other rows give 131.
    const uint8_t row0[8] = {145, 143, 138, 132, 125, 118, 113, 111};
    const uint8_t rest[8] = {145, 143, 138, 131, 125, 118, 113, 111};
    for (int c = 0; c < 8; ++c) EXPECT_EQ(px[c], row0[c]) << c;
    for (int r = 1; r < 8; ++r)
        for (int c = 0; c < 8; ++c) EXPECT_EQ(px[8 * r + c], rest[c]) << r << "," << c;
}

// Every coefficient 32767: the row sums leave the 32-bit range and wrap.
TEST(DctInverse, AllMaximalCoefficientsWrap) {
    int16_t coef[64];
    for (auto& c : coef) c = 32767;
    uint8_t px[64];
    inv(coef, px);
    // These samples depend on where the sums wrap, so they pin the exact integer arithmetic and
    // not closeness to the true transform.
    const uint8_t want[64] = {
        255, 0, 255, 0, 255, 0, 255, 255, 0, 255, 0,   255, 0,   255, 0,   0,
        255, 0, 255, 0, 255, 0, 255, 255, 0, 255, 0,   255, 0,   255, 0,   0,
        0,   0, 255, 0, 255, 0, 255, 255, 3, 252, 3,   252, 3,   158, 3,   4,
        252, 3, 252, 3, 252, 0, 252, 252, 0, 128, 128, 128, 128, 128, 128, 128,
    };
    for (int i = 0; i < 64; ++i) EXPECT_EQ(px[i], want[i]) << "row " << i / 8 << " col " << i % 8;
    // Dequantization saturates first: 300 * 200 is 32767 at every position.
    int16_t c300[64];
    uint16_t t200[64];
    for (int n = 0; n < 64; ++n) {
        c300[n] = 300;
        t200[n] = 200;
    }
    uint8_t px2[64];
    // Reusing the same expected block tells saturation from wrapping: 60000 cut to 16 bits would
    // be -5536, not 32767.
    inv(c300, px2, t200);
    for (int i = 0; i < 64; ++i) EXPECT_EQ(px2[i], want[i]) << i;
}

TEST(DctInverse, DequantizesPerPosition) {
    // One coefficient at a time with a factor: same as the product with a
    // table of ones.
    std::mt19937 rng(vkt_test::test_seed() + 2);
    for (int iter = 0; iter < 200; ++iter) {
        int16_t q[64], deq[64];
        uint16_t t[64];
        for (int n = 0; n < 64; ++n) {
            t[n] = static_cast<uint16_t>(1 + rng() % 255);
            // Values of -4..4 times factors up to 255 stay within 1020 in magnitude, so the
            // product below fits in 16 bits and saturation plays no part.
            q[n] = static_cast<int16_t>(rng() % 9) - 4;
            if (rng() % 3) q[n] = 0;
            deq[n] = static_cast<int16_t>(q[n] * t[n]);
        }
        uint8_t a[64], b[64];
        inv(q, a, t);
        inv(deq, b);
        for (int i = 0; i < 64; ++i) ASSERT_EQ(a[i], b[i]);
    }
}

// For every table, large entries included, the fused dequantization equals
// the stand-alone block dequantization followed by a table of ones.
TEST(DctInverse, SameAsBlockDequantization) {
    std::mt19937 rng(vkt_test::test_seed() + 6);
    for (int iter = 0; iter < 500; ++iter) {
        int16_t c[64], d[64];
        uint16_t t[64];
        for (int n = 0; n < 64; ++n) {
            // Odd iterations use the full 16-bit range and even ones -32..31; the subtraction is
            // unsigned, and the cast brings its low 16 bits back to a negative value. Every third
            // iteration keeps all table entries at 32768 or more, where a signed reading would go
            // wrong.
            c[n] = static_cast<int16_t>(iter % 2 ? rng() : rng() % 64 - 32);
            t[n] = static_cast<uint16_t>(iter % 3 ? rng() : 32768 + rng() % 32768);
            d[n] = c[n];
        }
        // This call works in place, hence the copy in d: the fused call below still needs the
        // original coefficients in c.
        ASSERT_EQ(vktiQuantInv8x8_JPEG_16s_C1I(d, t), vktOk);
        uint8_t a[64], b[64];
        inv(c, a, t);
        inv(d, b);
        for (int i = 0; i < 64; ++i) ASSERT_EQ(a[i], b[i]) << "iter " << iter << " i " << i;
    }
    // An entry of 65535 saturates a DC of 1 to 32767: every sample is 255.
    int16_t c[64] = {};
    c[0] = 1;
    uint16_t big[64];
    for (auto& e : big) e = 65535;
    uint8_t a[64];
    // If the entry were read as signed it would be -1, and the samples would stay near 128.
    inv(c, a, big);
    for (int i = 0; i < 64; ++i) EXPECT_EQ(a[i], 255);
}

// Independent check: close to the double-precision inverse transform for
// coefficients of real image blocks.
TEST(DctInverse, CloseToTrueIdct) {
    std::mt19937 rng(vkt_test::test_seed() + 3);
    for (int iter = 0; iter < 2000; ++iter) {
        uint8_t px[64];
        random_block(rng, px);
        int16_t coef[64];
        // Taking the coefficients from the forward transform keeps them in the range real samples
        // produce, away from the wrapping inputs tested earlier.
        fwd(px, coef);
        uint8_t back[64];
        inv(coef, back);
        double ref[64];
        idct_ref(coef, ref);
        for (int i = 0; i < 64; ++i) {
            // The reference can overshoot the byte range where the library saturates, so it is
            // clamped first; otherwise correct saturation could count as an error.
            const double r = ref[i] < 0 ? 0 : ref[i] > 255 ? 255 : ref[i];
            ASSERT_LE(std::fabs(back[i] - r), 1.0) << "iter " << iter << " i " << i;
        }
    }
}

// Forward with all-ones quantizers, then inverse, returns every sample to
// within one.
TEST(DctRoundTrip, WithinOne) {
    std::mt19937 rng(vkt_test::test_seed() + 4);
    for (int iter = 0; iter < 20000; ++iter) {
        uint8_t px[64];
        random_block(rng, px);
        int16_t coef[64];
        fwd(px, coef);
        uint8_t back[64];
        inv(coef, back);
        for (int i = 0; i < 64; ++i) {
            // Both operands are ints here, so the difference can go negative before abs.
            const int d = std::abs(int{back[i]} - px[i]);
            ASSERT_LE(d, 1) << "iter " << iter << " i " << i << " seed " << vkt_test::test_seed();
        }
    }
}

TEST(DctInverse, StepLeavesGapsAlone) {
    std::mt19937 rng(vkt_test::test_seed() + 5);
    int16_t coef[64];
    for (auto& c : coef) c = static_cast<int16_t>(rng() % 200) - 100;
    uint8_t dense[64];
    inv(coef, dense);
    for (int32_t step : {8, 11, 40, 1000}) {
        Guarded out(static_cast<size_t>(step) * 7 + 8);
        ASSERT_EQ(vktiDCTQuantInv8x8LS_JPEG_16s8u_C1R(coef, out.data(), step, T.inv_ones), vktOk);
        EXPECT_TRUE(out.guards_intact());
        // The scan covers the gaps as well as the samples and stops at the buffer's end in the
        // last row. With step 11 the size is 85: bytes 8 to 10 of rows 0 to 6 must keep the fill,
        // and row 7 ends after its eight samples.
        for (int r = 0; r < 8; ++r)
            for (int c = 0; c < step && r * step + c < static_cast<int>(out.size()); ++c) {
                const uint8_t got = out.data()[r * step + c];
                if (c < 8)
                    EXPECT_EQ(got, dense[8 * r + c]);
                else
                    EXPECT_EQ(got, Guarded::kFill);
            }
    }
}

TEST(DctArguments, CheckOrderWritesNothing) {
    uint8_t px[64] = {};
    int16_t coef[64] = {};
    Guarded d16(128), d8(64);
    int16_t* o16 = d16.as<int16_t>();
    // A row with several bad arguments shows which check comes first. Here the source precedes the
    // step, and the step precedes the destination and table; those two share a status, so their
    // mutual order is not visible.
    const struct {
        const uint8_t* src;
        int32_t step;
        int16_t* dst;
        const uint16_t* t;
        vktResult want;
    } fcases[] = {
        {nullptr, 0, nullptr, nullptr, vktErrNullPtr},
        {px, 0, nullptr, nullptr, vktErrStep},  // step before the destination
        {px, -8, o16, T.fwd_ones, vktErrStep},
        {px, 8, nullptr, T.fwd_ones, vktErrNullPtr},
        {px, 8, o16, nullptr, vktErrNullPtr},
    };
    for (const auto& c : fcases) {
        EXPECT_EQ(vktiDCTQuantFwd8x8LS_JPEG_8u16s_C1R(c.src, c.step, c.dst, c.t), c.want);
        // One destination serves all the rows, so a stray write from any call would also show in
        // the later ones.
        EXPECT_TRUE(d16.untouched());
    }
    // The inverse takes its step after the destination, and its checks follow suit: a null
    // destination wins over a zero step, and a zero step wins over a null table.
    const struct {
        const int16_t* src;
        uint8_t* dst;
        int32_t step;
        const uint16_t* t;
        vktResult want;
    } icases[] = {
        {nullptr, d8.data(), 8, T.inv_ones, vktErrNullPtr},
        {coef, nullptr, 0, nullptr, vktErrNullPtr},  // destination before its step
        {coef, d8.data(), 0, nullptr, vktErrStep},   // step before the table
        {coef, d8.data(), -1, T.inv_ones, vktErrStep},
        {coef, d8.data(), 8, nullptr, vktErrNullPtr},
    };
    for (const auto& c : icases) {
        EXPECT_EQ(vktiDCTQuantInv8x8LS_JPEG_16s8u_C1R(c.src, c.dst, c.step, c.t), c.want);
        EXPECT_TRUE(d8.untouched());
    }
}
