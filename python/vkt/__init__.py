"""vkt: exact-integer JPEG building blocks and a JPEG codec over numpy arrays.

Codec (on the codec library):
    decode(data, *, threads=1, strict=False) -> ndarray (H, W, C) uint8
    encode(pixels, quality=75, progressive=False, optimize=False,
           sampling="420", restart=None, threads=1) -> bytes
    transcode(data, progressive=False, optimize=False, copy="comments") -> bytes
    read_header(data) -> dict (width, height, components, color_space, ...)
    read_coefficients(data) -> Coefficients
    write_coefficients(coefficients, progressive=False, optimize=False) -> bytes

`data` is bytes-like or a path (str or os.PathLike). Damaged data that still
gives a picture raises a DamagedDataWarning (a UserWarning) through the
warnings module; every failure raises vkt.Error with the codec's message.

vkt.kernels holds the library's kernel families (colour, sampling, DCT with
quantization, Huffman statistics, 5/3 wavelet) over numpy arrays, and
vkt.dask runs batch encode/decode/transcode on a Dask cluster. Its image files
(PPM, PGM, PAM, PNG) go through the vkt tool's own readers and writers, also
reachable as vkt._read_image(path) -> (pixels, icc) and
vkt._write_image(path, pixels, icc=None); their failures raise vkt.ImageError.

Every call that does work releases the GIL; calls from many threads at once
are safe.
"""
from . import _vkt
from ._vkt import DamagedDataWarning, Error, decode, encode, read_header, transcode  # noqa: F401
from ._vkt import ImageError, _read_image, _write_image  # noqa: F401
from ._coefficients import Coefficients, Component, read_coefficients, write_coefficients  # noqa: F401
from . import kernels  # noqa: F401

__all__ = ["Error", "DamagedDataWarning", "ImageError", "decode", "encode", "read_header", "transcode", "Coefficients",
           "Component", "read_coefficients", "write_coefficients", "kernels"]

__version__ = _vkt.__version__
