/* vkt: Huffman encoding -- encoder tables, bit writer state, block encoders,
 * symbol statistics and optimal tables.
 *
 * Output arguments of every block encoder: dst (buffer), dstLen (its size in
 * bytes, at least 1) and *dstPos (offset of the next byte to write, read on
 * entry and advanced by every byte written). Bytes are written as soon as 8
 * bits are complete, each 0xFF data byte followed by a stuffed 0x00; at most
 * 7 bits stay pending in the state between calls. The encoders never write
 * markers: at the end of a restart interval or scan, call the scan's encoder
 * with flush != 0, then write the marker at *dstPos yourself and initialise
 * the state again before the next interval or scan.
 *
 * Errors while writing end the call at once:
 *   vktErrShortBuffer  dst is full. The bytes written by the call stay in dst
 *                      and are counted in *dstPos, while the pending bits of
 *                      the state keep their values from before the write
 *                      that failed. The segment cannot be continued. A
 *                      *dstPos outside 0..dstLen-1 counts as a full buffer.
 *   vktErrHuffTable    a symbol to be written has no code in the table.
 * A state object holds exactly what the library left in it; header fields
 * outside their ranges (a damaged object) are brought into range before use,
 * so that no access leaves the object or the tables. */
#ifndef VKT_HUFFMAN_ENCODE_H
#define VKT_HUFFMAN_ENCODE_H

#include "vkt/types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Encoder table object (1024 bytes): for each symbol value one 32-bit word,
 * code length (1..16, 0 = no code) in bits 31..16 and the right-aligned code
 * in bits 15..0, assigned canonically from a DHT-style raw table.
 *
 * GetBufSize: stores 1024. Init / InitAlloc: bits = BITS[1..16], vals =
 * HUFFVAL (as many bytes as the counts add up to). Statuses: vktErrNullPtr
 * (any pointer null; for InitAlloc also a failed allocation, then *pSpec is
 * not written), then vktErrHuffTable when the counts add up to more than 256
 * or when, for any length from the shortest to the longest used, the codes
 * overflow the length or would use its all-ones code (this rejects, for
 * example, two codes of length 1). On failure the table is all zero; InitAlloc
 * still stores the object, which the caller releases. Counts adding up to 0
 * give an all-zero table. A symbol listed twice keeps its last code. */
VKT_API vktResult vktiEncodeHuffmanSpecGetBufSize_JPEG_8u(int32_t* size);
VKT_API vktResult vktiEncodeHuffmanSpecInit_JPEG_8u(const uint8_t* bits, const uint8_t* vals,
                                                    vktiEncodeHuffmanSpec* spec);
VKT_API vktResult vktiEncodeHuffmanSpecInitAlloc_JPEG_8u(const uint8_t* bits, const uint8_t* vals,
                                                         vktiEncodeHuffmanSpec** pSpec);
/* Same function as vktiDecodeHuffmanSpecFree_JPEG_8u. */
VKT_API vktResult vktiEncodeHuffmanSpecFree_JPEG_8u(vktiEncodeHuffmanSpec* obj);

/* Encoder state object (1040 bytes), in this order: acc (32 bits, pending
 * bits from bit 23 down; the top byte holds the last byte written and is
 * otherwise ignored), nBits (pending bits, 0..7 between calls), eobRun
 * (pending EOB run of a progressive AC scan, at most 32767), nCorrBits
 * (correction bits held back by an AC refinement scan, at most 937 between
 * calls) and corrBits (1024 bytes, one held-back bit per byte in bit 0,
 * oldest first). Init and InitAlloc set every byte to 0; null pointer (or a
 * failed allocation): vktErrNullPtr. */
VKT_API vktResult vktiEncodeHuffmanStateGetBufSize_JPEG_8u(int32_t* size);
VKT_API vktResult vktiEncodeHuffmanStateInit_JPEG_8u(vktiEncodeHuffmanState* state);
VKT_API vktResult vktiEncodeHuffmanStateInitAlloc_JPEG_8u(vktiEncodeHuffmanState** pState);
/* Same function as vktiDecodeHuffmanSpecFree_JPEG_8u. */
VKT_API vktResult vktiEncodeHuffmanStateFree_JPEG_8u(vktiEncodeHuffmanState* obj);

