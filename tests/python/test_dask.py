"""vkt.dask on a LocalCluster of two worker processes: the files written
equal, byte for byte, those of the command-line tool's `vkt batch` on the
same inputs with the same options (every input format, 16-bit PNG and ICC
profiles included; PNM and PNG output); per-file reports for damaged, bad
and conflicting inputs, and skipping of existing outputs."""
import os
import pathlib
import subprocess

import numpy as np
import pytest

import vkt

from conftest import icc_profile, photo, photo16, png_bytes, png_chunks, write_pnm

distributed = pytest.importorskip("distributed")
import vkt.dask  # noqa: E402


@pytest.fixture(scope="module")
def client():
    cluster = distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                       dashboard_address=":0", silence_logs=40)
    c = distributed.Client(cluster)
    yield c
    c.close()
    cluster.close()


def files_of(d):
    d = pathlib.Path(d)
    return {p.name: p.read_bytes() for p in sorted(d.iterdir()) if not p.name.startswith(".")}


def batch(tool, cmd, *args):
    """`vkt batch CMD ARGS...`: its exit status."""
    return subprocess.run([tool, "batch", cmd, *map(str, args)], capture_output=True, text=True).returncode


@pytest.fixture(scope="module")
def pictures(tmp_path_factory):
    d = tmp_path_factory.mktemp("pictures")
    write_pnm(d / "a.ppm", photo(70, 90, seed=1))
    write_pnm(d / "b.pgm", photo(33, 41, 1, seed=2))
    cmyk = np.concatenate([photo(24, 40, seed=3), photo(24, 40, 1, seed=4)[..., None]], axis=2)
    h, w, _ = cmyk.shape
    (d / "c.pam").write_bytes(b"P7\nWIDTH %d\nHEIGHT %d\nDEPTH 4\nMAXVAL 255\nTUPLTYPE CMYK\nENDHDR\n" % (w, h)
                              + cmyk.tobytes())
    (d / "d.png").write_bytes(png_bytes(photo(50, 60, seed=5)))
    rgba = np.concatenate([photo(20, 30, seed=6), photo(20, 30, 1, seed=7)[..., None]], axis=2)
    (d / "e.png").write_bytes(png_bytes(rgba))
    # 16-bit PGM: scaled to 8 bits with rounding.
    g16 = (photo(16, 16, 1, seed=8).astype(np.uint16) * 257 + 100).astype(">u2")
    (d / "f.pgm").write_bytes(b"P5\n16 16\n65535\n" + g16.tobytes())
    # 16-bit colour PNG with an ICC profile, and 16-bit RGBA.
    (d / "i.png").write_bytes(png_bytes(photo16(29, 37, seed=9), icc=icc_profile()))
    rgba16 = np.concatenate([photo16(18, 22, seed=10), photo16(18, 22, seed=11)[..., :1]], axis=2)
    (d / "j.png").write_bytes(png_bytes(rgba16))
    return d


@pytest.mark.parametrize("opts,cli", [
    (dict(), []),
    (dict(quality=90, progressive=True, sampling="444"), ["-q", "90", "--progressive", "--sample", "444"]),
    (dict(optimize=True, restart="4B", grayscale=True), ["--optimize", "--restart", "4B", "--gray"]),
])
def test_encode_equals_batch(client, pictures, vkt_cli, tmp_path, opts, cli):
    inputs = sorted(str(p) for p in pictures.iterdir())
    report = vkt.dask.encode(client, inputs, tmp_path / "dask", **opts)
    # The codec writes no grayscale file from CMYK pixels: an error in both.
    refused = {"c.pam"} if opts.get("grayscale") else set()
    assert [r.status for r in report] == ["error" if pathlib.Path(p).name in refused else "ok" for p in inputs]
    assert all(r.message for r in report if r.status == "error")
    assert [pathlib.Path(r.output).name for r in report] == [pathlib.Path(p).stem + ".jpg" for p in inputs]
    assert batch(vkt_cli, "encode", *cli, *inputs, "--out", tmp_path / "cli", "--jobs", "2") == \
        (1 if refused else 0)
    ours, theirs = files_of(tmp_path / "dask"), files_of(tmp_path / "cli")
    assert ours.keys() == theirs.keys() and len(ours) == len(inputs) - len(refused)
    for name in ours:
        assert ours[name] == theirs[name], name


