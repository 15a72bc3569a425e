#!/usr/bin/env bash
# Builds everything (library, tool, tests, benchmarks) in each build type on both targets
# with warnings as errors, so that no optimisation level brings a warning the RelWithDebInfo
# builds of the test run do not see. Build trees: build-types/<target>-<type>.
#
#   check-build-types.sh [TYPE...]     (default: Debug Release MinSizeRel RelWithDebInfo)
#
# The Windows trees take TinyXML's fetched source from build-win when it is there. Last, the
# library is built alone (OMRU_BUILD_TOOL=OFF) with CLI11 and nlohmann-json out of reach, to
# show that it needs neither.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=${OMRU_JOBS:-$(nproc)}
types=("$@")
[[ ${#types[@]} -gt 0 ]] || types=(Debug Release MinSizeRel RelWithDebInfo)

for type in "${types[@]}"; do
  for target in linux windows; do
    dir=build-types/$target-$type
    args=(-DCMAKE_BUILD_TYPE="$type" -DOMRU_WERROR=ON)
    if [[ $target == windows ]]; then
      args+=(-DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw-w64-x86_64.cmake)
      if [[ -d build-win/_deps/tinyxml/source && ! -d $dir/_deps/tinyxml ]]; then
        mkdir -p "$dir/_deps"
        cp -a build-win/_deps/tinyxml "$dir/_deps/"
      fi
    fi
    echo "== $target $type"
    cmake -S . -B "$dir" "${args[@]}" >/dev/null
    if ! cmake --build "$dir" -j"$jobs" >"$dir/build.log" 2>&1; then
      grep -E -B2 -A12 'error|warning' "$dir/build.log" | head -80 >&2
      echo "FAILED: the $target build in $type (log: $dir/build.log)" >&2
      exit 1
    fi
  done
done

echo "== linux library alone, without the tool's dependencies"
dir=build-types/linux-library
cmake --no-warn-unused-cli -S . -B "$dir" -DOMRU_BUILD_TOOL=OFF -DOMRU_BUILD_TESTS=OFF -DOMRU_BUILD_BENCHMARKS=OFF \
  -DOMRU_WERROR=ON -DCMAKE_DISABLE_FIND_PACKAGE_CLI11=ON -DCMAKE_DISABLE_FIND_PACKAGE_nlohmann_json=ON >/dev/null
cmake --build "$dir" -j"$jobs" >"$dir/build.log" 2>&1 || {
  tail -40 "$dir/build.log" >&2
  echo "FAILED: the library alone (log: $dir/build.log)" >&2
  exit 1
}
