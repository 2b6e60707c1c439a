"""The codec functions against the C API through the command-line tool (same
pixels, same bytes), against libjpeg (its coefficients of the files cjpeg
writes, its reading of the files we write, djpeg's pixels, jpegtran's
bytes), and bad input that must raise."""
import pathlib
import shutil
import subprocess
import sys
import threading
import time
import warnings

import numpy as np
import pytest

import vkt

from conftest import photo, read_pnm, write_pnm



def run(*cmd):
    r = subprocess.run([str(c) for c in cmd], capture_output=True)
    assert r.returncode == 0, (cmd, r.stderr.decode())
    return r.stdout


def write_pam_cmyk(path, img):
    h, w, _ = img.shape
    head = b"P7\nWIDTH %d\nHEIGHT %d\nDEPTH 4\nMAXVAL 255\nTUPLTYPE CMYK\nENDHDR\n" % (w, h)
    pathlib.Path(path).write_bytes(head + np.ascontiguousarray(img).tobytes())


def read_pam(path):
    data = pathlib.Path(path).read_bytes()
    end = data.index(b"ENDHDR\n") + 7
    fields = dict(line.split(b" ", 1) for line in data[:end].split(b"\n")[1:-2])
    w, h, d = int(fields[b"WIDTH"]), int(fields[b"HEIGHT"]), int(fields[b"DEPTH"])
    return np.frombuffer(data[end:], np.uint8).reshape(h, w, d)


# cjpeg settings for the files the tests read: baseline, progressive, optimised,
# restarts, every sampling, grayscale, odd sizes.
CJPEG_CASES = [
    ((61, 83, 3), ["-quality", "75"]),
    ((61, 83, 3), ["-quality", "95", "-progressive"]),
    ((40, 33, 3), ["-quality", "50", "-optimize", "-sample", "1x1"]),
    ((17, 9, 3), ["-quality", "85", "-sample", "2x1", "-restart", "1"]),
    ((64, 48, 3), ["-quality", "30", "-sample", "1x2", "-restart", "3B"]),
    ((37, 29, 1), ["-quality", "90", "-grayscale"]),
    ((33, 50, 1), ["-quality", "70", "-progressive"]),
    ((1, 1, 3), ["-quality", "75"]),
]


@pytest.fixture(scope="module")
def cjpeg_files(cjpeg):
    return [(cjpeg(photo(*shape, seed=i) if shape[2] == 3 else photo(shape[0], shape[1], 1, seed=i), *args), args)
            for i, (shape, args) in enumerate(CJPEG_CASES)]


def test_read_coefficients_equal_libjpeg(cjpeg_files, libjpeg):
    for data, args in cjpeg_files:
        ours = vkt.read_coefficients(data)
        peer = libjpeg(data)
        assert (ours.width, ours.height) == (peer.width, peer.height), args
        assert len(ours.components) == len(peer.components)
        for c, p in zip(ours.components, peer.components):
            assert (c.id, c.h, c.v, c.quant_table) == (p["id"], p["h"], p["v"], p["tq"]), args
            assert c.coefficients.dtype == np.int16
            np.testing.assert_array_equal(c.coefficients, p["coef"], err_msg=str(args))
        for t, q in peer.quant.items():
            np.testing.assert_array_equal(ours.quant_tables[t], q)
        assert ours.color_space == ("gray" if len(ours.components) == 1 else "ycbcr")
        head = vkt.read_header(data)
        assert (head["width"], head["height"], head["components"]) == (peer.width, peer.height,
                                                                       len(peer.components))
        assert head["sampling"] == [(p["h"], p["v"]) for p in peer.components]
        assert head["progressive"] == ("-progressive" in args)
        assert (head["restart_interval"] > 0) == ("-restart" in args)
        if "3B" in args:
            assert head["restart_interval"] == 3


