#!/usr/bin/env bash
# Builds the Debian packages (scripts/build-packages.sh, lintian included), then installs
# them with apt on a fresh minimal Debian root and runs tests/packages/in-root.sh there:
# the machine's setup, a member of the group omru choosing a handler with omrucm and from
# Python, a C program built with pkg-config finding it, removal and purge.
#
# The root is made by mmdebstrap (the apt variant, plus a C compiler and pkg-config for
# the C program) from the machine's own Debian sources, and kept as a tarball in
# $OMRU_ROOT_CACHE (default /var/cache/omruConfMgr) for a week, so that later runs on
# this machine start from a fresh copy of it in seconds. Each run unpacks a new copy and
# works in it inside a mount and PID namespace of its own. That needs root: run it as root,
# as CI does, or it runs itself again through sudo.
set -euo pipefail
cd "$(dirname "$0")/.."

if [[ $(id -u) -ne 0 ]]; then
  exec sudo --preserve-env=OMRU_ROOT_CACHE "$0" "$@"
fi

scripts/build-packages.sh

# ---- The root: made once a week, from the machine's own Debian sources -----------------
. /etc/os-release
suite=${VERSION_CODENAME:?no release code name in /etc/os-release}
mkdir -p build-deb
# mmdebstrap tells the format of a sources file by its suffix, and copies it into the root
# under that name.
if [[ -f /etc/apt/sources.list.d/debian.sources ]]; then
  sources=build-deb/root.sources
  cp /etc/apt/sources.list.d/debian.sources "$sources"
else
  sources=build-deb/root.list
  # The release's own entries, not those of other vendors' archives.
  grep -E "^deb[[:space:]].*[[:space:]]$suite(-updates|-security)?[[:space:]]" /etc/apt/sources.list >"$sources" 2>/dev/null || true
fi
[[ -s $sources ]] || { echo "test-packages: no Debian package sources for $suite on this machine" >&2; exit 1; }
include=gcc,libc6-dev,pkg-config
cache_dir=${OMRU_ROOT_CACHE:-/var/cache/omruConfMgr}
key=$(printf '%s\n' "$suite" "$include" "$(dpkg --print-architecture)" |
  cat - "$sources" | sha256sum | cut -c1-16)
tarball=$cache_dir/debian-root-$suite-$key.tar
mkdir -p "$cache_dir"
(
  flock 9
  if [[ -z $(find "$tarball" -mtime -7 2>/dev/null) ]]; then
    echo "== Making a minimal Debian $suite root (cached in $cache_dir)"
    rm -f "$cache_dir"/debian-root-"$suite"-*.tar "$tarball.new"
    mmdebstrap --quiet --variant=apt --include="$include" --format=tar \
      "$suite" "$tarball.new" "$PWD/$sources" </dev/null
    mv "$tarball.new" "$tarball"
  fi
) 9>"$cache_dir/.lock"

# ---- A fresh copy of it, with the packages and the test ---------------------------------
work=$(mktemp -d "$PWD/build-deb/root.XXXXXX")
trap 'rm -rf --one-file-system "$work"' EXIT
echo "== Installing the packages on a fresh Debian $suite root"
tar -xf "$tarball" -C "$work"
cp /etc/resolv.conf "$work/etc/resolv.conf"
mkdir "$work/packages"
cp build-deb/libomruconfmgr1_*.deb build-deb/libomruconfmgr-dev_*.deb build-deb/omrucm_*.deb \
  build-deb/python3-omruconfmgr_*.deb \
  tests/packages/in-root.sh tests/packages/find_handler.c "$work/packages/"

# The namespaces end with the test, and every mount and process with them.
unshare --mount --pid --fork --propagation private bash -euc '
  root=$1
  mount -t proc proc "$root/proc"
  mount --bind /dev "$root/dev"
  mount -t tmpfs -o mode=0755 tmpfs "$root/run"
  mkdir -m 1777 "$root/run/lock"
  mount -t tmpfs -o mode=1777 tmpfs "$root/tmp"
  exec chroot "$root" /packages/in-root.sh
' bash "$work"