/* Baseline block encoder: one block of 64 quantized coefficients in natural
 * order. Writes the DC difference src[0] - *lastDC (size category 0..16 and
 * its extra bits), sets *lastDC = src[0], then the AC coefficients in zigzag
 * order as run/size symbols with ZRL (0xF0) before a coefficient preceded by
 * more than 15 zeros and EOB (0x00) when the block ends in zeros.
 *
 * Checks: dst null (vktErrNullPtr); dstLen < 1 (vktErrSize); dstPos, state
 * null (vktErrNullPtr). flush != 0: pads the pending bits with 1-bits to a
 * byte, writes it and empties the writer (even when the write fails), and
 * nothing else is checked or read. Otherwise src, lastDC, dcSpec, acSpec null
 * give vktErrNullPtr. Then vktErrShortBuffer / vktErrHuffTable as above;
 * *lastDC is updated before anything is written.
 *
 * An AC coefficient of -32768 (size 16) has no run/size symbol: the call
 * writes what comes before it (including the ZRLs in front of it) and returns
 * vktErrHuffValue. Every other input is encoded or fails on a missing code.
 * A DC difference of magnitude 32768 or more (size 16, only with a DC table
 * that has a code for size 16) is written as its size code and 16 extra
 * bits; the block decoder reads a DC size of 16 as "no bits, add 0", so such
 * a stream does not decode back. Differences of 8-bit JPEG data stay below
 * 2048 (size 11).
 *
 * With at least 522 bytes of space left the block is written without
 * per-byte space checks; the bytes, *dstPos and the state are the same as
 * with the checks. (That path may read and store back, unchanged, up to 7
 * bytes of dst past the last byte it writes.) */
VKT_API vktResult vktiEncodeHuffman8x8_JPEG_16s1u_C1(const int16_t* src, uint8_t* dst,
                                                     int32_t dstLen, int32_t* dstPos,
                                                     int16_t* lastDC,
                                                     const vktiEncodeHuffmanSpec* dcSpec,
                                                     const vktiEncodeHuffmanSpec* acSpec,
                                                     vktiEncodeHuffmanState* state, int32_t flush);

/* Progressive block encoders. The same full-precision block goes to every
 * scan; the functions apply the point transform Al (0..13) themselves. Ss and
 * Se (1 <= Ss <= Se <= 63) select the AC band.
 *
 * Checks: dst null (vktErrNullPtr); dstLen < 1 (vktErrSize); dstPos null;
 * for the AC encoders acSpec null; state null (vktErrNullPtr). flush != 0
 * then ends the scan or restart interval: the AC encoders write the pending
 * EOB run and the held-back correction bits, and all four pad the last byte;
 * eobRun, nCorrBits and the writer are 0 afterwards. The first failing write
 * ends a flush (AC refinement then keeps nCorrBits). Without flush: src null
 * (DC first: also lastDC null) gives vktErrNullPtr, Al, Ss, Se out of range
 * vktErrRange, and for DC first dcSpec null vktErrNullPtr.
 *
 * DC first: v = src[0] >> Al (arithmetic), codes v - *lastDC and stores v in
 * *lastDC. A difference of size above 11 gives vktErrHuffValue after the
 * predictor update, with nothing written.
 * DC refinement: writes bit Al of src[0].
 * AC first: magnitudes |v| >> Al (so values round toward zero), EOB runs kept
 * in the state and written as EOBn symbols when a coefficient follows, when
 * the run reaches 32767, or at the flush. A size above 11 gives
 * vktErrHuffValue after the pending run and the ZRLs have been written.
 * AC refinement: new coefficients (|v| >> Al == 1) are written with their
 * sign, correction bits of older ones follow the symbol that passes over
 * them; bits of the blocks in a pending EOB run are held in the state and
 * written with the run, at once when more than 937 are held. */
VKT_API vktResult vktiEncodeHuffman8x8_DCFirst_JPEG_16s1u_C1(const int16_t* src, uint8_t* dst,
                                                             int32_t dstLen, int32_t* dstPos,
                                                             int16_t* lastDC, int32_t Al,
                                                             const vktiEncodeHuffmanSpec* dcSpec,
                                                             vktiEncodeHuffmanState* state,
                                                             int32_t flush);
VKT_API vktResult vktiEncodeHuffman8x8_DCRefine_JPEG_16s1u_C1(const int16_t* src, uint8_t* dst,
                                                              int32_t dstLen, int32_t* dstPos,
                                                              int32_t Al,
                                                              vktiEncodeHuffmanState* state,
                                                              int32_t flush);
VKT_API vktResult vktiEncodeHuffman8x8_ACFirst_JPEG_16s1u_C1(const int16_t* src, uint8_t* dst,
                                                             int32_t dstLen, int32_t* dstPos,
                                                             int32_t Ss, int32_t Se, int32_t Al,
                                                             const vktiEncodeHuffmanSpec* acSpec,
                                                             vktiEncodeHuffmanState* state,
                                                             int32_t flush);
