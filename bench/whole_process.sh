#!/bin/sh
# Whole-process comparison of the vkt tool with libjpeg-turbo's programs:
#   vkt decode  against  djpeg -dct int
#   vkt encode  against  cjpeg -dct int
# on a photo-like 4000x3000 picture (4:2:0, quality 90, about 1 bit per pixel
# as cjpeg codes it), baseline and progressive, one thread. Wall time is the
# median of N runs (default 7) taken interleaved (ours, peer, ours, peer...)
# so that both see the same load on a shared machine; peak memory is the
# largest resident set (GNU time's %M) over the same runs, median too. Both
# sides read the same file and write the same format to a file in the same
# directory (PPM for decode, JPEG for encode); the first row is the bare
# start-up of each program (--version / -version).
# Ratios are ours / peer: below 1.0 the vkt tool is faster or smaller.
#
#   sh bench/whole_process.sh [--build DIR] [--runs N] [--size WxH] [--threads T]
#
# Needs a built tool (default build/tools/vkt), cjpeg/djpeg
# (libjpeg-turbo-progs), GNU time (time) and a C compiler.
set -eu
cd "$(dirname "$0")/.."
build=build
runs=7
size=4000x3000
threads=1
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --size) size=$2; shift 2 ;;
    --threads) threads=$2; shift 2 ;;
    *) echo "usage: $0 [--build DIR] [--runs N] [--size WxH] [--threads T]" >&2; exit 1 ;;
  esac
done
vkt=$build/tools/vkt
[ -x "$vkt" ] || { echo "no tool at $vkt: build first (cmake --build $build)" >&2; exit 1; }
for p in cjpeg djpeg cc; do
  command -v $p >/dev/null 2>&1 || { echo "missing $p (apt-get install libjpeg-turbo-progs build-essential)" >&2; exit 1; }
done
[ -x /usr/bin/time ] || { echo "missing /usr/bin/time (apt-get install time)" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/vkt-whole.XXXXXX")
trap 'rm -rf "$work"' EXIT
w=${size%x*}
h=${size#*x}
cc -O2 -o "$work/make_photo" bench/make_photo.c -lm
"$work/make_photo" "$w" "$h" > "$work/photo.ppm"
cjpeg -quality 90 -dct int -outfile "$work/base.jpg" "$work/photo.ppm"
cjpeg -quality 90 -dct int -progressive -outfile "$work/prog.jpg" "$work/photo.ppm"
bpp() { echo "$(stat -c %s "$1") $w $h" | awk '{printf "%.2f", $1 * 8 / ($2 * $3)}'; }
echo "picture: ${w}x${h}, 4:2:0 q90: baseline $(bpp "$work/base.jpg") bpp, progressive $(bpp "$work/prog.jpg") bpp"
echo "runs: $runs interleaved, vkt --threads $threads; $(nproc) cores (shared machine)"

# One timed run: wall seconds (from the clock around it) and peak KiB.
timed() {
  out=$1
  shift
  t0=$(date +%s%N)
  /usr/bin/time -f %M -o "$work/mem" "$@" >/dev/null 2>"$work/err" || { cat "$work/err" >&2; exit 1; }
  t1=$(date +%s%N)
  echo "$(( (t1 - t0) / 1000 )) $(tail -n 1 "$work/mem")" >> "$out"
}

median() {  # column $2 of file $1
  awk -v c="$2" '{print $c}' "$1" | sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'
}

printf '%-22s %10s %10s %7s %10s %10s %7s\n' case "vkt ms" "peer ms" ratio "vkt MiB" "peer MiB" ratio
compare() {
  name=$1
  ours=$2
  peer=$3
  : > "$work/a"
  : > "$work/b"
  i=0
  while [ $i -lt "$runs" ]; do
    # shellcheck disable=SC2086
    timed "$work/a" $ours
    # shellcheck disable=SC2086
    timed "$work/b" $peer
    i=$((i + 1))
  done
  ta=$(median "$work/a" 1); tb=$(median "$work/b" 1)
  ma=$(median "$work/a" 2); mb=$(median "$work/b" 2)
  echo "$name $ta $tb $ma $mb" | awk '{printf "%-22s %10.1f %10.1f %7.2f %10.1f %10.1f %7.2f\n", $1, $2/1000, $3/1000, $2/$3, $4/1024, $5/1024, $4/$5}'
}

# The process floor: starting, printing the version and exiting (what the
# loader maps and relocates, the runtimes' start-up).
compare start-up "$vkt --version" "djpeg -version"
compare decode-baseline "$vkt decode --threads $threads $work/base.jpg $work/o1.ppm" \
  "djpeg -dct int -outfile $work/o2.ppm $work/base.jpg"
compare decode-progressive "$vkt decode --threads $threads $work/prog.jpg $work/o1.ppm" \
  "djpeg -dct int -outfile $work/o2.ppm $work/prog.jpg"
compare encode-baseline "$vkt encode --threads $threads -q 90 $work/photo.ppm $work/o1.jpg" \
  "cjpeg -quality 90 -dct int -outfile $work/o2.jpg $work/photo.ppm"
compare encode-progressive "$vkt encode --threads $threads -q 90 --progressive $work/photo.ppm $work/o1.jpg" \
  "cjpeg -quality 90 -dct int -progressive -outfile $work/o2.jpg $work/photo.ppm"
