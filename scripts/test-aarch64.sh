#!/bin/sh
# Cross build for aarch64 (Debian's g++-aarch64-linux-gnu and multiarch arm64
# libraries) and the whole test suite under qemu-aarch64: ctest starts every
# test program through the emulator, and the tests that run the vkt tool
# start it through the emulator too. The benchmark programs are built (to be
# run on ARM hardware) but not run: timings under emulation mean nothing.
set -eu
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)
[ "$jobs" -gt 6 ] && jobs=6

cmake -S . -B build-aarch64 -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/aarch64-linux-gnu.cmake
cmake --build build-aarch64 -j "$jobs"
ctest --test-dir build-aarch64 --output-on-failure -j "$jobs"
