// Sampling rows in every form, over a block of rows as a codec runs them
// (chroma of a 1920-pixel-wide image, 8 or 16 rows per call), and the same
// work through libjpeg-turbo's SIMD kernels when the build links them.
// Items are destination samples.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bench_common.h"
#include "sampling/sampling.h"

#if defined(VKT_BENCH_LIBJPEG)
#include <cstdio>
#include <jpeglib.h>
extern "C" {
// libjpeg-turbo's SIMD kernels (simd/jsimd.h, 8-bit samples).
void jsimd_h2v1_downsample_sse2(JDIMENSION, int, JDIMENSION, JDIMENSION, JSAMPARRAY, JSAMPARRAY);
void jsimd_h2v1_downsample_avx2(JDIMENSION, int, JDIMENSION, JDIMENSION, JSAMPARRAY, JSAMPARRAY);
void jsimd_h2v2_downsample_sse2(JDIMENSION, int, JDIMENSION, JDIMENSION, JSAMPARRAY, JSAMPARRAY);
void jsimd_h2v2_downsample_avx2(JDIMENSION, int, JDIMENSION, JDIMENSION, JSAMPARRAY, JSAMPARRAY);
void jsimd_h2v1_fancy_upsample_sse2(int, JDIMENSION, JSAMPARRAY, JSAMPARRAY*);
void jsimd_h2v1_fancy_upsample_avx2(int, JDIMENSION, JSAMPARRAY, JSAMPARRAY*);
void jsimd_h2v2_fancy_upsample_sse2(int, JDIMENSION, JSAMPARRAY, JSAMPARRAY*);
void jsimd_h2v2_fancy_upsample_avx2(int, JDIMENSION, JSAMPARRAY, JSAMPARRAY*);
}
#endif

