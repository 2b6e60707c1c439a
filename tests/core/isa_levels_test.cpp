// The instruction-set levels the SIMD tests walk (tests/common/harness), and
// on aarch64 that the NEON level is among them and reaches a NEON form in
// every slot of every family's kernel table: a form left out of a select_*
// function would otherwise only show as a level that tests the scalar form
// against itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "color/color.h"
#include "common/harness.h"
#include "core/cpu.h"
#include "dct/dct.h"
#include "huffman/encode_kernels.h"
#include "quant/block_quant.h"
#include "quant/level_shift.h"
#include "sampling/sampling.h"
#include "wavelet/wavelet.h"

namespace {

// The slots of a table made of function pointers only, as addresses.
template <typename T>
std::vector<uintptr_t> slots(const T& t) {
    static_assert(sizeof(T) % sizeof(uintptr_t) == 0, "a table of pointers");
    std::vector<uintptr_t> v(sizeof(T) / sizeof(uintptr_t));
    std::memcpy(v.data(), &t, sizeof(T));
    return v;
}

// Slots of `simd` equal to the same slot of `scalar`.
template <typename T>
std::vector<size_t> unchanged(const T& simd, const T& scalar) {
    const auto a = slots(simd), b = slots(scalar);
    std::vector<size_t> same;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i] == b[i]) same.push_back(i);
    return same;
}

TEST(IsaLevels, ScalarFirstThenDistinctLevelsThisCpuRuns) {
    const std::vector<unsigned> levels = vkt_test::isa_levels();
    ASSERT_FALSE(levels.empty());
    EXPECT_EQ(levels[0], vkt::kIsaNone);
    for (size_t i = 0; i < levels.size(); ++i) {
        EXPECT_EQ(levels[i] & ~vkt::cpu_isa(), 0u) << vkt_test::isa_name(levels[i]);
        for (size_t j = 0; j < i; ++j) EXPECT_NE(levels[i], levels[j]);
    }
}

#if defined(__aarch64__)
TEST(IsaLevels, Aarch64TestsTheNeonLevel) {
    EXPECT_NE(vkt::cpu_isa() & vkt::kIsaNEON, 0u);
    const std::vector<unsigned> levels = vkt_test::isa_levels();
    EXPECT_NE(std::find(levels.begin(), levels.end(), vkt::kIsaNEON), levels.end());
    EXPECT_EQ(vkt_test::isa_name(vkt::kIsaNEON), "neon");
}

TEST(IsaLevels, NeonReplacesEveryScalarKernel) {
    const unsigned n = vkt::kIsaNEON, c = vkt::kIsaNone;
    using V = std::vector<size_t>;
    EXPECT_EQ(unchanged(vkt::select_color(n), vkt::select_color(c)), V{}) << "colour";
    EXPECT_EQ(unchanged(vkt::select_sampling(n), vkt::select_sampling(c)), V{}) << "sampling";
    EXPECT_EQ(unchanged(vkt::select_level_shift(n), vkt::select_level_shift(c)), V{}) << "level shift";
    EXPECT_EQ(unchanged(vkt::select_wavelet(n), vkt::select_wavelet(c)), V{}) << "wavelet";
    EXPECT_EQ(unchanged(vkt::select_block_quant(n), vkt::select_block_quant(c)), V{}) << "block quantization";
    EXPECT_EQ(unchanged(vkt::select_dct(n), vkt::select_dct(c)), V{}) << "transforms";
    EXPECT_NE(vkt::select_huffman_encode(n).nonzeroMask, vkt::select_huffman_encode(c).nonzeroMask);
}
#endif

}  // namespace
