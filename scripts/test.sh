#!/usr/bin/env bash
# Sets up, builds and runs every test: the program and its test programs are built into build/
# (the benchmarks are left to scripts/bench.sh), the window tests run on virtual X displays of
# their own, one per job. Then the fuzz targets of the readers of the library's own files and of
# the shares' files are built with the sanitizers and replay their seeds briefly. The libraries'
# tests under AddressSanitizer and ThreadSanitizer, and every fuzz target, take longer:
# scripts/sanitize.sh.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/ccache-env.sh"
"$here/setup.sh" test
"$here/build.sh" tests
# The model packs their tests install, built once (npm, conversion, golden checks) and then kept.
/usr/bin/python3 "$here/packs/build_packs.py" --out "$here/../build/packs" ||
  echo "test.sh: the model packs could not be built; their tests say why"
cd "$here/../build"
source "$here/displays.sh"
jobs="$(nproc)"
start_displays "$jobs" "$PWD/test-displays.json"
ctest --output-on-failure --parallel "$jobs" --timeout 600 --resource-spec-file "$PWD/test-displays.json"
stop_displays

cd "$here/.."
FUZZ_TARGETS="tags state readings share_tags share_marks" scripts/fuzz.sh 3
