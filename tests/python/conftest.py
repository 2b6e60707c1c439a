"""Shared fixtures of the Python tests.

The package is taken from the build tree (<build>/python, <build> from
VKT_BUILD_DIR, default build/ at the top of the tree) unless VKT_INSTALLED=1
asks for the installed one. Peers: libjpeg through the tree's small dump
program (<build>/python/vkt_py_jpeg_peer), cjpeg/djpeg/jpegtran from
libjpeg-turbo-progs, and the vkt command-line tool (<build>/tools/vkt).
"""
import os
import pathlib
import shutil
import struct
import subprocess
import sys
import zlib

import numpy as np
import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
BUILD = pathlib.Path(os.environ.get("VKT_BUILD_DIR", ROOT / "build")).resolve()
if os.environ.get("VKT_INSTALLED") != "1":
    sys.path.insert(0, str(BUILD / "python"))
    # Dask workers are fresh processes: they find the package the same way.
    os.environ["PYTHONPATH"] = os.pathsep.join(
        [str(BUILD / "python")] + [p for p in os.environ.get("PYTHONPATH", "").split(os.pathsep) if p])


def photo(h, w, channels=3, seed=1):
    """A photograph-like test picture: smooth colour fields, edges, a little noise."""
    rng = np.random.default_rng(seed)
    y, x = np.mgrid[0:h, 0:w].astype(np.float64)
    planes = []
    for c in range(channels):
        f = 128 + 90 * np.sin(x / (9.0 + 4 * c) + c) * np.cos(y / (13.0 + 3 * c))
        f += np.where((x + 2 * y + 7 * c) % 61 < 30, 25, -25)
        f += rng.normal(0, 6, (h, w))
        planes.append(f)
    img = np.clip(np.stack(planes, axis=-1), 0, 255).astype(np.uint8)
    return img[:, :, 0] if channels == 1 else img


def write_pnm(path, img):
    """Binary PGM (2-D) or PPM (H, W, 3)."""
    img = np.ascontiguousarray(img)
    if img.ndim == 2:
        head = b"P5\n%d %d\n255\n" % (img.shape[1], img.shape[0])
    else:
        head = b"P6\n%d %d\n255\n" % (img.shape[1], img.shape[0])
    pathlib.Path(path).write_bytes(head + img.tobytes())


def png_bytes(img, icc=None):
    """A PNG file of an (H, W, C) uint8 or uint16 array, C = 1 gray, 2 gray +
    alpha, 3 RGB, 4 RGBA: filter 0 on every row, one IDAT, an iCCP chunk
    with the profile if given. Written here from the format's chunks, so the
    inputs owe nothing to the image code under test."""
    img = np.asarray(img)
    if img.ndim == 2:
        img = img[..., None]
    h, w, c = img.shape
    bits = 16 if img.dtype == np.uint16 else 8
    rows = np.ascontiguousarray(img.astype(">u2") if bits == 16 else img).reshape(h, -1).view(np.uint8)
    raw = b"".join(b"\0" + rows[y].tobytes() for y in range(h))

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

    out = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, bits, {1: 0, 2: 4, 3: 2, 4: 6}[c],
                                                                     0, 0, 0))
    if icc is not None:
        out += chunk(b"iCCP", b"test profile\0\0" + zlib.compress(icc))
    return out + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b"")


# 16-bit samples where taking the high byte (what an 8-bit conversion by
# truncation gives) and the tool's rounding, (v * 255 + 32767) // 65535,
# differ, and where they agree.
LEVELS16 = np.array([0, 128, 129, 200, 1000, 32767, 32768, 32896, 40000, 65406, 65407, 65535], np.uint16)


def photo16(h, w, seed):
    """A 16-bit RGB picture: a photograph scaled up with noise in the low byte,
    the first row the table above."""
    rng = np.random.default_rng(seed)
    px = photo(h, w, seed=seed).astype(np.uint16) * 257 + rng.integers(-128, 128, (h, w, 3)).clip(0, 255)
    px = px.clip(0, 65535).astype(np.uint16)
    px[0, :, :] = np.resize(LEVELS16, (w * 3,)).reshape(w, 3)
    return px


def png_chunks(data):
    """[(type, body)] of a PNG file."""
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    pos, out = 8, []
    while pos < len(data):
        n, = struct.unpack(">I", data[pos:pos + 4])
        out.append((data[pos + 4:pos + 8], data[pos + 8:pos + 8 + n]))
        pos += 12 + n
    return out


