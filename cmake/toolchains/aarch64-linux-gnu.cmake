# Cross build for 64-bit ARM Linux with Debian's cross toolchain
# (g++-aarch64-linux-gnu, libc6-dev-arm64-cross) and Debian's multiarch
# libraries for the target (libpng-dev:arm64, libjpeg62-turbo-dev:arm64,
# libbenchmark-dev:arm64 under /usr/lib/aarch64-linux-gnu):
#
#   cmake -S . -B build-aarch64 \
#         -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/aarch64-linux-gnu.cmake
#
# Test programs run under qemu-aarch64 (Debian's qemu-user): ctest starts
# every test through CMAKE_CROSSCOMPILING_EMULATOR. GoogleTest is built for
# the target from /usr/src/googletest (tests/CMakeLists.txt).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

set(VKT_CROSS_TRIPLE aarch64-linux-gnu)
set(CMAKE_C_COMPILER ${VKT_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${VKT_CROSS_TRIPLE}-g++)

# Debian's cross compiler already searches /usr/include/aarch64-linux-gnu,
# /usr/include and /usr/lib/aarch64-linux-gnu. Libraries and packages are
# looked up for the target only (lib/aarch64-linux-gnu); programs (sh, cjpeg,
# djpeg, jpegtran used by the tests) are the host's.
set(CMAKE_FIND_ROOT_PATH /usr/${VKT_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

# The emulator's root for the target's loader and libraries. With Debian's
# multiarch runtime for arm64 installed (libc6:arm64, libstdc++6:arm64,
# pulled in by the -dev:arm64 packages) the host's own root is the target's:
# /lib/ld-linux-aarch64.so.1 and /usr/lib/aarch64-linux-gnu. Pointing qemu at
# the cross toolchain's copy (-L /usr/aarch64-linux-gnu) would then mix that
# loader with the multiarch libc found through /etc/ld.so.cache, two builds
# of glibc whose private structures differ (the first pthread_create spins
# forever). Without the multiarch runtime, the cross toolchain's copy is the
# only one, and -L selects it.
find_program(VKT_QEMU_AARCH64 qemu-aarch64)
if(VKT_QEMU_AARCH64)
  if(EXISTS /lib/ld-linux-aarch64.so.1 AND EXISTS /usr/lib/${VKT_CROSS_TRIPLE}/libstdc++.so.6)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${VKT_QEMU_AARCH64})
  else()
    set(CMAKE_CROSSCOMPILING_EMULATOR ${VKT_QEMU_AARCH64} -L /usr/${VKT_CROSS_TRIPLE})
  endif()
endif()
