#!/usr/bin/env bash
# Builds the Debian packages (libomruconfmgr1, libomruconfmgr-dev, omrucm,
# python3-omruconfmgr, ansible-omru-confmgr) from a copy of the tree in build-deb/, so that
# the packaging's by-products stay out of the tree and its parent folder, then checks them
# with lintian: any error or warning fails. The Ansible collection's tarball, which
# ansible-galaxy builds for its package, is kept beside them.
#
#   scripts/build-packages.sh      ->  build-deb/*.deb, build-deb/omru-confmgr-*.tar.gz
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

out=build-deb
rm -rf "$out"
mkdir -p "$out/src"
# The tree as it is, committed or not, but without build trees and other ignored files.
mapfile -d '' -t files < <(scripts/tree-files.sh)
[[ ${#files[@]} -gt 0 ]] || { echo "build-packages: no files in the tree" >&2; exit 1; }
cp -a --parents -t "$out/src" -- "${files[@]}"

echo "== Debian packages"
(cd "$out/src" && dpkg-buildpackage -us -uc -b) >"$out/build.log" 2>&1 || {
  tail -60 "$out/build.log" >&2
  echo "FAILED: dpkg-buildpackage (log: $out/build.log)" >&2
  exit 1
}
cp "$out"/src/debian/build/ansible/omru-confmgr-*.tar.gz "$out/"
# The machine's layout as the build generated it, for the package test to compare with.
cp "$out"/src/debian/build/generated/layout.sh "$out/"
ls "$out"/*.deb "$out"/*.tar.gz

echo "== lintian"
# --fail-on error,warning: the packages must have none of either.
lintian --fail-on error,warning --tag-display-limit 0 "$out"/*.changes
