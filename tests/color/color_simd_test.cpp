// Every SIMD form of the colour kernels against the scalar form: all ISA
// levels, widths from 1 past three AVX2 vectors, every alignment residue,
// sources that end exactly at the end of their allocation (the sanitizer
// build catches any read past the row) and guard bytes around outputs.
#include <gtest/gtest.h>

#include <memory>
#include <random>

#include "color/color.h"
#include "color_rules.h"
#include "common/harness.h"
#include "core/cpu.h"

using vkt_test::Guarded;

namespace {

// Ties a Fn, whose info() entry gives the planes, the bytes per pixel and the name, to a pointer
// to member, so that one loop can fetch the same kernel from the table of any ISA level with
// k.*(member).
struct RowKernel {
    color_test::Fn f;
    vkt::ColorRowFn vkt::ColorKernels::*member;
};

// Each Fn must stand beside the kernel of the same layout, because info(f) sizes the buffers and
// decides how many plane pointers are set. A wrong pair would hand the kernel null planes or
// buffers that are too short.
const RowKernel kRows[] = {
    {color_test::kYccRgbP3, &vkt::ColorKernels::ycc_rgb_p3},
    {color_test::kYccRgbP3C3, &vkt::ColorKernels::ycc_rgb_p3c3},
    {color_test::kYcckCmykP4, &vkt::ColorKernels::ycck_cmyk_p4},
    {color_test::kYcckCmykP4C4, &vkt::ColorKernels::ycck_cmyk_p4c4},
    {color_test::kRgbYP3C1, &vkt::ColorKernels::rgb_y_p3c1},
    {color_test::kRgbYC3C1, &vkt::ColorKernels::rgb_y_c3c1},
    {color_test::kRgbYccP3, &vkt::ColorKernels::rgb_ycc_p3},
    {color_test::kRgbYccC3P3, &vkt::ColorKernels::rgb_ycc_c3p3},
    {color_test::kCmykYcckP4, &vkt::ColorKernels::cmyk_ycck_p4},
    {color_test::kCmykYcckC4P4, &vkt::ColorKernels::cmyk_ycck_c4p4},
};

// A source buffer whose last byte is the last byte of its heap allocation,
// starting at a chosen residue from the allocation's (16-aligned) start.
struct TightSource {
    // Must be declared before data: members are initialised in declaration order and data is
    // computed from mem.
    std::unique_ptr<uint8_t[]> mem;
    uint8_t* data;
    // There is no slack after the last byte, so data + bytes is the end of the allocation. Moving
    // the struct hands over the heap block without relocating it, so data stays valid when a
    // vector of these grows. The bytes start uninitialised and the caller fills them.
    TightSource(size_t bytes, size_t residue) : mem(new uint8_t[bytes + residue]), data(mem.get() + residue) {}
};

}  // namespace

// The comparisons with the scalar form would pass trivially if a level had kept the scalar
// pointer, so this test requires each level to bring a function of its own for every row kernel.
TEST(ColorSimd, SelectionUpgradesEveryRowKernel) {
    const vkt::ColorKernels c = vkt::select_color(vkt::kIsaNone);
    for (unsigned isa : vkt_test::isa_levels()) {
        // The scalar level would be compared with itself here and fail the inequality.
        if (isa == vkt::kIsaNone) continue;
        const vkt::ColorKernels k = vkt::select_color(isa);
        for (const RowKernel& r : kRows) EXPECT_NE(k.*(r.member), c.*(r.member)) << color_test::info(r.f).name;
        // Levels that contain AVX2 must also differ from the SSE2 choice, or an AVX2 run would
        // merely repeat the SSE2 test.
        if (isa & vkt::kIsaAVX2) {
            const vkt::ColorKernels s = vkt::select_color(vkt::kIsaSSE2);
            for (const RowKernel& r : kRows) EXPECT_NE(k.*(r.member), s.*(r.member)) << color_test::info(r.f).name;
        }
    }
}

