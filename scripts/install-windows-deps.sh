#!/usr/bin/env bash
# Installs, when missing, what the Windows cross build needs besides the Linux build's
# own packages: the mingw-w64 x86-64 toolchain (posix thread model, for std::thread and
# std::mutex), wine64 to run the tests headless, and the tools that fetch and unpack
# the distribution's TinyXML source package with its signature checked (dpkg-dev,
# debian-keyring). Silent when everything is present; safe to run again.
#
# wine is installed without its recommendations: they would pull in wine32 (a foreign
# architecture), fonts and graphics stacks, none of which console programs need.
set -euo pipefail
cd "$(dirname "$0")/.."

exec scripts/install-deps.sh \
  binutils-mingw-w64-x86-64 \
  gcc-mingw-w64-x86-64-posix \
  g++-mingw-w64-x86-64-posix \
  wine \
  wine64 \
  dpkg-dev \
  debian-keyring
