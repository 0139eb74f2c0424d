#!/usr/bin/env bash
# The deeper checks, longer than the test command (25 minutes on six cores without a compiler
# cache, over an hour on two): the libraries' tests built a second time with AddressSanitizer and
# UndefinedBehaviorSanitizer into build-asan/ (without the program, its window tests and the
# benchmarks) and run there, then the tag store's tests under ThreadSanitizer (scripts/tsan.sh),
# then every fuzz target on its seeds (scripts/fuzz.sh).
# Run it after changing code that shares memory between threads or reads outside input.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
cd "$here/.."
source scripts/ccache-env.sh
"$here/setup.sh" test
source scripts/sanitizer-env.sh
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" \
  -DBRC_WERROR=ON -DBRC_BUILD_TESTS=ON -DBRC_BUILD_BENCH=OFF -DBRC_BUILD_APP=OFF -DBRC_SANITIZE=ON >/dev/null
cmake --build build-asan --parallel "$(nproc)"
# The packs' tests install from a catalogue that names its own folder: built there from the cache.
/usr/bin/python3 scripts/packs/build_packs.py --out build-asan/packs ||
  echo "sanitize.sh: the model packs could not be built; their tests say why"
# Under the sanitizers the AI tests take a few GB each: at most six at a time.
jobs=$(nproc); [ "$jobs" -gt 6 ] && jobs=6
# GCC 12's sanitizer runtime can deadlock at exit: its leak check stops the world while a pool
# thread that is still ending holds the loader's lock to symbolise. A program that hangs so is
# ended by the time limit and run once more; a real report fails on both runs.
# Left out here, run only in the normal build: tests whose extra work under the sanitizers is the
# Python route (an interpreter the sanitizers do not see) or another pass through the same model
# loads and frame paths that the tests kept here already take (the frame sweep, the classifier's
# verdicts, the face registry on photos and clips).
heavy='^(LocalClassifierTest\.(ThePythonEngine|ARealClipGetsRanked|TheTwoEnginesAgree)'
heavy+='|LookAlikesTest\.EditedCopiesFindTheirOriginalFirst|EngineFacesTest\.|RealEngineTest\.'
heavy+='|RealFaceModelsTest\.TheAstronaut|BuiltPacks\.ModelsGiveTheGoldenOutputs|Converter\.)'
(cd build-asan && ctest --output-on-failure --parallel "$jobs" --timeout 600 --repeat until-pass:2 \
  --exclude-regex "$heavy")
# The tag store's tests once more, under ThreadSanitizer.
scripts/tsan.sh
scripts/fuzz.sh 3