namespace {

// kFull must stay twice kHalf, and kHalf a multiple of 8, because the peer runs pass the width as
// kHalf / 8 = 120 blocks.
constexpr int kFull = 1920, kHalf = 960, kRows = 8;
constexpr int kPad = 64;  // room around every row for borders and the peer's edge handling

// Rows of `w` samples with kPad bytes of slack on both sides, plus one extra
// row above and below (the up-sampling border rows).
struct Rows {
    int w, n;
    std::vector<uint8_t> mem;
    std::vector<uint8_t*> ptr;  // ptr[0] is row -1
    // One allocation holds all rows at a stride of w_ + 128 bytes; for 960 samples and 8 rows that
    // is 10 rows of 1088 bytes. mem is declared before ptr and so is built first. The pointers in
    // ptr refer to this object's own buffer, so a copied Rows would still point into the original.
    Rows(int w_, int n_) : w(w_), n(n_), mem(static_cast<size_t>((w_ + 2 * kPad) * (n_ + 2))), ptr(n_ + 2) {
        // The shifted term changes every 128 bytes; without it the pattern would repeat every 256
        // bytes.
        for (size_t i = 0; i < mem.size(); ++i) mem[i] = static_cast<uint8_t>(i * 37 + (i >> 7));
        // Each pointer skips the left slack, so index 0 is the first real sample and indices down
        // to -kPad stay inside the buffer.
        for (int r = 0; r < n_ + 2; ++r) ptr[static_cast<size_t>(r)] = mem.data() + r * (w_ + 2 * kPad) + kPad;
    }
    // Accepts r from -1 to n, the two ends being the border rows; there is no range check.
    uint8_t* row(int r) { return ptr[static_cast<size_t>(r + 1)]; }
#if defined(VKT_BENCH_LIBJPEG)
    // Starts one entry in, so that arr()[0] is row 0 while arr()[-1] and arr()[n] still reach the
    // border rows. The array belongs to ptr and lives only as long as this object.
    JSAMPARRAY arr() { return reinterpret_cast<JSAMPARRAY>(ptr.data() + 1); }
#endif
};

// The kernels are selected once, before the loop, so the timing covers the calls through the
// function pointers but not the selection.
void BM_DownH2V1(benchmark::State& state, unsigned isa) {
    Rows src(kFull, kRows), dst(kHalf, kRows);
    const auto k = vkt::select_sampling(isa);
    for (auto _ : state) {
        // The count is in destination samples: 960 outputs correspond to a source row of 1920.
        for (int r = 0; r < kRows; ++r) k.down_h2v1(src.row(r), dst.row(r), kHalf);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kHalf * kRows);
}

void BM_DownH2V2(benchmark::State& state, unsigned isa) {
    Rows src(kFull, 2 * kRows), dst(kHalf, kRows);
    const auto k = vkt::select_sampling(isa);
    for (auto _ : state) {
        // Each output row takes a pair of source rows; the last, r = 7, reads rows 14 and 15, so
        // no border row is needed here.
        for (int r = 0; r < kRows; ++r) k.down_h2v2(src.row(2 * r), src.row(2 * r + 1), dst.row(r), kHalf);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kHalf * kRows);
}

void BM_UpH2V1(benchmark::State& state, unsigned isa) {
    Rows src(kHalf, kRows), dst(kFull, kRows);
    const auto k = vkt::select_sampling(isa);
    for (auto _ : state) {
        // The count is again the destination width, here the full 1920 samples.
        for (int r = 0; r < kRows; ++r) k.up_h2v1(src.row(r), dst.row(r), kFull);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kFull * kRows);
}

void BM_UpH2V2(benchmark::State& state, unsigned isa) {
    Rows src(kHalf, kRows), dst(kFull, 2 * kRows);
    const auto k = vkt::select_sampling(isa);
    for (auto _ : state) {
        for (int y = 0; y < 2 * kRows; ++y) {
            // n is the nearer source row and f the farther one, above for even y and below for odd
            // y. y = 0 gives n = 0, f = -1, and y = 15 gives n = 7, f = 8, so both border rows of
            // src are read.
            const int n = y >> 1, f = (y & 1) ? n + 1 : n - 1;
            k.up_h2v2(src.row(n), src.row(f), dst.row(y), kFull);
        }
        benchmark::ClobberMemory();
    }
    // Twice kRows output rows are written, so an iteration counts 1920 * 16 = 30720 items.
    state.SetItemsProcessed(state.iterations() * kFull * 2 * kRows);
}

#if defined(VKT_BENCH_LIBJPEG)
using JDown = void (*)(JDIMENSION, int, JDIMENSION, JDIMENSION, JSAMPARRAY, JSAMPARRAY);
using JUp = void (*)(int, JDIMENSION, JSAMPARRAY, JSAMPARRAY*);

void BM_PeerDownH2V1(benchmark::State& state, JDown fn) {
    Rows src(kFull, kRows), dst(kHalf, kRows);
    for (auto _ : state) {
        // One call does the whole block of rows, unlike the row loop of BM_DownH2V1. The 120
        // output blocks need exactly 1920 input samples, so the peer has no right edge to extend.
        fn(kFull, kRows, kRows, kHalf / 8, src.arr(), dst.arr());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kHalf * kRows);
}

void BM_PeerDownH2V2(benchmark::State& state, JDown fn) {
    Rows src(kFull, 2 * kRows), dst(kHalf, kRows);
    for (auto _ : state) {
        // The first row count is the input's (16) and the second the output's (8), two source rows
        // going into each output row.
        fn(kFull, 2 * kRows, kRows, kHalf / 8, src.arr(), dst.arr());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kHalf * kRows);
}

void BM_PeerUpH2V1(benchmark::State& state, JUp fn) {
    Rows src(kHalf, kRows), dst(kFull, kRows);
    // The peer takes a pointer to the row array, so the array needs a named variable whose address
    // can be passed.
    JSAMPARRAY out = dst.arr();
    for (auto _ : state) {
        // The width given is that of the source, 960, whereas the library's own kernels are given
        // the destination width.
        fn(kRows, kHalf, src.arr(), &out);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kFull * kRows);
}

void BM_PeerUpH2V2(benchmark::State& state, JUp fn) {
    Rows src(kHalf, kRows), dst(kFull, 2 * kRows);
    JSAMPARRAY out = dst.arr();
    for (auto _ : state) {
        // The row count is that of the output, 16. The peer finds neighbouring rows by indexing
        // around the source array, which reaches arr()[-1] and arr()[8], the border rows.
        fn(2 * kRows, kHalf, src.arr(), &out);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kFull * 2 * kRows);
}
#endif

// The initializer runs during static initialization, so the benchmarks are registered before main
// starts; the bool exists only to trigger it. Registration is done at run time because the list of
// levels is not known to the compiler here.
const bool registered = [] {
    for (const auto& l : vkt_bench::levels()) {
        const std::string s = std::string("/") + l.name;
        benchmark::RegisterBenchmark(("SampleDownH2V1" + s).c_str(), BM_DownH2V1, l.isa);
        benchmark::RegisterBenchmark(("SampleDownH2V2" + s).c_str(), BM_DownH2V2, l.isa);
        benchmark::RegisterBenchmark(("SampleUpH2V1" + s).c_str(), BM_UpH2V1, l.isa);
        benchmark::RegisterBenchmark(("SampleUpH2V2" + s).c_str(), BM_UpH2V2, l.isa);
    }
#if defined(VKT_BENCH_LIBJPEG)
    // Being linked in does not mean the processor can run a kernel, so each peer set is registered
    // only if its instruction set is reported; otherwise running it could stop the program with an
    // illegal instruction.
    const unsigned have = vkt::cpu_isa();
    if (have & vkt::kIsaSSE2) {
        benchmark::RegisterBenchmark("SampleDownH2V1/libjpeg_sse2", BM_PeerDownH2V1, jsimd_h2v1_downsample_sse2);
        benchmark::RegisterBenchmark("SampleDownH2V2/libjpeg_sse2", BM_PeerDownH2V2, jsimd_h2v2_downsample_sse2);
        benchmark::RegisterBenchmark("SampleUpH2V1/libjpeg_sse2", BM_PeerUpH2V1, jsimd_h2v1_fancy_upsample_sse2);
        benchmark::RegisterBenchmark("SampleUpH2V2/libjpeg_sse2", BM_PeerUpH2V2, jsimd_h2v2_fancy_upsample_sse2);
    }
    if (have & vkt::kIsaAVX2) {
        benchmark::RegisterBenchmark("SampleDownH2V1/libjpeg_avx2", BM_PeerDownH2V1, jsimd_h2v1_downsample_avx2);
        benchmark::RegisterBenchmark("SampleDownH2V2/libjpeg_avx2", BM_PeerDownH2V2, jsimd_h2v2_downsample_avx2);
        benchmark::RegisterBenchmark("SampleUpH2V1/libjpeg_avx2", BM_PeerUpH2V1, jsimd_h2v1_fancy_upsample_avx2);
        benchmark::RegisterBenchmark("SampleUpH2V2/libjpeg_avx2", BM_PeerUpH2V2, jsimd_h2v2_fancy_upsample_avx2);
    }
#endif
    return true;
}();

}  // namespace
