#!/usr/bin/env bash
# scripts/debian-sources.sh against an APT configuration of its own (APT_CONFIG): the
# release's entries come from every file apt reads, whatever its name and form, with their
# options; what apt skips, other suites and other vendors' archives stay out; apt itself
# reads the result. Run with every awk of the machine: a bare Debian machine has mawk alone.
#
#   debian-sources-test.sh SCRIPT
set -euo pipefail
script=$1
release=$(. /etc/os-release && echo "$VERSION_CODENAME")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() {
  echo "FAILED: $*" >&2
  exit 1
}

# An APT configuration whose sources files are FOLDER/sources.list and FOLDER/parts/*.
configure() { # FOLDER
  mkdir -p "$1/parts" "$1/lists/partial"
  cat >"$1/apt.conf" <<EOF
Dir::Etc::sourcelist "$1/sources.list";
Dir::Etc::sourceparts "$1/parts";
Dir::State::Lists "$1/lists";
EOF
}

machine=$work/machine
configure "$machine"
cat >"$machine/sources.list" <<EOF
# the one-line form, with options
deb [arch=amd64,i386 signed-by=/usr/share/keyrings/one.gpg] http://mirror.example/debian $release main contrib
deb-src http://mirror.example/debian $release main
deb http://mirror.example/debian $release-backports main
#deb http://mirror.example/debian $release-updates main
deb http://vendor.example/apt stable main
EOF
cat >"$machine/parts/local-mirror.sources" <<EOF
Types: deb deb-src
URIs: http://other-mirror.example/debian
suites: $release $release-updates other
Components: main
Signed-By:
 -----BEGIN PGP PUBLIC KEY BLOCK-----
 .
 mQINBGN0aGVyZSBpcyBubyBrZXkgaGVyZQ==
 -----END PGP PUBLIC KEY BLOCK-----

# another vendor's archive
Types: deb
URIs: http://vendor.example/node
Suites: nodistro
Components: main

Types: deb
URIs: http://mirror.example/debian-security
Suites: $release-security
Components: main
Enabled: no
EOF
echo "deb http://security.example/debian-security $release-security main" >"$machine/parts/security.list"
echo "deb http://disabled.example/debian $release main" >"$machine/parts/old.list.disabled"
echo "deb http://notes.example/debian $release main" >"$machine/parts/notes.txt"

expected="Types: deb-src
URIs: http://mirror.example/debian
Suites: $release
Components: main contrib
Architectures: amd64 i386
signed-by: /usr/share/keyrings/one.gpg

Types: deb-src
URIs: http://other-mirror.example/debian
Suites: $release $release-updates
Components: main
Signed-By:
 -----BEGIN PGP PUBLIC KEY BLOCK-----
 .
 mQINBGN0aGVyZSBpcyBubyBrZXkgaGVyZQ==
 -----END PGP PUBLIC KEY BLOCK-----

Types: deb-src
URIs: http://security.example/debian-security
Suites: $release-security
Components: main"

nothing=$work/nothing
configure "$nothing"
echo "deb http://vendor.example/apt stable main" >"$nothing/parts/vendor.list"

additive=$work/additive
configure "$additive"
echo "deb [arch+=i386] http://mirror.example/debian $release main" >"$additive/sources.list"

awks=()
for awk in mawk gawk original-awk; do
  if command -v "$awk" >/dev/null; then awks+=("$(command -v "$awk")"); fi
done
[[ ${#awks[@]} -gt 0 ]] || awks=("$(command -v awk)")
for awk in "${awks[@]}"; do
  bin=$work/bin-${awk##*/}
  mkdir -p "$bin"
  ln -sf "$awk" "$bin/awk"
  run() { PATH=$bin:$PATH APT_CONFIG=$1/apt.conf "$script" "$2"; }

  got=$(run "$machine" deb-src) || fail "$awk: no entries found"
  [[ $got == "$expected" ]] || fail "$awk: the entries are
$got
----- not
$expected"
  [[ $(run "$machine" deb) == "${expected//Types: deb-src/Types: deb}" ]] || fail "$awk: the deb entries differ"

  # apt reads what it printed as it reads any sources file.
  check=$work/check-${awk##*/}
  configure "$check"
  printf '%s\n' "$got" >"$check/parts/derived.sources"
  seen=$(APT_CONFIG=$check/apt.conf apt-get indextargets --no-release-info --format '$(TARGET_OF) $(REPO_URI) $(RELEASE)' |
    sort -u | tr '\n' ';')
  [[ $seen == "deb-src http://mirror.example/debian/ $release;deb-src http://other-mirror.example/debian/ $release;deb-src http://other-mirror.example/debian/ $release-updates;deb-src http://security.example/debian-security/ $release-security;" ]] ||
    fail "$awk: apt reads the entries as: $seen"

  if message=$(run "$nothing" deb-src 2>&1); then fail "$awk: found entries where none are the release's: $message"; fi
  [[ $message == *"no package sources of Debian $release"* ]] || fail "$awk: said: $message"
  if message=$(run "$additive" deb-src 2>&1); then fail "$awk: carried over arch+=: $message"; fi
  [[ $message == *"arch+=i386"* ]] || fail "$awk: said: $message"
done
echo "debian-sources: the release's entries from every sources file, with ${awks[*]}"
