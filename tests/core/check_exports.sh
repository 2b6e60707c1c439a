#!/bin/sh
# check_exports.sh LIB NAMES: the defined dynamic symbols of LIB must be
# exactly the names listed in NAMES, and the four release names must share
# one address.
set -eu
lib=$1
names=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
nm -D --defined-only "$lib" | awk '{print $NF}' | sort -u > "$tmp/have"
sort -u "$names" > "$tmp/want"
if ! diff -u "$tmp/want" "$tmp/have"; then
  echo "exported set differs from the 75 names (- missing, + extra)" >&2
  exit 1
fi
n=$(wc -l < "$tmp/have")
[ "$n" -eq 75 ] || { echo "expected 75 exported names, found $n" >&2; exit 1; }
addrs=$(nm -D --defined-only "$lib" | grep -E ' (vktiDecodeHuffmanSpecFree|vktiDecodeHuffmanStateFree|vktiEncodeHuffmanSpecFree|vktiEncodeHuffmanStateFree)_JPEG_8u$' | awk '{print $1}' | sort -u | wc -l)
[ "$addrs" -eq 1 ] || { echo "the four release names are not one function ($addrs addresses)" >&2; exit 1; }
echo "exported set: 75 names, release names share one address"
