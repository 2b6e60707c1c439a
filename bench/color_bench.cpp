// Colour conversion: every row kernel and every MCU kernel in every form
// this CPU runs, and libjpeg-turbo's SIMD colour converters as the peer when
// its static library is there. Rows are 1920 pixels; read the figures as
// ratios within one run.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bench_common.h"
#include "color/color.h"

#if defined(VKT_BENCH_LIBJPEG)
#include <cstdio>
#include <jpeglib.h>
extern "C" {
// libjpeg-turbo's SIMD colour converters (simd/jsimd.h; plain RGB, 3 bytes).
void jsimd_rgb_ycc_convert_sse2(JDIMENSION img_width, JSAMPARRAY input_buf, JSAMPIMAGE output_buf,
                                JDIMENSION output_row, int num_rows);
// These prototypes are written by hand, and C linkage carries no parameter types: a mismatch with
// the library would still link and then fail at run time.
void jsimd_rgb_ycc_convert_avx2(JDIMENSION img_width, JSAMPARRAY input_buf, JSAMPIMAGE output_buf,
                                JDIMENSION output_row, int num_rows);
// In this direction the planes are the input, so the row index belongs to them and comes before
// the output buffer.
void jsimd_ycc_rgb_convert_sse2(JDIMENSION out_width, JSAMPIMAGE input_buf, JDIMENSION input_row,
                                JSAMPARRAY output_buf, int num_rows);
void jsimd_ycc_rgb_convert_avx2(JDIMENSION out_width, JSAMPIMAGE input_buf, JDIMENSION input_row,
                                JSAMPARRAY output_buf, int num_rows);
// Chroma replication fused with the conversion: two output rows from one
// chroma row, the decoder-side peer of the 411 MCU conversion.
void jsimd_h2v2_merged_upsample_sse2(JDIMENSION output_width, JSAMPIMAGE input_buf, JDIMENSION in_row_group_ctr,
                                     JSAMPARRAY output_buf);
void jsimd_h2v2_merged_upsample_avx2(JDIMENSION output_width, JSAMPIMAGE input_buf, JDIMENSION in_row_group_ctr,
                                     JSAMPARRAY output_buf);
}
#endif

