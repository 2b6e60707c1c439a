#!/bin/sh
# Builds the library and every test twice -- a release build and an
# AddressSanitizer + UndefinedBehaviorSanitizer build -- and runs the whole
# suite through ctest in both. Exits non-zero on the first failure.
set -eu
cd "$(dirname "$0")/.."
sh scripts/deps.sh
jobs=$(nproc 2>/dev/null || echo 2)

# On x86-64 the release build also builds the peer benchmark (bench/peer,
# run by `sh bench/peer/run.sh`), so that it keeps compiling; it is not run.
peer=""
case "$(uname -m)" in x86_64|amd64) peer="-DVKT_BUILD_PEERBENCH=ON" ;; esac
# shellcheck disable=SC2086
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DVKT_BUILD_PYTHON=ON $peer
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"
# The Python module (built above into build/python) and its pytest suite,
# with Debian's interpreter, which sees Debian's numpy, pytest and dask.
VKT_BUILD_DIR=build /usr/bin/python3 -m pytest -q -p no:cacheprovider tests/python

cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVKT_SANITIZE=ON -DVKT_BUILD_BENCH=OFF \
  -DVKT_BUILD_PYTHON=ON
cmake --build build-asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan --output-on-failure -j "$jobs"
# The Python kernels and codec tests with the sanitized module: the
# interpreter is not instrumented, so the runtimes are preloaded (and leak
# checking, which would report the interpreter's own memory, is off).
asan_rt=$(c++ -print-file-name=libasan.so)
ubsan_rt=$(c++ -print-file-name=libubsan.so)
if [ -f "$asan_rt" ] && [ -f "$ubsan_rt" ]; then
  LD_PRELOAD="$asan_rt $ubsan_rt" ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 \
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 VKT_BUILD_DIR=build-asan \
    /usr/bin/python3 -m pytest -q -p no:cacheprovider tests/python/test_kernels.py tests/python/test_codec.py \
    tests/python/test_images.py
fi

# Hostile input and threads: a few seconds of every fuzz target (libFuzzer
# with ASan + UBSan, from the committed seed corpora), then the concurrency
# test under ThreadSanitizer.
sh scripts/fuzz.sh --smoke
sh scripts/tsan.sh

# The same suite for aarch64: cross build, tests under qemu-aarch64; then
# the kernel and SIMD-form tests for aarch64 under ASan + UBSan.
sh scripts/test-aarch64.sh
sh scripts/test-aarch64.sh --sanitize
