#include "sampling/sampling.h"

#include <cstddef>

#include "core/cpu.h"
#include "vkt/sampling.h"

namespace vkt {

void down_h2v1_row_c(const uint8_t* src, uint8_t* dst, int32_t width) {
    for (int32_t x = 0; x < width; ++x)
        dst[x] = static_cast<uint8_t>((src[2 * x] + src[2 * x + 1] + 1) >> 1);
}

void down_h2v2_row_c(const uint8_t* src0, const uint8_t* src1, uint8_t* dst, int32_t width) {
    for (int32_t x = 0; x < width; ++x) {
        const int32_t s = src0[2 * x] + src0[2 * x + 1] + src1[2 * x] + src1[2 * x + 1];
        dst[x] = static_cast<uint8_t>((s + 3) >> 2);
    }
}

void up_h2v1_row_c(const uint8_t* src, uint8_t* dst, int32_t width) {
    int32_t i = 0;
    for (; 2 * i + 1 < width; ++i) {
        const int32_t c = 3 * src[i];
        dst[2 * i] = static_cast<uint8_t>((c + src[i - 1] + 1) >> 2);
        dst[2 * i + 1] = static_cast<uint8_t>((c + src[i + 1] + 2) >> 2);
    }
    // An odd last column takes the left-member rule of its pair.
    if (2 * i < width) dst[2 * i] = static_cast<uint8_t>((3 * src[i] + src[i - 1] + 1) >> 2);
}

void up_h2v2_row_c(const uint8_t* nearRow, const uint8_t* farRow, uint8_t* dst, int32_t width) {
    for (int32_t x = 0; x < width; ++x) {
        const int32_t i = x >> 1;
        const int32_t c = 3 * nearRow[i] + farRow[i];
        if (x & 1) {
            const int32_t side = 3 * nearRow[i + 1] + farRow[i + 1];
            dst[x] = static_cast<uint8_t>((3 * c + side + 7) >> 4);
        } else {
            const int32_t side = 3 * nearRow[i - 1] + farRow[i - 1];
            dst[x] = static_cast<uint8_t>((3 * c + side + 8) >> 4);
        }
    }
}

SamplingKernels select_sampling(unsigned isa) {
    SamplingKernels k = {down_h2v1_row_c, down_h2v2_row_c, up_h2v1_row_c, up_h2v2_row_c};
#if VKT_X86
    if (!(isa & kIsaSSE2)) return k;
    k = {down_h2v1_row_sse2, down_h2v2_row_sse2, up_h2v1_row_sse2, up_h2v2_row_sse2};
    if (!(isa & kIsaAVX2)) return k;
    k = {down_h2v1_row_avx2, down_h2v2_row_avx2, up_h2v1_row_avx2, up_h2v2_row_avx2};
    if (!(isa & kIsaAVX512)) return k;
    k = {down_h2v1_row_avx512, down_h2v2_row_avx512, up_h2v1_row_avx512, up_h2v2_row_avx512};
#elif VKT_ARM64
    if (!(isa & kIsaNEON)) return k;
    k = {down_h2v1_row_neon, down_h2v2_row_neon, up_h2v1_row_neon, up_h2v2_row_neon};
#else
    (void)isa;
#endif
    return k;
}

const SamplingKernels& sampling_kernels() {
    static const SamplingKernels k = select_sampling(cpu_isa());
    return k;
}

}  // namespace vkt

namespace {

// The checks every sampling function makes, in their order. The last one
// rejects a source extent smaller than the area the destination reads.
vktResult check(const uint8_t* src, int32_t srcStep, vktiExtent srcSize, const uint8_t* dst,
                int32_t dstStep, vktiExtent dstSize, int64_t needW, int64_t needH) {
    if (!src) return vktErrNullPtr;
    if (srcStep < 1) return vktErrStep;
    if (srcSize.width < 1 || srcSize.height < 1) return vktErrSize;
    if (!dst) return vktErrNullPtr;
    if (dstStep < 1) return vktErrStep;
    if (dstSize.width < 1 || dstSize.height < 1) return vktErrSize;
    if (srcSize.width < needW || srcSize.height < needH) return vktErrSize;
    return vktOk;
}

inline const uint8_t* row_at(const uint8_t* base, int32_t step, int64_t r) {
    return base + static_cast<ptrdiff_t>(r) * step;
}

}  // namespace

