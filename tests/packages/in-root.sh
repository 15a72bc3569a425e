#!/bin/bash
# Runs inside a fresh minimal Debian root, as root, with the built packages in the folder
# of this script: installs them with apt as a machine would, then uses the machine as its
# accounts would, then removes and purges. Any failed check ends the run with status 1.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
cd /

# The machine's layout as the build generated it (omru_data, omru_lock, ...): what the
# library, the tool and the maintainer scripts must all agree on.
# shellcheck source=/dev/null
. "$here/layout.sh"
data=$omru_data
table=$omru_table
implementations=$omru_implementations
lock=$omru_lock
old_lock=$omru_old_lock
old_line=$omru_old_line
guid=11111111-2222-3333-4444-555555555555
other=AAAAAAAA-2222-3333-4444-555555555555
export DEBIAN_FRONTEND=noninteractive LC_ALL=C.UTF-8

fail() {
  echo "FAILED: $*" >&2
  exit 1
}
step() { echo "-- $*"; }
expect_stat() { # PATH "OWNER:GROUP MODE"
  local got
  got=$(stat -c '%U:%G %a' "$1") || fail "$1 is missing"
  [[ $got == "$2" ]] || fail "$1 is $got, not $2"
}
as() { # ACCOUNT COMMAND...: with the account's groups, as a login would give them
  local account=$1
  shift
  runuser -u "$account" -- "$@"
}
apt_quiet() { apt-get -q -y -o Dpkg::Use-Pty=0 "$@" >/tmp/apt.log 2>&1 || { cat /tmp/apt.log >&2; fail "apt-get $*"; }; }

step "the machine has what the layout with the lock in /run/lock left, and a lock file another account made first"
# The lock file of that layout and the boot-time line that an earlier omrucm setup wrote.
: >"$old_lock"
mkdir -p /etc/tmpfiles.d
printf '%s\n' "$omru_old_line_comment" "$omru_old_line_rule" >"$old_line"
printf 'd /run/other 0755 root root -\n' >/etc/tmpfiles.d/other.conf
mkdir -p "$data"
: >"$lock"
chown 4242:4242 "$lock"
chmod 0600 "$lock"

step "apt installs the four packages and what they depend on"
apt_quiet update
apt_quiet install --no-install-recommends "$here"/libomruconfmgr1_*.deb \
  "$here"/libomruconfmgr-dev_*.deb "$here"/omrucm_*.deb "$here"/python3-omruconfmgr_*.deb

step "the machine is set up"
[[ $omru_group == omru ]] || fail "the layout's group is $omru_group; the checks below name omru"
getent group omru >/dev/null || fail "no group omru"
gid=$(getent group omru | cut -d: -f3)
((gid < 1000)) || fail "omru is no system group (gid $gid)"
expect_stat "$data" "root:$omru_group $omru_data_mode"
expect_stat "$implementations" "root:root $omru_key_mode"
expect_stat "$lock" "root:$omru_group $omru_lock_mode"
[[ ! -e /usr/lib/tmpfiles.d/omruConfMgr.conf ]] || fail "the package ships a tmpfiles.d line"
[[ ! -e $old_lock && ! -e $old_line ]] || fail "the old lock file or its boot-time line stayed"
[[ -f /etc/tmpfiles.d/other.conf ]] || fail "another package's tmpfiles.d line went"
# The library is in a folder the loader searches: the tool needs no search path of its own.
if readelf -d /usr/bin/omrucm | grep -E -q 'RUNPATH|RPATH'; then fail "omrucm has a RUNPATH"; fi
for page in man1/omrucm.1 man3/omruConfMgr.3 man5/omruConfMgr.5; do
  [[ -f /usr/share/man/$page.gz ]] || fail "no manual page $page"
