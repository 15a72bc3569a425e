#!/usr/bin/env bash
# Installs, when missing, what the Windows cross build and its tests under wine need, and
# nothing of the Linux test stack: CMake and make, the mingw-w64 x86-64 toolchain (posix
# thread model, for std::thread and std::mutex), the sources of GoogleTest (compiled by
# the cross build) and the header-only CLI11 and nlohmann-json of the tool, wine64 to run
# the tests headless, and the tools that fetch and unpack the distribution's TinyXML
# source package with its signature checked (dpkg-dev, gpgv, debian-keyring). Silent when
# everything is present; safe to run again.
#
# wine is installed without its recommendations: they would pull in wine32 (a foreign
# architecture), fonts and graphics stacks, none of which console programs need.
set -euo pipefail

exec "$(dirname "$0")/install-packages.sh" \
  cmake make googletest libcli11-dev nlohmann-json3-dev \
  binutils-mingw-w64-x86-64 gcc-mingw-w64-x86-64-posix g++-mingw-w64-x86-64-posix \
  wine wine64 \
  dpkg-dev gpgv debian-keyring
