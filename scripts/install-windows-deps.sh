#!/usr/bin/env bash
# Installs what the Windows cross build needs and is not there yet: the mingw-w64
# x86-64 toolchain (posix thread model, for std::thread and std::mutex), wine64 to run
# the tests headless, and the tools that fetch and unpack the distribution's TinyXML
# source package (dpkg-dev; debian-keyring so its signature can be checked).
# Silent when everything is present; safe to run again.
set -euo pipefail

packages=(
  binutils-mingw-w64-x86-64
  gcc-mingw-w64-x86-64-posix
  g++-mingw-w64-x86-64-posix
  wine
  wine64
  dpkg-dev
  debian-keyring
)

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${db:Status-Abbrev}' "$p" 2>/dev/null || true)
  [[ $status == ii* ]] || missing+=("$p")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

sudo=()
[[ $(id -u) -eq 0 ]] || sudo=(sudo)

echo "install-windows-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
# Recommends would pull in wine32 (a foreign architecture), fonts and graphics
# stacks; console programs under a headless wine need none of them.
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null

