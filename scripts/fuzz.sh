#!/usr/bin/env bash
# Builds the fuzz targets of the readers of outside input (tests/fuzz/, clang with libFuzzer,
# into build-fuzz/) and runs each for the given number of seconds (default 60), two at a time,
# starting from its seeds in tests/fuzz/corpus/<target>/. Fails on any crash, leak, timeout or
# memory error; the input that did it is kept in build-fuzz/found/<target>/.
#   fuzz.sh [seconds]      FUZZ_JOBS=n runs n targets at a time; FUZZ_TARGETS="a b" only those
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
jobs="${FUZZ_JOBS:-2}"
source scripts/sanitizer-env.sh
source scripts/ccache-env.sh
CC=clang-16 CXX=clang++-16 cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" \
  -DBRC_BUILD_TESTS=OFF -DBRC_BUILD_BENCH=OFF -DBRC_BUILD_APP=OFF -DBRC_BUILD_FUZZ=ON >/dev/null
targets="${FUZZ_TARGETS:-$(cd tests/fuzz/corpus && echo *)}"
build_targets=()
for target in $targets; do build_targets+=("fuzz_$target"); done
cmake --build build-fuzz --parallel "$(nproc)" --target "${build_targets[@]}"

# One target: new inputs go to build-fuzz/corpus/<target>/, the seeds are only read.
run_one() {
  local target="$1" seconds="$2"
  local work="build-fuzz/corpus/$target" found="build-fuzz/found/$target"
  mkdir -p "$work" "$found"
  if nice -n 19 "build-fuzz/tests/fuzz/fuzz_$target" -max_total_time="$seconds" -timeout=10 \
    -rss_limit_mb=2048 -max_len=65536 -print_final_stats=1 -artifact_prefix="$found/" \
    "$work" "tests/fuzz/corpus/$target" >"build-fuzz/$target.log" 2>&1; then
    echo "fuzz $target: $(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' "build-fuzz/$target.log" |
      grep -o '[0-9]*$') runs in ${seconds} s, nothing found"
  else
    echo "fuzz $target: FAILED (build-fuzz/$target.log, input in $found/)"
    grep -m3 -E 'ERROR|runtime error|fuzz check failed|Timeout' "build-fuzz/$target.log" || true
    return 1
  fi
}
export -f run_one
status=0
printf '%s\n' $targets | xargs -P "$jobs" -I{} bash -c 'run_one "$@"' _ {} "$seconds" || status=1
exit $status
