#!/usr/bin/env bash
# Builds the Debian package zel-vorn_<version>-1_amd64.deb: the VST 3 bundle for /usr/lib/vst3, the
# LV2 bundle for /usr/lib/lv2 and vorn-render for /usr/bin, stripped, with the dependencies that
# dpkg-shlibdeps finds in the binaries. Prints the package's path.
#   scripts/package.sh
# Install it with: sudo apt install ./build/package/zel-vorn_0.1.0-1_amd64.deb
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

bash "$root/scripts/deps.sh" build
bash "$root/scripts/build.sh" --target VornPlugin_VST3 vorn_lv2 vorn-render vorn_package_docs
cd "$root/build"
rm -f package/zel-vorn_*.deb
cpack -G DEB >cpack.log 2>&1 || { cat cpack.log >&2; exit 1; }
ls "$root"/build/package/zel-vorn_*.deb
