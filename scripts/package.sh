#!/usr/bin/env bash
# Builds the Debian package sorvak_<version>_<arch>.deb with CPack, from the binaries of the
# build folder (built first when missing). Usage: scripts/package.sh [OUTPUT_DIR]
# BUILD_DIR picks the build folder (default: build).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
OUTPUT_DIR=$(realpath -m "${1:-$BUILD_DIR/package}")
if [ ! -f "$BUILD_DIR/CMakeCache.txt" ]; then
  cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$BUILD_DIR" -j "$(nproc)" --target sorvak vn_repo_mgr ivantrel-sim man debian_changelog
mkdir -p "$OUTPUT_DIR"
# dpkg-shlibdeps, run by CPack, finds the runtime libraries and names their packages.
(cd "$BUILD_DIR" && cpack -G DEB -B "$OUTPUT_DIR" >/dev/null)
rm -rf "$OUTPUT_DIR/_CPack_Packages"
ls "$OUTPUT_DIR"/sorvak_*.deb
