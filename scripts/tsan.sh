#!/usr/bin/env bash
# Builds the library's tests with ThreadSanitizer (build-tsan/, BRC_SANITIZE=thread) and runs the
# tag store's tests under it: the table of tags with its table of names, and the writer of
# tags.json. A race stops the run with both stacks. Only these: Qt is not built with the sanitizer,
# so a hand-over through its thread pool or event queue is not seen, and tests that go through
# them report races that are not there.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/ccache-env.sh
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" \
  -DBRC_WERROR=ON -DBRC_BUILD_TESTS=ON -DBRC_BUILD_BENCH=OFF -DBRC_BUILD_APP=OFF -DBRC_SANITIZE=thread >/dev/null
cmake --build build-tsan --parallel "$(nproc)" --target library_tests
# Without address-space randomisation: GCC 12's ThreadSanitizer refuses the layouts of kernels
# that randomise more bits than it knows. Where it cannot be turned off (a container whose
# seccomp profile refuses the personality call), the run is left out, and says so.
if ! setarch "$(uname -m)" -R true 2>/dev/null; then
  echo "tsan.sh: address-space randomisation cannot be turned off here; the ThreadSanitizer run is left out"
  exit 0
fi
TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1" QT_QPA_PLATFORM=offscreen setarch "$(uname -m)" -R \
  build-tsan/tests/library_tests --gtest_brief=1 \
  --gtest_filter='TagTableTest.*:TagTableDeathTest.*:TagStoreWriter.*'
