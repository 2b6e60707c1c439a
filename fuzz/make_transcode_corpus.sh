#!/bin/sh
# Seeds of the transcode target (fuzz/corpus/transcode/): small files made by
# cjpeg and jpegtran (baseline, progressive, optimised, restart intervals,
# gray, 4:4:4, 4:2:2, 4:2:0 and mixed sampling, odd sizes, comments and APPn
# segments, 16-bit tables, RGB and CMYK-like frames) and damaged copies of
# some (bytes changed, cut at a restart marker, a marker removed, stray bytes
# between segments), each behind the byte that chooses the transcode options
# (see fuzz/transcode_fuzz.cpp), as jt_* beside the seeds fuzz/make_corpus.sh
# makes from the codec target's files and the inputs of faults found
# (regress_*). Every seed is under 8 KiB, the fuzzing length limit.
#   sh fuzz/make_transcode_corpus.sh
set -eu
cd "$(dirname "$0")/.."
out=fuzz/corpus/transcode
command -v cjpeg >/dev/null 2>&1 && command -v jpegtran >/dev/null 2>&1 || {
  echo "cjpeg and jpegtran (libjpeg-turbo-progs) are needed" >&2
  exit 1
}
mkdir -p "$out"
rm -f "$out"/jt_*
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
python3 - "$tmp" <<'PY'
import sys
d = sys.argv[1]
def ppm(name, w, h, ch):
    px = bytearray()
    for y in range(h):
        for x in range(w):
            v = ((x * 11) & 255, (y * 15) & 255, ((x ^ y) * 9) & 255)
            px += bytes(v[:ch])
    magic = b"P6" if ch == 3 else b"P5"
    open(d + "/" + name, "wb").write(magic + b" %d %d 255\n" % (w, h) + px)
ppm("c23x17.ppm", 23, 17, 3)
ppm("c33x9.ppm", 33, 9, 3)
ppm("c16x16.ppm", 16, 16, 3)
ppm("g19x13.pgm", 19, 13, 1)
PY
n=0
mk() {  # mk NAME CJPEG-ARGS SOURCE
  # shellcheck disable=SC2086
  cjpeg $2 "$tmp/$3" > "$tmp/$1.jpg"
}
mk base "-baseline" c23x17.ppm
mk prog "-progressive" c23x17.ppm
mk opt "-optimize -sample 1x1" c33x9.ppm
mk r422 "-restart 1 -sample 2x1" c23x17.ppm
mk r420 "-restart 2B -sample 2x2 -progressive" c33x9.ppm
mk s444 "-sample 1x1 -quality 95" c16x16.ppm
mk mixed "-sample 2x2,1x2,2x1" c23x17.ppm
mk q16 "-quality 10" c23x17.ppm
mk rgb "-rgb -sample 1x1" c16x16.ppm
mk gray "-grayscale" c23x17.ppm
mk pgm "-progressive -restart 1" g19x13.pgm
jpegtran -copy none -optimize -progressive "$tmp/r422.jpg" > "$tmp/tprog.jpg"
jpegtran -restart 1 "$tmp/opt.jpg" > "$tmp/trst.jpg"
jpegtran -grayscale "$tmp/mixed.jpg" > "$tmp/tgray.jpg"
python3 - "$tmp" "$out" <<'PY'
import os, sys
d, o = sys.argv[1], sys.argv[2]
def rd(n):
    return open(d + "/" + n + ".jpg", "rb").read()
def seg(code, payload):
    return bytes((0xFF, code)) + (len(payload) + 2).to_bytes(2, "big") + payload
def with_segments(j):
    # A comment, an APP1 and an APP13 after the JFIF marker.
    at = 2 + 2 + int.from_bytes(j[4:6], "big")
    return j[:at] + seg(0xFE, b"a comment") + seg(0xE1, b"Exif\0\0MM\0*") + seg(0xED, b"Photoshop 3.0\0") + j[at:]
def adobe_cmyk_like(j):
    # A 3-component file recast as RGB by an Adobe marker with transform 0.
    at = 2 + 2 + int.from_bytes(j[4:6], "big")
    return j[:2] + seg(0xEE, b"Adobe\0\x64\0\0\0\0\0") + j[at:]
# Option bytes (see transcode_fuzz.cpp): bit 0 progressive, 1 baseline,
# 2 optimize, (>> 3) % 3 copy, 5 grayscale, 6 restart (7: in MCUs).
opts = [0x00, 0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x41, 0xC5, 0x0D, 0x26, 0x52]
files = {}
for n in ["base", "prog", "opt", "r422", "r420", "s444", "mixed", "q16", "gray", "pgm", "tprog", "trst", "tgray"]:
    files[n] = rd(n)
files["segments"] = with_segments(rd("base"))
files["adobe_rgb"] = adobe_cmyk_like(rd("rgb"))
files["rgb"] = rd("rgb")
# Damaged copies.
def markers(j, lo, hi):
    return [i for i in range(2, len(j) - 1) if j[i] == 0xFF and lo <= j[i + 1] <= hi]
r = rd("r422")
rst = markers(r, 0xD0, 0xD7)
sos = r.index(b"\xff\xda")
files["dmg_cut_rst"] = r[: rst[len(rst) // 2]]
files["dmg_no_rst"] = r[: rst[1]] + r[rst[1] + 2 :]
files["dmg_bytes"] = r[: sos + 30] + bytes(b ^ 0x33 if b != 0xFF else b for b in r[sos + 30 : sos + 45]) + r[sos + 45 :]
p = rd("r420")
files["dmg_prog_cut"] = p[: len(p) * 3 // 5]
prst = markers(p, 0xD0, 0xD7)
files["dmg_prog_no_rst"] = p[: prst[0]] + p[prst[0] + 2 :]
b = rd("base")
dqt = b.index(b"\xff\xdb")
files["dmg_stray"] = b[:dqt] + b"\x00\x0d\x0a" + b[dqt:]
files["dmg_no_eoi"] = rd("prog")[:-2]
files["dmg_cut"] = b[: (b.index(b"\xff\xda") + len(b)) // 2]
for i, (name, j) in enumerate(sorted(files.items())):
    assert len(j) + 1 < 8192, name
    for k in range(2):
        op = opts[(i * 5 + k * 7) % len(opts)]
        open("%s/jt_%02x_%s.jpg" % (o, op, name), "wb").write(bytes([op]) + j)
PY
ls "$out" | wc -l
du -sh "$out"
