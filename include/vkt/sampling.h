/* vkt: chroma down- and up-sampling of one plane of 8-bit samples.
 *
 * All four functions take (src, srcStep, srcSize, dst, dstStep, dstSize).
 * The destination extent decides the work: exactly dstSize.width bytes are
 * written in each of dstSize.height rows; bytes of a row beyond that are not
 * touched. S(r, c) is the source byte at src + r*srcStep + c, D(y, x) the
 * destination byte at dst + y*dstStep + x.
 *
 * Checks, in this order, the first failure deciding the status (nothing is
 * written then):
 *   1. src null                                   -> vktErrNullPtr
 *   2. srcStep < 1                                -> vktErrStep
 *   3. srcSize.width or srcSize.height < 1        -> vktErrSize
 *   4. dst null                                   -> vktErrNullPtr
 *   5. dstStep < 1                                -> vktErrStep
 *   6. dstSize.width or dstSize.height < 1        -> vktErrSize
 *   7. srcSize smaller than the source area the destination reads (given
 *      with each function)                        -> vktErrSize
 * The library never reads a source sample outside srcSize (plus, for the
 * up-sampling, the one-sample border described there), and accepts every
 * srcSize that covers all it reads. For the down-sampling a caller with an
 * odd source width or height that has stored a padding column or row counts
 * it in srcSize; for the up-sampling the border is not counted in srcSize
 * but may supply the last column or row an odd destination extent reads. */
#ifndef VKT_SAMPLING_H
#define VKT_SAMPLING_H

#include "vkt/types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Halves the width: D(y, x) = (S(y, 2x) + S(y, 2x+1) + 1) >> 1, the mean of
 * the pair rounded upward, with the same bias at every position.
 * Reads source rows 0..H-1 and columns 0..2W-1 (W, H: dstSize); needs
 * srcSize.width >= 2W and srcSize.height >= H. */
VKT_API vktResult vktiSampleDownH2V1_JPEG_8u_C1R(const uint8_t* src, int32_t srcStep,
                                                 vktiExtent srcSize, uint8_t* dst, int32_t dstStep,
                                                 vktiExtent dstSize);
/* Halves width and height: D(y, x) = (S(2y, 2x) + S(2y, 2x+1) + S(2y+1, 2x)
 * + S(2y+1, 2x+1) + 3) >> 2, the mean of the block rounded upward (bias 3,
 * at every position). Reads source rows 0..2H-1 and columns 0..2W-1; needs
 * srcSize.width >= 2W and srcSize.height >= 2H. */
VKT_API vktResult vktiSampleDownH2V2_JPEG_8u_C1R(const uint8_t* src, int32_t srcStep,
                                                 vktiExtent srcSize, uint8_t* dst, int32_t dstStep,
                                                 vktiExtent dstSize);
/* Doubles the width with the triangle filter (3/4 of the nearest source
 * sample, 1/4 of its neighbour on the side of the destination sample):
 *   D(y, 2i)   = (3*S(y, i) + S(y, i-1) + 1) >> 2
 *   D(y, 2i+1) = (3*S(y, i) + S(y, i+1) + 2) >> 2
 * Destination row y comes from source row y. The source is framed by a
 * border of one readable sample left and right of every row (columns -1 and
 * srcSize.width), which the caller fills (commonly with copies of the edge
 * samples); its values enter the results like any other sample.
 * An odd dstSize.width is accepted: its last column x = W-1 is written too,
 * by the even-column rule, from S(y, (W-1)/2) and S(y, (W-1)/2 - 1), so
 * that every destination column is written.
 * Reads source columns -1..W/2 (W/2 rounded down) of rows 0..H-1 and nothing
 * else. Needs srcSize.width >= W/2 and srcSize.height >= H: column W/2 may
 * be the right border, for an even W = 2*srcSize.width as for an odd
 * W = 2*srcSize.width + 1 (whose last column is made from the last source
 * column and its left neighbour, and the last pair reads the border). A 3x1
 * destination from a 1x1 source reads S(0, -1), S(0, 0) and S(0, 1) only. */
VKT_API vktResult vktiSampleUpH2V1_JPEG_8u_C1R(const uint8_t* src, int32_t srcStep,
                                               vktiExtent srcSize, uint8_t* dst, int32_t dstStep,
                                               vktiExtent dstSize);
/* Doubles width and height with the triangle filter in both directions
 * (weights 9, 3, 3, 1 sixteenths). For destination row y the near source row
 * is n = y/2, the far row n-1 for an even y and n+1 for an odd y; with the
 * column sums C(c) = 3*S(near, c) + S(far, c) and i = x/2:
 *   even x: D(y, x) = (3*C(i) + C(i-1) + 8) >> 4
 *   odd x:  D(y, x) = (3*C(i) + C(i+1) + 7) >> 4
 * The bias depends on the column parity only. An odd last column takes the
 * even-column rule. The source is framed by a border of one readable sample
 * on all four sides (rows -1 and srcSize.height, columns -1 and
 * srcSize.width), read only.
 * Reads source rows -1..H/2 and columns -1..W/2 (halves rounded down) and
 * nothing else. Needs srcSize.width >= W/2 and srcSize.height >= H/2: row
 * H/2 and column W/2 may be the border, for even and odd extents alike (an
 * odd H = 2*srcSize.height + 1 makes its last row with the border row below
 * as the near row). A 3x2 destination from a 1x1 source reads only the
 * source sample and its border. */
VKT_API vktResult vktiSampleUpH2V2_JPEG_8u_C1R(const uint8_t* src, int32_t srcStep,
                                               vktiExtent srcSize, uint8_t* dst, int32_t dstStep,
                                               vktiExtent dstSize);

#ifdef __cplusplus
}
#endif

#endif
