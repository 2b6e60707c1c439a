/*
 * Times the row kernels that turn 8-bit samples into 16-bit values (sub128) and back (add128), at
 * each instruction-set level that vkt_bench::levels() lists. A static initializer registers the
 * pair per level before main, with a row of 1920 samples. Each benchmark picks its kernel once,
 * outside the timed loop.
 */
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "bench_common.h"
#include "quant/level_shift.h"

namespace {

void BM_Sub128Row(benchmark::State& state, unsigned isa) {
    const int w = static_cast<int>(state.range(0));
    std::vector<uint8_t> src(static_cast<size_t>(w), 77);
    std::vector<int16_t> dst(static_cast<size_t>(w));
    const auto k = vkt::select_level_shift(isa);
    for (auto _ : state) {
        k.sub128(src.data(), dst.data(), w);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * w);
}

void BM_Add128Row(benchmark::State& state, unsigned isa) {
    const int w = static_cast<int>(state.range(0));
    std::vector<int16_t> src(static_cast<size_t>(w));
    // The ramp starts at -500 and passes the int16_t range near its end: i = 1919 gives 70503,
    // stored as 4967. The row thus mixes values inside and far outside the 8-bit range.
    for (int i = 0; i < w; ++i) src[static_cast<size_t>(i)] = static_cast<int16_t>(i * 37 - 500);
    std::vector<uint8_t> dst(static_cast<size_t>(w));
    const auto k = vkt::select_level_shift(isa);
    for (auto _ : state) {
        k.add128(src.data(), dst.data(), w);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * w);
}

const bool registered = [] {
    for (const auto& l : vkt_bench::levels()) {
        benchmark::RegisterBenchmark((std::string("Sub128Row/") + l.name).c_str(), BM_Sub128Row, l.isa)
            ->Arg(1920);
        benchmark::RegisterBenchmark((std::string("Add128Row/") + l.name).c_str(), BM_Add128Row, l.isa)
            ->Arg(1920);
    }
    return true;
}();

}  // namespace
