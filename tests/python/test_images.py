"""vkt._read_image and vkt._write_image: the command-line tool's own image
files in the module. 16-bit samples reduced by rounding and alpha composed
onto black, worked out here by hand on PNG files written by the test from
the format's chunks; PNG output with the profile in its iCCP chunk; PNM
bytes; bad arrays, names and files raise."""
import os
import zlib

import numpy as np
import pytest

import vkt

from conftest import icc_profile, photo, photo16, png_bytes, png_chunks


@pytest.fixture(scope="module")
def pictures(tmp_path_factory):
    d = tmp_path_factory.mktemp("images")
    (d / "i.png").write_bytes(png_bytes(photo16(29, 37, seed=9), icc=icc_profile()))
    rgba16 = np.concatenate([photo16(18, 22, seed=10), photo16(18, 22, seed=11)[..., :1]], axis=2)
    (d / "j.png").write_bytes(png_bytes(rgba16))
    return d


def test_tool_image_io(pictures, tmp_path):
    """vkt._read_image reduces 16-bit samples by rounding and composes alpha
    onto black, as worked out here by hand; vkt._write_image writes the PNG
    with the profile in its iCCP chunk and reads back the same."""
    px, icc = vkt._read_image(pictures / "i.png")
    src = photo16(29, 37, seed=9).astype(np.uint32)
    want = ((src * 255 + 32767) // 65535).astype(np.uint8)
    np.testing.assert_array_equal(px, want)
    assert (want[0] != (src[0] >> 8)).any()  # the table does tell rounding from truncation
    assert icc == icc_profile()
    px, icc = vkt._read_image(str(pictures / "j.png"))
    c = (photo16(18, 22, seed=10).astype(np.uint32) * 255 + 32767) // 65535
    a = (photo16(18, 22, seed=11)[..., :1].astype(np.uint32) * 255 + 32767) // 65535
    np.testing.assert_array_equal(px, ((c * a + 127) // 255).astype(np.uint8))
    assert icc is None

    rgb = photo(13, 17, seed=12)
    vkt._write_image(tmp_path / "w.png", rgb, icc=icc_profile())
    chunks = dict(png_chunks((tmp_path / "w.png").read_bytes()))
    name, _, rest = chunks[b"iCCP"].partition(b"\0")
    assert rest[0] == 0 and zlib.decompress(rest[1:]) == icc_profile()
    back, icc = vkt._read_image(tmp_path / "w.png")
    np.testing.assert_array_equal(back, rgb)
    assert icc == icc_profile()
    gray = np.ascontiguousarray(rgb[..., 0])
    vkt._write_image(tmp_path / "g.pgm", gray)
    assert (tmp_path / "g.pgm").read_bytes() == b"P5\n17 13\n255\n" + gray.tobytes()

    for args, err in [((tmp_path / "x.ppm", rgb[..., :1]), ValueError),    # 1 channel into PPM
                      ((tmp_path / "x.png", np.zeros((4, 4, 4), np.uint8)), ValueError),  # no CMYK PNG
                      ((tmp_path / "x.jpg", rgb), ValueError),              # not an image type
                      ((tmp_path / "x.ppm", rgb.astype(np.uint16)), TypeError),
                      ((tmp_path / "x.pgm", rgb[..., 0]), ValueError),      # strided columns
                      ((tmp_path / "x.pgm", rgb[..., 0], icc_profile()), ValueError),  # profile only in PNG
                      ((tmp_path / "nodir" / "x.ppm", rgb), vkt.ImageError)]:
        with pytest.raises(err):
            vkt._write_image(*args)
    assert not [n for n in os.listdir(tmp_path) if n.startswith("x.") or ".tmp" in n]
    (tmp_path / "bad.png").write_bytes(png_bytes(rgb)[:60])
    for bad in [tmp_path / "bad.png", tmp_path / "missing.ppm", pictures]:
        with pytest.raises(vkt.ImageError):
            vkt._read_image(bad)


def test_round_trips_from_threads(tmp_path):
    """Every type the writer takes comes back with the same pixels, from
    eight threads at once (each call has a reader or writer of its own)."""
    from concurrent.futures import ThreadPoolExecutor

    cases = [("ppm", 3), ("pgm", 1), ("pam", 1), ("pam", 3), ("pam", 4), ("png", 1), ("png", 3)]

    def one(k):
        ext, c = cases[k % len(cases)]
        px = photo(37 + k, 150 + 3 * k, c, seed=k)
        path = tmp_path / ("t%d.%s" % (k, ext))
        vkt._write_image(path, px)
        back, icc = vkt._read_image(path)
        return np.array_equal(back, px.reshape(back.shape)) and back.shape[2] == c and icc is None

    with ThreadPoolExecutor(8) as pool:
        assert all(pool.map(one, range(28)))
