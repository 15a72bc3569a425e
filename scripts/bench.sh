#!/usr/bin/env bash
# Builds the library and runs the benchmark suite, then prints the report: each figure
# against the floor measured in the same run, with its goal and the machine's load.
#
#   scripts/bench.sh [--verbose] [Google Benchmark options...]
#
# The table's lock is in the data folder, and the run's tables are in a folder of its own:
# no other program that uses the library shares its lock. Other load on the machine still
# distorts the figures, most of all those of many processes at once (up to 65 of them): the
# report prints the load average and how many processors the rest of the machine kept busy.
#
# The full results (every repetition) go to build/bench-results.json. The table files live
# in a throwaway folder below $OMRU_BENCH_DIR, else $TMPDIR, else /tmp: the flush figures
# depend on that file system.
set -euo pipefail
cd "$(dirname "$0")/.."

args=("$@")

scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
jobs=$(nproc)
((jobs <= 8)) || jobs=8
cmake --build build -j"$jobs" >/dev/null

run=(build/bench/omru_bench
  --benchmark_repetitions=7
  --benchmark_enable_random_interleaving=true
  --benchmark_out=build/bench-results.json --benchmark_out_format=json
  ${args[@]+"${args[@]}"})

exec "${run[@]}"
