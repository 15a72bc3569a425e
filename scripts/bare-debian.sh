#!/usr/bin/env bash
# Runs the README's two commands, scripts/demo.sh then scripts/test.sh, on a bare Debian
# machine: a minimal root of this machine's release (mmdebstrap --variant=minbase, from
# its own Debian sources) that holds nothing but the source tree of HEAD. As root, and as
# an account that may use sudo, each in a fresh root; every command's time is printed.
# For releases: the test command does not call it.
#
#   scripts/bare-debian.sh [--source clone|tarball] [--as root|sudo|both] [--keep] [COMMAND...]
#
#   --source clone      the tree as `git clone` gives it (the default)
#   --source tarball    a source tarball made by `git archive`, unpacked
#   --as root           the commands run as root
#   --as sudo           they run as the account builder, which may use sudo without a password
#   --as both           first as root, then through sudo, each in a root of its own (the default)
#   --keep              the roots stay in build-bare/ for a look afterwards
#   COMMAND...          run in the tree in place of the two, e.g. scripts/test-packages.sh
#
# The commands make Debian roots themselves (mmdebstrap, chroot, unshare, mounts), so the
# bare root gets what a booted machine has: / as a mount point, /proc, /sys and /dev with
# /dev/pts from the host, a /dev/shm and a /run of its own (tmpfs), inside a mount and
# PID namespace that ends with the run, and with it every mount and process. Needs root,
# and runs itself again through sudo otherwise. The number of processors is the
# caller's: under `taskset -c 0-7` the commands see eight.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD

if [[ $(id -u) -ne 0 ]]; then
  exec sudo "$top/scripts/bare-debian.sh" "$@"
fi

die() {
  echo "bare-debian: $*" >&2
  exit 1
}

source_kind=clone
accounts=(root builder)
keep=no
while [[ $# -gt 0 ]]; do
  case $1 in
    --source)
      [[ ${2:-} == clone || ${2:-} == tarball ]] || die "--source takes clone or tarball"
      source_kind=$2
      shift 2
      ;;
    --as)
      case ${2:-} in
        root) accounts=(root) ;;
        sudo) accounts=(builder) ;;
        both) accounts=(root builder) ;;
        *) die "--as takes root, sudo or both" ;;
      esac
      shift 2
      ;;
    --keep)
      keep=yes
      shift
      ;;
    --)
      shift
      break
      ;;
    -*) die "unknown option $1" ;;
    *) break ;;
  esac
done
commands=("$@")
[[ ${#commands[@]} -gt 0 ]] || commands=(scripts/demo.sh scripts/test.sh)

for tool in git mmdebstrap unshare; do
  command -v "$tool" >/dev/null || die "$tool is missing (scripts/install-deps.sh installs it)"
done
suite=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
[[ -n $suite ]] || die "no release code name in /etc/os-release"
# Run through sudo, this is root reading a tree that another account owns.
git=(git -c safe.directory="$top")
commit=$("${git[@]}" rev-parse --short HEAD)
"${git[@]}" diff --quiet HEAD || echo "bare-debian: the tree has changes that are not committed; the root gets HEAD ($commit)" >&2

work=$top/build-bare
mkdir -p "$work"

# Every command in a login shell of the account, in its copy of the tree, with no input.
run_in_root() { # ROOT ACCOUNT TREE COMMAND
  unshare --mount --pid --fork --propagation private bash -euc '
    root=$1
    shift
    # A machine'"'"'s / is a mount point, which unshare --propagation needs.
    mount --bind "$root" "$root"
    mount -t proc proc "$root/proc"
    mount --rbind /sys "$root/sys"
    mount --rbind /dev "$root/dev"
    mount -t tmpfs -o mode=1777,nosuid,nodev tmpfs "$root/dev/shm"
    mount -t tmpfs -o mode=0755,nosuid,nodev tmpfs "$root/run"
    mkdir -m 1777 "$root/run/lock"
    exec chroot "$root" /usr/sbin/runuser -l "$1" -c "cd \"$2\" && $3" </dev/null
  ' bash "$@"
}

summary=()
for account in "${accounts[@]}"; do
  if [[ $account == root ]]; then home=/root how="as root"; else home=/home/$account how="as $account through sudo"; fi
  name=$source_kind-$account
  root=$work/$name
  rm -rf --one-file-system "$root"
  # One sources file per root, since runs for other roots may go on meanwhile.
  sources=$work/$name.sources
  scripts/debian-sources.sh deb >"$sources"
  echo "== A bare Debian $suite root ($name): mmdebstrap --variant=minbase"
  include=()
  [[ $account == root ]] || include=(--include=sudo)
  mmdebstrap --quiet --variant=minbase "${include[@]}" "$suite" "$root" "$sources" </dev/null
  cp /etc/resolv.conf "$root/etc/resolv.conf"
  printf '127.0.0.1\tlocalhost\n127.0.1.1\t%s\n::1\tlocalhost ip6-localhost ip6-loopback\n' \
    "$(hostname)" >"$root/etc/hosts"
  if [[ $account != root ]]; then
    chroot "$root" useradd --create-home --shell /bin/bash "$account"
    echo "$account ALL=(ALL:ALL) NOPASSWD: ALL" >"$root/etc/sudoers.d/$account"
    chmod 0440 "$root/etc/sudoers.d/$account"
  fi

  echo "== The tree of $commit as a $source_kind, $how"
  if [[ $source_kind == clone ]]; then
    tree=$home/omruConfMgr
    "${git[@]}" clone --quiet --no-hardlinks "$top" "$root$tree"
  else
    tree=$home/omruConfMgr-$commit
    "${git[@]}" archive --format=tar.gz --prefix="omruConfMgr-$commit/" HEAD >"$root$home/omruConfMgr-$commit.tar.gz"
  fi
  chroot "$root" chown -R "$account:" "$home"
  if [[ $source_kind == tarball ]]; then
    run_in_root "$root" "$account" "$home" "tar -xzf omruConfMgr-$commit.tar.gz"
  fi

  for command in "${commands[@]}"; do
    echo "== $command $how, in a bare root from a $source_kind"
    start=$SECONDS
    status=0
    run_in_root "$root" "$account" "$tree" "$command" || status=$?
    line="$command $how from a $source_kind: $((SECONDS - start)) s"
    if [[ $status -ne 0 ]]; then
      summary+=("FAILED ($status): $line")
      echo "FAILED: $line (the root stays in $root)" >&2
      printf '%s\n' "${summary[@]}"
      exit 1
    fi
    summary+=("passed: $line")
    echo "== passed: $line"
  done
  [[ $keep == yes ]] || rm -rf --one-file-system "$root"
done
echo "== The bare Debian $suite roots, tree $commit"
printf '%s\n' "${summary[@]}"