done
# The library, the tool and the Python package see the folders that the maintainer script made.
# An account that may not write makes no table here: the steps below find none yet.
[[ $(as nobody omrucm path 2>/dev/null) == "$table" ]] || fail "omrucm path gives $(as nobody omrucm path 2>&1), not $table"
seen=$(as nobody python3 -c 'from omruconfmgr import CloseFailed, ConflictTable, layout
table = ConflictTable()
print(table.path)
try:
    table.close()
except CloseFailed:
    pass  # its default table cannot be written by this account
print(layout.table_file(), layout.REGISTRY_ROOT, layout.GROUP, "/".join(layout.INSTALLED_KEY), layout.LOCK_FILE)') ||
  fail "the Python package could not open the table"
[[ $seen == "$table"$'\n'"$table $omru_registry_root $omru_group ${implementations#"$omru_registry_root"/} ${lock##*/}" ]] ||
  fail "the library and the Python package see: $seen"
[[ $(pkg-config --variable=table omruConfMgr) == "$table" ]] || fail "pkg-config names no table"
[[ $(pkg-config --variable=implementationsdir omruConfMgr) == "$implementations" ]] ||
  fail "pkg-config names no installed-implementations folder"
# The completion offers the tool's commands and each command's options, read from its help.
complete_line() { # WORD...: what the completion offers for the last word
  bash -c 'source /usr/share/bash-completion/completions/omrucm
    COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _omrucm omrucm; echo "${COMPREPLY[*]}"' bash "$@"
}
words=$(complete_line omrucm re)
[[ $words == *remove-resource* && $words == *reset* && $words == *register* ]] || fail "completion of 'omrucm re' gave: $words"
for line in "omrucm un:unregister" "omrucm register --f:--force" "omrucm unregister --k:--keep-choices" \
  "omrucm import --d:--dry-run" "omrucm find --j:--json" "omrucm import /etc/host:/etc/hostname"; do
  read -ra typed <<<"${line%%:*}"
  words=$(complete_line "${typed[@]}")
  [[ " $words " == *" ${line#*:} "* ]] || fail "completion of '${line%%:*}' gave: $words"
done

step "an installer registers an implementation; a member of omru chooses it; anyone reads it"
# As a package's postinst would, with the umask an installer may have.
(umask 077 && omrucm register "$guid" "Kestrune OMRU") >/dev/null || fail "omrucm register"
adduser --quiet --disabled-password --gecos "" engineer
adduser --quiet engineer omru
adduser --quiet --disabled-password --gecos "" visitor
as engineer omrucm add 0 0 PANEL "$guid" --chosen --comment "bench DMM" ||
  fail "a member of omru may not choose a handler"
[[ $(as visitor omrucm find 0 0 PANEL) == "$guid" ]] || fail "omrucm find as another account"
as visitor omrucm installed | grep -q "Kestrune OMRU" || fail "the registered implementation is not listed"
if as visitor omrucm add 0 0 PANEL "$other" 2>/dev/null; then
  fail "an account outside omru edited the table"
fi

step "a member of omru lists the table and chooses a handler from Python"
# The module loads the system's library through the loader: no path recorded beside it.
[[ ! -e /usr/lib/python3/dist-packages/omruconfmgr/_installed.py ]] || fail "the Python package records a library path"
system_library=$(readlink -e "$(dpkg -L libomruconfmgr1 | grep '/libomruConfMgr\.so\.1$')")
listed=$(as engineer python3 - "$guid" <<'PYTHON'
import sys
from omruconfmgr import ConflictTable

guid = sys.argv[1]
with ConflictTable() as table:
    for resource in table.resources():
        print(*resource.key, *(handler.clsid for handler in resource.handlers))
    table.add_handler(0, 1, "PANEL", guid, chosen=True)
    table.flush()
# Which file the loader mapped, last.
print(*sorted({line.split()[-1] for line in open("/proc/self/maps") if "libomruConfMgr" in line}))
PYTHON
) || fail "the Python module could not list or edit the table"
[[ $listed == *"0 0 PANEL $guid"* ]] || fail "Python listed: $listed"
[[ ${listed##*$'\n'} == "$system_library" ]] ||
  fail "Python did not load the system's library: $listed"
[[ $(as visitor omrucm find 0 1 PANEL) == "$guid" ]] || fail "the handler chosen from Python is not in the table"

step "an account outside omru that edits from Python is told which group to join"
refused=$(as visitor python3 - "$guid" <<'PYTHON'
import sys
import omruconfmgr as cm

with cm.ConflictTable() as table:
    table.add_handler(0, 2, "PANEL", sys.argv[1])
    try:
        table.flush()
    except cm.FileAccess as error:
        print(error.path, error.strerror)
        print(error.message)
    table.reload()
PYTHON
) || fail "an account outside omru could not try an edit from Python"
[[ $refused == "$table Permission denied"$'\n'"may not write $table (permission denied): edits need membership of the group omru that owns the data folder; ask an administrator: adduser visitor omru, then log in again" ]] ||
  fail "Python's refusal of an account outside omru: $refused"
# The tool says the same.
refused=$(as visitor omrucm add 0 2 PANEL "$guid" 2>&1) && fail "an account outside omru edited with omrucm"
[[ $refused == "omrucm: may not write $table (permission denied): edits need membership of the group omru that owns the data folder; ask an administrator: adduser visitor omru, then log in again (CM_ERROR_FILE_ACCESS)" ]] ||
  fail "omrucm's refusal of an account outside omru: $refused"

step "a C program built with pkg-config against the development package finds the handler"
flags=$(pkg-config --cflags --libs omruConfMgr) || fail "pkg-config knows no omruConfMgr"
# The system's own folders print nothing; one reached through .. would be printed.
[[ $flags != *..* ]] || fail "pkg-config gives folders through ..: $flags"
system_folders=" /usr/include /usr/lib /usr/lib/$(cc -print-multiarch) "
for word in $flags; do
  if [[ $word == -[IL]* && $system_folders == *" $(realpath -m -- "${word:2}") "* ]]; then
    fail "pkg-config names a system folder in another spelling: $flags"
  fi
done
# shellcheck disable=SC2086  # the flags are words
cc -Wall -Werror "$here/find_handler.c" $flags -o /tmp/find_handler
[[ $(as visitor /tmp/find_handler 0 0 PANEL) == "$guid" ]] || fail "the C program did not find the handler"

step "a vendor's package, with the maintainer scripts of the manual pages, through install, upgrade with a new name, downgrade, removal and purge"
vendor_guid=BBBBBBBB-2222-3333-4444-555555555555
vendor_entry=$implementations/$vendor_guid
# The PACKAGING example of an installed manual page, as the shell reads it.
example() { # PAGE
  zcat "/usr/share/man/$1.gz" | awk '/^# postinst$/ { on = 1 } on && /^\.(EE|RE|fi)$/ { exit } on { print }' |
    sed -e 's/\\-/-/g' -e 's/\\e/\\/g'
}
script=$(example man1/omrucm.1)
[[ -n $script && $script == "$(example man5/omruConfMgr.5)" ]] ||
  fail "the manual pages show different maintainer scripts: $script"
make_vendor() { # VERSION NAME: /tmp/vendor-a-omru_VERSION_all.deb, built from a folder
  local folder=/tmp/vendor-$1
  rm -rf "$folder"
  mkdir -p "$folder/DEBIAN"
  printf '%s\n' "Package: vendor-a-omru" "Version: $1" "Architecture: all" \
    "Maintainer: Vendor A <omru@vendor-a.example>" "Depends: omrucm" \
    "Description: Vendor A's OMRU implementation (a test package)" >"$folder/DEBIAN/control"
  { printf '#!/bin/sh\nset -e\n'; sed -n '/^# postinst$/,/^# prerm$/p' <<<"$script" | sed '$d' |
    sed -e "s/\"Kestrune OMRU 1.0\"/\"$2\"/" -e "s/$guid/$vendor_guid/g"; } >"$folder/DEBIAN/postinst"
  { printf '#!/bin/sh\nset -e\n'; sed -n '/^# prerm$/,$p' <<<"$script" | sed "s/$guid/$vendor_guid/g"; } \
    >"$folder/DEBIAN/prerm"
  grep -q "\"$2\"" "$folder/DEBIAN/postinst" || fail "no name to register in the example"
  chmod 0755 "$folder/DEBIAN/postinst" "$folder/DEBIAN/prerm"
  dpkg-deb --root-owner-group --build "$folder" "/tmp/vendor-a-omru_$1_all.deb" >/dev/null
}
make_vendor 1.0 "Vendor A OMRU 1.0"
make_vendor 2.0 "Vendor A OMRU 2.0"
registered_as() { [[ $(cat "$vendor_entry/default" 2>/dev/null) == "$1" ]] || fail "registered as '$(cat "$vendor_entry/default" 2>&1)', not '$1'"; }
apt_quiet install /tmp/vendor-a-omru_1.0_all.deb
registered_as "Vendor A OMRU 1.0"
as engineer omrucm choose 0 3 PANEL "$vendor_guid" --quiet || fail "a member may not choose the vendor's implementation"
apt_quiet install /tmp/vendor-a-omru_2.0_all.deb
registered_as "Vendor A OMRU 2.0"
dpkg-query -W -f='${db:Status-Abbrev}' vendor-a-omru | grep -q '^ii' || fail "the upgrade left the package half-configured"
[[ $(as visitor omrucm find 0 3 PANEL) == "$vendor_guid" ]] || fail "the upgrade dropped the choice"
apt_quiet install --allow-downgrades /tmp/vendor-a-omru_1.0_all.deb
registered_as "Vendor A OMRU 1.0"
apt_quiet remove vendor-a-omru
[[ ! -e $vendor_entry ]] || fail "removing the vendor's package left its entry"
as visitor omrucm find 0 3 PANEL >/dev/null 2>&1 && fail "removing the vendor's package left its choice"
# It has no conffiles: its removal leaves nothing for apt to purge, and dpkg's purge finds it gone.
dpkg --purge vendor-a-omru >/tmp/dpkg.log 2>&1 || { cat /tmp/dpkg.log >&2; fail "dpkg --purge vendor-a-omru"; }
dpkg-query -W -f='${db:Status-Abbrev}' vendor-a-omru 2>/dev/null | grep -q '^[ir]' && fail "the vendor's package is not purged"
kept=$(sha256sum <"$table")

step "removal keeps the table"
apt_quiet remove libomruconfmgr1
dpkg-query -W -f='${db:Status-Abbrev}' libomruconfmgr1 | grep -q '^rc' || fail "libomruconfmgr1 is not removed"
[[ ! -e /usr/bin/omrucm ]] || fail "files stayed after removal"
[[ $(sha256sum <"$table") == "$kept" ]] || fail "removal changed the table"

step "purge keeps a table that holds a choice"
apt_quiet purge libomruconfmgr1
[[ $(sha256sum <"$table") == "$kept" ]] || fail "purge removed or changed a table that holds a choice"
[[ -f $lock ]] || fail "purge removed the lock file of a data folder it kept"
[[ -d $implementations/$guid ]] || fail "purge removed a registered implementation"

step "installed again, the table and its folder are as they were"
apt_quiet install --no-install-recommends "$here"/libomruconfmgr1_*.deb "$here"/omrucm_*.deb
expect_stat "$data" "root:omru 2775"
[[ $(as visitor omrucm find 0 0 PANEL) == "$guid" ]] || fail "the choice is lost after reinstalling"

step "purge removes a data folder that holds nothing but the default table"
as engineer omrucm reset
printf '<Conflicts storeConflictsOnly="no" />\r\n' | cmp -s - "$table" || fail "omrucm reset left no default table"
# As the package's prerm would.
omrucm unregister "$guid" >/dev/null || fail "omrucm unregister"
[[ ! -e $implementations/$guid ]] || fail "omrucm unregister left the entry"
apt_quiet purge libomruconfmgr1
[[ ! -e $data && ! -e /var/lib/Kestrune ]] || fail "purge left the data folder: $(ls -la "$data" 2>&1)"
[[ ! -e /etc/Kestrune ]] || fail "purge left the empty installed-implementations folders"
[[ ! -e $lock ]] || fail "purge left the lock file"
getent group omru >/dev/null || fail "purge removed the group omru"
[[ ! -e $old_line ]] || fail "a boot-time line is there after purge"

step "a vendor's package is removed after a forced purge of the library"
apt_quiet install --no-install-recommends "$here"/libomruconfmgr1_*.deb "$here"/omrucm_*.deb /tmp/vendor-a-omru_2.0_all.deb
registered_as "Vendor A OMRU 2.0"
dpkg --purge --force-depends libomruconfmgr1 >/tmp/dpkg.log 2>&1 || { cat /tmp/dpkg.log >&2; fail "the forced purge"; }
omrucm --version >/dev/null 2>&1 && fail "omrucm still runs without its library"
dpkg --remove vendor-a-omru >/tmp/dpkg.log 2>&1 || { cat /tmp/dpkg.log >&2; fail "the vendor's package cannot be removed"; }
[[ ! -e $vendor_entry ]] || fail "the vendor's prerm left its entry without the tool"

echo "packages: installed with apt, used by a member of omru and a C program, a vendor's package upgraded and removed, removed and purged as they should"
