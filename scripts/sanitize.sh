#!/usr/bin/env bash
# Builds the programs and their tests with AddressSanitizer and UndefinedBehaviorSanitizer in
# a build folder of their own and runs the unit, simulator and end-to-end suites against them.
# Any report of either sanitizer fails the test that met it. The fuzz smoke is left to the
# normal build (scripts/test.sh): its fuzzers carry the same sanitizers already.
#
#   scripts/sanitize.sh                      # everything
#   scripts/sanitize.sh -R 'e2e\.'           # extra arguments go to ctest
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${SANITIZE_BUILD_DIR:-build-sanitize}

SANITIZE="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
# -O1 keeps the end-to-end suite quick enough; the sanitizers lose nothing by it.
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DSORVAK_BENCH=OFF \
  -DSORVAK_FUZZ_SMOKE=OFF "-DCMAKE_CXX_FLAGS=-O1 $SANITIZE" \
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
