#!/usr/bin/env bash
# Prints the path of a tarball of a minimal Debian root of this machine's release, made by
# mmdebstrap (the apt variant, plus a C compiler and pkg-config) from the machine's own
# Debian sources, and kept in $OMRU_ROOT_CACHE (default /var/cache/omruConfMgr) for a week,
# so that later runs on this machine unpack a fresh copy of it in seconds. The package test
# and the Ansible test share it. Needs root.
set -euo pipefail
cd "$(dirname "$0")/.."

. /etc/os-release
suite=${VERSION_CODENAME:?no release code name in /etc/os-release}
mkdir -p build-deb
# The release's own entries, from whichever of apt's sources files name them, not those
# of other vendors' archives. mmdebstrap tells the format of a sources file by its suffix,
# and copies it into the root.
sources=build-deb/root.sources
scripts/debian-sources.sh deb >"$sources"
include=gcc,libc6-dev,pkg-config
cache_dir=${OMRU_ROOT_CACHE:-/var/cache/omruConfMgr}
key=$(printf '%s\n' "$suite" "$include" "$(dpkg --print-architecture)" |
  cat - "$sources" | sha256sum | cut -c1-16)
tarball=$cache_dir/debian-root-$suite-$key.tar
mkdir -p "$cache_dir"
(
  flock 9
  if [[ -z $(find "$tarball" -mtime -7 2>/dev/null) ]]; then
    echo "== Making a minimal Debian $suite root (cached in $cache_dir)" >&2
    rm -f "$cache_dir"/debian-root-"$suite"-*.tar "$tarball.new"
    mmdebstrap --quiet --variant=apt --include="$include" --format=tar \
      "$suite" "$tarball.new" "$PWD/$sources" </dev/null >&2
    mv "$tarball.new" "$tarball"
  fi
) 9>"$cache_dir/.lock"
echo "$tarball"
