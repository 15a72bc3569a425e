#!/usr/bin/env bash
# Long random fuzzing of the table file: builds the fuzz target (clang, libFuzzer,
# AddressSanitizer and UndefinedBehaviorSanitizer over the library and over TinyXML built
# from the distribution's source package), copies it into a run folder so that later builds
# leave a running fuzzer alone, and runs it there in one process, with a random seed.
#
#   scripts/fuzz.sh [SECONDS [RUN_FOLDER]]      (3600 s and build-fuzz/run by default)
#
# The run folder keeps what the run finds: new inputs in corpus/, and crash-*, leak-*,
# timeout-* and slow-unit-* files; the log is fuzz.log. The committed corpus seeds the
# run and is not written to. Its tables, and with them the table's lock, are in a file
# system in memory behind the library's call table: the run touches no disk, and neither
# waits for nor holds up other programs using the library.
set -euo pipefail
cd "$(dirname "$0")/.."
source=$PWD

seconds=${1:-3600}
run=$(realpath -m -- "${2:-build-fuzz/run}")

scripts/install-deps.sh
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOMRU_FUZZ=ON \
  -DOMRU_BUILD_TESTS=OFF -DOMRU_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build build-fuzz -j6 --target omru_fuzz_table

mkdir -p "$run/corpus"
cp build-fuzz/tests/fault/fuzz/omru_fuzz_table "$run/omru_fuzz_table"

# Inputs up to 1 MiB reach the nesting and attribute limits literally; "{{N|text}}" reaches
# them from small inputs. No other process adds to the run's corpus, so it is not listed
# again every second (-reload=0): that listing grows with the corpus.
fuzz=("$run/omru_fuzz_table" -max_total_time="$seconds" -max_len=1048576 -len_control=1000
  -timeout=30 -rss_limit_mb=4096 -print_final_stats=1 -print_pcs=0 -reload=0
  "$run/corpus" "$source/tests/fault/corpus")
cd "$run"
echo "fuzzing for $seconds s in $run (log: $run/fuzz.log)"
exec "${fuzz[@]}" >"$run/fuzz.log" 2>&1
