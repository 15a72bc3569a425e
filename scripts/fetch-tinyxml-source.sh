#!/usr/bin/env bash
# Fetches the distribution's own TinyXML source package (the one its libtinyxml-dev is
# built from, Debian patches included) and unpacks it into DEST/source.
#
#   fetch-tinyxml-source.sh DEST VERSION
#
# The machine's package configuration is left alone: the deb-src entries are derived
# from its Debian sources (scripts/debian-sources.sh, wherever apt finds them) into a
# private APT configuration under DEST, with its own package lists. Trust comes from the
# archive: apt checks the signed Release files and the hashes of every file; dpkg-source
# then also requires a valid signature on the .dsc from a Debian keyring. A DEST/source
# already unpacked at VERSION is kept.
set -euo pipefail

die() {
  echo "fetch-tinyxml-source: $*" >&2
  exit 1
}

[[ $# -eq 2 ]] || die "usage: fetch-tinyxml-source.sh DEST VERSION"
dest=$(realpath -m -- "$1")
version=$2
package=tinyxml
stamp=$dest/source/.fetched-$version

[[ -f $stamp ]] && exit 0

for tool in apt-get dpkg-source gpgv; do
  command -v "$tool" >/dev/null || die "$tool is missing; run scripts/install-windows-deps.sh"
done
ls /usr/share/keyrings/debian-keyring.gpg >/dev/null 2>&1 ||
  die "the Debian keyring is missing; run scripts/install-windows-deps.sh"

apt_dir=$dest/apt
download=$dest/download
rm -rf "$apt_dir" "$download" "$dest/source"
mkdir -p "$apt_dir/sources.list.d" "$apt_dir/lists/partial" \
  "$apt_dir/cache/archives/partial" "$download"
: >"$apt_dir/sources.list"

# Same archives, suites, components and keys as the machine's binary packages, from
# whichever of apt's sources files name them.
"$(dirname "$(realpath "$0")")/debian-sources.sh" deb-src >"$apt_dir/sources.list.d/debian-src.sources" ||
  die "no Debian package sources to derive source entries from"

apt=(apt-get -q
  -o "Dir::Etc::sourcelist=$apt_dir/sources.list"
  -o "Dir::Etc::sourceparts=$apt_dir/sources.list.d"
  -o "Dir::State::Lists=$apt_dir/lists"
  -o "Dir::Cache=$apt_dir/cache"
  -o "APT::Get::Only-Source=true")

log=$dest/fetch.log
: >"$log"
run() {
  if ! "$@" >>"$log" 2>&1; then
    cat "$log" >&2
    die "failed: $*"
  fi
}

# apt downloads as its unprivileged user when run as root; let it write the downloads.
if [[ $(id -u) -eq 0 ]] && id _apt >/dev/null 2>&1; then
  chown _apt "$download"
fi

run "${apt[@]}" update
(cd "$download" && run "${apt[@]}" source --download-only "$package=$version")

dsc=$download/${package}_${version#*:}.dsc
[[ -f $dsc ]] || die "apt-get source did not leave $dsc"
(cd "$download" && run dpkg-source --require-valid-signature --require-strong-checksums \
  -x "$dsc" source)
mv "$download/source" "$dest/source"
touch "$stamp"
rm -rf "$apt_dir"