@pytest.mark.parametrize("progressive,optimize", [(False, False), (False, True), (True, False)])
def test_write_coefficients_read_back_by_libjpeg(cjpeg_files, libjpeg, progressive, optimize):
    for data, args in cjpeg_files:
        coef = vkt.read_coefficients(data)
        out = vkt.write_coefficients(coef, progressive=progressive, optimize=optimize)
        peer = libjpeg(out)
        assert peer.warnings == 0
        for c, p in zip(coef.components, peer.components):
            np.testing.assert_array_equal(c.coefficients, p["coef"], err_msg=str(args))
        for t, q in peer.quant.items():
            np.testing.assert_array_equal(coef.quant_tables[t], q)
        again = vkt.read_coefficients(out)
        for a, b in zip(coef.components, again.components):
            np.testing.assert_array_equal(a.coefficients, b.coefficients)


def test_write_edited_coefficients(libjpeg):
    coef = vkt.read_coefficients(vkt.encode(photo(48, 64), quality=90, sampling="444"))
    # Drop every coefficient outside the top-left 4x4 of each luminance block,
    # flip the chroma's sign: libjpeg reads exactly that.
    keep = np.zeros((8, 8), bool)
    keep[:4, :4] = True
    coef.components[0].coefficients[..., ~keep.ravel()] = 0
    coef.components[1].coefficients *= -1
    peer = libjpeg(vkt.write_coefficients(coef, progressive=True))
    for c, p in zip(coef.components, peer.components):
        np.testing.assert_array_equal(c.coefficients, p["coef"])
    # A frame built from nothing: one gray component, a flat table.
    built = vkt.Coefficients(16, 8, "gray", [vkt.Component(1, 1, 1, 0, np.zeros((1, 2, 64), np.int16))],
                             [np.full(64, 2, np.uint16), None, None, None])
    built.components[0].coefficients[0, 1, 0] = 100
    px = vkt.decode(vkt.write_coefficients(built))
    assert px.shape == (8, 16, 1)
    assert (px[:, :8] == 128).all() and (px[:, 8:] == 128 + 25).all()  # DC 100 * 2 / 8


def test_decode_equals_cli_and_djpeg(cjpeg_files, vkt_tool, tmp_path):
    for i, (data, args) in enumerate(cjpeg_files):
        src = tmp_path / ("f%d.jpg" % i)
        src.write_bytes(data)
        ours = vkt.decode(data)
        gray = ours.shape[2] == 1
        out = tmp_path / ("f%d.%s" % (i, "pgm" if gray else "ppm"))
        run(vkt_tool, "decode", src, out)
        cli = read_pnm(out)
        np.testing.assert_array_equal(ours[..., 0] if gray else ours, cli, err_msg=str(args))
        # djpeg -dct int: a different IDCT and up-sampler; only close.
        dj = subprocess.run(["djpeg", "-dct", "int", "-pnm", str(src)], capture_output=True).stdout
        dpx = read_pnm_bytes(dj)
        err = np.mean((ours.reshape(dpx.shape).astype(float) - dpx) ** 2)
        psnr = 99 if err == 0 else 10 * np.log10(255 ** 2 / err)
        assert psnr > 40, (args, psnr)


def read_pnm_bytes(data):
    parts = data.split(maxsplit=4)
    w, h = int(parts[1]), int(parts[2])
    c = 1 if parts[0] == b"P5" else 3
    arr = np.frombuffer(parts[4][: w * h * c], np.uint8)
    return arr.reshape(h, w) if c == 1 else arr.reshape(h, w, c)


ENCODE_CASES = [
    dict(),
    dict(quality=95, sampling="444"),
    dict(quality=40, sampling="422", optimize=True),
    dict(quality=85, progressive=True),
    dict(quality=75, restart=2),
    dict(quality=60, restart="5B", sampling="444"),
    dict(quality=100, progressive=True, sampling="422"),
]


def cli_args(o):
    a = ["-q", str(o.get("quality", 75)), "--sample", o.get("sampling", "420")]
    if o.get("progressive"):
        a.append("--progressive")
    if o.get("optimize"):
        a.append("--optimize")
    if o.get("restart") is not None:
        a += ["--restart", str(o["restart"])]
    if o.get("grayscale"):
        a.append("--gray")
    return a


