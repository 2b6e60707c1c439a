"""Batch encode, decode and transcode on a Dask cluster.

    from distributed import Client
    import vkt.dask
    client = Client("tcp://scheduler:8786")        # or Client(LocalCluster(...))
    report = vkt.dask.transcode(client, "/data/in/*.jpg", "/data/out", progressive=True)
    failed = [r for r in report if r.status == "error"]

Each function takes a distributed.Client, the inputs (a list of paths, or a
glob pattern as a str), an output directory and the options of the
command-line tool's `vkt batch`, spreads one task per file over the workers
and returns one FileReport per input, in input order. Outputs are named as
`vkt batch` names them: OUT/<input stem>.jpg for encode and transcode, and
for decode OUT/<stem>.pgm, .ppm or .pam by the file's components (1, 3, 4),
or .png with format="png". An existing output is left alone (status
"skipped") unless overwrite=True; two inputs with the same stem are an error
for the later one. Every output is written under a temporary name and
renamed when complete.

The paths must mean the same files on every worker (a shared file system),
and the workers must be able to import vkt (install it on each machine, or
set PYTHONPATH in the workers' environment). With the same options, the
files written are byte for byte those of `vkt batch`, PNG output and its ICC
profile included: image files are read and written by the tool's own code,
compiled into the extension.
"""
import glob as _glob
import os
import warnings
from dataclasses import dataclass
from typing import List

__all__ = ["FileReport", "encode", "decode", "transcode"]


@dataclass
class FileReport:
    """status: "ok", "warning" (damaged data, output written), "error" (no
    output) or "skipped" (the output was already there)."""
    input: str
    output: str
    status: str
    message: str = ""


def _stem(path):
    name = os.path.basename(path)
    dot = name.rfind(".")
    return name[:dot] if dot > 0 else name


def _inputs(inputs):
    if isinstance(inputs, (str, os.PathLike)):
        pattern = os.fspath(inputs)
        files = sorted(_glob.glob(pattern))
        if not files and not _glob.has_magic(pattern):
            files = [pattern]
        return files
    return [os.fspath(p) for p in inputs]


def _work(cmd, src, base, options, overwrite):
    """One file, on a worker: returns (status, output, message)."""
    import vkt
    from vkt import _images

    out = base + ".jpg" if cmd != "decode" else None
    try:
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always", vkt.DamagedDataWarning)
            if cmd == "encode":
                if not overwrite and os.path.exists(out):
                    return "skipped", out, ""
                px, icc = _images.read_image(src)
                data = vkt.encode(px, icc=icc, **options)
                _images.write_atomic(out, data)
            elif cmd == "transcode":
                if not overwrite and os.path.exists(out):
                    return "skipped", out, ""
                data = vkt.transcode(src, **options)
                _images.write_atomic(out, data)
            else:
                opts = dict(options)
                png = opts.pop("format", "pnm") == "png"
                # The output's name follows the components: known from the header,
                # which also gives the ICC profile that a PNG carries on.
                with open(src, "rb") as f:
                    src_data = f.read()
                head = vkt.read_header(src_data)
                c = head["components"]
                out = base + (".png" if png else {1: ".pgm", 3: ".ppm", 4: ".pam"}[c])
                if not overwrite and os.path.exists(out):
                    return "skipped", out, ""
                # CMYK files go into a PNG as RGB, converted by the codec.
                px = vkt.decode(src_data, channels=3 if (png and c == 4) else None, **opts)
                _images.write_image(out, px, head["icc"] if png else None)
        damaged = [w for w in caught if issubclass(w.category, vkt.DamagedDataWarning)]
        if damaged:
            return "warning", out, str(damaged[0].message)
        return "ok", out, ""
    except vkt.Error as e:
        return "error", out or base, str(e)
    except _images.ImageError as e:
        return "error", out or base, str(e)
    except OSError as e:
        return "error", out or base, "%s: %s" % (e.strerror or type(e).__name__, e.filename or src)
    except Exception as e:  # noqa: BLE001 -- one file's failure is reported, the batch goes on
        return "error", out or base, "%s: %s" % (type(e).__name__, e)


def _run(cmd, client, inputs, out_dir, overwrite, options) -> List[FileReport]:
    files = _inputs(inputs)
    out_dir = os.fspath(out_dir)
    os.makedirs(out_dir, exist_ok=True)
    reports = [None] * len(files)
    seen = {}
    tasks = []
    for i, src in enumerate(files):
        base = os.path.join(out_dir, _stem(src))
        if base in seen:
            reports[i] = FileReport(src, base if cmd == "decode" else base + ".jpg", "error",
                                    "its output name is taken by %s (same stem)" % files[seen[base]])
            continue
        seen[base] = i
        tasks.append((i, src, base))
    futures = client.map(_work, [cmd] * len(tasks), [t[1] for t in tasks], [t[2] for t in tasks],
                         [options] * len(tasks), [overwrite] * len(tasks), pure=False)
    for (i, src, _), result in zip(tasks, client.gather(futures)):
        status, out, msg = result
        reports[i] = FileReport(src, out, status, msg)
    return reports


def encode(client, inputs, out_dir, *, overwrite=False, quality=75, progressive=False, optimize=False,
           grayscale=False, sampling="420", restart=None, threads=1):
    """Encodes image files (PPM, PGM, PAM, PNG) into OUT/<stem>.jpg, as `vkt batch encode`."""
    return _run("encode", client, inputs, out_dir, overwrite,
                dict(quality=quality, progressive=progressive, optimize=optimize, grayscale=grayscale,
                     sampling=sampling, restart=restart, threads=threads))


def decode(client, inputs, out_dir, *, overwrite=False, format="pnm", strict=False, threads=1):
    """Decodes JPEG files into OUT/<stem>.pgm/.ppm/.pam (or .png), as `vkt batch decode`."""
    if format not in ("pnm", "png"):
        raise ValueError('format must be "pnm" or "png"')
    return _run("decode", client, inputs, out_dir, overwrite, dict(format=format, strict=strict, threads=threads))


def transcode(client, inputs, out_dir, *, overwrite=False, progressive=False, baseline=False, optimize=False,
              restart=None, copy="comments", grayscale=False):
    """Transcodes JPEG files losslessly into OUT/<stem>.jpg, as `vkt batch transcode`."""
    return _run("transcode", client, inputs, out_dir, overwrite,
                dict(progressive=progressive, baseline=baseline, optimize=optimize, restart=restart, copy=copy,
                     grayscale=grayscale))
