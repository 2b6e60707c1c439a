#!/bin/sh
# Builds the Python module vkt for Debian's /usr/bin/python3 and installs the
# package (vkt/: the extension and its Python files).
#
#   sh python/install.sh              into the user's site-packages
#                                     (~/.local/lib/python3.X/site-packages)
#   sh python/install.sh --system     into /usr/local/lib/python3/dist-packages
#                                     (Debian's place for local packages; root)
#   sh python/install.sh --prefix P   into P/lib/python3.X/site-packages
#                                     (add that directory to PYTHONPATH)
#   sh python/install.sh --target D   into directory D itself
#
# Needs the Debian packages python3-dev pybind11-dev python3-pybind11
# python3-numpy (and python3-dask python3-distributed for vkt.dask).
# Options: --build DIR (build directory, default build-python), --python EXE.
set -eu
cd "$(dirname "$0")/.."
python=/usr/bin/python3
build=build-python
mode=user
dest=
while [ $# -gt 0 ]; do
  case "$1" in
    --user) mode=user ;;
    --system) mode=system ;;
    --prefix) mode=prefix; dest=${2:?--prefix takes a directory}; shift ;;
    --target) mode=target; dest=${2:?--target takes a directory}; shift ;;
    --build) build=${2:?--build takes a directory}; shift ;;
    --python) python=${2:?--python takes an interpreter}; shift ;;
    -h|--help) sed -n '2,17p' "$0"; exit 0 ;;
    *) echo "install.sh: unknown option $1 (see --help)" >&2; exit 2 ;;
  esac
  shift
done

case "$mode" in
  user) dir=$("$python" -c 'import site; print(site.getusersitepackages())') ;;
  system) dir=$("$python" -c 'import sysconfig; print(sysconfig.get_path("platlib"))') ;;
  prefix) dir=$("$python" -c 'import sys, sysconfig; print(sysconfig.get_path("platlib", "posix_prefix", vars={"base": sys.argv[1], "platbase": sys.argv[1]}))' "$dest") ;;
  target) dir=$dest ;;
esac

jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DVKT_BUILD_PYTHON=ON \
  -DPython_EXECUTABLE="$python" -DVKT_PYTHON_INSTALL_DIR="$dir" \
  -DBUILD_TESTING=OFF -DVKT_BUILD_BENCH=OFF -DVKT_BUILD_TOOLS=OFF >/dev/null
cmake --build "$build" -j "$jobs" --target vkt_python
cmake --install "$build" --component python
echo "installed the vkt package into $dir"
if ! (cd / && "$python" -c 'import vkt' 2>/dev/null); then
  echo "note: $dir is not on $python's path; add it to PYTHONPATH" >&2
fi
