// Every form of the fused transforms against the scalar form, on random and
// extreme blocks, every alignment residue and several steps, with guard
// bytes around the outputs.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "common/harness.h"
#include "dct/dct.h"

using vkt_test::Guarded;

namespace {

// Fills 64 row-major samples with one of five patterns. The kind is taken modulo 6, and 4 and 5
// both reach the default, so gradients come up twice as often as the other patterns when kinds are
// cycled.
void random_pixels(std::mt19937& rng, uint8_t* px, int kind) {
    switch (kind % 6) {
        case 0:  // uniform noise
            for (int i = 0; i < 64; ++i) px[i] = static_cast<uint8_t>(rng());
            break;
        case 1:  // only the extremes
            for (int i = 0; i < 64; ++i) px[i] = (rng() & 1) ? 255 : 0;
            break;
        case 2: {  // checkerboards and stripes of 0 and 255
            const unsigned m = rng() % 4;
            for (int i = 0; i < 64; ++i) {
                const int r = i / 8, c = i % 8;
                // The last pattern has cells two columns wide that invert on each row: row 0 is 0
                // 0 1 1 0 0 1 1 and row 1 is its complement.
                const int bit = m == 0   ? (r + c) & 1
                                : m == 1 ? r & 1
                                : m == 2 ? c & 1
                                         : (r ^ (c >> 1)) & 1;
                px[i] = bit ? 255 : 0;
            }
            break;
        }
        case 3: {  // constant
            const uint8_t v = static_cast<uint8_t>(rng());
            for (int i = 0; i < 64; ++i) px[i] = v;
            break;
        }
        default: {  // smooth gradient with noise
            const int base = static_cast<int>(rng() % 256), gx = static_cast<int>(rng() % 81) - 40;
            const int gy = static_cast<int>(rng() % 81) - 40;
            for (int i = 0; i < 64; ++i) {
                // Gradients of -40 to 40 are divided by 4, so the slope reaches 10 levels per
                // sample. With gx = 40 the last column is 70 above the base before noise of -4 to
                // 4, hence the clamp.
                const int v =
                    base + gx * (i % 8) / 4 + gy * (i / 8) / 4 + static_cast<int>(rng() % 9) - 4;
                px[i] = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
            }
        }
    }
}

// Entries are factors in units of 1/32768, so the table filled with 32768 leaves the transform
// unscaled.
void random_fwd_table(std::mt19937& rng, uint16_t* t) {
    const unsigned kind = rng() % 4;
    for (int n = 0; n < 64; ++n) {
        if (kind == 0)
            t[n] = 32768;
        else if (kind == 1)
            t[n] = static_cast<uint16_t>(rng());
        else if (kind == 2)
            t[n] = static_cast<uint16_t>((65536 + (1 + rng() % 255)) / (2 * (1 + rng() % 255)));
        else {
            // Zero, one and the values on both sides of 32768. Entries from 32768 up have the top
            // bit set, so a form that multiplies them as signed 16-bit numbers would show here.
            const uint16_t pick[] = {0, 1, 32767, 32768, 65535, 2048, 16384};
            t[n] = pick[rng() % 7];
        }
    }
}

std::string dump(const int16_t* a, const int16_t* b) {
    std::ostringstream o;
    for (int i = 0; i < 64; ++i)
        o << (i % 8 ? " " : "\n") << a[i] << (a[i] == b[i] ? "" : "*") << "/" << b[i];
    return o.str();
}

}  // namespace

