#!/usr/bin/env bash
# Installs the Debian packages the Linux build and its tests need, when any is missing:
# the compilers and libraries, git (the scripts list the tree's files with it), Python
# with pytest for the Python package, and the tools that build, check and try out the
# Debian packages (build-essential, which every package build needs, debhelper,
# dh-python, dpkg-dev, fakeroot, lintian, mmdebstrap), and Ansible with its linter for
# the collection's package and tests (ansible brings community.general's chroot
# connection). The sanitizer and fuzz builds compile TinyXML from the distribution's
# source package, fetched and checked with dpkg-dev, gpgv and the Debian keyring; llvm
# brings llvm-symbolizer, without which the fuzzer's reports show addresses, not frames.
# The Windows cross build's own packages: scripts/install-windows-deps.sh.
# Usage: scripts/install-deps.sh [extra packages...]
set -euo pipefail

exec "$(dirname "$0")/install-packages.sh" \
  cmake make build-essential g++ pkg-config git libtinyxml-dev libcli11-dev nlohmann-json3-dev \
  libgtest-dev googletest libbenchmark-dev libacl1-dev libattr1-dev acl binutils util-linux \
  clang libclang-rt-14-dev llvm clang-format \
  python3 python3-pytest python3-setuptools python3-wheel python3-pip python3-venv \
  debhelper dh-python dpkg-dev fakeroot lintian mmdebstrap gpgv debian-keyring \
  ansible-core ansible ansible-lint "$@"
