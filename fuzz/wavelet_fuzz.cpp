// The 5/3 lifting transforms over rows and columns, 16- and 32-bit, any
// phase, with extents, steps and samples from the input. Each region is a
// heap block of exactly the rows and positions the transform reads (the
// extension samples included) or writes (see kernel_harness.h).
#include "kernel_harness.h"

using namespace vkt_fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Reader in(data, size);
    const uint8_t sel = in.u8();
    Harness h(in, size * 15485863u + sel);
    // Bit 0 selects columns, bit 1 the inverse and bit 2 32-bit samples; the higher bits affect
    // only the seed.
    const bool col = sel & 1, inverse = sel & 2, wide = sel & 4;
    const uint8_t ph = in.u8();
    // Without the top bit the phase is 0 or 1. With it the product lies between 2^31 and 2^32, so
    // the cast gives a large negative phase: 0x80 becomes -2147432064. The multiplication is
    // unsigned to avoid signed overflow.
    const int32_t phase = (ph & 0x80) ? static_cast<int32_t>(static_cast<uint32_t>(ph) * 16777619u) : (ph & 1);
    // Any phase other than 0 gets the regions of phase 1, negative ones included.
    const bool p0 = phase == 0;
    const int64_t e = wide ? 4 : 2;
    vktiExtent roi{pick_extent(in, col ? 40 : 60), pick_extent(in, col ? 12 : 6)};
    // n is the number of samples in each band along the transform, so the signal has 2 * n.
    // Extents below 1 count as 1 here so that the regions stay non-empty, while `roi` keeps the
    // picked value for the call.
    const int64_t n = col ? (roi.height > 0 ? roi.height : 1) : (roi.width > 0 ? roi.width : 1);
    const int64_t W = roi.width > 0 ? roi.width : 1, Hh = roi.height > 0 ? roi.height : 1;
    // Row lengths in bytes, for choosing steps. A signal row spans 2 * n + 3 samples in either
    // phase, a band row at most n + 2 (positions -1 to n).
    const int32_t sigRow = static_cast<int32_t>((col ? W : 2 * n + 4) * e);
    const int32_t bandRow = static_cast<int32_t>((col ? W : n + 2) * e);
    // The forward call takes signal, low, high and the inverse takes low, high, signal, so the
    // first and third steps swap their reference length.
    const int32_t st0 = pick_step(in, inverse ? bandRow : sigRow);
    const int32_t st1 = pick_step(in, bandRow);
    const int32_t st2 = pick_step(in, inverse ? sigRow : bandRow);
    // The phase is left out on purpose of this condition: every value of it has to be accepted.
    const bool valid = st0 >= 1 && st1 >= 1 && st2 >= 1 && roi.width >= 1 && roi.height >= 1;
    uint8_t *a, *b, *c;
    if (!col) {
        // Rows: positions j of the signal row, k of the band rows.
        if (!inverse) {
            // Column bounds are inclusive byte offsets from position 0. With n = 3, 16-bit samples
            // and phase 0 they are -4 to 13, samples -2 to 6; in phase 1 they are -2 to 15,
            // samples -1 to 7.
            a = h.region(st0, 0, Hh - 1, (p0 ? -2 : -1) * e, (p0 ? 2 * n + 1 : 2 * n + 2) * e - 1, e, false);
            b = h.region(st1, 0, Hh - 1, 0, n * e - 1, e, true, 0, Hh - 1, 0, n * e - 1);
            c = h.region(st2, 0, Hh - 1, 0, n * e - 1, e, true, 0, Hh - 1, 0, n * e - 1);
        } else {
            // Phase 0 reads the low band at 0 to n and phase 1 at -1 to n - 1, while the high band
            // needs -1 to n in both.
            a = h.region(st0, 0, Hh - 1, (p0 ? 0 : -1) * e, (p0 ? n + 1 : n) * e - 1, e, false);
            b = h.region(st1, 0, Hh - 1, -e, (n + 1) * e - 1, e, false);
            c = h.region(st2, 0, Hh - 1, 0, 2 * n * e - 1, e, true, 0, Hh - 1, 0, 2 * n * e - 1);
        }
    } else {
        // Columns: rows j of the signal, rows k of the bands, W columns each.
        const int64_t cols = W * e - 1;
        if (!inverse) {
            // The same signal positions as in the row form, now counted as rows, so the last one
            // is given directly without the - 1 of a byte offset.
            a = h.region(st0, p0 ? -2 : -1, p0 ? 2 * n : 2 * n + 1, 0, cols, e, false);
            b = h.region(st1, 0, n - 1, 0, cols, e, true, 0, n - 1, 0, cols);
            c = h.region(st2, 0, n - 1, 0, cols, e, true, 0, n - 1, 0, cols);
        } else {
            // srcLow addresses L[0] (phase 0) or L[-1]; srcHigh addresses H[-1].
            a = h.region(st0, 0, n, 0, cols, e, false);
            // n + 2 rows for positions -1 to n of the high band. They count from 0 because the
            // pointer stands on the first row read, unlike the row form, where it stands on
            // position 0.
            b = h.region(st1, 0, n + 1, 0, cols, e, false);
            c = h.region(st2, 0, 2 * n - 1, 0, cols, e, true, 0, 2 * n - 1, 0, cols);
        }
    }
    a = h.P(a);
    b = h.P(b);
    c = h.P(c);
    vktResult r;
    using S16 = int16_t;
    using S32 = int32_t;
    // Columns add 4, 32-bit samples 2 and the inverse 1, so the inverse 32-bit column transform is
    // 7, the default case. The inverse functions take the extent before the destination, the
    // forward ones after both bands.
    const int fn = (col ? 4 : 0) + (wide ? 2 : 0) + (inverse ? 1 : 0);
    switch (fn) {
        case 0: r = vktiWTFwdRow_B53_JPEG2K_16s_C1R(reinterpret_cast<S16*>(a), st0, reinterpret_cast<S16*>(b), st1, reinterpret_cast<S16*>(c), st2, roi, phase); break;
        case 1: r = vktiWTInvRow_B53_JPEG2K_16s_C1R(reinterpret_cast<S16*>(a), st0, reinterpret_cast<S16*>(b), st1, roi, reinterpret_cast<S16*>(c), st2, phase); break;
        case 2: r = vktiWTFwdRow_B53_JPEG2K_32s_C1R(reinterpret_cast<S32*>(a), st0, reinterpret_cast<S32*>(b), st1, reinterpret_cast<S32*>(c), st2, roi, phase); break;
        case 3: r = vktiWTInvRow_B53_JPEG2K_32s_C1R(reinterpret_cast<S32*>(a), st0, reinterpret_cast<S32*>(b), st1, roi, reinterpret_cast<S32*>(c), st2, phase); break;
        case 4: r = vktiWTFwdCol_B53_JPEG2K_16s_C1R(reinterpret_cast<S16*>(a), st0, reinterpret_cast<S16*>(b), st1, reinterpret_cast<S16*>(c), st2, roi, phase); break;
        case 5: r = vktiWTInvCol_B53_JPEG2K_16s_C1R(reinterpret_cast<S16*>(a), st0, reinterpret_cast<S16*>(b), st1, roi, reinterpret_cast<S16*>(c), st2, phase); break;
        case 6: r = vktiWTFwdCol_B53_JPEG2K_32s_C1R(reinterpret_cast<S32*>(a), st0, reinterpret_cast<S32*>(b), st1, reinterpret_cast<S32*>(c), st2, roi, phase); break;
        default: r = vktiWTInvCol_B53_JPEG2K_32s_C1R(reinterpret_cast<S32*>(a), st0, reinterpret_cast<S32*>(b), st1, roi, reinterpret_cast<S32*>(c), st2, phase); break;
    }
    h.check(r, valid);
    return 0;
}
