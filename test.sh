#!/bin/sh
# Installs what is missing, builds everything and runs the whole test suite.
set -eu
ROOT=$(cd "$(dirname "$0")" && pwd)
"$ROOT/scripts/setup.sh"
cmake --build "$ROOT/build" -j"$(nproc)"
cd "$ROOT/build"
ctest --output-on-failure -j"$(nproc)" --timeout 600
