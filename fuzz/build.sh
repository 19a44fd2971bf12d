#!/bin/sh
# Builds the fuzz targets into build-fuzz/ with clang (installing clang and
# its sanitizer runtime when absent).
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
missing=""
for p in clang libclang-rt-14-dev cmake libmbedtls-dev; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
if [ -n "$missing" ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update -qq >&2
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq $missing >&2
fi
cmake -S "$ROOT" -B "$ROOT/build-fuzz" -DCMAKE_CXX_COMPILER=clang++ -DSIGIL_FUZZ=ON -DSIGIL_TESTS=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$ROOT/build-fuzz" -j"$(nproc)" >/dev/null
