/*
 * Checks the whole-image colour conversions pixel by pixel. A test fills an Image, runs the
 * function and compares the output with worked values written in the test or, through
 * matches_rules(), with what expected() computes from the input and the column. The column matters
 * because a row can be converted in two forms: groups of four pixels from the left, then the up to
 * three pixels that remain, with results that can differ by 1. Widths such as 8, 3 or 5 are picked
 * to reach one form or both. Random pixels come from generators seeded through test_seed().
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "color_image.h"

using namespace color_test;

namespace {

const Fn kInverse[] = {kYccRgbP3, kYccRgbP3C3, kYcckCmykP4, kYcckCmykP4C4};
const Fn kForward[] = {kRgbYP3C1, kRgbYC3C1, kRgbYccP3, kRgbYccC3P3, kCmykYcckP4, kCmykYcckC4P4};

// Every output byte of img against the rules.
::testing::AssertionResult matches_rules(const Image& img) {
    const int nc = out_channels(img.f);
    for (int y = 0; y < img.h; ++y)
        for (int x = 0; x < img.w; ++x) {
            // expected() needs x and the width as well as the pixel, since they decide which form
            // applies to the column.
            const auto want = expected(img.f, img.in(x, y), x, img.w);
            for (int c = 0; c < nc; ++c)
                if (img.out(x, y, c) != want[c])
                    return ::testing::AssertionFailure()
                           << info(img.f).name << " w=" << img.w << " x=" << x << " y=" << y << " c=" << c
                           << " got " << img.out(x, y, c) << " want " << want[c];
        }
    if (!img.outside_untouched())
        return ::testing::AssertionFailure() << info(img.f).name << " w=" << img.w << " wrote outside the region";
    return ::testing::AssertionSuccess();
}

}  // namespace

// Worked pixels of the inverse conversion: the value in a four-pixel column
// (the row is 8 wide: all columns) and in a last column (the row is 3 wide).
TEST(ColorImage, InverseWorkedPixels) {
    // in14 is the result in a group of four, in16 in a last column. First case, red: (22970 * 51 +
    // 8145) >> 14 = 71 gives 171, while (91881 * 51 + 32768) >> 16 = 72 gives 172.
    struct Case {
        std::array<int, 3> ycc, in14, in16;
    } cases[] = {
        {{100, 128, 179}, {171, 64, 100}, {172, 64, 100}},
        {{100, 95, 128}, {100, 111, 41}, {100, 111, 42}},
        {{76, 85, 255}, {254, 0, 0}, {254, 0, 0}},
        {{29, 255, 107}, {0, 0, 254}, {0, 0, 254}},
        {{0, 0, 0}, {0, 135, 0}, {0, 135, 0}},
        {{255, 255, 255}, {255, 121, 255}, {255, 121, 255}},
        {{0, 128, 128}, {0, 0, 0}, {0, 0, 0}},
        {{255, 128, 128}, {255, 255, 255}, {255, 255, 255}},
        {{128, 128, 128}, {128, 128, 128}, {128, 128, 128}},
    };
    for (const Case& cs : cases) {
        for (Fn f : kInverse) {
            const bool cmyk = info(f).channels == 4;
            for (int w : {8, 3}) {
                Image img(f, w, 1);
                // The fourth value differs from column to column, so a fourth channel copied from
                // the wrong pixel is noticed. Three-channel functions ignore it.
                for (int x = 0; x < w; ++x) img.set(x, 0, {cs.ycc[0], cs.ycc[1], cs.ycc[2], 17 + x});
                ASSERT_EQ(img.run(), vktOk);
                // 8 is two whole groups of four and 3 holds none, so a row shows a single form.
                // Four-channel functions give the complement: red 171 becomes 84.
                const auto& want = w == 8 ? cs.in14 : cs.in16;
                for (int x = 0; x < w; ++x) {
                    for (int c = 0; c < 3; ++c)
                        EXPECT_EQ(img.out(x, 0, c), cmyk ? 255 - want[c] : want[c])
                            << info(f).name << " w=" << w << " pixel " << cs.ycc[0] << "," << cs.ycc[1] << ","
                            << cs.ycc[2];
                    if (cmyk) {
                        EXPECT_EQ(img.out(x, 0, 3), 17 + x) << info(f).name;
                    }
                }
            }
        }
    }
}

TEST(ColorImage, ForwardWorkedPixels) {
    // Columns 0..3 of a planar row of width 5, its column 4, and any column
    // of an interleaved row.
    struct Case {
        // p15 holds for planar columns in a group of four, p16 for the planar columns left over,
        // i14 for interleaved rows. In the first case the luminance is 0.114 * 250 = 28.5, a tie
        // that the three forms turn into 29, 28 and 29.
        std::array<int, 3> rgb, p15, p16, i14;
    } cases[] = {
        {{0, 0, 250}, {29, 253, 107}, {28, 253, 108}, {29, 253, 108}},
        {{0, 255, 0}, {150, 43, 21}, {150, 44, 21}, {150, 44, 21}},
        {{255, 0, 0}, {76, 85, 255}, {76, 85, 255}, {76, 85, 255}},
        {{0, 0, 255}, {29, 255, 107}, {29, 255, 107}, {29, 255, 107}},
        {{0, 0, 0}, {0, 128, 128}, {0, 128, 128}, {0, 128, 128}},
        {{255, 255, 255}, {255, 128, 128}, {255, 128, 128}, {255, 128, 128}},
    };
    for (const Case& cs : cases) {
        for (Fn f : kForward) {
            const bool cmyk = info(f).channels == 4;
            const bool interleaved = info(f).src_planes == 1;
            for (int w : {5, 7}) {
                Image img(f, w, 1);
                for (int x = 0; x < w; ++x) {
                    // CMYK carries the complement of the RGB values.
                    const auto& p = cs.rgb;
                    img.set(x, 0, cmyk ? std::array<int, 4>{255 - p[0], 255 - p[1], 255 - p[2], 200 - x}
                                       : std::array<int, 4>{p[0], p[1], p[2], 0});
                }
                ASSERT_EQ(img.run(), vktOk);
                for (int x = 0; x < w; ++x) {
                    // Both widths hold one group of four, so the split is at column 4: width 5
                    // leaves one column, width 7 three.
                    const auto& want = interleaved ? cs.i14 : (x < 4 ? cs.p15 : cs.p16);
                    for (int c = 0; c < std::min(3, out_channels(f)); ++c)
                        EXPECT_EQ(img.out(x, 0, c), want[c]) << info(f).name << " x=" << x << " c=" << c;
                    if (cmyk) {
                        EXPECT_EQ(img.out(x, 0, 3), 200 - x) << info(f).name;
                    }
                }
            }
        }
    }
}

// The column split follows the width alone: every width from 1 to 70, rows
// of random pixels with the distinguishing pixels mixed in, every function.
TEST(ColorImage, EveryWidthTakesItsForms) {
    std::mt19937 rng(vkt_test::test_seed());
    // The first two pixels tell the inverse forms apart, the next two the forward ones, so a
    // column handled by the wrong form is caught. The first row picks them by (x + w) % 6: as the
    // width grows, a given column meets all six.
    const std::array<int, 4> special[] = {
        {100, 128, 179, 9}, {100, 95, 128, 9}, {0, 255, 0, 3}, {0, 0, 250, 1}, {255, 0, 0, 0}, {0, 0, 255, 255}};
    for (int f = 0; f < kFnCount; ++f) {
        for (int w = 1; w <= 70; ++w) {
            // The source gap runs from 0 to 4 and the destination gap from 3 to 6, so there are
            // bytes between the output rows to watch at every width.
            Image img(static_cast<Fn>(f), w, 3, w % 5, 3 + w % 4, static_cast<size_t>(w));
            for (int y = 0; y < 3; ++y)
                for (int x = 0; x < w; ++x) {
                    const uint32_t r = rng();
                    if (y == 0)
                        img.set(x, y, special[(x + w) % 6]);
                    else
                        img.set(x, y, {int(r & 255), int((r >> 8) & 255), int((r >> 16) & 255), int(r >> 24)});
                }
            ASSERT_EQ(img.run(), vktOk);
            ASSERT_TRUE(matches_rules(img)) << "seed " << vkt_test::test_seed();
        }
    }
}

// The worked pixel (100, 128, 179) in every column of rows of width 1..12:
// red is 171 in columns below 4*floor(width/4), 172 in the others.
TEST(ColorImage, SplitPositionPinned) {
    // Width 3 gives 172 throughout, width 7 gives 171 in columns 0 to 3 and 172 in 4 to 6, width 8
    // gives 171 throughout.
    for (int w = 1; w <= 12; ++w) {
        Image img(kYccRgbP3C3, w, 1);
        for (int x = 0; x < w; ++x) img.set(x, 0, {100, 128, 179, 0});
        ASSERT_EQ(img.run(), vktOk);
        for (int x = 0; x < w; ++x) EXPECT_EQ(img.out(x, 0, 0), x < (w / 4) * 4 ? 171 : 172) << "w=" << w;
        Image fy(kRgbYP3C1, w, 1);
        for (int x = 0; x < w; ++x) fy.set(x, 0, {0, 0, 250, 0});
        ASSERT_EQ(fy.run(), vktOk);
        for (int x = 0; x < w; ++x) EXPECT_EQ(fy.out(x, 0, 0), x < (w / 4) * 4 ? 29 : 28) << "w=" << w;
    }
}

// The test's own two inverse forms differ exactly where the arithmetic says
// they do: red at Cr 179, blue at ten Cb values, green at 436 pairs.
TEST(ColorImage, InverseFormsDifferWhereExpected) {
    // The added constants lie below one half, 8192 of 16384, and green is negated after the shift,
    // which turns its rounding around. The shifts must round toward minus infinity for negative
    // values.
    auto terms14 = [](int cb, int cr) {
        return std::array<int, 3>{(22970 * (cr - 128) + 8145) >> 14,
                                  -((5638 * (cb - 128) + 11700 * (cr - 128) + 8082) >> 14),
                                  (29032 * (cb - 128) + 7535) >> 14};
    };
    // Adds exactly one half, 32768 of 65536, to each term; green's factors are negative before the
    // shift.
    auto terms16 = [](int cb, int cr) {
        return std::array<int, 3>{(91881 * (cr - 128) + 32768) >> 16,
                                  (-22554 * (cb - 128) - 46802 * (cr - 128) + 32768) >> 16,
                                  (116130 * (cb - 128) + 32768) >> 16};
    };
    std::vector<int> red, blue;
    int green = 0;
    for (int cb = 0; cb < 256; ++cb)
        for (int cr = 0; cr < 256; ++cr) {
            const auto a = terms14(cb, cr), b = terms16(cb, cr);
            for (int c = 0; c < 3; ++c) ASSERT_LE(std::abs(a[c] - b[c]), 1);
            if (a[1] != b[1]) ++green;
            // Red depends on cr alone and blue on cb alone, so each is collected along one line of
            // the table; otherwise a value would be listed 256 times. Green depends on both and is
            // counted over all pairs. For blue at cb 95 the forms give -59 and -58.
            if (cb == 0 && a[0] != b[0]) red.push_back(cr);
            if (cr == 0 && a[2] != b[2]) blue.push_back(cb);
        }
    EXPECT_EQ(red, std::vector<int>({179}));
    EXPECT_EQ(blue, std::vector<int>({16, 38, 60, 95, 117, 152, 174, 209, 231, 253}));
    EXPECT_EQ(green, 436);
}

// All 65536 (Cb, Cr) pairs, each with several luminances, in both inverse
// forms and all four functions: a 256x256 image (width a multiple of four:
// the four-pixel form throughout) and a 3-wide image (the table form).
TEST(ColorImage, InverseAllChromaPairs) {
    for (Fn f : kInverse) {
        for (int pass = 0; pass < 3; ++pass) {
            Image four(f, 256, 256);
            // x is Cb and y is Cr, so the image holds each pair once. pass moves the luminance by
            // 85, a third of the range, so a pair is tried at three brightness levels.
            for (int cr = 0; cr < 256; ++cr)
                for (int cb = 0; cb < 256; ++cb)
                    four.set(cb, cr, {(cb * 7 + cr * 13 + pass * 85) & 255, cb, cr, (cb ^ cr) & 255});
            ASSERT_EQ(four.run(), vktOk);
            ASSERT_TRUE(matches_rules(four));

            // 65536 pairs in rows of 3 need 21846 rows, which is 65538 pixels; the last two wrap
            // round to pairs already covered.
            Image last(f, 3, 65536 / 3 + 1);
            for (int i = 0; i < 3 * last.h; ++i) {
                const int cb = i & 255, cr = (i >> 8) & 255;
                last.set(i % 3, i / 3, {(cb * 11 + cr * 5 + pass * 85) & 255, cb, cr, i & 255});
            }
            ASSERT_EQ(last.run(), vktOk);
            ASSERT_TRUE(matches_rules(last));
        }
    }
}

// Random regions with steps larger than the rows and unaligned planes.
TEST(ColorImage, RandomRegions) {
    std::mt19937 rng(vkt_test::test_seed() + 1);
    for (int f = 0; f < kFnCount; ++f)
        for (int it = 0; it < 20; ++it) {
            const int w = 1 + static_cast<int>(rng() % 150), h = 1 + static_cast<int>(rng() % 6);
            Image img(static_cast<Fn>(f), w, h, static_cast<int>(rng() % 9), static_cast<int>(rng() % 9), rng() % 64);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    const uint32_t r = rng();
                    img.set(x, y, {int(r & 255), int((r >> 8) & 255), int((r >> 16) & 255), int(r >> 24)});
                }
            ASSERT_EQ(img.run(), vktOk);
            // Prints the value rng was seeded with, one more than test_seed().
            ASSERT_TRUE(matches_rules(img)) << "seed " << vkt_test::test_seed() + 1;
        }
}

// Argument checks: every plane pointer position, both steps, the extent, in
// that order; a failing call writes nothing.
TEST(ColorImage, ArgumentChecks) {
    for (int fi = 0; fi < kFnCount; ++fi) {
        const Fn f = static_cast<Fn>(fi);
        const FnInfo& in = info(f);
        Image img(f, 4, 2);
        // img serves for all the calls: none may write, so a stray write also shows in the checks
        // after it.
        auto check = [&](const uint8_t* const* s, int32_t ss, uint8_t* const* d, int32_t ds, vktiExtent roi,
                         vktResult want, const char* what) {
            EXPECT_EQ(call(f, s, ss, d, ds, roi), want) << in.name << ": " << what;
            for (const auto& g : img.dst) EXPECT_TRUE(g->untouched()) << in.name << ": " << what;
        };
        const vktiExtent ok{4, 2};
        check(nullptr, img.sstep, img.dp, img.dstep, ok, vktErrNullPtr, "null src");
        check(img.sp, img.sstep, nullptr, img.dstep, ok, vktErrNullPtr, "null dst");
        // Several bad arguments at once pin the order: null pointers are reported before steps.
        // The step cases below do the same with a width of 0 or -1, so steps come before sizes.
        check(nullptr, 0, img.dp, 0, {0, 0}, vktErrNullPtr, "null src before step and size");
        // The body runs for functions with several source planes. Source step 0 and width 0 go
        // with the null plane and must not hide it.
        for (int p = 0; p < in.src_planes && in.src_planes > 1; ++p) {
            const uint8_t* s[4] = {img.sp[0], img.sp[1], img.sp[2], img.sp[3]};
            s[p] = nullptr;
            check(s, 0, img.dp, img.dstep, {0, 1}, vktErrNullPtr, "null source plane");
        }
        for (int p = 0; p < in.dst_planes && in.dst_planes > 1; ++p) {
            uint8_t* d[4] = {img.dp[0], img.dp[1], img.dp[2], img.dp[3]};
            d[p] = nullptr;
            check(img.sp, img.sstep, d, 0, {0, 1}, vktErrNullPtr, "null destination plane");
        }
        check(img.sp, 0, img.dp, img.dstep, {0, 1}, vktErrStep, "srcStep 0");
        check(img.sp, -5, img.dp, img.dstep, ok, vktErrStep, "srcStep < 0");
        check(img.sp, img.sstep, img.dp, 0, {-1, 1}, vktErrStep, "dstStep 0");
        check(img.sp, img.sstep, img.dp, img.dstep, {0, 2}, vktErrSize, "width 0");
        check(img.sp, img.sstep, img.dp, img.dstep, {4, 0}, vktErrSize, "height 0");
        check(img.sp, img.sstep, img.dp, img.dstep, {-4, -1}, vktErrSize, "negative extent");
    }
}
