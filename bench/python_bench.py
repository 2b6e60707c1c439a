#!/usr/bin/python3
"""Decode and encode through the Python binding against Pillow (Debian's
python3-pil, on libjpeg-turbo) on the same large photograph-like picture.

    PYTHONPATH=build/python /usr/bin/python3 bench/python_bench.py [--size 4000x3000] [--reps 9] [-q 90]

Both sides run in this process, single-threaded, on the same bytes: the
decode inputs are one file written by Pillow and one written by vkt, decoded
by both; the encode input is one numpy array (Pillow gets an Image made from
it beforehand). Each repetition times vkt and Pillow back to back, in
alternating order; the figures are medians over the repetitions, and the
ratio is vkt's time over Pillow's (below 1.0 vkt is faster). A last line
shows what releasing the GIL gives: four threads decoding at once against
the same four decodes one after another.
"""
import argparse
import io
import statistics
import threading
import time

import numpy as np
from PIL import Image

import vkt


def picture(h, w, seed=1):
    """Smooth colour fields, hard edges, fine texture and sensor-like noise."""
    rng = np.random.default_rng(seed)
    y, x = np.mgrid[0:h, 0:w].astype(np.float32)
    out = np.empty((h, w, 3), np.uint8)
    for c in range(3):
        f = 128 + 70 * np.sin(x / (97.0 + 31 * c) + c) * np.cos(y / (71.0 + 17 * c))
        f += 30 * np.sin((x + 2 * y) / (7.0 + c))            # texture
        f += np.where(((x // 181) + (y // 137)) % 2 == 0, 22, -22)  # edges
        f += rng.normal(0, 4, (h, w)).astype(np.float32)    # noise
        out[..., c] = np.clip(f, 0, 255)
    return out


def timed(fn):
    t = time.perf_counter()
    fn()
    return time.perf_counter() - t


def compare(name, ours, theirs, reps, mpix):
    a, b = [], []
    for r in range(reps):
        if r % 2:
            b.append(timed(theirs))
            a.append(timed(ours))
        else:
            a.append(timed(ours))
            b.append(timed(theirs))
    ta, tb = statistics.median(a), statistics.median(b)
    ratios = statistics.median(x / y for x, y in zip(a, b))
    print("%-34s vkt %7.1f ms (%6.1f MP/s)   Pillow %7.1f ms (%6.1f MP/s)   ratio %.2f"
          % (name, ta * 1e3, mpix / ta, tb * 1e3, mpix / tb, ratios))
    return ratios


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--size", default="4000x3000")
    ap.add_argument("--reps", type=int, default=9)
    ap.add_argument("-q", "--quality", type=int, default=90)
    args = ap.parse_args()
    w, h = map(int, args.size.split("x"))
    img = picture(h, w)
    mpix = w * h / 1e6
    q = args.quality
    pil_img = Image.fromarray(img)

    def pil_encode():
        buf = io.BytesIO()
        pil_img.save(buf, "JPEG", quality=q, subsampling=2)
        return buf.getvalue()

    pil_jpeg = pil_encode()
    vkt_jpeg = vkt.encode(img, quality=q)
    print("picture %dx%d (%.1f MP), quality %d, 4:2:0; Pillow %s; files: Pillow %d bytes, vkt %d bytes; "
          "%d repetitions, medians" % (w, h, mpix, q, Image.__version__, len(pil_jpeg), len(vkt_jpeg), args.reps))

    def pil_decode(data):
        im = Image.open(io.BytesIO(data))
        im.load()
        return im

    ratios = []
    ratios.append(compare("decode (Pillow's file)", lambda: vkt.decode(pil_jpeg), lambda: pil_decode(pil_jpeg),
                          args.reps, mpix))
    ratios.append(compare("decode (vkt's file)", lambda: vkt.decode(vkt_jpeg), lambda: pil_decode(vkt_jpeg),
                          args.reps, mpix))
    ratios.append(compare("encode", lambda: vkt.encode(img, quality=q), pil_encode, args.reps, mpix))

    def progressive():
        buf = io.BytesIO()
        pil_img.save(buf, "JPEG", quality=q, subsampling=2, progressive=True, optimize=True)
        return buf.getvalue()

    ratios.append(compare("encode progressive", lambda: vkt.encode(img, quality=q, progressive=True), progressive,
                          args.reps, mpix))
    print("geometric mean of the ratios: %.2f" % float(np.exp(np.mean(np.log(ratios)))))

    # Four decodes on four threads against the same four in a row.
    def four_threads():
        ts = [threading.Thread(target=vkt.decode, args=(vkt_jpeg,)) for _ in range(4)]
        for t in ts:
            t.start()
        for t in ts:
            t.join()

    serial = statistics.median(timed(lambda: [vkt.decode(vkt_jpeg) for _ in range(4)]) for _ in range(3))
    par = statistics.median(timed(four_threads) for _ in range(3))
    print("4 decodes: one after another %.0f ms, on 4 threads %.0f ms (speed-up %.1fx)"
          % (serial * 1e3, par * 1e3, serial / par))


if __name__ == "__main__":
    main()
