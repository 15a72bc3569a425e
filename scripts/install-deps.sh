#!/usr/bin/env bash
# Installs the Debian packages the Linux build and its tests need, when any is missing:
# the compilers and libraries, Python with pytest for the Python package, and the tools
# that build, check and try out the Debian packages (debhelper, dh-python, dpkg-dev,
# fakeroot, lintian, mmdebstrap), and Ansible with its linter for the collection's package
# and tests (ansible brings community.general's chroot connection).
# The sanitizer and fuzz builds compile TinyXML from the distribution's source package,
# fetched and checked with dpkg-dev, gpgv and the Debian keyring.
# Usage: scripts/install-deps.sh [extra packages...]
set -euo pipefail

packages=(cmake make g++ pkg-config libtinyxml-dev libcli11-dev nlohmann-json3-dev libgtest-dev googletest
  libbenchmark-dev libacl1-dev libattr1-dev acl binutils util-linux clang libclang-rt-14-dev clang-format
  python3 python3-pytest python3-setuptools python3-wheel python3-pip python3-venv
  debhelper dh-python dpkg-dev fakeroot lintian mmdebstrap gpgv debian-keyring ansible-core ansible ansible-lint "$@")

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
if [ "$(id -u)" -ne 0 ]; then
  sudo="sudo"
fi
echo "Installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