@pytest.mark.parametrize("opts", ENCODE_CASES, ids=[str(o) for o in ENCODE_CASES])
def test_encode_equals_cli_and_libjpeg_reads_it(opts, vkt_tool, libjpeg, tmp_path):
    img = photo(53, 71, seed=7)
    src = tmp_path / "in.ppm"
    write_pnm(src, img)
    out = tmp_path / "out.jpg"
    run(vkt_tool, "encode", *cli_args(opts), src, out)
    ours = vkt.encode(img, **opts)
    assert ours == out.read_bytes()
    peer = libjpeg(ours)
    assert peer.warnings == 0
    coef = vkt.read_coefficients(ours)
    for c, p in zip(coef.components, peer.components):
        np.testing.assert_array_equal(c.coefficients, p["coef"])
    want_h = {"444": 1, "422": 2, "420": 2}[opts.get("sampling", "420")]
    want_v = {"444": 1, "422": 1, "420": 2}[opts.get("sampling", "420")]
    assert (coef.components[0].h, coef.components[0].v) == (want_h, want_v)
    q = opts.get("quality", 75)
    np.testing.assert_array_equal(coef.quant_tables[0][vkt.kernels.ZIGZAG], vkt.kernels.quant_table(q))


def test_encode_gray_cmyk_and_layouts(vkt_tool, vkt_cli, libjpeg, tmp_path):
    gray = photo(30, 45, 1)
    write_pnm(tmp_path / "g.pgm", gray)
    run(vkt_tool, "encode", tmp_path / "g.pgm", tmp_path / "g.jpg")
    g = vkt.encode(gray)
    assert g == (tmp_path / "g.jpg").read_bytes() == vkt.encode(gray[:, :, None])
    assert vkt.decode(g).shape == (30, 45, 1)
    # RGB encoded with grayscale=True equals the CLI's --gray.
    img = photo(30, 45)
    write_pnm(tmp_path / "c.ppm", img)
    run(vkt_tool, "encode", "--gray", tmp_path / "c.ppm", tmp_path / "cg.jpg")
    assert vkt.encode(img, grayscale=True) == (tmp_path / "cg.jpg").read_bytes()
    # CMYK pixels make an Adobe YCCK file; decode gives CMYK back as the CLI's PAM.
    cmyk = np.concatenate([photo(30, 45), photo(30, 45, 1, seed=9)[..., None]], axis=2)
    write_pam_cmyk(tmp_path / "k.pam", cmyk)
    run(vkt_tool, "encode", tmp_path / "k.pam", tmp_path / "k.jpg")
    kj = vkt.encode(cmyk, quality=90)
    assert vkt.encode(cmyk) == (tmp_path / "k.jpg").read_bytes()
    assert libjpeg(kj).colorspace == 5  # JCS_YCCK
    back = vkt.decode(kj)
    assert back.shape == (30, 45, 4)
    run(vkt_cli, "decode", tmp_path / "k.jpg", tmp_path / "k2.pam")
    np.testing.assert_array_equal(vkt.decode(tmp_path / "k.jpg"), read_pam(tmp_path / "k2.pam"))
    mse = np.mean((back.astype(float) - cmyk) ** 2)
    assert 10 * np.log10(255 ** 2 / mse) > 28  # a noisy picture, chroma halved both ways
    # A row-strided view encodes as its copy.
    big = photo(80, 90)
    view = big[10:60:2, 5:77]
    assert vkt.encode(view) == vkt.encode(np.ascontiguousarray(view))


TRANSCODE_CASES = [
    (dict(), []),
    (dict(progressive=True), ["-progressive"]),
    (dict(optimize=True), ["-optimize"]),
    (dict(copy="none"), ["-copy", "none"]),
    (dict(copy="all", progressive=True), ["-copy", "all", "-progressive"]),
    (dict(restart=1), ["-restart", "1"]),
    (dict(grayscale=True), ["-grayscale"]),
]


