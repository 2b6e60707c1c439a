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
  rm -rf "$tmp"
fi
du -sh "$out"