TEST(ColorSimd, RowsMatchScalar) {
    std::mt19937 rng(vkt_test::test_seed());
    const vkt::ColorKernels ref = vkt::select_color(vkt::kIsaNone);
    for (unsigned isa : vkt_test::isa_levels()) {
        if (isa == vkt::kIsaNone) continue;
        const vkt::ColorKernels k = vkt::select_color(isa);
        for (const RowKernel& rk : kRows) {
            const color_test::FnInfo& in = color_test::info(rk.f);
            // The bound is 141 = 4 * 32 + 13, so each remainder modulo 32 also comes up after
            // whole 32-pixel groups, which exercises the switch from vector loop to tail.
            for (int w = 1; w <= 2 * 64 + 13; ++w) {
                // Byte lengths are per plane. For kRgbYccC3P3 at w = 5 there is one source of 15
                // bytes and three outputs of 5 bytes each.
                const size_t sbytes = static_cast<size_t>(w) * in.src_ch;
                const size_t dbytes = static_cast<size_t>(w) * in.dst_ch;
                // Narrow rows run at all 32 residues; from w = 40 on only 0, 5, 10 and so on up to
                // 30 are used, to limit the run time.
                for (size_t res = 0; res < 32; res += (w < 40 ? 1 : 5)) {
                    std::vector<TightSource> src;
                    const uint8_t* sp[4] = {};
                    for (int p = 0; p < in.src_planes; ++p) {
                        // The planes get different residues, for example 30, 1, 4 and 7 for res =
                        // 30, so a kernel can't rely on all planes sharing one alignment.
                        src.emplace_back(sbytes, (res + 3 * p) % 32);
                        for (size_t i = 0; i < sbytes; ++i) {
                            // One draw serves both decisions: bits 8 to 10 are all zero in one
                            // case out of eight and then bit 0 picks 255 or 0; otherwise the low
                            // byte is the sample.
                            const uint32_t r = rng();
                            // Mostly random, some saturated bytes for the clamps.
                            src.back().data[i] = static_cast<uint8_t>((r & 0x700) == 0 ? ((r & 1) ? 255 : 0) : r);
                        }
                        sp[p] = src.back().data;
                    }
                    std::vector<std::unique_ptr<Guarded>> got, want;
                    uint8_t* gp[4] = {};
                    uint8_t* wp[4] = {};
                    for (int p = 0; p < in.dst_planes; ++p) {
                        // The output offset moves independently of the source: res = 10 puts plane
                        // 1 at offset 11 while its source has residue 13. The reference output
                        // stays at offset 0.
                        got.emplace_back(new Guarded(dbytes, (res * 7 + 5 * p) % 64));
                        want.emplace_back(new Guarded(dbytes));
                        gp[p] = got.back()->data();
                        wp[p] = want.back()->data();
                    }
                    (k.*(rk.member))(sp, gp, w);
                    (ref.*(rk.member))(sp, wp, w);
                    // Guards come first, so a write outside the row is reported as such even when
                    // the row itself is right.
                    for (int p = 0; p < in.dst_planes; ++p) {
                        ASSERT_TRUE(got[p]->guards_intact()) << in.name << " " << vkt_test::isa_name(isa) << " w=" << w;
                        for (size_t i = 0; i < dbytes; ++i)
                            ASSERT_EQ(got[p]->data()[i], want[p]->data()[i])
                                << in.name << " " << vkt_test::isa_name(isa) << " w=" << w << " residue " << res
                                << " plane " << p << " byte " << i << " seed " << vkt_test::test_seed();
                    }
                }
            }
        }
    }
}

