#!/bin/sh
# Builds the fuzz targets into build-fuzz/ with clang (installing clang and
# its sanitizer runtime when absent).
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
. "$ROOT/scripts/lib/install-missing.sh"
install_missing clang libclang-rt-14-dev cmake libmbedtls-dev libargon2-dev
cmake -S "$ROOT" -B "$ROOT/build-fuzz" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang -DSIGIL_FUZZ=ON -DSIGIL_TESTS=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" >/dev/null
cmake --build "$ROOT/build-fuzz" -j"$(nproc)" >/dev/null
