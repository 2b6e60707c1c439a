// 5/3 lifting in every form: one level over 16 rows of a 1024-sample signal
// (band width 512) along the rows, and over a 1024-column region of 2 x 16
// signal rows along the columns. Items are signal samples.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bench_common.h"
#include "wavelet/wavelet.h"

namespace {

constexpr int kBand = 512, kRowsN = 16, kCols = 1024, kColN = 16;

// Declared without a general definition: only the int16_t and int32_t specializations below can be
// used. The result refers into k, so k must outlive it.
template <typename T>
const vkt::LiftKernels<T>& pick(const vkt::WaveletKernels& k);
template <>
const vkt::LiftKernels<int16_t>& pick<int16_t>(const vkt::WaveletKernels& k) { return k.s16; }
template <>
const vkt::LiftKernels<int32_t>& pick<int32_t>(const vkt::WaveletKernels& k) { return k.s32; }

template <typename T>
std::vector<T> samples(size_t n) {
    std::vector<T> v(n);
    // The multiplier scatters successive indices, and the remainder keeps values in -256..255 for
    // the sizes used here with a 64-bit size_t: i = 0 gives -256, and i = 1 gives 2531 % 512 - 256
    // = 227.
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<T>(static_cast<int>((i * 2654435761u) >> 20) % 512 - 256);
    return v;
}

template <typename T>
void BM_Rows(benchmark::State& state, unsigned isa, bool inverse, int phase) {
    // Kept in a named local because k below is a reference into it.
    const vkt::WaveletKernels wk = vkt::select_wavelet(isa);
    const vkt::LiftKernels<T>& k = pick<T>(wk);
    // Steps are in bytes, while the buffers are sized in elements: for int16_t they are 1032 * 2 =
    // 2064 and 516 * 2 = 1032.
    const int32_t sigStep = (2 * kBand + 8) * sizeof(T), bandStep = (kBand + 4) * sizeof(T);
    std::vector<T> sig = samples<T>(static_cast<size_t>(2 * kBand + 8) * kRowsN);
    std::vector<T> lo = samples<T>(static_cast<size_t>(kBand + 4) * kRowsN), hi = lo;
    for (auto _ : state) {
        // The same buffers serve both directions with the roles of input and output swapped. The
        // offsets leave 4 spare samples on each side of a signal row and 2 on each side of a band
        // row.
        if (inverse)
            vkt::inv_rows<T>(k, lo.data() + 2, bandStep, hi.data() + 2, bandStep, sig.data() + 4, sigStep, kBand, kRowsN, phase);
        else
            vkt::fwd_rows<T>(k, sig.data() + 4, sigStep, lo.data() + 2, bandStep, hi.data() + 2, bandStep, kBand, kRowsN, phase);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * 2 * kBand * kRowsN);
}

template <typename T>
void BM_Cols(benchmark::State& state, unsigned isa, bool inverse, int phase) {
    const vkt::WaveletKernels wk = vkt::select_wavelet(isa);
    const vkt::LiftKernels<T>& k = pick<T>(wk);
    const int32_t step = kCols * sizeof(T);
    // Here the slack is whole rows instead of samples: 36 signal rows for 32 used, and 18 band
    // rows for 16 used.
    std::vector<T> sig = samples<T>(static_cast<size_t>(kCols) * (2 * kColN + 4));
    std::vector<T> lo = samples<T>(static_cast<size_t>(kCols) * (kColN + 2)), hi = lo;
    T* s0 = sig.data() + 2 * kCols;  // rows -2..2n+1
    T* l0 = lo.data() + kCols;       // rows -1..n
    T* h0 = hi.data() + kCols;
    for (auto _ : state) {
        // The inverse gets the high band from row -1 in both phases, but the low band from row -1
        // only in phase 1. The forward transform gets row 0 of both bands.
        if (inverse)
            vkt::inv_cols<T>(k, phase ? l0 - kCols : l0, step, h0 - kCols, step, s0, step, kCols, kColN, phase);
        else
            vkt::fwd_cols<T>(k, s0, step, l0, step, h0, step, kCols, kColN, phase);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kCols * 2 * kColN);
}

// Registers before main, through static initialization, 16 benchmarks per level: two directions,
// two phases, rows or columns, and two sample types.
const bool registered = [] {
    for (const auto& l : vkt_bench::levels()) {
        for (int inv = 0; inv < 2; ++inv) {
            for (int ph = 0; ph < 2; ++ph) {
                const std::string s = std::string(inv ? "Inv" : "Fwd") + "/phase" + std::to_string(ph) + "/" + l.name;
                benchmark::RegisterBenchmark(("WTRow16s" + s).c_str(), BM_Rows<int16_t>, l.isa, inv != 0, ph);
                benchmark::RegisterBenchmark(("WTRow32s" + s).c_str(), BM_Rows<int32_t>, l.isa, inv != 0, ph);
                benchmark::RegisterBenchmark(("WTCol16s" + s).c_str(), BM_Cols<int16_t>, l.isa, inv != 0, ph);
                benchmark::RegisterBenchmark(("WTCol32s" + s).c_str(), BM_Cols<int32_t>, l.isa, inv != 0, ph);
            }
        }
    }
    return true;
}();

}  // namespace
