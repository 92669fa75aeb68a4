#!/usr/bin/env bash
# Installs what is missing on a Debian machine, then configures and builds Zemplo into build/.
# Usage: scripts/setup.sh [extra cmake options...]
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-image-formats-plugins libjpeg62-turbo-dev libpng-dev libgif-dev libtiff-dev libexif-dev libwebp-dev zlib1g-dev libcurl4-openssl-dev
  libheif-dev libde265-dev libdav1d-dev libheif-examples libavif-bin
  libgtest-dev libbenchmark-dev xdg-utils pngcheck imagemagick fonts-dejavu-core poppler-utils qpdf
  desktop-file-utils appstream man-db groff-base lintian dpkg-dev fakeroot file
  clang libclang-rt-14-dev)
scripts/apt-install.sh "${packages[@]}"

build_dir=${ZEMPLO_BUILD_DIR:-build}
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=${ZEMPLO_BUILD_TYPE:-Release} "$@"
cmake --build "$build_dir" -j "$(nproc)"