// Every (Cb, Cr) pair and every RGB corner through the SIMD rows, rows of
// 256 pixels (a multiple of every vector width).
TEST(ColorSimd, InverseAllPairsMatchScalar) {
    const vkt::ColorKernels ref = vkt::select_color(vkt::kIsaNone);
    std::vector<uint8_t> y(256), cb(256), cr(256), kk(256);
    for (unsigned isa : vkt_test::isa_levels()) {
        const vkt::ColorKernels k = vkt::select_color(isa);
        // The row number is Cr and the column is Cb, which gives all 65536 pairs. Y steps by 13,
        // an odd number, so each row also holds every Y value once. As 256 is a multiple of four,
        // no pixel falls under the last-column rule of expected().
        for (int row = 0; row < 256; ++row) {
            for (int i = 0; i < 256; ++i) {
                y[i] = static_cast<uint8_t>(i * 13 + row * 7);
                cb[i] = static_cast<uint8_t>(i);
                cr[i] = static_cast<uint8_t>(row);
                kk[i] = static_cast<uint8_t>(i ^ row);
            }
            const uint8_t* s[4] = {y.data(), cb.data(), cr.data(), kk.data()};
            // Sized for four channels and reused for the three-channel call, whose comparison
            // therefore stops at 3 * 256 bytes; what follows is left from the CMYK call.
            uint8_t a[4 * 256], b[4 * 256];
            uint8_t* pa[1] = {a};
            uint8_t* pb[1] = {b};
            k.ycck_cmyk_p4c4(s, pa, 256);
            ref.ycck_cmyk_p4c4(s, pb, 256);
            ASSERT_EQ(0, std::memcmp(a, b, sizeof a)) << vkt_test::isa_name(isa) << " Cr " << row;
            k.ycc_rgb_p3c3(s, pa, 256);
            ref.ycc_rgb_p3c3(s, pb, 256);
            ASSERT_EQ(0, std::memcmp(a, b, 3 * 256)) << vkt_test::isa_name(isa) << " Cr " << row;
        }
    }
}