@pytest.fixture(scope="module")
def jpegs(pictures, tmp_path_factory):
    d = tmp_path_factory.mktemp("jpegs")
    for p in sorted(pictures.iterdir()):
        if p.suffix != ".png":
            (d / (p.stem + ".jpg")).write_bytes(vkt.encode(vkt.decode(vkt.encode(
                vkt._read_image(p)[0])), quality=85,
                progressive=p.stem == "a"))
    # Colour and gray files with an ICC profile, which a PNG output carries on.
    (d / "i_icc.jpg").write_bytes(vkt.encode(photo(40, 56, seed=13), quality=80, icc=icc_profile()))
    (d / "k_icc.jpg").write_bytes(vkt.encode(photo(24, 24, 1, seed=14), icc=icc_profile(gray=True, tag_bytes=70000)))
    data = (d / "a.jpg").read_bytes()
    (d / "g_damaged.jpg").write_bytes(data[: len(data) * 2 // 3])
    (d / "h_bad.jpg").write_bytes(b"not a jpeg at all")
    return d


def test_decode_and_transcode_equal_batch(client, jpegs, vkt_cli, tmp_path):
    inputs = str(jpegs / "*.jpg")  # a glob
    names = sorted(p.name for p in jpegs.iterdir())
    rep = vkt.dask.decode(client, inputs, tmp_path / "dd")
    status = {pathlib.Path(r.input).name: r.status for r in rep}
    assert status == {n: ("warning" if "damaged" in n else "error" if "bad" in n else "ok") for n in names}
    assert all(r.message for r in rep if r.status != "ok")
    batch(vkt_cli, "decode", *sorted(jpegs.glob("*.jpg")), "--out", tmp_path / "cd")
    ours, theirs = files_of(tmp_path / "dd"), files_of(tmp_path / "cd")
    assert ours.keys() == theirs.keys()
    assert {".pgm", ".ppm", ".pam"} <= {pathlib.Path(n).suffix for n in ours}
    for name in ours:
        assert ours[name] == theirs[name], name

    rep = vkt.dask.transcode(client, inputs, tmp_path / "dt", progressive=True, copy="none")
    status = {pathlib.Path(r.input).name: r.status for r in rep}
    assert status.pop("h_bad.jpg") == "error" and status.pop("g_damaged.jpg") in ("warning", "error")
    assert set(status.values()) == {"ok"}
    batch(vkt_cli, "transcode", "--progressive", "--copy", "none", *sorted(jpegs.glob("*.jpg")),
          "--out", tmp_path / "ct")
    ours, theirs = files_of(tmp_path / "dt"), files_of(tmp_path / "ct")
    assert ours.keys() == theirs.keys()
    for name in ours:
        assert ours[name] == theirs[name], name


def test_png_decode_equals_batch(client, jpegs, vkt_cli, tmp_path):
    """PNG output, gray, colour and CMYK files, with and without profiles,
    damaged and bad: the bytes of `vkt batch decode --format png`."""
    inputs = sorted(jpegs.glob("*.jpg"))
    rep = vkt.dask.decode(client, inputs, tmp_path / "dp", format="png")
    assert [r.status for r in rep] == ["warning" if "damaged" in p.name else "error" if "bad" in p.name else "ok"
                                       for p in inputs]
    assert batch(vkt_cli, "decode", "--format", "png", *inputs, "--out", tmp_path / "cp") == 1
    ours, theirs = files_of(tmp_path / "dp"), files_of(tmp_path / "cp")
    assert ours.keys() == theirs.keys() == {p.stem + ".png" for p in inputs if "bad" not in p.name}
    for name in ours:
        assert ours[name] == theirs[name], name
    # The profiles are in the iCCP chunks; the files without one have none.
    for name, data in ours.items():
        chunks = dict(png_chunks(data))
        if "icc" in name:
            _, _, rest = chunks[b"iCCP"].partition(b"\0")
            want = icc_profile(gray=name.startswith("k"), tag_bytes=70000 if name.startswith("k") else 300)
            assert __import__("zlib").decompress(rest[1:]) == want, name
        else:
            assert b"iCCP" not in chunks, name


def test_png_output_skipping_and_conflicts(client, jpegs, tmp_path):
    out = tmp_path / "png"
    first = vkt.dask.decode(client, [jpegs / "a.jpg", jpegs / "c.jpg"], out, format="png")
    assert [r.status for r in first] == ["ok", "ok"]
    a, _ = vkt._read_image(out / "a.png")
    np.testing.assert_array_equal(a, vkt.decode(jpegs / "a.jpg"))
    c, _ = vkt._read_image(out / "c.png")  # CMYK file: RGB as the codec converts it
    np.testing.assert_array_equal(c, vkt.decode(jpegs / "c.jpg", channels=3))
    before = (out / "a.png").stat().st_mtime_ns
    again = vkt.dask.decode(client, [jpegs / "a.jpg"], out, format="png")
    assert again[0].status == "skipped" and (out / "a.png").stat().st_mtime_ns == before
    forced = vkt.dask.decode(client, [jpegs / "a.jpg"], out, format="png", overwrite=True)
    assert forced[0].status == "ok"
    # Two inputs with one stem: the later one is refused, the first done.
    other = tmp_path / "other"
    other.mkdir()
    (other / "a.jpeg").write_bytes((jpegs / "b.jpg").read_bytes())
    rep = vkt.dask.transcode(client, [jpegs / "a.jpg", other / "a.jpeg"], tmp_path / "conf")
    assert [r.status for r in rep] == ["ok", "error"] and "same stem" in rep[1].message
    assert not [n for n in os.listdir(tmp_path / "conf") if n.startswith(".")]
