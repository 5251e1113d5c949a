#!/usr/bin/env bash
# Builds the programs, their tests and the fuzzers with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer in a build folder of their own and runs every suite against them:
# unit, simulator, end-to-end, and each fuzzer for a few seconds from its seed corpus
# (FuzzSmoke.*). Any report of either sanitizer fails the test that met it. The fuzzers need
# clang (libFuzzer) and these same sanitizers, so they are built here, in the one build that
# has both, from the same library as every other test.
#
#   scripts/sanitize.sh                      # everything
#   scripts/sanitize.sh -R 'e2e\.'           # extra arguments go to ctest
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${SANITIZE_BUILD_DIR:-build-sanitize}
CLANGXX=${CLANGXX:-$(command -v clang++ || command -v clang++-14)}

SANITIZE="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
# -O1 keeps the end-to-end suite quick enough; the sanitizers lose nothing by it. Line tables
# are all a report's stack needs (file, line, function), and cost far less to build than full
# debug information.
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER="$CLANGXX" \
  -DSORVAK_BENCH=OFF -DSORVAK_FUZZ=ON "-DCMAKE_CXX_FLAGS=-O1 $SANITIZE" \
  -DCMAKE_CXX_FLAGS_DEBUG=-gline-tables-only \
  "-DCMAKE_EXE_LINKER_FLAGS=-fsanitize=address,undefined" >/dev/null
cmake --build "$BUILD_DIR" -j "$(nproc)"

# Leaks are reported too. A report ends the process with a status of its own (66, 67), so an
# end-to-end case that expects a failure status (1) cannot take a report for its failure.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:exitcode=66:strict_string_checks=1:detect_stack_use_after_return=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1:exitcode=67}
# SANITIZE_EXCLUDE: a ctest pattern of tests to leave out (none by default).
SANITIZE_EXCLUDE=${SANITIZE_EXCLUDE:-}
cd "$BUILD_DIR"
ctest --output-on-failure -j "$(nproc)" ${SANITIZE_EXCLUDE:+-E "$SANITIZE_EXCLUDE"} "$@"
