#!/bin/sh
# Builds the library, the codec library and the threaded tests with
# ThreadSanitizer and runs them: many threads encoding and decoding with
# shared table objects and the colour, sampling, transform and wavelet
# kernels at the same time (core_concurrency_test), and the codec's own
# threaded encoding and decoding (the ctest programs labelled tsan). Any
# data race fails the run.
set -eu
cd "$(dirname "$0")/.."
build=${VKT_TSAN_BUILD:-build-tsan}
jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVKT_TSAN=ON \
  -DVKT_BUILD_BENCH=OFF -DVKT_BUILD_TOOLS=ON >/dev/null
# The concurrency test and every program labelled tsan.
targets="core_concurrency_test"
for f in tests/codec/*thread*_test.cpp; do
  [ -e "$f" ] && targets="$targets codec_$(basename "$f" .cpp)"
done
# shellcheck disable=SC2086
cmake --build "$build" -j "$jobs" --target $targets
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1:exitcode=66}
"$build/tests/core_concurrency_test"
ctest --test-dir "$build" -L tsan --output-on-failure -j "$jobs"
