#!/bin/sh
# Regenerates the seed corpora in fuzz/corpus/: the library's own encoders
# make the Huffman and kernel seeds (fuzz_make_seeds), and cjpeg makes small
# real JPEG files (baseline, progressive, optimised, restart intervals,
# greyscale, each chroma layout) for the codec target.
#   sh fuzz/make_corpus.sh <fuzz build dir>
set -eu
cd "$(dirname "$0")/.."
build=${1:-build-fuzz}
out=fuzz/corpus
rm -rf "$out"
mkdir -p "$out"
ASAN_OPTIONS=detect_leaks=1 "$build/fuzz/fuzz_make_seeds" "$out"

if command -v cjpeg >/dev/null 2>&1; then
  tmp=$(mktemp -d)
  mkdir -p "$out/codec"
  # A 23x17 colour test picture and a 16x16 grey one, as binary PPM/PGM.
  python3 - "$tmp" <<'PY'
import sys
d = sys.argv[1]
w, h = 23, 17
px = bytearray()
for y in range(h):
    for x in range(w):
        px += bytes(((x * 11) & 255, (y * 15) & 255, ((x ^ y) * 9) & 255))
open(d + "/c.ppm", "wb").write(b"P6 %d %d 255\n" % (w, h) + px)
g = bytes(((x * 16 + y * 3) & 255) for y in range(16) for x in range(16))
open(d + "/g.pgm", "wb").write(b"P5 16 16 255\n" + g)
PY
  n=0
  for opts in "-baseline" "-progressive" "-optimize" "-restart 1" "-sample 1x1" "-sample 2x1" \
              "-sample 2x2 -progressive" "-quality 5" "-quality 100 -sample 1x1" "-grayscale"; do
    # shellcheck disable=SC2086
    cjpeg $opts "$tmp/c.ppm" > "$out/codec/seed$n.jpg"
    n=$((n + 1))
  done
  cjpeg -progressive "$tmp/g.pgm" > "$out/codec/seed$n.jpg"
  # Damaged files for the recovery paths: cut inside the entropy data,
  # a restart marker removed, two swapped, stray bytes before a marker,
  # bytes changed; and the layouts the list above lacks.
  cjpeg -restart 2B -sample 1x2 "$tmp/c.ppm" > "$tmp/r.jpg"
  cjpeg -progressive -restart 1B "$tmp/c.ppm" > "$tmp/p.jpg"
  cjpeg -sample 2x2,1x2,2x1 "$tmp/c.ppm" > "$out/codec/mixed.jpg"
  python3 - "$tmp" "$out/codec" <<'PY'
import sys
d, o = sys.argv[1], sys.argv[2]
r = open(d + "/r.jpg", "rb").read()
p = open(d + "/p.jpg", "rb").read()
rst = [i for i in range(2, len(r) - 1) if r[i] == 0xFF and 0xD0 <= r[i + 1] <= 0xD7]
sos = r.index(b"\xff\xda")
dqt = r.index(b"\xff\xdb")
out = {
    "damaged_cut.jpg": r[: (sos + len(r)) // 2],
    "damaged_norst.jpg": r[: rst[0]] + r[rst[0] + 2 :],
    "damaged_swap.jpg": r[: rst[0] + 1] + r[rst[1] + 1 : rst[1] + 2] + r[rst[0] + 2 : rst[1] + 1]
    + r[rst[0] + 1 : rst[0] + 2] + r[rst[1] + 2 :],
    "damaged_stray.jpg": r[:dqt] + b"\x00\x12\x34" + r[dqt:],
    "damaged_bytes.jpg": r[: sos + 20] + bytes(b ^ 0x5A if b not in (0xFF, 0xA5) else b for b in r[sos + 20 : sos + 40]) + r[sos + 40 :],
    "damaged_prog_cut.jpg": p[: len(p) * 2 // 3],
    "restart_440.jpg": r,
}
for name, data in out.items():
    open(o + "/" + name, "wb").write(data)
PY
  # The transcoder's seeds: the codec's files behind an options byte (bit 0
  # progressive, 1 baseline, 2 optimize, 3-4 copy, 5 grayscale, 6-7 restart).
  mkdir -p "$out/transcode"
  python3 - "$out/codec" "$out/transcode" <<'PY'
import os, sys
src, dst = sys.argv[1], sys.argv[2]
sel = [0x00, 0x01, 0x04, 0x09, 0x22, 0x45, 0xC5, 0x11]
for i, name in enumerate(sorted(os.listdir(src))):
    data = open(os.path.join(src, name), "rb").read()
    for k in (i % len(sel), (i + 3) % len(sel)):
        open(os.path.join(dst, "%02x_%s" % (sel[k], name)), "wb").write(bytes([sel[k]]) + data)
PY
  rm -rf "$tmp"
fi
du -sh "$out"
# The transcode target's seeds (cjpeg and jpegtran files, intact and damaged).
if command -v jpegtran >/dev/null 2>&1; then
  sh fuzz/make_transcode_corpus.sh
fi
