#!/usr/bin/env bash
# Builds the library and runs the benchmark suite, then prints the report: each figure
# against the floor measured in the same run, with its goal.
#
#   scripts/bench.sh [--shared-lock] [--verbose] [Google Benchmark options...]
#
# Every program on the machine that uses the library shares its lock, and any of them
# running meanwhile distorts the figures. So, where it can (as root, with unshare), the run
# gets a lock of its own: a private /run/lock in a mount namespace of its own. The lock's
# code is the same; only its file differs. --shared-lock measures on the machine's lock.
#
# The full results (every repetition) go to build/bench-results.json. The table files live
# in a throwaway folder below $OMRU_BENCH_DIR, else $TMPDIR, else /tmp: the flush figures
# depend on that file system.
set -euo pipefail
cd "$(dirname "$0")/.."

private=1
args=()
for arg in "$@"; do
  if [ "$arg" = "--shared-lock" ]; then private=0; else args+=("$arg"); fi
done

scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" >/dev/null

run=(build/bench/omru_bench
  --benchmark_repetitions=7
  --benchmark_enable_random_interleaving=true
  --benchmark_out=build/bench-results.json --benchmark_out_format=json
  ${args[@]+"${args[@]}"})

if [ "$private" = 1 ] && [ "$(id -u)" -eq 0 ] && command -v unshare >/dev/null &&
   unshare --mount --propagation private true 2>/dev/null; then
  echo "bench: on a lock of its own (private /run/lock); --shared-lock for the machine's" >&2
  exec unshare --mount --propagation private \
    sh -c 'mount -t tmpfs -o mode=1777 tmpfs /run/lock && exec "$@"' sh "${run[@]}"
fi
echo "bench: on the machine's lock; other programs using the library distort the figures" >&2
exec "${run[@]}"