namespace {

// A row of one plane is 1920 bytes, a whole number of 16, 32 or 64-byte vectors, and the
// half-width chroma of the merged peer is a whole 960.
constexpr int kWidth = 1920;
constexpr int kPad = 128;  // the peer works in whole vectors past the width

struct RowCase {
    const char* name;
    // A pointer to member names the kernel without fixing its instruction set; BM_Row applies it
    // to the table that select_color returns for the level under test.
    vkt::ColorRowFn vkt::ColorKernels::*member;
    // Number of planes and interleaved channels per plane on each side. P3C3R, for example, reads
    // 3 planes of 1 channel and writes 1 plane of 3. BM_Row has room for at most 4 planes a side.
    int src_planes, src_ch, dst_planes, dst_ch;
};

// Registration keeps pointers to these entries, so the table must have static storage.
const RowCase kRows[] = {
    {"YCbCrToRGB_P3R", &vkt::ColorKernels::ycc_rgb_p3, 3, 1, 3, 1},
    {"YCbCrToRGB_P3C3R", &vkt::ColorKernels::ycc_rgb_p3c3, 3, 1, 1, 3},
    {"YCCKToCMYK_P4R", &vkt::ColorKernels::ycck_cmyk_p4, 4, 1, 4, 1},
    {"YCCKToCMYK_P4C4R", &vkt::ColorKernels::ycck_cmyk_p4c4, 4, 1, 1, 4},
    {"RGBToY_P3C1R", &vkt::ColorKernels::rgb_y_p3c1, 3, 1, 1, 1},
    {"RGBToY_C3C1R", &vkt::ColorKernels::rgb_y_c3c1, 1, 3, 1, 1},
    {"RGBToYCbCr_P3R", &vkt::ColorKernels::rgb_ycc_p3, 3, 1, 3, 1},
    {"RGBToYCbCr_C3P3R", &vkt::ColorKernels::rgb_ycc_c3p3, 1, 3, 3, 1},
    {"CMYKToYCCK_P4R", &vkt::ColorKernels::cmyk_ycck_p4, 4, 1, 4, 1},
    {"CMYKToYCCK_C4P4R", &vkt::ColorKernels::cmyk_ycck_c4p4, 1, 4, 4, 1},
};

// Repeatable pseudo-random bytes. The multiplication spreads small neighbouring seeds far apart,
// so planes seeded 0, 1 and 2 do not hold nearly equal data; the + 1 gives seed 0 a nonzero start.
std::vector<uint8_t> pattern(size_t n, unsigned seed) {
    std::vector<uint8_t> v(n);
    uint32_t x = seed * 2654435761u + 1;
    for (auto& b : v) {
        x = x * 1664525u + 1013904223u;
        b = static_cast<uint8_t>(x >> 24);
    }
    return v;
}

void BM_Row(benchmark::State& state, unsigned isa, const RowCase* rc) {
    std::vector<std::vector<uint8_t>> src, dst;
    // Only the entries for the planes of this case are set; a kernel must not read past its plane
    // count.
    const uint8_t* s[4];
    uint8_t* d[4];
    for (int p = 0; p < rc->src_planes; ++p) {
        src.push_back(pattern(static_cast<size_t>(kWidth) * rc->src_ch, static_cast<unsigned>(p)));
        // This pointer stays valid when src grows, because moving the inner vectors keeps their
        // heap buffers.
        s[p] = src.back().data();
    }
    for (int p = 0; p < rc->dst_planes; ++p) {
        dst.emplace_back(static_cast<size_t>(kWidth) * rc->dst_ch);
        d[p] = dst.back().data();
    }
    // The kernel is looked up once, so the loop times the indirect call and the conversion but not
    // the selection.
    const vkt::ColorRowFn fn = vkt::select_color(isa).*(rc->member);
    for (auto _ : state) {
        fn(s, d, kWidth);
        // Makes the compiler treat the output as read, so the stores cannot be dropped.
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kWidth);
}

void BM_McuInv(benchmark::State& state, unsigned isa, int cmyk, int layout) {
    // Luma blocks in an MCU; each chroma component has one block in all three layouts. K is sized
    // like Y, at full resolution.
    const int blocks = layout == vkt::kMcu444 ? 1 : layout == vkt::kMcu422 ? 2 : 4;
    std::vector<int16_t> y(64 * blocks), cb(64), cr(64), k(64 * blocks);
    // Values run from -128 to 127. The subtraction is unsigned and wraps, and the cast brings it
    // back: i = 7 gives 259 % 256 - 128 = -125.
    for (size_t i = 0; i < y.size(); ++i) y[i] = k[i] = static_cast<int16_t>((i * 37) % 256 - 128);
    for (int i = 0; i < 64; ++i) cb[i] = static_cast<int16_t>(i * 3 - 96), cr[i] = static_cast<int16_t>(80 - i * 2);
    const int16_t* s[4] = {y.data(), cb.data(), cr.data(), k.data()};
    // Room for the largest MCU, 16x16 pixels of 4 channels; the smaller layouts use part of it.
    std::vector<uint8_t> dst(16 * 16 * 4);
    // Bytes from one output row to the next, with no gap: 8 * 3 = 24 for 444 RGB, 16 * 4 = 64 for
    // 411 CMYK.
    const int step = (layout == vkt::kMcu444 ? 8 : 16) * (cmyk ? 4 : 3);
    const vkt::McuInvFn fn = vkt::select_color(isa).mcu_inv[cmyk][layout];
    for (auto _ : state) {
        fn(s, dst.data(), step);
        benchmark::ClobberMemory();
    }
    // Items are pixels, 64 for each luma block, so a 411 MCU counts 256 and the layouts compare
    // per pixel.
    state.SetItemsProcessed(state.iterations() * 64 * blocks);
}

// The mirror of BM_McuInv: interleaved pixels in, separate blocks out, with the same block counts
// and row step.
void BM_McuFwd(benchmark::State& state, unsigned isa, int cmyk, int layout) {
    const int blocks = layout == vkt::kMcu444 ? 1 : layout == vkt::kMcu422 ? 2 : 4;
    const int step = (layout == vkt::kMcu444 ? 8 : 16) * (cmyk ? 4 : 3);
    const std::vector<uint8_t> src = pattern(16 * 16 * 4, 7);
    std::vector<int16_t> y(64 * blocks), cb(64), cr(64), k(64 * blocks);
    int16_t* d[4] = {y.data(), cb.data(), cr.data(), k.data()};
    const vkt::McuFwdFn fn = vkt::select_color(isa).mcu_fwd[cmyk][layout];
    for (auto _ : state) {
        fn(src.data(), step, d);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * 64 * blocks);
}

#if defined(VKT_BENCH_LIBJPEG)
void BM_PeerYccToRgb(benchmark::State& state, bool avx2) {
    // Every buffer the peer touches is kPad pixels longer than the width it is told, since its
    // whole-vector access may run past the row.
    std::vector<uint8_t> planes[3], rgb(3 * (kWidth + kPad));
    JSAMPROW rows[3];
    for (int p = 0; p < 3; ++p) {
        planes[p] = pattern(kWidth + kPad, static_cast<unsigned>(p));
        rows[p] = planes[p].data();
    }
    // libjpeg's image type has three levels: component, row, sample. Each component here has a
    // single row, so the calls pass row index 0 and a row count of 1.
    JSAMPARRAY comp[3] = {&rows[0], &rows[1], &rows[2]};
    JSAMPROW out = rgb.data();
    for (auto _ : state) {
        (avx2 ? jsimd_ycc_rgb_convert_avx2 : jsimd_ycc_rgb_convert_sse2)(kWidth, comp, 0, &out, 1);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kWidth);
}

void BM_PeerRgbToYcc(benchmark::State& state, bool avx2) {
    std::vector<uint8_t> rgb = pattern(3 * (kWidth + kPad), 3), planes[3];
    JSAMPROW rows[3];
    for (int p = 0; p < 3; ++p) {
        planes[p].resize(kWidth + kPad);
        rows[p] = planes[p].data();
    }
    JSAMPARRAY comp[3] = {&rows[0], &rows[1], &rows[2]};
    JSAMPROW in = rgb.data();
    for (auto _ : state) {
        (avx2 ? jsimd_rgb_ycc_convert_avx2 : jsimd_rgb_ycc_convert_sse2)(kWidth, &in, comp, 0, 1);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kWidth);
}

// Per pixel against BM_McuInv's 411 figures (items are pixels there too).
void BM_PeerMergedH2V2(benchmark::State& state, bool avx2) {
    std::vector<uint8_t> y0 = pattern(kWidth + kPad, 1), y1 = pattern(kWidth + kPad, 2);
    std::vector<uint8_t> cb = pattern(kWidth / 2 + kPad, 3), cr = pattern(kWidth / 2 + kPad, 4);
    std::vector<uint8_t> o0(3 * (kWidth + kPad)), o1(3 * (kWidth + kPad));
    // One row group of 4:2:0: two luma rows share one row of each chroma plane at half width.
    JSAMPROW yrows[2] = {y0.data(), y1.data()}, cbrow[1] = {cb.data()}, crrow[1] = {cr.data()};
    JSAMPARRAY comp[3] = {yrows, cbrow, crrow};
    JSAMPROW out[2] = {o0.data(), o1.data()};
    for (auto _ : state) {
        (avx2 ? jsimd_h2v2_merged_upsample_avx2 : jsimd_h2v2_merged_upsample_sse2)(kWidth, comp, 0, out);
        benchmark::ClobberMemory();
    }
    // Each call writes two rows, so it counts 3840 pixels.
    state.SetItemsProcessed(state.iterations() * 2 * kWidth);
}
#endif

const bool registered = [] {
    // The position of a label is passed on as the layout index, so the order must match the values
    // of the kMcu constants.
    const char* layouts[] = {"444", "422", "411"};
    for (const auto& l : vkt_bench::levels()) {
        for (const RowCase& rc : kRows)
            benchmark::RegisterBenchmark((std::string("ColorRow/") + rc.name + "/" + l.name).c_str(), BM_Row, l.isa,
                                         &rc);
        for (int cmyk = 0; cmyk < 2; ++cmyk)
            for (int lay = 0; lay < 3; ++lay) {
                benchmark::RegisterBenchmark(
                    (std::string("ColorMcuInv/") + (cmyk ? "YCCK" : "YCbCr") + layouts[lay] + "/" + l.name).c_str(),
                    BM_McuInv, l.isa, cmyk, lay);
                benchmark::RegisterBenchmark(
                    (std::string("ColorMcuFwd/") + (cmyk ? "CMYK" : "RGB") + layouts[lay] + "/" + l.name).c_str(),
                    BM_McuFwd, l.isa, cmyk, lay);
            }
    }
#if defined(VKT_BENCH_LIBJPEG)
    // The peer functions are called directly, without libjpeg-turbo's own dispatch, so they are
    // registered only where the CPU has the instructions.
    const unsigned have = vkt::cpu_isa();
    if (have & vkt::kIsaSSE2) {
        benchmark::RegisterBenchmark("ColorRow/YCbCrToRGB_P3C3R/peer_sse2", BM_PeerYccToRgb, false);
        benchmark::RegisterBenchmark("ColorRow/RGBToYCbCr_C3P3R/peer_sse2", BM_PeerRgbToYcc, false);
        // Sharing the prefix of the 411 MCU benchmark lets one filter select both.
        benchmark::RegisterBenchmark("ColorMcuInv/YCbCr411/peer_merged_h2v2_sse2", BM_PeerMergedH2V2, false);
    }
    if (have & vkt::kIsaAVX2) {
        benchmark::RegisterBenchmark("ColorRow/YCbCrToRGB_P3C3R/peer_avx2", BM_PeerYccToRgb, true);
        benchmark::RegisterBenchmark("ColorRow/RGBToYCbCr_C3P3R/peer_avx2", BM_PeerRgbToYcc, true);
        benchmark::RegisterBenchmark("ColorMcuInv/YCbCr411/peer_merged_h2v2_avx2", BM_PeerMergedH2V2, true);
    }
#endif
    return true;
}();

}  // namespace
