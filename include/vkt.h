/* vkt -- exact-integer building blocks for JPEG codecs.
 *
 * One umbrella header for the whole C interface: Huffman coding of 8x8
 * blocks (baseline and progressive), fused DCTs with quantization,
 * quantization tables, level shift, colour conversion, chroma sampling and
 * the JPEG 2000 reversible 5/3 wavelet. Compiles as C99 and as C++. */
#ifndef VKT_H
#define VKT_H

#include "vkt/types.h"
#include "vkt/core.h"
#include "vkt/quant.h"
#include "vkt/dct.h"
#include "vkt/huffman_decode.h"
#include "vkt/huffman_encode.h"
#include "vkt/color.h"
#include "vkt/sampling.h"
#include "vkt/wavelet.h"

#endif
