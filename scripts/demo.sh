#!/usr/bin/env bash
# Builds the library and its tool, then shows the main job in a throwaway data folder and
# registry store: three installed implementations, a few edits with omrucm, the table as
# the tool shows it and the file itself.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target omrucm >/dev/null

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
export OMRU_COMMON_APPDATA=$root/appdata OMRU_REGISTRY_ROOT=$root/registry
# The layout as the build generated it: omru_data_below, omru_key_below.
# shellcheck source=/dev/null
. build/generated/layout.sh
mkdir -p "$OMRU_COMMON_APPDATA/$omru_data_below"

# What vendor installers would have registered.
kestrune=11111111-2222-3333-4444-555555555555
vendor_b=AAAAAAAA-2222-3333-4444-555555555555
vendor_c=0F0F0F0F-2222-3333-4444-555555555555
register() {
  mkdir -p "$OMRU_REGISTRY_ROOT/$omru_key_below/$1"
  echo "$2" >"$OMRU_REGISTRY_ROOT/$omru_key_below/$1/default"
}
register $kestrune "Kestrune OMRU"
register $vendor_b "Vendor B I/O"
register $vendor_c "Vendor C I/O"

omrucm() {
  local shown=() arg
  for arg in "$@"; do
    [[ $arg == *" "* ]] && arg="\"$arg\""
    shown+=("$arg")
  done
  echo "\$ omrucm ${shown[*]}"
  build/tools/omrucm/omrucm "$@"
}

echo "Throwaway data folder: $OMRU_COMMON_APPDATA/$omru_data_below"
echo
omrucm add 0 0 PANEL $kestrune --chosen --comment "bench DMM"
omrucm add 0 0 PANEL $vendor_b
omrucm add 6 1 STREAM $vendor_b --chosen
omrucm add 6 1 STREAM $vendor_c
omrucm prefer $kestrune
omrucm disable $vendor_c
omrucm find 0 0 panel
echo
omrucm show
echo
omrucm path
table=$(build/tools/omrucm/omrucm path)
echo "\$ cat $table   # the file every process shares (CR LF line ends)"
tr -d '\r' <"$table"
