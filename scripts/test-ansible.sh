#!/usr/bin/env bash
# Tests the Ansible collection omru.confmgr: its unit tests (pytest), ansible-lint over the
# collection and its example playbooks, ansible-doc for every module of the Debian package
# ansible-omru-confmgr, and an integration run: ansible-playbook, with the collection as
# that package installs it, against three managed machines that are fresh Debian roots with
# the project's packages installed by apt, reached through the chroot connection.
#
#   scripts/test-ansible.sh              # builds the Debian packages first
#   scripts/test-ansible.sh --no-build   # uses those in build-deb/ (scripts/test.sh, right
#                                        # after the package test built them)
#
# The roots come from the tarball that the package test uses too (scripts/debian-root.sh,
# cached for a week): one copy gets the packages with apt, and each machine is a copy of
# it. The run works in build-deb/ansible, inside a mount and PID namespace of its own, where
# each root has its own /proc, /dev, /run (so its own lock file) and /tmp. That needs
# root: run it as root, as CI does, or it runs itself again through sudo.
set -euo pipefail
cd "$(dirname "$0")/.."

if [[ $(id -u) -ne 0 ]]; then
  exec sudo --preserve-env=OMRU_ROOT_CACHE "$PWD/scripts/test-ansible.sh" "$@"
fi
build=yes
if [[ ${1:-} == --no-build ]]; then
  build=no
fi

scripts/install-deps.sh
if [[ $build == yes ]]; then
  scripts/build-packages.sh
fi
start=$SECONDS

work=$PWD/build-deb/ansible
rm -rf --one-file-system "$work"
mkdir -p "$work"
trap 'rm -rf --one-file-system "$work"' EXIT
export PYTHONDONTWRITEBYTECODE=1 ANSIBLE_NOCOLOR=1 ANSIBLE_HOME="$work/home/.ansible" \
  ANSIBLE_LOCAL_TEMP="$work/home/.ansible/tmp" HOME="$work/home"
mkdir -p "$ANSIBLE_LOCAL_TEMP"

echo "== The collection's unit tests"
/usr/bin/python3 -m pytest -p no:cacheprovider -q ansible/tests/unit

echo "== ansible-lint over the collection and its example playbooks"
# The example playbooks name the modules of the collection in the tree.
mkdir -p "$work/source/ansible_collections/omru"
ln -s "$PWD/ansible" "$work/source/ansible_collections/omru/confmgr"
(cd ansible && ANSIBLE_COLLECTIONS_PATH=$work/source ansible-lint --offline --nocolor -q)

echo "== The packaged collection, as ansible-omru-confmgr installs it"
dpkg -x build-deb/ansible-omru-confmgr_*_all.deb "$work/controller"
export ANSIBLE_COLLECTIONS_PATH=$work/controller/usr/share/ansible/collections
[[ -f $ANSIBLE_COLLECTIONS_PATH/ansible_collections/omru/confmgr/MANIFEST.json ]] ||
  { echo "FAILED: the package holds no installed collection" >&2; exit 1; }
for module in handler choice implementation registration table info; do
  ansible-doc "omru.confmgr.$module" | grep -q '^EXAMPLES:' ||
    { echo "FAILED: ansible-doc shows no examples of omru.confmgr.$module" >&2; exit 1; }
  ansible-doc "omru.confmgr.$module" | grep -q '^RETURN VALUES:' ||
    { echo "FAILED: ansible-doc shows no return values of omru.confmgr.$module" >&2; exit 1; }
done

echo "== Three managed machines: fresh Debian roots with the packages installed by apt"
tarball=$(scripts/debian-root.sh)
template=$work/template
mkdir "$template"
tar -xf "$tarball" -C "$template"
cp /etc/resolv.conf "$template/etc/resolv.conf"
mkdir "$template/packages"
cp build-deb/libomruconfmgr1_*.deb build-deb/omrucm_*.deb build-deb/python3-omruconfmgr_*.deb "$template/packages/"
unshare --mount --pid --fork --propagation private bash -euc '
  root=$1
  mount -t proc proc "$root/proc"
  mount --bind /dev "$root/dev"
  mount -t tmpfs -o mode=0755 tmpfs "$root/run"
  mkdir -m 1777 "$root/run/lock"
  mount -t tmpfs -o mode=1777 tmpfs "$root/tmp"
  chroot "$root" sh -euc "
    export DEBIAN_FRONTEND=noninteractive
    apt-get -q -y -o Dpkg::Use-Pty=0 update >/tmp/apt.log 2>&1 &&
      apt-get -q -y -o Dpkg::Use-Pty=0 install --no-install-recommends /packages/*.deb >>/tmp/apt.log 2>&1 ||
      { cat /tmp/apt.log >&2; exit 1; }
    apt-get clean
  "
' bash "$template"
rm -rf "$template/packages"
mkdir "$work/hosts"
for host in lab-1 lab-2 lab-3; do
  cp -a --reflink=auto "$template" "$work/hosts/$host"
done
rm -rf --one-file-system "$template"
echo "== Machines ready after $((SECONDS - start)) s"

echo "== ansible-playbook against the three machines"
# The namespaces end with the run, and every mount and process with them.
unshare --mount --pid --fork --propagation private bash -euc '
  work=$1
  shift
  for root in "$work"/hosts/*; do
    mount -t proc proc "$root/proc"
    mount --bind /dev "$root/dev"
    mount -t tmpfs -o mode=0755 tmpfs "$root/run"
    mkdir -m 1777 "$root/run/lock"
    mount -t tmpfs -o mode=1777 tmpfs "$root/tmp"
  done
  OMRU_FLEET=$work/hosts exec /usr/bin/python3 -m pytest -p no:cacheprovider -q "$@"
' bash "$work" ansible/tests/integration
echo "== The collection's tests took $((SECONDS - start)) s"
