#!/bin/sh
# Builds the peer benchmark in build-peer/ (release, with the library) and
# runs it: this library against libjpeg-turbo's kernels on the same data,
# medians of interleaved repetitions, ratios ours/peer, memcpy of the same
# bytes, and an output check of both sides. Extra arguments go to the
# program (e.g. --quick, --only Huff, --reps 21).
#
#   sh bench/peer/run.sh [vkt_peerbench options]
set -eu
cd "$(dirname "$0")/../.."
build=${VKT_PEER_BUILD:-build-peer}
jobs=${VKT_JOBS:-$(nproc 2>/dev/null || echo 2)}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DVKT_BUILD_PEERBENCH=ON \
  -DBUILD_TESTING=OFF -DVKT_BUILD_TOOLS=OFF -DVKT_BUILD_CODEC=OFF >/dev/null
cmake --build "$build" -j "$jobs" --target vkt_peerbench >/dev/null
exec "$build/bench/peer/vkt_peerbench" "$@"
