/* vkt: Huffman decoding -- decoder tables, bit reader state, block decoders.
 *
 * Stream arguments of every block decoder:
 *   src, srcLen   the entropy-coded bytes (srcLen >= 1); pass the whole rest
 *                 of the file or one segment, as you like;
 *   srcPos        offset of the next byte to read, advanced as bytes are
 *                 consumed. Unread bits stay in the state, so *srcPos runs up
 *                 to four data bytes (plus stuffing and marker bytes) ahead
 *                 of the last bit decoded. A position outside 0..srcLen-1
 *                 reads as an exhausted input;
 *   marker        0 while no marker has been met; the first marker met
 *                 (0xFF then a non-zero byte) stores its second byte here
 *                 (0xD0..0xD7 for RSTn, 0xD9 for EOI, ...), and from then on
 *                 the reader takes no more bytes: decoding goes on with the
 *                 bits already held and fails with vktErrShortBuffer when
 *                 they run out.
 * The library never resets *srcPos or *marker. At a restart marker (or a new
 * scan) the caller sets *marker = 0, positions *srcPos after the marker,
 * initialises the state again (which also drops the padding bits) and zeroes
 * its DC predictors.
 *
 * The bit reader: a refill takes whole bytes until at least 25 bits are held
 * (so at most 32), turns 0xFF 0x00 into one data byte 0xFF, and stops at a
 * marker, both of whose bytes stay consumed. A 0xFF that is the last byte of
 * the input is consumed and fails the read with vktErrShortBuffer. Symbols:
 * one lookup by the next 8 bits for codes of up to 8 bits, else a walk over
 * the longer code lengths; a pattern that matches no code within 16 bits
 * decodes as symbol 0 with 17 bits consumed.
 *
 * On an error while decoding (vktErrShortBuffer) every output keeps what was
 * done: the coefficients written so far, the predictor if its step finished,
 * and in the state, *srcPos and *marker everything the reader consumed. */
#ifndef VKT_HUFFMAN_DECODE_H
#define VKT_HUFFMAN_DECODE_H

#include "vkt/types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Decoder table object: 1644 bytes, read-only once built, shareable by any
 * number of states and threads. It may be placed at any address.
 *
 * GetBufSize: stores 1644. Statuses: vktErrNullPtr (size null), vktOk.
 *
 * Init builds the table of a DHT segment: bits = BITS[1..16] (16 counts of
 * codes of length 1..16), vals = HUFFVAL in code order (as many bytes as the
 * counts add up to; no more are read). The whole object is cleared first.
 * Statuses in check order:
 *   vktErrNullPtr    bits, vals or spec null (nothing written);
 *   vktErrHuffTable  counts adding up to more than 256, or over-subscribed
 *                    counts: some length holds more codes than its code
 *                    space has left (three codes of length 1, say). Such a
 *                    table cannot be decoded; it is rejected and the object
 *                    is left all zero. A complete table whose last 16-bit
 *                    code is all ones is accepted (that code then matches
 *                    nothing);
 *   vktOk.
 * Counts that are all zero build a table in which nothing matches.
 *
 * InitAlloc: the same into 32-byte aligned memory of the library. Statuses:
 * vktErrNullPtr (an argument null, or the allocation failed; *pSpec not
 * written), else the build's status. On vktErrHuffTable the object is still
 * allocated and stored in *pSpec: release it. */
VKT_API vktResult vktiDecodeHuffmanSpecGetBufSize_JPEG_8u(int32_t* size);
VKT_API vktResult vktiDecodeHuffmanSpecInit_JPEG_8u(const uint8_t* bits, const uint8_t* vals,
                                                    vktiDecodeHuffmanSpec* spec);
VKT_API vktResult vktiDecodeHuffmanSpecInitAlloc_JPEG_8u(const uint8_t* bits, const uint8_t* vals,
                                                         vktiDecodeHuffmanSpec** pSpec);

/* The release function of every ...InitAlloc object. The four ...Free names
 * (decoder and encoder, table and state) are one and the same function; any
 * of them releases any object from any ...InitAlloc. Null -> vktErrNullPtr. */
VKT_API vktResult vktiDecodeHuffmanSpecFree_JPEG_8u(vktiDecodeHuffmanSpec* obj);

/* Decoder state object: 12 bytes, at any address. Fields in order: the bit
 * accumulator (unsigned 32-bit; bytes enter from the right), the number of
 * unread bits in it (0..32; the oldest is bit count-1), and the pending
 * end-of-band run of the progressive AC scans. Init and InitAlloc set all
 * three to 0. One state carries one scan or restart interval; initialise it
 * again at each restart marker and each scan. A state whose bit count is
 * outside 0..32 (which the library never leaves) is read as holding no bits.
 *
 * GetBufSize stores 12. Init: vktErrNullPtr for null, else vktOk.
 * InitAlloc: vktErrNullPtr for null or a failed allocation (nothing stored),
 * else vktOk. */
VKT_API vktResult vktiDecodeHuffmanStateGetBufSize_JPEG_8u(int32_t* size);
VKT_API vktResult vktiDecodeHuffmanStateInit_JPEG_8u(vktiDecodeHuffmanState* state);
VKT_API vktResult vktiDecodeHuffmanStateInitAlloc_JPEG_8u(vktiDecodeHuffmanState** pState);
VKT_API vktResult vktiDecodeHuffmanStateFree_JPEG_8u(vktiDecodeHuffmanState* obj);

