#!/bin/sh
# Builds the library and the concurrency test with ThreadSanitizer and runs
# it: many threads encoding and decoding with shared table objects, and the
# colour, sampling, transform and wavelet kernels at the same time. Any data
# race fails the run.
set -eu
cd "$(dirname "$0")/.."
build=${VKT_TSAN_BUILD:-build-tsan}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVKT_TSAN=ON \
  -DVKT_BUILD_BENCH=OFF -DVKT_BUILD_TOOLS=OFF >/dev/null
cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)" --target core_concurrency_test
TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1:exitcode=66} \
  "$build/tests/core_concurrency_test"
