#!/usr/bin/env bash
# Checks the layout of the sources, then builds the library and runs every test: the Linux
# suite, then the same suite under AddressSanitizer and UndefinedBehaviorSanitizer (TinyXML
# built from the distribution's source package with them), then the fuzz target over every
# committed input and for a fixed number of runs from a fixed seed (OMRU_FUZZ_RUNS, 20000
# by default), then the Windows cross build with its suite under wine, then the other build
# types on both targets, then the Debian packages on a fresh Debian root, then the Ansible
# collection against three such roots. The project's warnings are errors here
# (OMRU_WERROR). scripts/fuzz.sh runs long random fuzzing.
#
# The tests run programs as other accounts and make Debian roots, which needs root: run it
# as root, as CI does, or it runs itself again through sudo, and the files that it makes
# in the tree go back to the account that called it.
set -euo pipefail
cd "$(dirname "$0")/.."

if [[ $(id -u) -ne 0 ]]; then
  command -v sudo >/dev/null || { echo "test.sh: run it as root, or install sudo" >&2; exit 1; }
  exec sudo --preserve-env=OMRU_FUZZ_RUNS,OMRU_ROOT_CACHE,OMRU_JOBS "$PWD/scripts/test.sh" "$@"
fi
if [[ -n ${SUDO_UID:-} && $(stat -c %u .) == "$SUDO_UID" ]]; then
  trap 'chown -R --from=0:0 "$SUDO_UID:$SUDO_GID" .' EXIT
fi

scripts/install-deps.sh
jobs=${OMRU_JOBS:-$(nproc)}

echo "== Layout of the C and C++ files (scripts/format.sh lays them out)"
scripts/format.sh --check

echo "== Linux build and tests"
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOMRU_WERROR=ON >/dev/null
cmake --build build -j"$jobs"
ctest --test-dir build -j"$jobs" --output-on-failure

echo "== Linux tests under AddressSanitizer and UndefinedBehaviorSanitizer"
cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=Debug -DOMRU_SANITIZE=ON -DOMRU_WERROR=ON >/dev/null
cmake --build build-sanitize -j"$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-sanitize -j"$jobs" --output-on-failure

echo "== Fuzzing the table file and every query and edit (libFuzzer, ${OMRU_FUZZ_RUNS:-20000} runs)"
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOMRU_FUZZ=ON -DOMRU_WERROR=ON \
  -DOMRU_BUILD_TESTS=OFF -DOMRU_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build build-fuzz -j"$jobs" --target omru_fuzz_table
fuzzer=build-fuzz/tests/fault/fuzz/omru_fuzz_table
# Every committed input once (the seeds and the inputs of faults found), then mutations of
# them from seed 1. New inputs go to a folder made afresh, so one run does not steer the next.
"$fuzzer" -timeout=30 tests/fault/corpus/*
rm -rf build-fuzz/corpus-test
mkdir -p build-fuzz/corpus-test
"$fuzzer" -seed=1 -runs="${OMRU_FUZZ_RUNS:-20000}" -max_len=65536 -timeout=30 -print_final_stats=1 \
  build-fuzz/corpus-test tests/fault/corpus

echo "== Windows cross build and tests under wine"
windows_start=$SECONDS
scripts/install-windows-deps.sh
cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw-w64-x86_64.cmake \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOMRU_BUILD_TESTS=ON -DOMRU_WERROR=ON >/dev/null
cmake --build build-win -j"$jobs"
# The tests run one at a time in one wine prefix, which a fixture makes first: when wine
# cannot run, that fixture fails and every test with it. Nothing is skipped.
if ! ctest --test-dir build-win -j"$jobs" --output-on-failure --no-tests=error; then
  echo "FAILED: the Windows suite under wine (a failed wine_prefix_setup means wine cannot run here)" >&2
  exit 1
fi
echo "== Windows part took $((SECONDS - windows_start)) s"

echo "== The other build types on both targets, warnings as errors"
scripts/check-build-types.sh Debug Release MinSizeRel

echo "== Debian packages: built, checked with lintian, installed with apt on a fresh Debian root"
scripts/test-packages.sh

echo "== The Ansible collection: unit tests, ansible-lint, ansible-playbook against three Debian roots"
scripts/test-ansible.sh --no-build
echo "== Everything took $SECONDS s"
