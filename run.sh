#!/bin/sh
# Installs what is missing, builds Sigilmaker (its progress on standard
# error) and starts it in its working folder, ${SIGILMAKER_HOME:-~/sigilmaker-ca},
# created for the operator alone when absent: its stores cak.bin and
# certif.bin, sigilmaker.conf and the files it writes live there, never among
# the sources. Arguments are passed on, e.g. ./run.sh --rid A000000999
set -eu
ROOT=$(cd "$(dirname "$0")" && pwd)
HOME_DIR=${SIGILMAKER_HOME:-$HOME/sigilmaker-ca}
"$ROOT/scripts/setup.sh"
cmake --build "$ROOT/build" --target sigilmaker -j"$(nproc)" >&2
(umask 077 && mkdir -p "$HOME_DIR")
cd "$HOME_DIR"
echo "Working folder: $(pwd)" >&2
exec "$ROOT/build/sigilmaker" "$@"