// The scalar form reads the packed block at step 8, while the form under test reads the same
// samples at a varied step and alignment, so a difference in layout handling also shows. The
// generator runs on across levels, so each level sees different blocks; a failure prints the seed
// and iteration needed to repeat it.
TEST(DctForms, ForwardMatchesScalar) {
    std::mt19937 rng(vkt_test::test_seed());
    for (unsigned isa : vkt_test::isa_levels()) {
        const vkt::DctKernels k = vkt::select_dct(isa);
        for (int iter = 0; iter < 6000; ++iter) {
            // Steps are in bytes: mostly 8 to 10, and up to 307 on every fifth iteration.
            const int32_t step = 8 + static_cast<int32_t>(iter % 5 == 0 ? rng() % 300 : rng() % 3);
            // The source takes each byte offset from 0 to 63. The output holds 16-bit values, so
            // its offsets are even, from 0 to 62.
            const size_t sa = static_cast<size_t>(iter % 64),
                         da = 2 * static_cast<size_t>(iter % 32);
            uint8_t px[64];
            random_pixels(rng, px, iter);
            // The last row has no padding after its eighth sample: step 10 gives 78 bytes, not 80,
            // so the end guard directly follows the block.
            Guarded src(static_cast<size_t>(step) * 7 + 8, sa);
            for (int r = 0; r < 8; ++r)
                for (int c = 0; c < 8; ++c) src.data()[r * step + c] = px[8 * r + c];
            uint16_t table[64];
            random_fwd_table(rng, table);
            int16_t want[64];
            vkt::dct_fwd_c(px, 8, want, table);
            Guarded dst(128, da);
            k.fwd(src.data(), step, dst.as<int16_t>(), table);
            ASSERT_TRUE(dst.guards_intact()) << vkt_test::isa_name(isa);
            int16_t got[64];
            for (int n = 0; n < 64; ++n) got[n] = dst.get<int16_t>(static_cast<size_t>(n));
            for (int n = 0; n < 64; ++n)
                ASSERT_EQ(got[n], want[n])
                    << vkt_test::isa_name(isa) << " iter " << iter << " n " << n << " seed "
                    << vkt_test::test_seed() << dump(got, want);
        }
    }
}

// The iteration number modulo 7 picks the coefficients: 0 and 1 come from real forward transforms,
// 2 is mixed extremes, 3 is uniform noise, 4 is nearly constant at one extreme, and 5 and 6 are
// sparse. Other bits of the iteration number vary the tables. Output must match the scalar form
// even where the inputs are far outside what an encoder produces.
TEST(DctForms, InverseMatchesScalar) {
    std::mt19937 rng(vkt_test::test_seed() + 7);
    for (unsigned isa : vkt_test::isa_levels()) {
        const vkt::DctKernels k = vkt::select_dct(isa);
        for (int iter = 0; iter < 8000; ++iter) {
            int16_t coef[64];
            uint16_t table[64];
            const int kind = iter % 7;
            if (kind >= 5) {
                // Sparse blocks, as most real ones are: rows of zeros, the
                // others random or extreme. Kind 5 has only row 0 (half the
                // time only the DC); kind 6 a random set of rows, each row
                // with a random set of non-zero positions.
                const int16_t pick[] = {32767, -32768, 1, -1, 255, -256, 4000, -4000};
                const unsigned rows = kind == 5 ? 1u : rng() & 0xFFu;
                // Bit 0 is forced on so that column 0 is open in every kept row. Rows 0x05 with
                // columns 0x03 open positions 0, 1, 16 and 17; in kind 6 the row mask may be 0,
                // which gives an empty block.
                const unsigned cols = kind == 5 && (iter & 64) ? 1u : (rng() | 1u) & 0xFFu;
                for (int n = 0; n < 64; ++n) {
                    const bool on = ((rows >> (n / 8)) & 1) && ((cols >> (n % 8)) & 1);
                    coef[n] = !on ? 0 : (rng() & 1) ? pick[rng() % 8] : static_cast<int16_t>(rng());
                    table[n] = static_cast<uint16_t>((iter & 128) ? 1 + rng() % 255 : rng());
                }
            } else if (kind <= 1) {
                // Coefficients of real blocks, quantized with a real table or
                // unquantized.
                uint8_t px[64];
                random_pixels(rng, px, static_cast<int>(rng() % 6));
                uint16_t ft[64];
                const unsigned q = kind == 0 ? 1 : 1 + rng() % 40;
                for (int n = 0; n < 64; ++n) {
                    // This is 32768 / q rounded to nearest, as q = 3 gives 65539 / 6 = 10923. The
                    // inverse table gets q itself, so the inverse undoes the forward scaling.
                    ft[n] = static_cast<uint16_t>((65536 + q) / (2 * q));
                    table[n] = static_cast<uint16_t>(q);
                }
                vkt::dct_fwd_c(px, 8, coef, ft);
            } else if (kind == 2) {
                // Hostile: extremes and zeros, table of ones or large entries.
                const int16_t pick[] = {32767, -32768, -32767, 0, 1, -1, 16384, -16384};
                for (int n = 0; n < 64; ++n) {
                    coef[n] = pick[rng() % 8];
                    // Negative picks wrap when made unsigned: -1 becomes 65535 and -32768 becomes
                    // 32768, which gives products far beyond 16 bits.
                    table[n] = (iter & 8) ? 1 : static_cast<uint16_t>(pick[rng() % 8]);
                }
            } else if (kind == 3) {
                for (int n = 0; n < 64; ++n) {
                    coef[n] = static_cast<int16_t>(rng());
                    table[n] = static_cast<uint16_t>(rng());
                }
            } else {
                const int16_t v = (iter & 16) ? 32767 : -32768;
                for (int n = 0; n < 64; ++n) {
                    // About a quarter of the entries take the opposite extreme. Using -v - 1 maps
                    // 32767 and -32768 onto each other, whereas plain -v would turn -32768 into
                    // 32768, which does not fit.
                    coef[n] = (rng() % 4) ? v : static_cast<int16_t>(-v - 1);
                    table[n] = static_cast<uint16_t>((iter & 32) ? 1 : 1 + rng() % 255);
                }
            }
            const int32_t step = 8 + static_cast<int32_t>(iter % 7 == 0 ? rng() % 300 : rng() % 3);
            const size_t da = static_cast<size_t>(iter % 64);
            uint8_t want[64];
            vkt::dct_inv_c(coef, want, 8, table);
            Guarded dst(static_cast<size_t>(step) * 7 + 8, da);
            k.inv(coef, dst.data(), step, table);
            ASSERT_TRUE(dst.guards_intact()) << vkt_test::isa_name(isa);
            // Walks the whole step, not just eight columns, so that the bytes between rows are
            // checked to still hold the fill value. The size test ends the last row, which has no
            // gap after it.
            for (int r = 0; r < 8; ++r)
                for (int c = 0; c < step && static_cast<size_t>(r * step + c) < dst.size(); ++c) {
                    const uint8_t got = dst.data()[r * step + c];
                    if (c < 8)
                        ASSERT_EQ(got, want[8 * r + c])
                            << vkt_test::isa_name(isa) << " iter " << iter << " r " << r << " c "
                            << c << " seed " << vkt_test::test_seed();
                    else
                        ASSERT_EQ(got, Guarded::kFill) << "gap written, iter " << iter;
                }
        }
    }
}

