#!/bin/sh
# Cross build for aarch64 (Debian's g++-aarch64-linux-gnu and multiarch arm64
# libraries) and the whole test suite under qemu-aarch64: ctest starts every
# test program through the emulator, and the tests that run the vkt tool
# start it through the emulator too. The benchmark programs are built (to be
# run on ARM hardware) but not run: timings under emulation mean nothing.
#
#   sh scripts/test-aarch64.sh              the release build and the whole suite
#   sh scripts/test-aarch64.sh --sanitize   the kernel and SIMD-form test programs
#                                           with AddressSanitizer + UBSan
set -eu
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)
[ "$jobs" -gt 6 ] && jobs=6
toolchain=cmake/toolchains/aarch64-linux-gnu.cmake

if [ "${1:-}" != "--sanitize" ]; then
  cmake -S . -B build-aarch64 -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE=$toolchain
  cmake --build build-aarch64 -j "$jobs"
  ctest --test-dir build-aarch64 --output-on-failure -j "$jobs"
  # The NEON forms also compile with clang (the compiler of Apple's and
  # Android's toolchains, whose arm_neon.h differs from GCC's).
  if command -v clang++ >/dev/null 2>&1; then
    for f in src/*/*_neon.cpp; do
      clang++ -std=c++17 -fsyntax-only -Wall -Wextra --target=aarch64-linux-gnu \
        -isystem /usr/aarch64-linux-gnu/include -Iinclude -Isrc "$f"
    done
    echo "NEON forms: clang aarch64 syntax check passed"
  fi
  exit 0
fi

# The sanitizer runtimes of the cross toolchain exist only under
# /usr/aarch64-linux-gnu/lib, which the multiarch loader does not search:
# they are linked statically into each program. The programs of the target
# vkt_kernel_tests (tests/CMakeLists.txt) link the library's static archive
# only, so nothing else needs them; they are the only programs built here.
cmake -S . -B build-aarch64-asan -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE=-O1 -DCMAKE_TOOLCHAIN_FILE=$toolchain \
  -DVKT_SANITIZE=ON -DVKT_BUILD_BENCH=OFF -DCMAKE_EXE_LINKER_FLAGS="-static-libasan -static-libubsan"
cmake --build build-aarch64-asan -j "$jobs" --target vkt_kernel_tests
progs=$(cd build-aarch64-asan/tests && for f in *_test fuzz_simd_diff_replay; do [ -x "$f" ] && echo "$f"; done)
[ -n "$progs" ] || { echo "no kernel test programs built" >&2; exit 1; }
# The emulator as the toolchain file chooses it.
emu="qemu-aarch64 -L /usr/aarch64-linux-gnu"
[ -e /lib/ld-linux-aarch64.so.1 ] && [ -e /usr/lib/aarch64-linux-gnu/libstdc++.so.6 ] && emu=qemu-aarch64
export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
for p in $progs; do
  echo "== $p"
  if [ "$p" = fuzz_simd_diff_replay ]; then
    $emu "build-aarch64-asan/tests/$p" --random 4000 fuzz/corpus/simd_diff
  else
    $emu "build-aarch64-asan/tests/$p" --gtest_brief=1
  fi
done
echo "aarch64 sanitizer run: all programs passed"