@pytest.mark.parametrize("opts,jt", TRANSCODE_CASES, ids=[" ".join(c[1]) or "default" for c in TRANSCODE_CASES])
def test_transcode_equals_cli_and_jpegtran(opts, jt, cjpeg, vkt_cli, tmp_path):
    if shutil.which("jpegtran") is None:
        pytest.skip("jpegtran not installed")
    src_img = photo(45, 70, seed=3)
    commented = subprocess.run(["wrjpgcom", "-comment", "hello"], input=cjpeg(src_img, "-quality", "80"),
                               capture_output=True).stdout
    for k, data in enumerate([commented,
                              cjpeg(src_img, "-quality", "90", "-progressive", "-sample", "1x1")]):
        src = tmp_path / ("s%d.jpg" % k)
        src.write_bytes(data)
        ours = vkt.transcode(data, **opts)
        assert ours == vkt.transcode(src, **opts) == vkt.transcode(str(src), **opts)
        peer = subprocess.run(["jpegtran", *jt, str(src)], capture_output=True).stdout
        assert ours == peer
        cli_opts = {"progressive": ["--progressive"], "optimize": ["--optimize"], "grayscale": ["--gray"]}
        a = []
        for key, val in opts.items():
            if key == "copy":
                a += ["--copy", val]
            elif key == "restart":
                a += ["--restart", str(val)]
            else:
                a += cli_opts[key]
        run(vkt_cli, "transcode", *a, src, tmp_path / "t.jpg")
        assert ours == (tmp_path / "t.jpg").read_bytes()
        # Lossless: the coefficients are kept.
        if not opts.get("grayscale"):
            for x, y in zip(vkt.read_coefficients(data).components, vkt.read_coefficients(ours).components):
                np.testing.assert_array_equal(x.coefficients, y.coefficients)


def test_inputs_of_every_kind(tmp_path):
    data = vkt.encode(photo(20, 30))
    p = tmp_path / "a.jpg"
    p.write_bytes(data)
    want = vkt.decode(data)
    for src in (bytearray(data), memoryview(data), np.frombuffer(data, np.uint8), str(p), p):
        np.testing.assert_array_equal(vkt.decode(src), want)
    assert vkt.read_coefficients(p).width == 30
    assert vkt.decode(data, threads=4).tobytes() == want.tobytes()


