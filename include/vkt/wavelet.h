/* vkt: JPEG 2000 reversible 5/3 lifting wavelet over rows and columns.
 *
 * One decomposition level along the rows or along the columns of a region,
 * forward (signal -> low and high band) and inverse (bands -> signal), for
 * signed 16-bit and 32-bit samples. roi is the extent of ONE band: a signal
 * row (or column) holds 2n samples for n = roi.width (rows) or roi.height
 * (columns) band samples, so both bands always have the same length.
 *
 * phase: 0 when the first signal sample lies at an even position of the
 * image grid (signal positions 0, 2, ... are low-pass), any other value when
 * it lies at an odd position (positions 0, 2, ... are high-pass).
 *
 * The functions never extend a signal themselves: the samples that the
 * lifting needs beyond either end are read from the caller's memory at fixed
 * positions next to the signal or the bands (for JPEG 2000, the symmetric
 * extension values). Extension positions are only read, never written.
 *
 * Lifting, with x the signal, L and H the bands, >> arithmetic (floor):
 *   forward, phase 0:  h(k) = x[2k+1] - ((x[2k] + x[2k+2]) >> 1), k = -1..n-1
 *                      H[k] = h(k),  L[k] = x[2k] + ((h(k-1) + h(k) + 2) >> 2)
 *                      reads x[-2..2n]
 *   forward, phase 1:  h(k) = x[2k] - ((x[2k-1] + x[2k+1]) >> 1), k = 0..n
 *                      H[k] = h(k),  L[k] = x[2k+1] + ((h(k) + h(k+1) + 2) >> 2)
 *                      reads x[-1..2n+1]
 *   inverse, phase 0:  e(k) = L[k] - ((H[k-1] + H[k] + 2) >> 2), k = 0..n
 *                      y[2k] = e(k),  y[2k+1] = H[k] + ((e(k) + e(k+1)) >> 1)
 *                      reads L[0..n] and H[-1..n]
 *   inverse, phase 1:  e(k) = L[k] - ((H[k] + H[k+1] + 2) >> 2), k = -1..n-1
 *                      y[2k+1] = e(k),  y[2k] = H[k] + ((e(k-1) + e(k)) >> 1)
 *                      reads L[-1..n-1] and H[-1..n]
 * Wrap-around, never saturation:
 *   16-bit: sums and shifts inside one formula are exact; every result (h, e,
 *           L, H, y) wraps to 16 bits before it is stored or used again.
 *   32-bit: every addition and subtraction wraps modulo 2^32, the sums inside
 *           the brackets too; the shifts are arithmetic.
 * With the extension values of ITU-T T.800 in place, the inverse with the
 * same phase reproduces the forward input exactly whenever nothing wraps.
 *
 * Checks, in this order (nothing is written on failure):
 *   the three pointers in parameter order null -> vktErrNullPtr;
 *   the three steps in parameter order below 1 -> vktErrStep;
 *   roi.height, then roi.width below 1        -> vktErrSize.
 * Steps are in bytes and rows may start at any address. Source and
 * destination regions must not overlap. */
#ifndef VKT_WAVELET_H
#define VKT_WAVELET_H

#include "vkt/types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Row transforms: row r of the signal is row r of each band. src, dstLow,
 * dstHigh (forward) and srcLow, srcHigh, dst (inverse) address sample 0 of
 * row 0; the extension samples are read at negative indices and past the
 * end of each row, as listed above. */
VKT_API vktResult vktiWTFwdRow_B53_JPEG2K_16s_C1R(const int16_t* src, int32_t srcStep,
                                                  int16_t* dstLow, int32_t dstLowStep,
                                                  int16_t* dstHigh, int32_t dstHighStep,
                                                  vktiExtent roi, int32_t phase);
VKT_API vktResult vktiWTInvRow_B53_JPEG2K_16s_C1R(const int16_t* srcLow, int32_t srcLowStep,
                                                  const int16_t* srcHigh, int32_t srcHighStep,
                                                  vktiExtent roi, int16_t* dst, int32_t dstStep,
                                                  int32_t phase);
VKT_API vktResult vktiWTFwdRow_B53_JPEG2K_32s_C1R(const int32_t* src, int32_t srcStep,
                                                  int32_t* dstLow, int32_t dstLowStep,
                                                  int32_t* dstHigh, int32_t dstHighStep,
                                                  vktiExtent roi, int32_t phase);
VKT_API vktResult vktiWTInvRow_B53_JPEG2K_32s_C1R(const int32_t* srcLow, int32_t srcLowStep,
                                                  const int32_t* srcHigh, int32_t srcHighStep,
                                                  vktiExtent roi, int32_t* dst, int32_t dstStep,
                                                  int32_t phase);
/* Column transforms: the same lifting down every column, where position j is
 * row j of the region (j may be -2, -1, 2n, 2n+1 for extension rows); roi is
 * (number of columns, n band rows).
 * Forward: src addresses signal row 0, dstLow and dstHigh band row 0.
 * Inverse: srcHigh addresses the extension row H[-1] ABOVE the high band (so
 *   H[k] is at srcHigh + (k+1)*srcHighStep); srcLow addresses L[0] with
 *   phase 0 and the extension row L[-1] above the low band with phase 1;
 *   dst addresses signal row 0. After a forward call into bands at dstLow and
 *   dstHigh, the inverse takes srcHigh = dstHigh - dstHighStep and srcLow =
 *   dstLow (phase 0) or dstLow - dstLowStep (phase 1), the extension rows
 *   having been stored first.
 * The work runs over whole rows, top to bottom; a band row (forward) or an
 * output row (inverse) already written is read back, no buffer is used. */
VKT_API vktResult vktiWTFwdCol_B53_JPEG2K_16s_C1R(const int16_t* src, int32_t srcStep,
                                                  int16_t* dstLow, int32_t dstLowStep,
                                                  int16_t* dstHigh, int32_t dstHighStep,
                                                  vktiExtent roi, int32_t phase);
VKT_API vktResult vktiWTInvCol_B53_JPEG2K_16s_C1R(const int16_t* srcLow, int32_t srcLowStep,
                                                  const int16_t* srcHigh, int32_t srcHighStep,
                                                  vktiExtent roi, int16_t* dst, int32_t dstStep,
                                                  int32_t phase);
VKT_API vktResult vktiWTFwdCol_B53_JPEG2K_32s_C1R(const int32_t* src, int32_t srcStep,
                                                  int32_t* dstLow, int32_t dstLowStep,
                                                  int32_t* dstHigh, int32_t dstHighStep,
                                                  vktiExtent roi, int32_t phase);
VKT_API vktResult vktiWTInvCol_B53_JPEG2K_32s_C1R(const int32_t* srcLow, int32_t srcLowStep,
                                                  const int32_t* srcHigh, int32_t srcHighStep,
                                                  vktiExtent roi, int32_t* dst, int32_t dstStep,
                                                  int32_t phase);

#ifdef __cplusplus
}
#endif

#endif