// Buffers of exactly the bytes a block covers, so that the sanitizer build
// catches any read or write past them in any form.
TEST(DctForms, ExactSizeBuffers) {
    std::mt19937 rng(vkt_test::test_seed() + 11);
    for (unsigned isa : vkt_test::isa_levels()) {
        const vkt::DctKernels k = vkt::select_dct(isa);
        for (int32_t step : {8, 9, 31}) {
            // For step 31 this is 225 bytes. A form that loads a full vector at the last row would
            // run past the allocation, which the guarded buffers of the other tests cannot show
            // for reads.
            std::vector<uint8_t> src(static_cast<size_t>(step) * 7 + 8);
            for (auto& b : src) b = static_cast<uint8_t>(rng());
            std::vector<uint16_t> ft(64), it(64);
            for (int n = 0; n < 64; ++n) {
                ft[static_cast<size_t>(n)] = static_cast<uint16_t>(1 + rng() % 32768);
                it[static_cast<size_t>(n)] = static_cast<uint16_t>(1 + rng() % 255);
            }
            std::vector<int16_t> coef(64), want(64);
            k.fwd(src.data(), step, coef.data(), ft.data());
            vkt::dct_fwd_c(src.data(), step, want.data(), ft.data());
            // Stopping here on a mismatch matters, because the inverse below takes these
            // coefficients as its input.
            ASSERT_EQ(coef, want) << vkt_test::isa_name(isa);
            std::vector<uint8_t> out(static_cast<size_t>(step) * 7 + 8), out_c(out.size());
            k.inv(coef.data(), out.data(), step, it.data());
            vkt::dct_inv_c(coef.data(), out_c.data(), step, it.data());
            // Only the eight block columns are compared; gap bytes are covered by the inverse test
            // above.
            for (int r = 0; r < 8; ++r)
                for (int c = 0; c < 8; ++c)
                    ASSERT_EQ(out[static_cast<size_t>(r * step + c)],
                              out_c[static_cast<size_t>(r * step + c)])
                        << vkt_test::isa_name(isa);
        }
    }
}
