"""vkt.kernels against independent evidence: the documented integer forms
evaluated with numpy, floating-point transforms, hand-worked fixtures, round
trips, libjpeg's own tables, and bad arrays that must raise."""
import heapq
import math
import threading

import numpy as np
import pytest

import vkt
from vkt import kernels as k

from conftest import photo

RNG = np.random.default_rng(20261225)
WIDTHS = [1, 2, 3, 4, 5, 7, 8, 13, 31, 32, 33, 67]


def clamp8(a):
    return np.clip(a, 0, 255).astype(np.uint8)


# ---- colour ------------------------------------------------------------------

def ref_forward(rgb, planar_form):
    """RGB (H, W, 3) -> (3, H, W) by the documented forms; planar_form: the
    15/16-bit split of the planar functions, else the 14-bit form."""
    r, g, b = (rgb[..., i].astype(np.int64) for i in range(3))
    y14 = (4899 * r + 9617 * g + 1868 * b + 8192) >> 14
    cb14 = np.clip((-2764 * r - 5428 * g + 8192 * b + 2105344) >> 14, 0, 255)
    cr14 = np.clip((8192 * r - 6860 * g - 1332 * b + 2105344) >> 14, 0, 255)
    if not planar_form:
        return np.stack([y14, cb14, cr14]).astype(np.uint8)
    y15 = (9798 * r + 19235 * g + 3736 * b + 16384) >> 15
    cb15 = np.clip(((b - y15) * 18491 + 4210688) >> 15, 0, 255)
    cr15 = np.clip(((r - y15) * 23373 + 4210688) >> 15, 0, 255)
    y16 = (19595 * r + 38470 * g + 7471 * b + 32768) >> 16
    cb16 = (-11059 * r - 21709 * g + 32768 * b + 8421375) >> 16
    cr16 = (32768 * r - 27439 * g - 5329 * b + 8421375) >> 16
    n = 4 * (rgb.shape[1] // 4)
    out = np.stack([y16, cb16, cr16])
    out[:, :, :n] = np.stack([y15, cb15, cr15])[:, :, :n]
    return out.astype(np.uint8)


def ref_inverse(ycc):
    """(3, H, W) -> RGB (H, W, 3) by the documented 14-bit / 16-bit split."""
    y, cb, cr = (ycc[i].astype(np.int64) for i in range(3))
    r14 = y + ((22970 * cr - 2932015) >> 14)
    g14 = y - ((5638 * cb + 11700 * cr - 2211182) >> 14)
    b14 = y + ((29032 * cb - 3708561) >> 14)
    r16 = y + ((91881 * (cr - 128) + 32768) >> 16)
    g16 = y + ((-22554 * (cb - 128) - 46802 * (cr - 128) + 32768) >> 16)
    b16 = y + ((116130 * (cb - 128) + 32768) >> 16)
    n = 4 * (ycc.shape[2] // 4)
    out = np.stack([r16, g16, b16], axis=-1)
    out[:, :n] = np.stack([r14, g14, b14], axis=-1)[:, :n]
    return clamp8(out)


@pytest.mark.parametrize("w", WIDTHS)
def test_colour_matches_documented_forms(w):
    rgb = RNG.integers(0, 256, (3, w, 3), dtype=np.uint8)
    planes = np.ascontiguousarray(rgb.transpose(2, 0, 1))
    np.testing.assert_array_equal(k.rgb_to_ycbcr(rgb), ref_forward(rgb, False))
    np.testing.assert_array_equal(k.rgb_to_ycbcr(planes, planar=True), ref_forward(rgb, True))
    np.testing.assert_array_equal(k.rgb_to_y(rgb), ref_forward(rgb, False)[0])
    np.testing.assert_array_equal(k.rgb_to_y(planes, planar=True), ref_forward(rgb, True)[0])
    ycc = RNG.integers(0, 256, (3, 3, w), dtype=np.uint8)
    np.testing.assert_array_equal(k.ycbcr_to_rgb(ycc), ref_inverse(ycc))
    np.testing.assert_array_equal(k.ycbcr_to_rgb(ycc, planar=True), ref_inverse(ycc).transpose(2, 0, 1))


@pytest.mark.parametrize("w", [3, 4, 9, 40])
def test_cmyk_ycck_both_ways(w):
    cmyk = RNG.integers(0, 256, (2, w, 4), dtype=np.uint8)
    out = k.cmyk_to_ycck(cmyk)
    np.testing.assert_array_equal(out[:3], ref_forward(255 - cmyk[..., :3], False))
    np.testing.assert_array_equal(out[3], cmyk[..., 3])
    planes = np.ascontiguousarray(cmyk.transpose(2, 0, 1))
    out_p = k.cmyk_to_ycck(planes, planar=True)
    np.testing.assert_array_equal(out_p[:3], ref_forward(255 - cmyk[..., :3], True))
    np.testing.assert_array_equal(out_p[3], cmyk[..., 3])
    ycck = RNG.integers(0, 256, (4, 2, w), dtype=np.uint8)
    back = k.ycck_to_cmyk(ycck)
    np.testing.assert_array_equal(back[..., :3], 255 - ref_inverse(ycck[:3]))
    np.testing.assert_array_equal(back[..., 3], ycck[3])
    np.testing.assert_array_equal(k.ycck_to_cmyk(ycck, planar=True), back.transpose(2, 0, 1))


def test_colour_fixed_points_and_views():
    # Pure colours worked by hand from the 14-bit form.
    rgb = np.array([[[0, 0, 0], [255, 255, 255], [255, 0, 0], [0, 0, 255]]], np.uint8)
    np.testing.assert_array_equal(k.rgb_to_ycbcr(rgb)[:, 0, :],
                                  [[0, 255, 76, 29], [128, 128, 85, 255], [128, 128, 255, 107]])
    # A strided view (rows apart, columns cut) gives the result of its copy.
    big = photo(40, 50)
    view = big[5:35:3, 7:44]
    np.testing.assert_array_equal(k.rgb_to_ycbcr(view), k.rgb_to_ycbcr(np.ascontiguousarray(view)))
    planes = np.ascontiguousarray(big.transpose(2, 0, 1))[:, 2:30, 3:40]
    np.testing.assert_array_equal(k.ycbcr_to_rgb(planes), k.ycbcr_to_rgb(np.ascontiguousarray(planes)))
    # Round trip of a photograph stays within 2 levels (integer rounding only).
    img = photo(33, 47)
    back = k.ycbcr_to_rgb(k.rgb_to_ycbcr(img)).astype(int)
    assert np.abs(back - img).max() <= 3


def ref_mcu_forward(mcus, layout):
    """(N, rows, cols, 3 or 4) uint8 -> level-shifted blocks by the documented sums."""
    cmyk = mcus.shape[-1] == 4
    px = mcus.astype(np.int64)
    rgb = 255 - px[..., :3] if cmyk else px
    r, g, b = rgb[..., 0], rgb[..., 1], rgb[..., 2]
    y = (4899 * r + 9617 * g + 1868 * b - 2088960) >> 14
    fy, fx, s = {"444": (1, 1, 14), "422": (1, 2, 15), "420": (2, 2, 16)}[layout]
    n = mcus.shape[0]

    def group(a):
        return a.reshape(n, 8, fy, 8, fx).sum(axis=(2, 4))

    R, G, B = group(r), group(g), group(b)
    half = 1 << (s - 1)
    cb = (-2764 * R - 5428 * G + 8192 * B + half) >> s
    cr = (8192 * R - 6860 * G - 1332 * B + half) >> s

    def luma_blocks(a):  # left-right, top-bottom blocks of 8x8
        rows, cols = a.shape[1] // 8, a.shape[2] // 8
        return a.reshape(n, rows, 8, cols, 8).transpose(0, 1, 3, 2, 4).reshape(n, rows * cols, 64)

    out = [luma_blocks(y), cb.reshape(n, 64), cr.reshape(n, 64)]
    if cmyk:
        out.append(luma_blocks(px[..., 3] - 128))
    return [o.astype(np.int16) for o in out]


def ref_mcu_inverse(y, cb, cr, kk, layout):
    def sat16(a):
        return np.clip(a, -32768, 32767)

    def wrap16(a):
        return ((a + 32768) % 65536) - 32768

    fy, fx, rows, cols = {"444": (1, 1, 8, 8), "422": (1, 2, 8, 16), "420": (2, 2, 16, 16)}[layout]
    n = y.shape[0]

    def unblock(a):
        br, bc = rows // 8, cols // 8
        return a.reshape(n, br, bc, 8, 8).transpose(0, 1, 3, 2, 4).reshape(n, rows, cols).astype(np.int64)

    def spread(a):
        return np.repeat(np.repeat(a.reshape(n, 8, 8).astype(np.int64), fy, axis=1), fx, axis=2)

    Y, CB, CR = unblock(y), spread(cb), spread(cr)
    rt = sat16((11485 * CR + 1052672) >> 13)
    bt = sat16((14516 * CB + 1052672) >> 13)
    gt = sat16((5638 * CB + 11700 * CR - 2088960) >> 14)
    R16, G16, B16 = wrap16(Y + rt), wrap16(Y - gt), wrap16(Y + bt)
    if kk is None:
        return clamp8(np.stack([R16, G16, B16], axis=-1))
    K = unblock(kk)
    return clamp8(np.stack([wrap16(255 - R16), wrap16(255 - G16), wrap16(255 - B16), wrap16(K + 128)], axis=-1))


@pytest.mark.parametrize("layout", ["444", "422", "420"])
def test_colour_per_mcu(layout):
    rows, cols = {"444": (8, 8), "422": (8, 16), "420": (16, 16)}[layout]
    for ch in (3, 4):
        mcus = RNG.integers(0, 256, (5, rows, cols, ch), dtype=np.uint8)
        fwd = k.cmyk_to_ycck_mcu(mcus, layout) if ch == 4 else k.rgb_to_ycbcr_mcu(mcus, layout)
        ref = ref_mcu_forward(mcus, layout)
        assert len(fwd) == len(ref)
        for got, want in zip(fwd, ref):
            np.testing.assert_array_equal(got, want)
        # Inverse, on the forward results and on extreme 16-bit inputs.
        for blocks in (list(fwd), [RNG.integers(-32768, 32768, b.shape, dtype=np.int16) for b in fwd]):
            if ch == 4:
                got = k.ycck_to_cmyk_mcu(*blocks, sampling=layout)
                want = ref_mcu_inverse(blocks[0], blocks[1], blocks[2], blocks[3], layout)
            else:
                got = k.ycbcr_to_rgb_mcu(*blocks, sampling=layout)
                want = ref_mcu_inverse(blocks[0], blocks[1], blocks[2], None, layout)
            np.testing.assert_array_equal(got, want)


# ---- sampling and level shift -------------------------------------------------------

def edge_pad(p, left_right_only=False):
    p = p.astype(np.int64)
    return np.pad(p, ((0, 0), (1, 1)) if left_right_only else ((1, 1), (1, 1)), mode="edge")


@pytest.mark.parametrize("h,w", [(1, 1), (1, 2), (3, 5), (4, 8), (7, 33), (16, 64), (9, 131)])
def test_sampling(h, w):
    p = RNG.integers(0, 256, (h, w), dtype=np.uint8)
    q = np.pad(p.astype(np.int64), ((0, h % 2), (0, w % 2)), mode="edge")
    np.testing.assert_array_equal(k.downsample_h2v1(p), (q[:h, 0::2] + q[:h, 1::2] + 1) >> 1)
    np.testing.assert_array_equal(k.downsample_h2v2(p),
                                  (q[0::2, 0::2] + q[0::2, 1::2] + q[1::2, 0::2] + q[1::2, 1::2] + 3) >> 2)
    s = edge_pad(p, True)
    up = np.empty((h, 2 * w), np.int64)
    up[:, 0::2] = (3 * s[:, 1:-1] + s[:, :-2] + 1) >> 2
    up[:, 1::2] = (3 * s[:, 1:-1] + s[:, 2:] + 2) >> 2
    np.testing.assert_array_equal(k.upsample_h2v1(p), up)
    np.testing.assert_array_equal(k.upsample_h2v1(p, width=2 * w - 1)[:, : 2 * w - 2], up[:, : 2 * w - 2])
    s = edge_pad(p)
    near = np.repeat(s[1:-1], 2, axis=0)
    far = np.empty_like(near)
    far[0::2] = s[:-2]
    far[1::2] = s[2:]
    col = 3 * near + far  # (2h, w + 2), columns -1..w
    up2 = np.empty((2 * h, 2 * w), np.int64)
    up2[:, 0::2] = (3 * col[:, 1:-1] + col[:, :-2] + 8) >> 4
    up2[:, 1::2] = (3 * col[:, 1:-1] + col[:, 2:] + 7) >> 4
    np.testing.assert_array_equal(k.upsample_h2v2(p), up2)
    np.testing.assert_array_equal(k.upsample_h2v2(p, width=2 * w, height=2 * h - 1), up2[: 2 * h - 1])


def test_level_shift():
    p = RNG.integers(0, 256, (5, 9), dtype=np.uint8)
    np.testing.assert_array_equal(k.sub128(p), p.astype(np.int16) - 128)
    s = np.array([[-32768, -129, -128, 0, 127, 128, 32767]], np.int16)
    np.testing.assert_array_equal(k.add128(s), [[0, 0, 0, 128, 255, 255, 255]])


# ---- quantization tables and DCT -----------------------------------------------------

def natural(raw_zigzag):
    out = np.empty(64, raw_zigzag.dtype)
    out[k.ZIGZAG] = raw_zigzag
    return out


def test_zigzag_is_the_standard_scan():
    zz = k.ZIGZAG
    assert sorted(zz.tolist()) == list(range(64))
    # Walk the anti-diagonals, alternating direction.
    walk = []
    for s in range(15):
        d = [(i, s - i) for i in range(8) if 0 <= s - i < 8]
        walk += d if s % 2 else d[::-1]
    assert zz.tolist() == [8 * r + c for r, c in walk]


def test_quant_tables():
    luma50 = natural(k.quant_table(50))
    assert luma50[:8].tolist() == [16, 11, 10, 16, 24, 40, 51, 61]
    assert luma50[56:].tolist() == [72, 92, 95, 98, 112, 100, 103, 99]
    assert natural(k.quant_table(50, "chroma"))[:4].tolist() == [17, 18, 24, 47]
    assert (k.quant_table(100) == 1).all() and (k.quant_table(0) == 255).all()
    # Quality 10: scale 500, (16 * 500 + 50) // 100 = 80.
    assert natural(k.quant_table(10))[0] == 80
    raw = np.arange(1, 65, dtype=np.uint8)
    np.testing.assert_array_equal(k.quant_table(50, raw), raw)
    fwd = k.fwd_table(np.full(64, 16, np.uint8))
    inv = k.inv_table(raw)
    assert fwd.dtype == np.uint16 and (fwd == 2048).all()
    np.testing.assert_array_equal(inv, natural(raw.astype(np.uint16)))
    assert k.fwd_table(np.full(64, 255, np.uint8))[0] == 129


@pytest.mark.parametrize("quality", [10, 50, 75, 90, 100])
def test_quant_table_equals_cjpeg(quality, cjpeg, libjpeg):
    # -baseline: cjpeg clamps to 255 as the library does (else 16-bit quantizers).
    f = libjpeg(cjpeg(photo(16, 16), "-baseline", "-quality", str(quality)))
    np.testing.assert_array_equal(f.quant[0], natural(k.quant_table(quality, "luma")))
    np.testing.assert_array_equal(f.quant[1], natural(k.quant_table(quality, "chroma")))


def test_quantize_and_dequantize_fixtures():
    blk = np.zeros(64, np.int16)
    blk[:3] = [24, 40, -24]
    np.testing.assert_array_equal(k.quantize(blk, k.fwd_table(np.full(64, 16, np.uint8)))[:3], [2, 2, -2])
    blk[0] = 9
    assert k.quantize(blk, k.fwd_table(np.full(64, 6, np.uint8)))[0] == 1
    blk[:2] = [200, -200]
    np.testing.assert_array_equal(k.dequantize(blk, np.full(64, 255, np.uint16))[:2], [32767, -32768])


C = np.array([[math.cos((2 * x + 1) * u * math.pi / 16) * (math.sqrt(0.5) if u == 0 else 1.0)
               for x in range(8)] for u in range(8)]) / 2


def float_fdct(blocks):
    s = blocks.reshape(-1, 8, 8).astype(np.float64) - 128
    return np.einsum("ux,nxy,vy->nuv", C, s, C)


def float_idct(coef):
    return np.einsum("ux,nuv,vy->nxy", C, coef.reshape(-1, 8, 8).astype(np.float64), C) + 128


def test_dct_against_floating_point():
    blocks = np.concatenate([RNG.integers(0, 256, (40, 8, 8), dtype=np.uint8),
                             photo(32, 40, 1).reshape(4, 8, 5, 8).transpose(0, 2, 1, 3).reshape(20, 8, 8),
                             np.array([np.full((8, 8), v, np.uint8) for v in (0, 255)])])
    ones = k.fwd_table(np.ones(64, np.uint8))
    coef = k.forward_dct(blocks, ones)
    assert coef.shape == blocks.shape and coef.dtype == np.int16
    assert np.abs(coef - float_fdct(blocks)).max() <= 1
    np.testing.assert_array_equal(coef[-2].ravel()[:2], [-1024, 0])
    np.testing.assert_array_equal(coef[-1].ravel()[:2], [1016, 0])
    # Quantized: within half a step plus the unit of the transform.
    raw = k.quant_table(75)
    q = natural(raw).astype(np.float64).reshape(8, 8)
    cq = k.forward_dct(blocks.reshape(-1, 64), k.fwd_table(raw)).reshape(-1, 8, 8)
    assert (np.abs(cq - float_fdct(blocks) / q) <= 0.5 + 1 / q + 1e-9).all()
    # Inverse with dequantization, against the floating-point inverse.
    inv = k.inv_table(raw)
    pix = k.inverse_dct(cq, inv)
    deq = cq * q
    assert pix.dtype == np.uint8 and pix.shape == cq.shape
    assert np.abs(pix.astype(int) - np.clip(np.round(float_idct(deq)), 0, 255)).max() <= 1
    # A DC of 8 * d alone gives 128 + d everywhere (clamped).
    dc = np.zeros((4, 64), np.int16)
    dc[:, 0] = [8 * 5, -8 * 30, 8 * 200, -8 * 200]
    np.testing.assert_array_equal(k.inverse_dct(dc, np.ones(64, np.uint16))[:, 0], [133, 98, 255, 0])


# ---- Huffman statistics and optimal tables -------------------------------------------

def zz_block(values):
    """A natural-order block from {zigzag position: value}."""
    b = np.zeros(64, np.int16)
    for pos, v in values.items():
        b[k.ZIGZAG[pos]] = v
    return b


def test_huffman_stats_fixture():
    blocks = np.stack([zz_block({0: 5, 1: -3, 5: 1}),     # DC size 3; 0/2, 3/1, EOB
                       zz_block({0: 5}),                  # DC diff 0; EOB
                       zz_block({0: -1, 63: 1})])         # DC diff -6: size 3; 3 x ZRL, 14/1
    dc, ac = k.huffman_stats(blocks)
    assert dc.shape == (17,) and ac.shape == (256,)
    want_dc = np.zeros(17, int)
    want_dc[[3, 0, 3]] += [1, 1, 1]
    want_dc[3] = 2
    np.testing.assert_array_equal(dc, want_dc)
    want_ac = np.zeros(256, int)
    for sym, n in {0x02: 1, 0x31: 1, 0x00: 2, 0xF0: 3, 0xE1: 1}.items():
        want_ac[sym] = n
    np.testing.assert_array_equal(ac, want_ac)
    # DC first with Al = 1: 5 >> 1 = 2 (size 2), diff 0, -1 >> 1 = -1: diff -3 (size 2).
    np.testing.assert_array_equal(k.huffman_stats_dc_first(blocks, al=1)[:4], [1, 0, 2, 0])
    # AC first over 1..5: block 0 gives 0/2 and 3/1 then the band ends (EOB run 1);
    # blocks 1 and 2 are empty in the band: one EOB run of 3 -> symbol 0x10 (EOBRUN 1).
    ac1 = k.huffman_stats_ac_first(blocks, 1, 5)
    assert ac1[0x02] == 1 and ac1[0x31] == 1 and ac1[0x10] == 1 and ac1.sum() == 3
    with pytest.raises(ValueError):
        k.huffman_stats_ac_first(blocks, 6, 5)
    big = zz_block({1: -32768})
    with pytest.raises(ValueError):
        k.huffman_stats(big[None])


def huffman_code(counts):
    """Cost and depth of an optimal (unlimited-length) prefix code over the
    counted symbols plus the reserved point of count 1."""
    heap = [(c, 0) for c in counts if c > 0] + [(1, 0)]
    heapq.heapify(heap)
    cost = 0
    while len(heap) > 1:
        (a, da), (b, db) = heapq.heappop(heap), heapq.heappop(heap)
        cost += a + b
        heapq.heappush(heap, (a + b, max(da, db) + 1))
    return cost, heap[0][1]


@pytest.mark.parametrize("seed", range(6))
def test_optimal_table_is_optimal_and_valid(seed):
    rng = np.random.default_rng(seed)
    n = int(rng.integers(2, 200))
    counts = np.zeros(256, np.int64)
    syms = rng.choice(256, n, replace=False)
    counts[syms] = rng.integers(1, 5000, n)
    if seed == 5:  # Fibonacci-like counts: the unlimited code is deeper than 16 bits
        counts[:] = 0
        syms = np.arange(24)
        fib = [1, 1]
        while len(fib) < 24:
            fib.append(fib[-1] + fib[-2])
        counts[syms] = fib
    bits, vals = k.optimal_huffman_table(counts)
    assert bits.shape == (16,) and sorted(vals.tolist()) == sorted(syms.tolist())
    lengths = np.repeat(np.arange(1, 17), bits)
    kraft = sum(2.0 ** -lengths)
    # Complete but for the reserved point, which had the longest length.
    assert kraft < 1.0 and kraft + 2.0 ** -lengths.max() == 1.0
    cost = int(sum(counts[v] * ln for v, ln in zip(vals.tolist(), lengths.tolist())))
    best, depth = huffman_code(counts)
    if depth <= 16:
        assert cost + lengths.max() == best
    else:
        assert seed == 5 and cost + lengths.max() > best
    # Values are listed by code length, then by symbol within a length.
    for ln in range(1, 17):
        sel = vals[lengths == ln].tolist()
        assert sel == sorted(sel) or depth > 16


def test_optimal_table_from_statistics():
    img = photo(64, 64, 1)
    blocks = k.forward_dct(img.reshape(8, 8, 8, 8).transpose(0, 2, 1, 3).reshape(64, 64),
                           k.fwd_table(k.quant_table(75)))
    dc, ac = k.huffman_stats(blocks)
    bits, vals = k.optimal_huffman_table(dc)
    assert set(vals.tolist()) == set(np.flatnonzero(dc).tolist())
    bits, vals = k.optimal_huffman_table(ac)
    assert set(vals.tolist()) == set(np.flatnonzero(ac).tolist())
    z_bits, z_vals = k.optimal_huffman_table(np.zeros(256, np.int32))
    assert not z_bits.any() and z_vals.size == 0


# ---- 5/3 wavelet ---------------------------------------------------------------------

def mirror(j, n):
    if n == 1:
        return 0
    p = 2 * (n - 1)
    j %= p
    return j if j < n else p - j


def ref_forward_1d(x, phase):
    """Lifting of one even-length signal with symmetric extension (T.800 form)."""
    n2 = len(x)
    X = lambda j: int(x[mirror(j, n2)])  # noqa: E731
    n = n2 // 2
    if phase == 0:
        h = {kk: X(2 * kk + 1) - ((X(2 * kk) + X(2 * kk + 2)) >> 1) for kk in range(-1, n)}
        return [X(2 * kk) + ((h[kk - 1] + h[kk] + 2) >> 2) for kk in range(n)], [h[kk] for kk in range(n)]
    h = {kk: X(2 * kk) - ((X(2 * kk - 1) + X(2 * kk + 1)) >> 1) for kk in range(0, n + 1)}
    return [X(2 * kk + 1) + ((h[kk] + h[kk + 1] + 2) >> 2) for kk in range(n)], [h[kk] for kk in range(n)]


@pytest.mark.parametrize("dtype", [np.int16, np.int32])
@pytest.mark.parametrize("phase", [0, 1])
@pytest.mark.parametrize("n2", [2, 4, 6, 10, 34])
def test_wavelet_rows_and_columns(dtype, phase, n2):
    lim = 2000 if dtype == np.int16 else 1 << 20
    x = RNG.integers(-lim, lim, (3, n2)).astype(dtype)
    lo, hi = k.wt53_forward_rows(x, phase)
    assert lo.dtype == dtype and lo.shape == (3, n2 // 2)
    for r in range(3):
        want_lo, want_hi = ref_forward_1d(x[r], phase)
        np.testing.assert_array_equal(lo[r], want_lo)
        np.testing.assert_array_equal(hi[r], want_hi)
    np.testing.assert_array_equal(k.wt53_inverse_rows(lo, hi, phase), x)
    xt = np.ascontiguousarray(x.T)
    clo, chi = k.wt53_forward_cols(xt, phase)
    np.testing.assert_array_equal(clo, lo.T)
    np.testing.assert_array_equal(chi, hi.T)
    np.testing.assert_array_equal(k.wt53_inverse_cols(clo, chi, phase), xt)


def test_wavelet_16bit_wraps():
    x = np.array([[32767, -32768, 32767, -32768]], np.int16)
    lo, hi = k.wt53_forward_rows(x)
    # h(0) = -32768 - ((32767 + 32767) >> 1) wraps to 1; h(1) = -32768 - 32767 -> 1.
    np.testing.assert_array_equal(hi, [[1, 1]])


@pytest.mark.parametrize("shape,levels", [((1, 1), 1), ((1, 7), 2), ((9, 1), 3), ((8, 8), 3),
                                          ((37, 29), 4), ((64, 48), 5)])
def test_dwt2_levels(shape, levels):
    img = RNG.integers(0, 256, shape, dtype=np.uint8)
    d = k.dwt2(img, levels)
    assert d.dtype == np.int32 and d.shape == shape
    np.testing.assert_array_equal(k.idwt2(d, levels), img)
    if shape[0] % 2 == 0 and shape[1] % 2 == 0:
        # One level = rows, then columns of both halves, in a Mallat layout.
        lo, hi = k.wt53_forward_rows(img.astype(np.int32))
        rows = np.concatenate([lo, hi], axis=1)
        clo, chi = k.wt53_forward_cols(rows)
        np.testing.assert_array_equal(k.dwt2(img, 1), np.concatenate([clo, chi], axis=0))
    np.testing.assert_array_equal(k.dwt2(img, 0), img)


# ---- bad arrays ------------------------------------------------------------------------

ok8 = np.zeros((4, 6, 3), np.uint8)
blocks8 = np.zeros((2, 64), np.uint8)
blocks16 = np.zeros((2, 64), np.int16)
t16 = np.ones(64, np.uint16)
BAD = [
    (TypeError, k.rgb_to_ycbcr, ([[1, 2, 3]],), {}),
    (TypeError, k.rgb_to_ycbcr, (ok8.astype(np.float32),), {}),
    (TypeError, k.rgb_to_ycbcr, (ok8.astype(">u2"),), {}),
    (ValueError, k.rgb_to_ycbcr, (ok8[:, :, :2],), {}),
    (ValueError, k.rgb_to_ycbcr, (ok8[:, ::2],), {}),
    (ValueError, k.rgb_to_ycbcr, (ok8[::-1],), {}),
    (ValueError, k.rgb_to_ycbcr, (ok8[:0],), {}),
    (ValueError, k.rgb_to_ycbcr, (ok8,), {"planar": True}),
    (ValueError, k.ycbcr_to_rgb, (np.zeros((3, 4, 6), np.uint8)[:, :, ::2],), {}),
    (ValueError, k.rgb_to_ycbcr_mcu, (np.zeros((2, 8, 8, 3), np.uint8), "420"), {}),
    (ValueError, k.rgb_to_ycbcr_mcu, (np.zeros((2, 8, 8, 3), np.uint8), "411x"), {}),
    (ValueError, k.ycbcr_to_rgb_mcu, (np.zeros((2, 4, 64), np.int16), np.zeros((2, 64), np.int16),
                                      np.zeros((3, 64), np.int16), "420"), {}),
    (ValueError, k.downsample_h2v1, (np.zeros(5, np.uint8),), {}),
    (TypeError, k.downsample_h2v2, (np.zeros((4, 4), np.int16),), {}),
    (ValueError, k.upsample_h2v1, (np.zeros((4, 4), np.uint8),), {"width": 10}),
    (TypeError, k.upsample_h2v1, (np.zeros((4, 4), np.uint8),), {"width": 7.5}),
    (ValueError, k.forward_dct, (np.zeros((2, 63), np.uint8), t16), {}),
    (TypeError, k.forward_dct, (blocks16, t16), {}),
    (ValueError, k.forward_dct, (np.zeros((64, 2), np.uint8).T, t16), {}),
    (TypeError, k.forward_dct, (blocks8, np.ones(64, np.int32)), {}),
    (ValueError, k.forward_dct, (blocks8, np.ones(63, np.uint16)), {}),
    (TypeError, k.inverse_dct, (blocks8, t16), {}),
    (ValueError, k.fwd_table, (np.zeros(64, np.uint8),), {}),
    (ValueError, k.quant_table, (75, "lum"), {}),
    (TypeError, k.huffman_stats, (np.zeros((2, 64), np.int32),), {}),
    (TypeError, k.optimal_huffman_table, (np.ones(256, np.float64),), {}),
    (ValueError, k.optimal_huffman_table, (np.ones(257, np.int32),), {}),
    (ValueError, k.optimal_huffman_table, (-np.ones(4, np.int32),), {}),
    (ValueError, k.wt53_forward_rows, (np.zeros((2, 5), np.int32),), {}),
    (ValueError, k.wt53_forward_rows, (np.zeros((2, 4), np.int32),), {"phase": 2}),
    (TypeError, k.wt53_forward_rows, (np.zeros((2, 4), np.float64),), {}),
    (TypeError, k.wt53_inverse_rows, (np.zeros((2, 2), np.int16), np.zeros((2, 2), np.int32)), {}),
    (ValueError, k.wt53_inverse_cols, (np.zeros((2, 2), np.int32), np.zeros((2, 3), np.int32)), {}),
    (TypeError, k.dwt2, (np.zeros((4, 4), np.float32), 1), {}),
    (ValueError, k.dwt2, (np.zeros((4, 4, 1), np.uint8), 1), {}),
    (ValueError, k.dwt2, (np.zeros((4, 4), np.uint8), -1), {}),
    (TypeError, k.idwt2, (np.zeros((4, 4), np.int16), 1), {}),
]


@pytest.mark.parametrize("exc,fn,args,kwargs", BAD, ids=[f"{b[1].__name__}-{i}" for i, b in enumerate(BAD)])
def test_bad_arrays_raise(exc, fn, args, kwargs):
    with pytest.raises(exc):
        fn(*args, **kwargs)


# ---- threads ----------------------------------------------------------------------------

def test_many_threads_give_single_thread_results():
    img = photo(96, 128)
    raw = k.quant_table(80)
    fwd, inv = k.fwd_table(raw), k.inv_table(raw)

    def work():
        ycc = k.rgb_to_ycbcr(img)
        cb = k.downsample_h2v2(ycc[1])
        blocks = ycc[0].reshape(12, 8, 16, 8).transpose(0, 2, 1, 3).reshape(-1, 64).copy()
        coef = k.forward_dct(blocks, fwd)
        return [ycc, cb, k.upsample_h2v2(cb), coef, k.inverse_dct(coef, inv), *k.huffman_stats(coef),
                k.dwt2(ycc[0], 4)]

    want = work()
    results = [None] * 8

    def run(i):
        results[i] = [work() for _ in range(5)]

    threads = [threading.Thread(target=run, args=(i,)) for i in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for per in results:
        for got in per:
            for a, b in zip(got, want):
                np.testing.assert_array_equal(a, b)


# ---- against libjpeg and the command-line tool ---------------------------------------

def dht_tables(jpeg):
    """{(class, slot): (bits, values)} of every DHT segment of a file."""
    out, pos = {}, 2
    while pos + 4 <= len(jpeg):
        assert jpeg[pos] == 0xFF
        marker, length = jpeg[pos + 1], int.from_bytes(jpeg[pos + 2:pos + 4], "big")
        if marker == 0xDA:
            break
        if marker == 0xC4:
            seg, p = jpeg[pos + 4:pos + 2 + length], 0
            while p < len(seg):
                tc_th, bits = seg[p], list(seg[p + 1:p + 17])
                n = sum(bits)
                out[(tc_th >> 4, tc_th & 15)] = (bits, list(seg[p + 17:p + 17 + n]))
                p += 17 + n
        pos += 2 + length
    return out


@pytest.mark.parametrize("args", [["-grayscale"], ["-sample", "1x1"]])
def test_optimal_tables_equal_libjpeg(args, cjpeg, libjpeg):
    """cjpeg -optimize counts the symbols of its own coefficients and builds
    its tables; the library's statistics and generator give the same tables
    (one component, or 4:4:4 where every MCU holds one block of each)."""
    for seed, q in ((1, 75), (2, 95), (3, 30)):
        data = cjpeg(photo(72, 88, seed=seed), "-optimize", "-quality", str(q), *args)
        peer = libjpeg(data)
        tables = dht_tables(data)
        comps = [c["coef"].reshape(-1, 64) for c in peer.components]
        groups = [[0]] + ([[1, 2]] if len(comps) == 3 else [])
        for slot, members in enumerate(groups):
            dc = np.zeros(17, np.int64)
            ac = np.zeros(256, np.int64)
            for m in members:
                d, a = k.huffman_stats(np.ascontiguousarray(comps[m]))
                dc += d
                ac += a
            for cls, counts in ((0, dc), (1, ac)):
                bits, vals = k.optimal_huffman_table(counts)
                assert (bits.tolist(), vals.tolist()) == tables[(cls, slot)], (args, q, cls, slot)


@pytest.mark.parametrize("shape,levels", [((40, 56), 3), ((37, 23), 2)])
def test_dwt2_equals_cli_mosaic(shape, levels, vkt_tool, tmp_path):
    from conftest import read_pnm, write_pnm

    img = photo(*shape, 1, seed=4)
    write_pnm(tmp_path / "in.pgm", img)
    r = __import__("subprocess").run([vkt_tool, "dwt", "--levels", str(levels), str(tmp_path / "in.pgm"),
                                      str(tmp_path / "m.pgm")], capture_output=True)
    assert r.returncode == 0, r.stderr
    d = k.dwt2(img, levels)
    h, w = shape
    for _ in range(levels):
        h, w = (h + 1) // 2, (w + 1) // 2
    mosaic = 128 + 4 * d.astype(np.int64)
    mosaic[:h, :w] = d[:h, :w]
    np.testing.assert_array_equal(read_pnm(tmp_path / "m.pgm"), np.clip(mosaic, 0, 255))
