// Chroma sampling row kernels: the scalar reference forms and the table
// through which the exported functions reach the fastest form this CPU runs.
#ifndef VKT_SRC_SAMPLING_SAMPLING_H
#define VKT_SRC_SAMPLING_SAMPLING_H

#include <cstdint>

namespace vkt {

// Down-sampling: width destination samples from 2*width source columns of one
// row (H2V1) or of two rows (H2V2).
using DownH2V1RowFn = void (*)(const uint8_t* src, uint8_t* dst, int32_t width);
using DownH2V2RowFn = void (*)(const uint8_t* src0, const uint8_t* src1, uint8_t* dst,
                               int32_t width);
// Up-sampling: width destination samples. Both read source columns
// -1..width/2 of their rows (the near and the far row for H2V2).
using UpH2V1RowFn = void (*)(const uint8_t* src, uint8_t* dst, int32_t width);
using UpH2V2RowFn = void (*)(const uint8_t* nearRow, const uint8_t* farRow, uint8_t* dst,
                             int32_t width);

struct SamplingKernels {
    DownH2V1RowFn down_h2v1;
    DownH2V2RowFn down_h2v2;
    UpH2V1RowFn up_h2v1;
    UpH2V2RowFn up_h2v2;
};

// Scalar reference forms: the rule applied literally, one sample at a time.
void down_h2v1_row_c(const uint8_t* src, uint8_t* dst, int32_t width);
void down_h2v2_row_c(const uint8_t* src0, const uint8_t* src1, uint8_t* dst, int32_t width);
void up_h2v1_row_c(const uint8_t* src, uint8_t* dst, int32_t width);
void up_h2v2_row_c(const uint8_t* nearRow, const uint8_t* farRow, uint8_t* dst, int32_t width);

void down_h2v1_row_sse2(const uint8_t* src, uint8_t* dst, int32_t width);
void down_h2v2_row_sse2(const uint8_t* src0, const uint8_t* src1, uint8_t* dst, int32_t width);
void up_h2v1_row_sse2(const uint8_t* src, uint8_t* dst, int32_t width);
void up_h2v2_row_sse2(const uint8_t* nearRow, const uint8_t* farRow, uint8_t* dst, int32_t width);
void down_h2v1_row_avx2(const uint8_t* src, uint8_t* dst, int32_t width);
void down_h2v2_row_avx2(const uint8_t* src0, const uint8_t* src1, uint8_t* dst, int32_t width);
void up_h2v1_row_avx2(const uint8_t* src, uint8_t* dst, int32_t width);
void up_h2v2_row_avx2(const uint8_t* nearRow, const uint8_t* farRow, uint8_t* dst, int32_t width);
void down_h2v1_row_avx512(const uint8_t* src, uint8_t* dst, int32_t width);
void down_h2v2_row_avx512(const uint8_t* src0, const uint8_t* src1, uint8_t* dst, int32_t width);
void up_h2v1_row_avx512(const uint8_t* src, uint8_t* dst, int32_t width);
void up_h2v2_row_avx512(const uint8_t* nearRow, const uint8_t* farRow, uint8_t* dst, int32_t width);
void down_h2v1_row_neon(const uint8_t* src, uint8_t* dst, int32_t width);
void down_h2v2_row_neon(const uint8_t* src0, const uint8_t* src1, uint8_t* dst, int32_t width);
void up_h2v1_row_neon(const uint8_t* src, uint8_t* dst, int32_t width);
void up_h2v2_row_neon(const uint8_t* nearRow, const uint8_t* farRow, uint8_t* dst, int32_t width);

// The kernels for the instruction sets in isa (kIsa* bits).
SamplingKernels select_sampling(unsigned isa);
// The kernels for this CPU, chosen once.
const SamplingKernels& sampling_kernels();

}  // namespace vkt

#endif
