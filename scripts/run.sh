#!/bin/sh
# Main job: builds the library and the example tool, then runs the tool's
# demonstration on its built-in image.
set -eu
cd "$(dirname "$0")/.."
sh scripts/deps.sh
jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
cmake --build build -j "$jobs"
./build/tools/vkt demo
