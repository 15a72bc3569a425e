#!/usr/bin/env bash
# Lays out every C and C++ file of the tree (scripts/tree-files.sh) with its .clang-format files.
# Usage: scripts/format.sh [--check]
#   --check  changes nothing; lists the files whose layout differs and fails if any does.
set -euo pipefail
cd "$(dirname "$0")/.."

format=$(command -v clang-format-14 || command -v clang-format || true)
if [ -z "$format" ]; then
  echo "format.sh: clang-format is missing (scripts/install-deps.sh installs it)" >&2
  exit 2
fi
mapfile -d '' -t files < <(scripts/tree-files.sh '*.c' '*.cpp' '*.h')
[ ${#files[@]} -gt 0 ] || { echo "format.sh: no C or C++ files found" >&2; exit 2; }

if [ "${1:-}" = "--check" ]; then
  # The same version everywhere: another one may lay the same code out differently.
  "$format" --version | grep -q "version 14\." ||
    echo "format.sh: $("$format" --version) is not the clang-format 14 the tree is laid out with" >&2
  # clang-format's own exit status says only that something differs; the list names what.
  differing=$("$format" --dry-run --Werror "${files[@]}" 2>&1 | grep -o '^[^:]*:[0-9]*:[0-9]*: error' |
    cut -d: -f1 | sort -u || true)
  if [ -n "$differing" ]; then
    printf 'not laid out as .clang-format says: %s\n' $differing >&2
    echo "format.sh: run scripts/format.sh to lay them out" >&2
    exit 1
  fi
  exit 0
fi
"$format" -i "${files[@]}"
