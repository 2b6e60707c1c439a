"""The vkt library's kernel families over numpy arrays, with its exact results.

Every function checks its arrays first (TypeError for a wrong type or dtype,
ValueError for a wrong shape or memory layout), then runs the library with
the GIL released. Results are new C-contiguous arrays.

Colour (8-bit samples; the RGB/CMYK side interleaved (H, W, C), or planar
(C, H, W) with planar=True; the YCbCr/YCCK side always planes (C, H, W)):
    rgb_to_ycbcr, rgb_to_y, cmyk_to_ycck, ycbcr_to_rgb, ycck_to_cmyk
Colour per MCU (level-shifted int16 blocks; sampling "444", "422", "420"):
    rgb_to_ycbcr_mcu(mcus) -> (y, cb, cr)   mcus (N, 8|16, 8|16, 3) uint8
    cmyk_to_ycck_mcu(mcus) -> (y, cb, cr, k)
    ycbcr_to_rgb_mcu(y, cb, cr), ycck_to_cmyk_mcu(y, cb, cr, k)
Sampling (2-D uint8 planes):
    downsample_h2v1, downsample_h2v2 (an odd last column/row is completed
    with a copy of the edge sample), upsample_h2v1(plane, width=None),
    upsample_h2v2(plane, width=None, height=None) (triangle filter; the
    border the filter reads is made of copies of the edge samples)
Level shift: sub128 (uint8 -> int16), add128 (int16 -> uint8, clamped)
Quantization and DCT (blocks (N, 64), (N, 8, 8), (64,) or (8, 8); tables
natural order unless stated):
    ZIGZAG                      natural index of each zigzag position
    quant_table(quality, base)  raw table (64,) uint8 in zigzag order, from
                                the T.81 example table "luma" or "chroma"
                                or a raw table of your own
    fwd_table(raw), inv_table(raw) -> (64,) uint16
    forward_dct(blocks uint8, fwd_table) -> int16 quantized coefficients
    inverse_dct(coefficients int16, inv_table) -> uint8 samples
    quantize(blocks int16, fwd_table), dequantize(blocks int16, inv_table)
Huffman (the blocks of one component in coding order, DC prediction from 0):
    huffman_stats(blocks) -> (dc counts (17,), ac counts (256,))
    huffman_stats_dc_first(blocks, al=0) -> (12,)
    huffman_stats_ac_first(blocks, ss, se, al=0) -> (256,)
    huffman_stats_ac_refine(blocks, ss, se, al) -> (256,)
    optimal_huffman_table(counts) -> (bits (16,), values (n,)) as DHT holds them
5/3 wavelet (int16 or int32; whole-sample symmetric extension at the ends):
    wt53_forward_rows(x, phase=0) -> (low, high); wt53_inverse_rows(low, high, phase=0)
    wt53_forward_cols(x, phase=0) -> (low, high); wt53_inverse_cols(low, high, phase=0)
    dwt2(image, levels) -> int32 Mallat layout; idwt2(coefficients, levels)
"""
from ._vkt import kernels as _k

__all__ = [n for n in dir(_k) if not n.startswith("_")]
globals().update({n: getattr(_k, n) for n in __all__})
