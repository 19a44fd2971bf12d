#!/bin/sh
# Installs what is missing, builds, and starts Sigilmaker in the current
# directory (its stores cak.bin and certif.bin live there). Arguments are
# passed on, e.g. ./run.sh --rid A000000999
set -eu
ROOT=$(cd "$(dirname "$0")" && pwd)
"$ROOT/scripts/setup.sh"
cmake --build "$ROOT/build" --target sigilmaker -j"$(nproc)" >/dev/null
exec "$ROOT/build/sigilmaker" "$@"
