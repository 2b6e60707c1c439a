// Level-shift row kernels: the scalar reference forms and the table through
// which the exported functions (and the fused transforms) reach the fastest
// form this CPU runs.
#ifndef VKT_SRC_QUANT_LEVEL_SHIFT_H
#define VKT_SRC_QUANT_LEVEL_SHIFT_H

#include <cstdint>

namespace vkt {

using Sub128RowFn = void (*)(const uint8_t* src, int16_t* dst, int32_t width);
using Add128RowFn = void (*)(const int16_t* src, uint8_t* dst, int32_t width);

struct LevelShiftKernels {
    Sub128RowFn sub128;
    Add128RowFn add128;
};

// Scalar reference forms: the rule applied literally, one element at a time.
void sub128_row_c(const uint8_t* src, int16_t* dst, int32_t width);
void add128_row_c(const int16_t* src, uint8_t* dst, int32_t width);

void sub128_row_sse2(const uint8_t* src, int16_t* dst, int32_t width);
void add128_row_sse2(const int16_t* src, uint8_t* dst, int32_t width);
void sub128_row_avx2(const uint8_t* src, int16_t* dst, int32_t width);
void add128_row_avx2(const int16_t* src, uint8_t* dst, int32_t width);
void sub128_row_avx512(const uint8_t* src, int16_t* dst, int32_t width);
void add128_row_avx512(const int16_t* src, uint8_t* dst, int32_t width);
void sub128_row_neon(const uint8_t* src, int16_t* dst, int32_t width);
void add128_row_neon(const int16_t* src, uint8_t* dst, int32_t width);

// The kernels for the instruction sets in isa (kIsa* bits).
LevelShiftKernels select_level_shift(unsigned isa);
// The kernels for this CPU, chosen once.
const LevelShiftKernels& level_shift_kernels();

}  // namespace vkt

#endif
