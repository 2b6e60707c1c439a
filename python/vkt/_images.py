"""Image files for the batch work, read and written as the command-line
tool does: PPM/PGM (P6/P5) and PAM (P7: GRAYSCALE, RGB, CMYK, with _ALPHA),
8 or 16 bits per sample; PNG through Pillow (python3-pil).

Samples with a maxval other than 255 are scaled to 0..255 rounded to
nearest; alpha is composited onto black, (c * a + 127) // 255. An 8-bit PNG
gives the tool's pixels exactly; a 16-bit colour PNG goes through Pillow's
own 8-bit conversion, which can differ from the tool's rounding by one level.
"""
import os

import numpy as np

_TUPLES = {  # TUPLTYPE: (depth, channels, alpha)
    "GRAYSCALE": (1, 1, False), "RGB": (3, 3, False), "CMYK": (4, 4, False),
    "GRAYSCALE_ALPHA": (2, 1, True), "RGB_ALPHA": (4, 3, True), "CMYK_ALPHA": (5, 4, True),
}


class ImageError(Exception):
    pass


def _scale(v, maxval):
    v = v.astype(np.uint32)
    if maxval == 255:
        return np.minimum(v, 255).astype(np.uint8)
    out = (v * 255 + maxval // 2) // maxval
    return np.where(v >= maxval, 255, out).astype(np.uint8)


def _over_black(px, alpha):
    c = px[..., :-1].astype(np.uint32)
    a = px[..., -1:].astype(np.uint32)
    return ((c * a + 127) // 255).astype(np.uint8)


def _tokens(data, pos, count):
    out = []
    while len(out) < count:
        while pos < len(data) and (data[pos:pos + 1].isspace() or data[pos:pos + 1] == b"#"):
            if data[pos:pos + 1] == b"#":
                while pos < len(data) and data[pos:pos + 1] not in (b"\n", b"\r"):
                    pos += 1
            else:
                pos += 1
        start = pos
        while pos < len(data) and not data[pos:pos + 1].isspace():
            pos += 1
        if start == pos:
            raise ImageError("header ends early")
        out.append(data[start:pos].decode("ascii", "replace"))
    return out, pos


def read_image(path):
    """(pixels (H, W, C) uint8 with C = 1, 3 or 4, icc bytes or None)."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] == b"\x89PNG\r\n\x1a\n":
        return _read_png(path)
    if data[:2] in (b"P5", b"P6"):
        (w, h, maxval), pos = _tokens(data, 2, 3)
        w, h, maxval = int(w), int(h), int(maxval)
        depth, ch, alpha = (1, 1, False) if data[:2] == b"P5" else (3, 3, False)
        pos += 1  # the single white-space byte after maxval
    elif data[:2] == b"P7":
        fields, pos, tuple_ = {}, 2, ""
        while True:
            (tok,), pos = _tokens(data, pos, 1)
            if tok == "ENDHDR":
                break
            (val,), pos = _tokens(data, pos, 1)
            if tok == "TUPLTYPE":
                tuple_ = val
            else:
                fields[tok] = int(val)
        pos += 1
        w, h, maxval, depth = fields.get("WIDTH", 0), fields.get("HEIGHT", 0), fields.get("MAXVAL", 0), \
            fields.get("DEPTH", 0)
        t = _TUPLES.get(tuple_)
        if t is None and not tuple_:
            t = next((v for v in _TUPLES.values() if v[0] == depth and not v[2]), None)
        if t is None or t[0] != depth:
            raise ImageError("PAM with TUPLTYPE %s and DEPTH %d is not supported" % (tuple_ or "(none)", depth))
        _, ch, alpha = t
    else:
        raise ImageError("not a PPM, PGM, PAM or PNG file")
    if not (1 <= w <= 65535 and 1 <= h <= 65535):
        raise ImageError("image dimensions out of range (1 to 65535)")
    if not 1 <= maxval <= 65535:
        raise ImageError("maxval %d out of range (1 to 65535)" % maxval)
    dt = np.dtype(">u2") if maxval > 255 else np.dtype(np.uint8)
    n = w * h * depth
    if len(data) - pos < n * dt.itemsize:
        raise ImageError("pixel data ends early (truncated file)")
    px = np.frombuffer(data, dt, n, pos).reshape(h, w, depth)
    if maxval != 255 or dt != np.uint8:
        px = _scale(px, maxval)
    if alpha:
        px = _over_black(px, True)
    return np.ascontiguousarray(px), None


def _read_png(path):
    from PIL import Image  # python3-pil

    with Image.open(path) as im:
        icc = im.info.get("icc_profile")
        mode = im.mode
        if mode in ("I;16", "I;16B", "I"):
            px = _scale(np.asarray(im, np.uint32)[..., None], 65535)
            return px, icc
        if mode == "P" or mode == "PA":
            im = im.convert("RGBA" if ("transparency" in im.info or mode == "PA") else "RGB")
        elif mode == "1":
            im = im.convert("L")
        elif "transparency" in im.info and mode in ("L", "RGB"):
            im = im.convert("LA" if mode == "L" else "RGBA")
        px = np.asarray(im)
    if px.ndim == 2:
        px = px[..., None]
    if im.mode in ("LA", "RGBA"):
        px = _over_black(px, True)
    return np.ascontiguousarray(px), icc


def pnm_bytes(px, kind):
    """The file the tool writes: kind "pgm", "ppm" or "pam"."""
    h, w, c = px.shape
    if kind == "pam":
        tuple_ = {1: "GRAYSCALE", 3: "RGB", 4: "CMYK"}[c]
        head = "P7\nWIDTH %d\nHEIGHT %d\nDEPTH %d\nMAXVAL 255\nTUPLTYPE %s\nENDHDR\n" % (w, h, c, tuple_)
    else:
        head = "%s\n%d %d\n255\n" % ("P5" if kind == "pgm" else "P6", w, h)
    return head.encode("ascii") + np.ascontiguousarray(px).tobytes()


def write_png(path, px):
    from PIL import Image

    mode = {1: "L", 3: "RGB"}[px.shape[2]]
    Image.fromarray(px[..., 0] if px.shape[2] == 1 else px, mode).save(path, format="PNG")


def write_atomic(path, data=None, writer=None):
    """Writes to a temporary name in the same directory, renamed when complete."""
    d, name = os.path.split(path)
    tmp = os.path.join(d, ".%s.%d.tmp" % (name, os.getpid()))
    try:
        if writer is not None:
            writer(tmp)
        else:
            with open(tmp, "wb") as f:
                f.write(data)
        os.replace(tmp, path)
    finally:
        if os.path.exists(tmp):
            os.unlink(tmp)
