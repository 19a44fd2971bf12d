#!/bin/sh
# Installs the Debian packages the build needs (only those that are absent)
# and configures the build in build/. Run by run.sh and test.sh, which then
# build what they need.
set -eu

SIGIL_ROOT=$(cd "$(dirname "$0")/.." && pwd)
. "$SIGIL_ROOT/scripts/lib/install-missing.sh"
# chromium and poppler-utils print the HTML minutes to PDF and read them back in
# the tests; fonts-dejavu-core gives the page the faces its stylesheet names.
# python3-argon2 and python3-cryptography open custody records in the tests
# apart from the program's code.
install_missing cmake g++ make libmbedtls-dev libargon2-dev libgtest-dev openssl libp11-kit-dev softhsm2 opensc python3 jq \
  chromium poppler-utils fonts-dejavu-core python3-argon2 python3-cryptography

# SIGIL_WERROR=ON (as CI sets it) turns compiler warnings into errors.
echo "Configuring the build in $SIGIL_ROOT/build" >&2
# Line tables (-g1) give backtraces and sanitizer reports their lines at a
# third less compile time than full debug information; a build for a
# debugger is made by hand (README, "Building by hand").
cmake -S "$SIGIL_ROOT" -B "$SIGIL_ROOT/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" \
  -DSIGIL_WERROR="${SIGIL_WERROR:-OFF}" >/dev/null
