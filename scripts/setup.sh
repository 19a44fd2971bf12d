#!/bin/sh
# Installs the Debian packages the build needs (only those that are absent)
# and builds the project into build/. Sourced by run.sh and test.sh.
set -eu

SIGIL_ROOT=$(cd "$(dirname "$0")/.." && pwd)
PACKAGES="cmake g++ make libmbedtls-dev libgtest-dev openssl libp11-kit-dev softhsm2 opensc"

missing=""
for p in $PACKAGES; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
if [ -n "$missing" ]; then
  echo "Installing:$missing" >&2
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update -qq >&2
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq $missing >&2
fi

# SIGIL_WERROR=ON (as CI sets it) turns compiler warnings into errors.
cmake -S "$SIGIL_ROOT" -B "$SIGIL_ROOT/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSIGIL_WERROR="${SIGIL_WERROR:-OFF}" >/dev/null
