#!/bin/sh
# The Debian packages that the build, the tests and the benchmarks need, in
# one list. Sourced by scripts/run.sh and scripts/test.sh (and used by
# .ci/run): anything missing is installed with apt-get when running as root;
# otherwise the exact install line is printed and the script stops.
#
#   sh scripts/deps.sh           install what is missing (root) or say what
#   sh scripts/deps.sh --list    print the package list
#   sh scripts/deps.sh --install apt-get update + install of the whole list
set -eu

VKT_PACKAGES="build-essential cmake pkg-config binutils
  libgtest-dev libbenchmark-dev
  libjpeg62-turbo-dev libjpeg-turbo-progs libturbojpeg0-dev libpng-dev zlib1g-dev
  clang libclang-rt-dev time
  python3-dev pybind11-dev python3-pybind11 python3-numpy python3-pytest
  python3-dask python3-distributed python3-pil
  qemu-user g++-aarch64-linux-gnu libc6-dev-arm64-cross
  libpng-dev:arm64 zlib1g-dev:arm64 libjpeg62-turbo-dev:arm64 libbenchmark-dev:arm64"

# The :arm64 packages (for the aarch64 cross build) need dpkg to know the
# architecture before apt-get update.
vkt_add_arch() {
  dpkg --print-foreign-architectures | grep -qx arm64 || dpkg --add-architecture arm64
}

vkt_missing() {
  for p in $VKT_PACKAGES; do
    s=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
    case "$s" in
      *"install ok installed"*) ;;
      *) printf '%s ' "$p" ;;
    esac
  done
}

vkt_install() {
  export DEBIAN_FRONTEND=noninteractive
  vkt_add_arch
  apt-get update
  # shellcheck disable=SC2086
  apt-get install -y --no-install-recommends $VKT_PACKAGES
}

vkt_deps() {
  if ! command -v dpkg-query >/dev/null 2>&1; then
    echo "deps: not a Debian system; install the equivalents of: $(echo $VKT_PACKAGES)" >&2
    return 0
  fi
  missing=$(vkt_missing)
  [ -z "$missing" ] && return 0
  if [ "$(id -u)" = 0 ]; then
    echo "deps: installing $missing" >&2
    vkt_install
  else
    echo "deps: missing packages; install them with:" >&2
    if ! dpkg --print-foreign-architectures | grep -qx arm64; then
      echo "  sudo dpkg --add-architecture arm64 && sudo apt-get update" >&2
    fi
    echo "  sudo apt-get install -y --no-install-recommends $missing" >&2
    exit 1
  fi
}

case "${1:-}" in
  --list) echo $VKT_PACKAGES ;;
  --install) vkt_install ;;
  *) vkt_deps ;;
esac