VKT_API vktResult vktiEncodeHuffman8x8_ACRefine_JPEG_16s1u_C1(const int16_t* src, uint8_t* dst,
                                                              int32_t dstLen, int32_t* dstPos,
                                                              int32_t Ss, int32_t Se, int32_t Al,
                                                              const vktiEncodeHuffmanSpec* acSpec,
                                                              vktiEncodeHuffmanState* state,
                                                              int32_t flush);

/* Symbol statistics for an optimising first pass: each call adds to the
 * caller's counts (zeroed by the caller) exactly the symbols that the
 * matching encoder writes for the block. Counts wrap around at 2^32 rather
 * than overflow. dcStat needs 17 entries for baseline, 12 for DC first (256
 * to pass it to vktiEncodeHuffmanRawTableInit_JPEG_8u); acStat 256.
 *
 * Baseline: src, dcStat, acStat, lastDC null give vktErrNullPtr. An AC
 * coefficient of -32768 gives vktErrHuffValue, as in the encoder; the counts
 * of the symbols before it (ZRLs included) stay added.
 * DC first: src, dcStat, lastDC null (vktErrNullPtr), Al outside 0..13
 * (vktErrRange); a difference of size above 11 gives vktErrHuffValue after
 * the predictor update, with nothing counted.
 * AC first / AC refinement: acStat, state null (vktErrNullPtr); flush != 0
 * counts the pending EOB run (refinement: also drops the held-back bits) and
 * checks nothing else -- call it wherever the encoder will flush; otherwise
 * src null (vktErrNullPtr), then Ss, Se, Al out of range (vktErrRange). They
 * keep eobRun, nCorrBits and corrBits in the state as the encoders do (acc
 * and nBits are not touched): use a state of its own, or initialise it again
 * before the encoding pass. AC first accepts sizes up to 10 only
 * (vktErrHuffValue above, after counting the pending run and the ZRLs), one
 * less than its encoder, so that the tables it leads to suit 8-bit data. */
VKT_API vktResult vktiGetHuffmanStatistics8x8_JPEG_16s_C1(const int16_t* src, int32_t* dcStat,
                                                          int32_t* acStat, int16_t* lastDC);
VKT_API vktResult vktiGetHuffmanStatistics8x8_DCFirst_JPEG_16s_C1(const int16_t* src,
                                                                  int32_t* dcStat, int16_t* lastDC,
                                                                  int32_t Al);
VKT_API vktResult vktiGetHuffmanStatistics8x8_ACFirst_JPEG_16s_C1(const int16_t* src,
                                                                  int32_t* acStat, int32_t Ss,
                                                                  int32_t Se, int32_t Al,
                                                                  vktiEncodeHuffmanState* state,
                                                                  int32_t flush);
VKT_API vktResult vktiGetHuffmanStatistics8x8_ACRefine_JPEG_16s_C1(const int16_t* src,
                                                                   int32_t* acStat, int32_t Ss,
                                                                   int32_t Se, int32_t Al,
                                                                   vktiEncodeHuffmanState* state,
                                                                   int32_t flush);

/* Optimal raw (DHT layout) table from 256 symbol counts (0 = no code).
 *
 * Code sizes come from repeatedly merging the two subtrees with the smallest
 * non-zero counts (the larger symbol number first among equal counts), with
 * one extra reserved point of count 1 so that no code is all 1-bits; lengths
 * above 16 are then folded back to 16 and the reserved point leaves the
 * longest length. bits receives BITS[1..16]; vals the symbols with non-zero
 * counts, by code size before the folding, then by symbol value; entries of
 * vals past that number are not touched. The counts are not changed.
 *
 * Statuses: vktErrNullPtr (freq, bits or vals null); vktErrHuffTable, with
 * nothing written, when
 *  - a count larger than 1 000 000 000 can never be taken for a merge, so
 *    that the merging ends with more than one subtree (some symbols would
 *    get no complete code). This happens when the counts add up to more than
 *    about 2 000 000 000 (four counts of 600 000 000 fail; two of 700 000 000
 *    still give a valid table); halve the counts and call again;
 *  - a code size above 32 arises (very skewed, Fibonacci-like counts);
 *  - a final count of codes of one length exceeds 255 (the counts are kept
 *    in wider integers while the lengths are folded: 255 symbols with equal
 *    counts put 256 codes on length 8 until the reserved point leaves, and
 *    give a valid table with 255 codes of length 8).
 * All counts 0 give vktOk with bits all zero and no value written. */
VKT_API vktResult vktiEncodeHuffmanRawTableInit_JPEG_8u(const int32_t* freq, uint8_t* bits,
                                                        uint8_t* vals);

#ifdef __cplusplus
}
#endif

#endif