extern "C" {

VKT_API vktResult vktiSampleDownH2V1_JPEG_8u_C1R(const uint8_t* src, int32_t srcStep,
                                                 vktiExtent srcSize, uint8_t* dst, int32_t dstStep,
                                                 vktiExtent dstSize) {
    const vktResult st = check(src, srcStep, srcSize, dst, dstStep, dstSize,
                               2 * int64_t{dstSize.width}, dstSize.height);
    if (st != vktOk) return st;
    const auto row = vkt::sampling_kernels().down_h2v1;
    for (int32_t y = 0; y < dstSize.height; ++y)
        row(row_at(src, srcStep, y), dst + static_cast<ptrdiff_t>(y) * dstStep, dstSize.width);
    return vktOk;
}

VKT_API vktResult vktiSampleDownH2V2_JPEG_8u_C1R(const uint8_t* src, int32_t srcStep,
                                                 vktiExtent srcSize, uint8_t* dst, int32_t dstStep,
                                                 vktiExtent dstSize) {
    const vktResult st = check(src, srcStep, srcSize, dst, dstStep, dstSize,
                               2 * int64_t{dstSize.width}, 2 * int64_t{dstSize.height});
    if (st != vktOk) return st;
    const auto row = vkt::sampling_kernels().down_h2v2;
    for (int32_t y = 0; y < dstSize.height; ++y)
        row(row_at(src, srcStep, 2 * int64_t{y}), row_at(src, srcStep, 2 * int64_t{y} + 1),
            dst + static_cast<ptrdiff_t>(y) * dstStep, dstSize.width);
    return vktOk;
}

VKT_API vktResult vktiSampleUpH2V1_JPEG_8u_C1R(const uint8_t* src, int32_t srcStep,
                                               vktiExtent srcSize, uint8_t* dst, int32_t dstStep,
                                               vktiExtent dstSize) {
    // The row kernel reads source columns -1..W/2 (W = dstSize.width, the
    // quotient rounded down): the pairs up to column W/2 as the right
    // neighbour of the last pair, an odd last column its centre at (W-1)/2.
    // Columns -1 and srcSize.width are the border, so srcSize.width >= W/2
    // covers every read. Rows are not filtered: H rows are needed.
    const vktResult st = check(src, srcStep, srcSize, dst, dstStep, dstSize,
                               int64_t{dstSize.width} / 2, dstSize.height);
    if (st != vktOk) return st;
    const auto row = vkt::sampling_kernels().up_h2v1;
    for (int32_t y = 0; y < dstSize.height; ++y)
        row(row_at(src, srcStep, y), dst + static_cast<ptrdiff_t>(y) * dstStep, dstSize.width);
    return vktOk;
}

VKT_API vktResult vktiSampleUpH2V2_JPEG_8u_C1R(const uint8_t* src, int32_t srcStep,
                                               vktiExtent srcSize, uint8_t* dst, int32_t dstStep,
                                               vktiExtent dstSize) {
    // Columns as for the horizontal doubling; rows likewise: the near rows are
    // 0..(H-1)/2 and the far rows -1..H/2, so row H/2 is the last one read,
    // and it is the lower border when srcSize.height = H/2.
    const vktResult st = check(src, srcStep, srcSize, dst, dstStep, dstSize,
                               int64_t{dstSize.width} / 2, int64_t{dstSize.height} / 2);
    if (st != vktOk) return st;
    const auto row = vkt::sampling_kernels().up_h2v2;
    for (int32_t y = 0; y < dstSize.height; ++y) {
        // Near row y/2; the far row is the one above for an even y, below for
        // an odd y (rows -1 and srcSize.height are the caller's border).
        const int64_t n = y >> 1;
        const int64_t f = (y & 1) ? n + 1 : n - 1;
        row(row_at(src, srcStep, n), row_at(src, srcStep, f),
            dst + static_cast<ptrdiff_t>(y) * dstStep, dstSize.width);
    }
    return vktOk;
}

}  // extern "C"
