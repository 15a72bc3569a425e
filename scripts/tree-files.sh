#!/usr/bin/env bash
# Lists the files of the source tree, NUL-separated and relative to its top, as git sees
# them: tracked or new, but nothing that .gitignore leaves out (build trees, caches). In
# a clone that is its index and work tree; a tree unpacked from a source tarball has no
# repository, so an empty one stands in for it, and every file there counts as new.
#
#   tree-files.sh [PATHSPEC...]      e.g. tree-files.sh '*.cpp' '*.h'
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD

command -v git >/dev/null || {
  echo "tree-files: git is missing (scripts/install-deps.sh installs it)" >&2
  exit 1
}
# The tree's owner may be another account than the one running this (a build through
# sudo); the file names are all that is read.
git=(git -c safe.directory="$top")
if [[ -e .git && $("${git[@]}" rev-parse --show-toplevel 2>/dev/null) == "$top" ]]; then
  exec "${git[@]}" ls-files -z --cached --others --exclude-standard -- "$@"
fi
empty=$(mktemp -d)
trap 'rm -rf "$empty"' EXIT
git init -q --bare "$empty"
"${git[@]}" --git-dir="$empty" --work-tree="$top" ls-files -z --others --exclude-standard -- "$@"
