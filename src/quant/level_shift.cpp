/*
 * Shifts rows between unsigned 8-bit samples and signed 16-bit values centred on zero, by
 * subtracting 128 or by adding it back with a clamp. The exported functions check their arguments,
 * fetch a row kernel from a table filled on first use, and let one template walk the image and
 * call that kernel per row. The scalar rows are the fallback and also finish the tails of the SSE2
 * and NEON forms.
 */
#include "quant/level_shift.h"

#include "core/cpu.h"
#include "core/unaligned.h"
#include "vkt/quant.h"

namespace vkt {

void sub128_row_c(const uint8_t* src, int16_t* dst, int32_t width) {
    // Steps are arbitrary positive byte counts, so an odd one can put 16-bit rows at odd
    // addresses; hence the access through i16u.
    i16u* d = dst;
    for (int32_t c = 0; c < width; ++c) d[c] = static_cast<int16_t>(src[c] - 128);
}

void add128_row_c(const int16_t* src, uint8_t* dst, int32_t width) {
    const i16u* s = src;
    for (int32_t c = 0; c < width; ++c) {
        const int32_t v = s[c] + 128;  // formed in 32 bits: never wraps
        // Clamps both ends: -200 gives -72 and stores 0, while 200 gives 328 and stores 255.
        dst[c] = static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
    }
}

LevelShiftKernels select_level_shift(unsigned isa) {
    LevelShiftKernels k = {sub128_row_c, add128_row_c};
#if VKT_X86
    if (!(isa & kIsaSSE2)) return k;
    k.sub128 = sub128_row_sse2;
    k.add128 = add128_row_sse2;
    if (!(isa & kIsaAVX2)) return k;
    k.sub128 = sub128_row_avx2;
    k.add128 = add128_row_avx2;
    if (!(isa & kIsaAVX512)) return k;
    k.sub128 = sub128_row_avx512;
    k.add128 = add128_row_avx512;
#elif VKT_ARM64
    if (!(isa & kIsaNEON)) return k;
    k.sub128 = sub128_row_neon;
    k.add128 = add128_row_neon;
#else
    (void)isa;
#endif
    return k;
}

const LevelShiftKernels& level_shift_kernels() {
    static const LevelShiftKernels k = select_level_shift(cpu_isa());
    return k;
}

}  // namespace vkt

namespace {

template <typename S, typename D, typename Row>
void for_each_row(const S* src, int32_t srcStep, D* dst, int32_t dstStep, vktiExtent roi, Row row) {
    // Steps count bytes, not elements, so the rows advance through byte pointers and are cast back
    // for each call.
    const uint8_t* s = reinterpret_cast<const uint8_t*>(src);
    uint8_t* d = reinterpret_cast<uint8_t*>(dst);
    for (int32_t r = 0; r < roi.height; ++r, s += srcStep, d += dstStep)
        row(reinterpret_cast<const S*>(s), reinterpret_cast<D*>(d), roi.width);
}

}  // namespace

extern "C" {

VKT_API vktResult vktiSub128_JPEG_8u16s_C1R(const uint8_t* src, int32_t srcStep, int16_t* dst,
                                            int32_t dstStep, vktiExtent roi) {
    if (!src || !dst) return vktErrNullPtr;
    if (srcStep < 1 || dstStep < 1) return vktErrStep;
    if (roi.width < 1 || roi.height < 1) return vktErrSize;
    for_each_row(src, srcStep, dst, dstStep, roi, vkt::level_shift_kernels().sub128);
    return vktOk;
}

VKT_API vktResult vktiAdd128_JPEG_16s8u_C1R(const int16_t* src, int32_t srcStep, uint8_t* dst,
                                            int32_t dstStep, vktiExtent roi) {
    // The source is checked completely before the destination, unlike in the subtracting function:
    // a null dst with srcStep 0 returns vktErrStep here but vktErrNullPtr there.
    if (!src) return vktErrNullPtr;
    if (srcStep < 1) return vktErrStep;
    if (!dst) return vktErrNullPtr;
    if (dstStep < 1) return vktErrStep;
    if (roi.width < 1 || roi.height < 1) return vktErrSize;
    for_each_row(src, srcStep, dst, dstStep, roi, vkt::level_shift_kernels().add128);
    return vktOk;
}

}  // extern "C"