def test_damaged_and_bad_files(tmp_path):
    data = vkt.encode(photo(64, 64), quality=90)
    with pytest.raises(vkt.Error, match="JPEG"):
        vkt.decode(b"this is not a JPEG file")
    with pytest.raises(vkt.Error):
        vkt.decode(b"")
    with pytest.raises(vkt.Error):
        vkt.decode(data[:100])  # inside the headers
    with pytest.raises(vkt.Error):
        vkt.read_coefficients(b"\xff\xd8\xff\xd9")
    with pytest.raises(vkt.Error):
        vkt.transcode(b"\xff\xd8garbage")
    half = data[: len(data) // 2]
    with pytest.warns(vkt.DamagedDataWarning) as rec:
        px = vkt.decode(half)
    assert px.shape == (64, 64, 3) and str(rec[0].message)
    assert issubclass(vkt.DamagedDataWarning, UserWarning)
    with pytest.raises(vkt.Error) as err:
        vkt.decode(half, strict=True)
    assert str(err.value)
    with warnings.catch_warnings():
        warnings.simplefilter("error", vkt.DamagedDataWarning)
        with pytest.raises(vkt.DamagedDataWarning):
            vkt.decode(half)
    with pytest.raises(FileNotFoundError):
        vkt.decode(tmp_path / "missing.jpg")
    # A header that claims a huge picture: refused before anything that size is allocated.
    huge = bytearray(data)
    sof = huge.find(b"\xff\xc0")
    huge[sof + 5:sof + 9] = b"\xff\xf0\xff\xf0"
    for fn in (vkt.decode, vkt.read_coefficients, vkt.transcode):
        with pytest.raises(vkt.Error):
            fn(bytes(huge))
    # The picture itself obeys max_memory: 64x64x3 bytes do not fit in 10000.
    with pytest.raises(vkt.Error, match="memory"):
        vkt.decode(data, max_memory=10000)
    assert vkt.decode(data, max_memory=1 << 20).shape == (64, 64, 3)
    # Arbitrary damage (flipped bytes) gives a picture or an error, never a crash.
    rng = np.random.default_rng(5)
    for _ in range(40):
        bad = bytearray(data)
        for pos in rng.integers(2, len(bad), 8):
            bad[pos] ^= int(rng.integers(1, 256))
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            try:
                vkt.decode(bytes(bad))
            except vkt.Error:
                pass


BAD_CALLS = [
    (TypeError, lambda: vkt.decode(12)),
    (TypeError, lambda: vkt.encode(np.zeros((8, 8, 3), np.float32))),
    (TypeError, lambda: vkt.encode([[1, 2], [3, 4]])),
    (ValueError, lambda: vkt.encode(np.zeros((8, 8, 2), np.uint8))),
    (ValueError, lambda: vkt.encode(np.zeros((8, 8, 3), np.uint8)[:, ::2])),
    (ValueError, lambda: vkt.encode(np.zeros((0, 8, 3), np.uint8))),
    (ValueError, lambda: vkt.encode(np.zeros((8, 8, 3), np.uint8), quality=0)),
    (ValueError, lambda: vkt.encode(np.zeros((8, 8, 3), np.uint8), sampling="411")),
    (ValueError, lambda: vkt.encode(np.zeros((8, 8, 3), np.uint8), restart="x")),
    (TypeError, lambda: vkt.encode(np.zeros((8, 8, 3), np.uint8), restart=1.5)),
    (ValueError, lambda: vkt.transcode(b"", copy="some")),
    (ValueError, lambda: vkt.decode(b"", max_memory=0)),
    (ValueError, lambda: vkt.decode(b"", channels=2)),
    (ValueError, lambda: vkt.transcode(b"", progressive=True, baseline=True)),
]


@pytest.mark.parametrize("exc,call", BAD_CALLS, ids=[str(i) for i in range(len(BAD_CALLS))])
def test_bad_arguments_raise(exc, call):
    with pytest.raises(exc):
        call()


def test_bad_coefficients_raise():
    coef = vkt.read_coefficients(vkt.encode(photo(16, 16), sampling="444"))
    c0 = coef.components[0]
    cases = []
    cases.append((ValueError, dict(coefficients=c0.coefficients[:, :1].copy())))
    cases.append((TypeError, dict(coefficients=c0.coefficients.astype(np.int32))))
    cases.append((ValueError, dict(quant_table=3)))
    for exc, change in cases:
        bad = vkt.Coefficients(coef.width, coef.height, coef.color_space,
                               [vkt.Component(**{**c.__dict__, **(change if i == 0 else {})})
                                for i, c in enumerate(coef.components)], coef.quant_tables)
        with pytest.raises(exc):
            vkt.write_coefficients(bad)
    with pytest.raises(ValueError):
        vkt.write_coefficients(vkt.Coefficients(coef.width, coef.height, "lab", coef.components, coef.quant_tables))
    with pytest.raises(ValueError):
        vkt.write_coefficients(vkt.Coefficients(coef.width, coef.height, coef.color_space, coef.components[:2],
                                                coef.quant_tables))


def test_threads_give_serial_results():
    imgs = [photo(96, 80 + 8 * i, seed=i) for i in range(4)]
    want = [(vkt.encode(im, quality=85), vkt.encode(im, progressive=True)) for im in imgs]
    want_px = [vkt.decode(w[0]) for w in want]
    errors = []

    def work(i):
        try:
            for _ in range(4):
                for im, (b, p), px in zip(imgs, want, want_px):
                    assert vkt.encode(im, quality=85) == b
                    assert vkt.encode(im, progressive=True) == p
                    np.testing.assert_array_equal(vkt.decode(b), px)
                    assert vkt.transcode(b, progressive=True) == vkt.transcode(b, progressive=True)
        except Exception as e:  # noqa: BLE001
            errors.append(e)

    threads = [threading.Thread(target=work, args=(i,)) for i in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert not errors, errors[0]


@pytest.mark.parametrize("progressive,optimize", [(False, False), (False, True), (True, False)])
def test_write_coefficients_equals_cli_transcode(progressive, optimize, vkt_cli, tmp_path):
    """Coefficients out and back in write the file the tool's lossless
    transcode (the C API's) writes with no markers copied."""
    for i, (img, kw) in enumerate([(photo(50, 70), dict(quality=80)),
                                   (photo(33, 47, 1), dict(quality=60, restart=1)),
                                   (photo(40, 40), dict(quality=95, sampling="422", progressive=True))]):
        src = tmp_path / ("s%d.jpg" % i)
        src.write_bytes(vkt.encode(img, **kw))
        a = ["--copy", "none"] + (["--progressive"] if progressive else ["--baseline"]) + \
            (["--optimize"] if optimize else [])
        run(vkt_cli, "transcode", *a, src, tmp_path / "t.jpg")
        ours = vkt.write_coefficients(vkt.read_coefficients(src), progressive=progressive, optimize=optimize)
        assert ours == (tmp_path / "t.jpg").read_bytes(), (i, kw)


def test_gil_is_released_during_work():
    """While the worker thread is inside a call, the main thread runs Python
    code. The interpreter's forced switching is put off (a switch interval of
    10 s), so the GIL changes hands only where a thread gives it up: the main
    thread while it waits on an event, the worker only inside a call that
    releases the GIL. The worker wakes the main thread, then repeats the call
    until the main thread, once it holds the GIL, has set a flag (it needs a
    call long enough for the scheduler to run it). A call that kept the GIL
    would never see the flag set."""
    rng = np.random.default_rng(11)
    img = rng.integers(0, 256, (512, 512, 3), dtype=np.uint8)
    data = vkt.encode(img, quality=90)
    big = rng.integers(0, 256, (1536, 1536, 3), dtype=np.uint8)
    blocks = rng.integers(0, 256, (100000, 64), dtype=np.uint8)
    fwd = vkt.kernels.fwd_table(vkt.kernels.quant_table(75))
    coef = vkt.kernels.forward_dct(blocks, fwd)
    wide = big[..., 0].astype(np.int32)
    plane = np.ascontiguousarray(big[..., 1])
    calls = {"decode": lambda: vkt.decode(data), "encode": lambda: vkt.encode(img),
             "transcode": lambda: vkt.transcode(data, progressive=True),
             "read_coefficients": lambda: vkt.read_coefficients(data),
             "forward_dct": lambda: vkt.kernels.forward_dct(blocks, fwd),
             "inverse_dct": lambda: vkt.kernels.inverse_dct(coef, fwd),
             "huffman_stats": lambda: vkt.kernels.huffman_stats(coef),
             "rgb_to_ycbcr": lambda: vkt.kernels.rgb_to_ycbcr(big),
             "upsample_h2v2": lambda: vkt.kernels.upsample_h2v2(plane),
             "wt53_forward_rows": lambda: vkt.kernels.wt53_forward_rows(wide),
             "dwt2": lambda: vkt.kernels.dwt2(big[..., 0], 5)}
    old = sys.getswitchinterval()
    sys.setswitchinterval(10.0)
    try:
        for name, call in calls.items():
            entering, finished = threading.Event(), threading.Event()
            marked, seen = [False], []

            def worker():
                try:
                    entering.set()
                    for _ in range(50):
                        call()
                        if marked[0]:
                            break
                    seen.append(marked[0])
                finally:
                    finished.set()

            t = threading.Thread(target=worker)
            t.start()
            entering.wait()
            marked[0] = True
            finished.wait()
            t.join()
            assert seen == [True], name
    finally:
        sys.setswitchinterval(old)
