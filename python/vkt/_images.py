"""Image files for the batch work, read and written by the command-line
tool's own code (tools/image_io, compiled into the extension as
vkt._read_image and vkt._write_image): PPM/PGM (P5/P6), PAM (P7: GRAYSCALE,
RGB, CMYK, and with _ALPHA on input) and PNG through libpng.

So the pixels read from a file and the bytes written to one are those of
`vkt batch`: samples of another maxval or of 16 bits scaled to 8 bits with
rounding, alpha composed onto black, palettes and low gray depths expanded;
PNG written at the tool's zlib level and filters, with an iCCP chunk when
there is a profile. Every file appears under its name only when complete.
"""
import os

from ._vkt import ImageError, _read_image, _write_image

__all__ = ["ImageError", "read_image", "write_image", "write_atomic"]


def read_image(path):
    """(pixels (H, W, C) uint8 with C = 1, 3 or 4, icc bytes or None)."""
    return _read_image(path)


def write_image(path, px, icc=None):
    """Writes pixels into a .ppm, .pgm, .pam or .png file, as the tool does."""
    _write_image(path, px, icc)


def write_atomic(path, data):
    """Writes bytes to a temporary name in the same directory, renamed when complete."""
    d, name = os.path.split(path)
    tmp = os.path.join(d, ".%s.%d.tmp" % (name, os.getpid()))
    try:
        with open(tmp, "wb") as f:
            f.write(data)
        os.replace(tmp, path)
    finally:
        if os.path.exists(tmp):
            os.unlink(tmp)