/* Baseline (sequential) block: clears dst (64 coefficients, natural order,
 * any address), decodes the DC difference into *lastDC (wrapping in 16 bits)
 * and dst[0] = *lastDC, then the AC coefficients until EOB or position 63.
 * A DC size above 15 is taken modulo 16; any AC symbol of size 0 and run
 * below 15 ends the block as EOB; a ZRL that reaches position 64 ends it.
 * A run that carries the position past 63 (corrupt data): the coefficient's
 * value bits are read, the coefficient is dropped and the block ends.
 * Checks: src null (vktErrNullPtr); srcLen < 1 (vktErrSize); srcPos, dst,
 * lastDC, marker, dcSpec, acSpec, state null (vktErrNullPtr).
 * Statuses while decoding: vktErrShortBuffer when the input (or the bits
 * before a marker) ran out; vktWarnMarker for a completed block whose last
 * read, the value bits of the coefficient that ends it at position 63 (or a
 * run past it), needed the refill that met a marker; else vktOk. A marker met
 * anywhere else shows only in *marker. */
VKT_API vktResult vktiDecodeHuffman8x8_JPEG_1u16s_C1(const uint8_t* src, int32_t srcLen,
                                                     int32_t* srcPos, int16_t* dst, int16_t* lastDC,
                                                     int32_t* marker,
                                                     const vktiDecodeHuffmanSpec* dcSpec,
                                                     const vktiDecodeHuffmanSpec* acSpec,
                                                     vktiDecodeHuffmanState* state);

/* Progressive block decoders. dst is the caller's coefficient block for the
 * whole image (zero before the first scan); only the decoded positions are
 * written. lastDC holds the point-transformed DC of the previous block.
 *
 * Markers: like the baseline decoder, a progressive decoder whose refill
 * meets a marker goes on with the bits already in hand (the marker stays in
 * *marker and no more bytes are read) and fails with vktErrShortBuffer only
 * when those bits run out; a block completed this way returns vktOk. So the
 * whole rest of the file may be passed as the stream, and the progressive
 * decoders never return vktWarnMarker.
 *
 * Checks, in order: src null (vktErrNullPtr); srcLen < 1 (vktErrSize); the
 * other pointers up to marker null (vktErrNullPtr); Al outside 0..13, and for
 * the AC scans Ss outside 1..63 or Se outside Ss..63 (vktErrRange); the table
 * and state null (vktErrNullPtr). Then vktErrShortBuffer or vktOk.
 *
 * DCFirst: *lastDC += difference (16-bit wrap), dst[0] = *lastDC << Al.
 * DCRefine: one bit; a 1 sets bit Al of dst[0] (a bitwise or).
 * ACFirst: with an EOB run pending, counts it down and reads nothing.
 *   Otherwise dst[ZZ[k]] = value << Al over Ss..Se; an EOBr symbol sets the
 *   run to 2^r plus r more bits, minus one for this block. If those bits
 *   cannot be read the run holds 2^r. A run that carries the position past
 *   Se (corrupt data): the value bits are read, the coefficient is dropped
 *   and the block ends.
 * ACRefine: new coefficients of +-2^Al and one correction bit per non-zero
 *   coefficient of the band (a 1 adds 2^Al away from zero unless that bit is
 *   set); with an EOB run pending, or after an EOBr symbol, only the
 *   corrections from the current position to Se are read and the run is
 *   counted down (not if a correction bit cannot be read). A new coefficient
 *   whose place would lie past Se (corrupt data) is dropped and the block
 *   ends. */
VKT_API vktResult vktiDecodeHuffman8x8_DCFirst_JPEG_1u16s_C1(const uint8_t* src, int32_t srcLen,
                                                             int32_t* srcPos, int16_t* dst,
                                                             int16_t* lastDC, int32_t* marker,
                                                             int32_t Al,
                                                             const vktiDecodeHuffmanSpec* dcSpec,
                                                             vktiDecodeHuffmanState* state);
VKT_API vktResult vktiDecodeHuffman8x8_DCRefine_JPEG_1u16s_C1(const uint8_t* src, int32_t srcLen,
                                                              int32_t* srcPos, int16_t* dst,
                                                              int32_t* marker, int32_t Al,
                                                              vktiDecodeHuffmanState* state);
VKT_API vktResult vktiDecodeHuffman8x8_ACFirst_JPEG_1u16s_C1(const uint8_t* src, int32_t srcLen,
                                                             int32_t* srcPos, int16_t* dst,
                                                             int32_t* marker, int32_t Ss, int32_t Se,
                                                             int32_t Al,
                                                             const vktiDecodeHuffmanSpec* acSpec,
                                                             vktiDecodeHuffmanState* state);
VKT_API vktResult vktiDecodeHuffman8x8_ACRefine_JPEG_1u16s_C1(const uint8_t* src, int32_t srcLen,
                                                              int32_t* srcPos, int16_t* dst,
                                                              int32_t* marker, int32_t Ss,
                                                              int32_t Se, int32_t Al,
                                                              const vktiDecodeHuffmanSpec* acSpec,
                                                              vktiDecodeHuffmanState* state);

#ifdef __cplusplus
}
#endif

#endif