// The MCU kernels of every level against the scalar ones: random blocks over
// the whole 16-bit range (with many values near the saturation and wrap
// points), random pixels, any row step, blocks at odd addresses, sources that
// end at their allocation's end, guard bytes and gaps around every output.
TEST(ColorSimd, McuMatchScalar) {
    // The offset gives this test its own random stream. The messages below print the seed with the
    // 5 included, so subtract 5 before putting it in VKT_TEST_SEED.
    std::mt19937 rng(vkt_test::test_seed() + 5);
    const vkt::ColorKernels ref = vkt::select_color(vkt::kIsaNone);
    auto sample = [&]() -> int16_t {
        switch (rng() % 4) {
            case 0: return static_cast<int16_t>(rng());
            case 1: return static_cast<int16_t>(static_cast<int>(rng() % 600) - 300);
            // The sum is formed in int and then narrowed, so it can cross the 16-bit limit: 32767
            // + 10 = 32777 becomes -32759.
            case 2: return static_cast<int16_t>((rng() & 1 ? 32767 : -32768) + static_cast<int>(rng() % 64) * (rng() & 1 ? -1 : 1));
            default: return static_cast<int16_t>(static_cast<int>(rng() % 8192) - 4096);
        }
    };
    for (unsigned isa : vkt_test::isa_levels()) {
        if (isa == vkt::kIsaNone) continue;
        const vkt::ColorKernels k = vkt::select_color(isa);
        for (int cmyk = 0; cmyk < 2; ++cmyk)
            for (int lay = 0; lay < 3; ++lay) {
                EXPECT_NE(k.mcu_inv[cmyk][lay], ref.mcu_inv[cmyk][lay]);
                EXPECT_NE(k.mcu_fwd[cmyk][lay], ref.mcu_fwd[cmyk][lay]);
                if (isa & vkt::kIsaAVX2) {
                    EXPECT_NE(k.mcu_inv[cmyk][lay], vkt::select_color(vkt::kIsaSSE2).mcu_inv[cmyk][lay]);
                    EXPECT_NE(k.mcu_fwd[cmyk][lay], vkt::select_color(vkt::kIsaSSE2).mcu_fwd[cmyk][lay]);
                }
                // Block count of components 0 and 3; components 1 and 2 have one block in every
                // layout. Layout 2 thus covers 16 x 16 pixels with 4 + 1 + 1 blocks, plus 4 more
                // for CMYK.
                const int blocks = lay == 0 ? 1 : lay == 1 ? 2 : 4;
                const int w = lay == 0 ? 8 : 16, h = lay == 2 ? 16 : 8, ch = cmyk ? 4 : 3;
                for (int it = 0; it < 40; ++it) {
                    const size_t mis = rng() % 64;
                    const int step = w * ch + static_cast<int>(rng() % 11);
                    // The last row carries no padding, so the guard bytes begin right after its
                    // last pixel. CMYK in layout 2 with a step of 70 gives 70 * 15 + 64 = 1114
                    // bytes.
                    const size_t img = static_cast<size_t>(step) * (h - 1) + static_cast<size_t>(w * ch);
                    // Inverse.
                    std::vector<std::unique_ptr<TightSource>> blk;
                    const int16_t* sp[4];
                    for (int c = 0; c < 4; ++c) {
                        const size_t n = 64 * static_cast<size_t>(c == 0 || c == 3 ? blocks : 1);
                        // The residue may be odd, which is why the samples are stored below with
                        // memcpy and not through an int16_t pointer.
                        blk.emplace_back(new TightSource(2 * n, (mis + static_cast<size_t>(c)) % 32));
                        for (size_t i = 0; i < n; ++i) {
                            // Every third round stays within -128..127, the range of ordinary
                            // level-shifted samples; the others draw from the wider mix.
                            const int16_t v = it % 3 == 0 ? static_cast<int16_t>(static_cast<int>(rng() % 256) - 128) : sample();
                            std::memcpy(blk.back()->data + 2 * i, &v, 2);
                        }
                        sp[c] = reinterpret_cast<const int16_t*>(blk.back()->data);
                    }
                    // Both buffers start with the same fill, so comparing all img bytes also
                    // covers the gaps between rows: a stray write there differs from the
                    // reference.
                    Guarded got(img, mis), want(img, mis);
                    k.mcu_inv[cmyk][lay](sp, got.data(), step);
                    ref.mcu_inv[cmyk][lay](sp, want.data(), step);
                    ASSERT_TRUE(got.guards_intact());
                    ASSERT_EQ(0, std::memcmp(got.data(), want.data(), img))
                        << vkt_test::isa_name(isa) << " inverse cmyk=" << cmyk << " layout " << lay << " seed "
                        << vkt_test::test_seed() + 5;
                    // Forward.
                    TightSource px(img, mis % 32);
                    for (size_t i = 0; i < img; ++i)
                        px.data[i] = static_cast<uint8_t>(it % 4 == 0 ? ((rng() & 1) ? 255 : 0) : rng());
                    std::vector<std::unique_ptr<Guarded>> g, r;
                    int16_t* gp[4];
                    int16_t* rp[4];
                    for (int c = 0; c < 4; ++c) {
                        const size_t n = 128 * static_cast<size_t>(c == 0 || c == 3 ? blocks : 1);
                        g.emplace_back(new Guarded(n, mis + 3 * static_cast<size_t>(c)));
                        r.emplace_back(new Guarded(n));
                        gp[c] = g.back()->as<int16_t>();
                        rp[c] = r.back()->as<int16_t>();
                    }
                    k.mcu_fwd[cmyk][lay](px.data, step, gp);
                    ref.mcu_fwd[cmyk][lay](px.data, step, rp);
                    // All four components are compared even for three channels, so a kernel must
                    // leave the fourth output just as the scalar form does.
                    for (int c = 0; c < 4; ++c) {
                        ASSERT_TRUE(g[c]->guards_intact()) << "component " << c;
                        ASSERT_EQ(0, std::memcmp(g[c]->data(), r[c]->data(), g[c]->size()))
                            << vkt_test::isa_name(isa) << " forward cmyk=" << cmyk << " layout " << lay
                            << " component " << c << " seed " << vkt_test::test_seed() + 5;
                    }
                }
            }
    }
}
