#!/usr/bin/env bash
# Builds the library and shows its main job against a throwaway data folder: the first
# reference writes the default table, a flush writes the table, the file is shown.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target omru_quickstart >/dev/null

appdata=$(mktemp -d)
trap 'rm -rf "$appdata"' EXIT
mkdir -p "$appdata/Kestrune/OMRU"
echo "Data folder: $appdata/Kestrune/OMRU (OMRU_COMMON_APPDATA=$appdata)"
OMRU_COMMON_APPDATA="$appdata" build/examples/omru_quickstart
