// Quantization tables and stand-alone block (de)quantization, per call.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "vkt/quant.h"

namespace {

void BM_QuantFwdTableInit(benchmark::State& state) {
    uint8_t raw[64];
    // Entries stay in 1..255, so none is zero and each fits a byte: k = 7 gives 1 + 259 % 255 = 5.
    for (int k = 0; k < 64; ++k) raw[k] = static_cast<uint8_t>(1 + (k * 37) % 255);
    alignas(32) uint16_t fwd[64];
    for (auto _ : state) {
        benchmark::DoNotOptimize(vktiQuantFwdTableInit_JPEG_8u16u(raw, fwd));
        benchmark::ClobberMemory();
    }
}

void BM_QuantFwd8x8(benchmark::State& state) {
    alignas(32) uint16_t fwd[64];
    alignas(32) int16_t block[64];
    for (int n = 0; n < 64; ++n) {
        // The divisor cycles through 1..50: n = 0 gives 32768, which fits uint16_t but not
        // int16_t, and n = 49 gives 655.
        fwd[n] = static_cast<uint16_t>(32768 / (1 + n % 50));
        // A signed ramp from -400 at n = 0 to 419 at n = 63, so both signs are exercised.
        block[n] = static_cast<int16_t>(n * 13 - 400);
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(vktiQuantFwd8x8_JPEG_16s_C1I(block, fwd));
        benchmark::ClobberMemory();
    }
    // One iteration handles one block, so the item rate reads as blocks per second.
    state.SetItemsProcessed(state.iterations());
}

void BM_QuantInv8x8(benchmark::State& state) {
    alignas(32) uint16_t inv[64];
    alignas(32) int16_t block[64];
    for (int n = 0; n < 64; ++n) {
        inv[n] = 1;  // keeps the block unchanged from one iteration to the next
        block[n] = static_cast<int16_t>(n * 13 - 400);
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(vktiQuantInv8x8_JPEG_16s_C1I(block, inv));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_QuantFwdTableInit);
BENCHMARK(BM_QuantFwd8x8);
BENCHMARK(BM_QuantInv8x8);

}  // namespace
