#!/bin/sh
# install_test.sh BUILD_DIR CONSUMER_DIR: installs the build into a fresh
# prefix, then builds and runs a small C consumer once through pkg-config and
# once through CMake's find_package (shared and static).
set -eu
build=$1
consumer=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
prefix=$tmp/prefix
cmake --install "$build" --prefix "$prefix" > "$tmp/install.log"
pcdir=$(dirname "$(find "$prefix" -name vkt.pc | head -n 1)")
libdir=$(dirname "$pcdir")
[ -f "$prefix/include/vkt.h" ] || { echo "vkt.h not installed" >&2; exit 1; }
ls "$libdir"/libvkt.so.1 "$libdir"/libvkt.a > /dev/null

# pkg-config
cflags=$(PKG_CONFIG_PATH=$pcdir pkg-config --cflags vkt)
libs=$(PKG_CONFIG_PATH=$pcdir pkg-config --libs vkt)
cc -std=c99 -Wall -Wextra -Werror -pedantic $cflags -o "$tmp/pc_consumer" "$consumer/../c99_consumer.c" $libs
LD_LIBRARY_PATH=$libdir "$tmp/pc_consumer"

# find_package
cmake -S "$consumer" -B "$tmp/cm" -DCMAKE_PREFIX_PATH="$prefix" > "$tmp/cm.log"
cmake --build "$tmp/cm" > "$tmp/cmb.log"
LD_LIBRARY_PATH=$libdir "$tmp/cm/consumer_shared"
"$tmp/cm/consumer_static"
if [ -f "$prefix/include/vktcodec.h" ]; then
  "$tmp/cm/consumer_codec_static"
fi
# The installed shared library carries its soname.
readelf -d "$libdir/libvkt.so" | grep -q 'SONAME.*libvkt.so.1' || { echo "no soname" >&2; exit 1; }
echo "install consumers: pkg-config and find_package OK"