def icc_profile(gray=False, tag_bytes=300):
    """A small well-formed ICC profile (header, one private tag of noise) that
    libpng accepts in an iCCP chunk."""
    size = 144 + tag_bytes
    icc = bytearray(size)
    icc[0:4] = struct.pack(">I", size)
    icc[8] = 4
    icc[12:16] = b"mntr"
    icc[16:20] = b"GRAY" if gray else b"RGB "
    icc[20:24] = b"XYZ "
    icc[36:40] = b"acsp"
    icc[68:80] = struct.pack(">III", 0xF6D6, 0x10000, 0xD32D)
    icc[128:144] = struct.pack(">I4sII", 1, b"vktT", 144, tag_bytes)
    icc[144:] = np.random.default_rng(3).integers(0, 256, tag_bytes, dtype=np.uint8).tobytes()
    return bytes(icc)


def read_pnm(path):
    data = pathlib.Path(path).read_bytes()
    parts = data.split(maxsplit=4)
    magic, w, h, maxval, rest = parts[0], int(parts[1]), int(parts[2]), int(parts[3]), parts[4]
    assert maxval == 255
    c = 1 if magic == b"P5" else 3
    arr = np.frombuffer(rest[: w * h * c], np.uint8)
    return arr.reshape(h, w) if c == 1 else arr.reshape(h, w, c)


class LibjpegCoefficients:
    def __init__(self, txt, binary):
        lines = txt.splitlines()
        w, h, n, cs, _ = map(int, lines[0].split())
        self.width, self.height, self.colorspace = w, h, cs
        self.components = []
        off = 0
        for i in range(n):
            cid, hs, vs, tq, bw, bh = map(int, lines[1 + i].split())
            count = bw * bh * 64
            coef = np.frombuffer(binary, np.int16, count, off).reshape(bh, bw, 64)
            off += count * 2
            self.components.append(dict(id=cid, h=hs, v=vs, tq=tq, coef=coef))
        self.quant = {}
        for t in range(4):
            vals = list(map(int, lines[1 + n + t].split()))
            if vals[0]:
                self.quant[t] = np.array(vals[1:], np.uint16)
        self.warnings = int(lines[-1])


@pytest.fixture(scope="session")
def libjpeg(tmp_path_factory):
    """libjpeg's own reading of a file: libjpeg(data) -> LibjpegCoefficients."""
    tool = BUILD / "python" / "vkt_py_jpeg_peer"
    if not tool.exists():
        pytest.skip("vkt_py_jpeg_peer not built")
    d = tmp_path_factory.mktemp("libjpeg")
    counter = [0]

    def read(data):
        counter[0] += 1
        src = d / ("in%d.jpg" % counter[0])
        src.write_bytes(bytes(data))
        out = d / ("out%d" % counter[0])
        r = subprocess.run([str(tool), "coef", str(src), str(out)], capture_output=True, text=True)
        assert r.returncode == 0, r.stderr
        return LibjpegCoefficients(out.with_suffix(".txt").read_text(), out.with_suffix(".bin").read_bytes())

    return read


@pytest.fixture(scope="session")
def cjpeg(tmp_path_factory):
    """cjpeg(img, *args) -> bytes of the file cjpeg writes for a picture."""
    if shutil.which("cjpeg") is None:
        pytest.skip("cjpeg not installed (libjpeg-turbo-progs)")
    d = tmp_path_factory.mktemp("cjpeg")
    counter = [0]

    def run(img, *args):
        counter[0] += 1
        src = d / ("in%d.pnm" % counter[0])
        write_pnm(src, img)
        r = subprocess.run(["cjpeg", *args, str(src)], capture_output=True)
        assert r.returncode == 0, r.stderr
        return r.stdout

    return run


@pytest.fixture(scope="session")
def vkt_tool():
    tool = BUILD / "tools" / "vkt"
    if not tool.exists():
        pytest.skip("the vkt command-line tool is not built")
    return str(tool)


@pytest.fixture(scope="session")
def vkt_cli(vkt_tool):
    """The tool, with its transcode and batch commands."""
    r = subprocess.run([vkt_tool, "help"], capture_output=True, text=True)
    text = r.stdout + r.stderr
    if "vkt batch" not in text or "vkt transcode" not in text:
        pytest.skip("the command-line tool has no batch / transcode commands")
    return vkt_tool
