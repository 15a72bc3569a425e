#!/usr/bin/env bash
# Builds the Debian packages (scripts/build-packages.sh, lintian included), then installs
# them with apt on a fresh minimal Debian root and runs tests/packages/in-root.sh there:
# the machine's setup, a member of the group omru choosing a handler with omrucm and from
# Python, one outside it told from Python which group to join, a C program built with
# pkg-config finding it, removal and purge.
#
# The root is made by mmdebstrap (the apt variant, plus a C compiler and pkg-config for
# the C program) from the machine's own Debian sources, and kept as a tarball in
# $OMRU_ROOT_CACHE (default /var/cache/omruConfMgr) for a week (scripts/debian-root.sh),
# so that later runs on this machine start from a fresh copy of it in seconds. Each run
# unpacks a new copy and works in it inside a mount and PID namespace of its own. That needs root: run it as root,
# as CI does, or it runs itself again through sudo.
set -euo pipefail
cd "$(dirname "$0")/.."

if [[ $(id -u) -ne 0 ]]; then
  exec sudo --preserve-env=OMRU_ROOT_CACHE "$PWD/scripts/test-packages.sh" "$@"
fi

scripts/build-packages.sh

# ---- The root: made once a week, from the machine's own Debian sources -----------------
suite=$(. /etc/os-release && echo "$VERSION_CODENAME")
tarball=$(scripts/debian-root.sh)

# ---- A fresh copy of it, with the packages and the test ---------------------------------
work=$(mktemp -d "$PWD/build-deb/root.XXXXXX")
trap 'rm -rf --one-file-system "$work"' EXIT
echo "== Installing the packages on a fresh Debian $suite root"
tar -xf "$tarball" -C "$work"
cp /etc/resolv.conf "$work/etc/resolv.conf"
mkdir "$work/packages"
cp build-deb/libomruconfmgr1_*.deb build-deb/libomruconfmgr-dev_*.deb build-deb/omrucm_*.deb \
  build-deb/python3-omruconfmgr_*.deb build-deb/layout.sh \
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
