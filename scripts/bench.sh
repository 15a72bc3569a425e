#!/usr/bin/env bash
# Builds the library and runs the benchmark suite, then prints the report: each figure
# against the floor measured in the same run, with its goal.
#
#   scripts/bench.sh [--verbose] [Google Benchmark options...]
#
# The table's lock is in the data folder, and the run's tables are in a folder of its own:
# no other program that uses the library shares its lock (other load on the machine still
# distorts the figures).
#
# The full results (every repetition) go to build/bench-results.json. The table files live
# in a throwaway folder below $OMRU_BENCH_DIR, else $TMPDIR, else /tmp: the flush figures
# depend on that file system.
set -euo pipefail
cd "$(dirname "$0")/.."

args=("$@")

scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" >/dev/null

run=(build/bench/omru_bench
  --benchmark_repetitions=7
  --benchmark_enable_random_interleaving=true
  --benchmark_out=build/bench-results.json --benchmark_out_format=json
  ${args[@]+"${args[@]}"})

exec "${run[@]}"
