#!/usr/bin/env bash
# Builds everything and runs the whole test suite: the normal test build and the
# unit tests again under AddressSanitizer and UndefinedBehaviorSanitizer, and a
# short run of the libFuzzer targets.
# Installs missing Debian packages first. Extra arguments go to the first ctest run.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh

jobs=$(nproc)
common=(-G Ninja -DORCHARD_WERROR=ON -DORCHARD_TEST_HOOKS=ON)
cmake -S . -B build/test "${common[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORCHARD_BUILD_BENCH=ON >/dev/null
cmake --build build/test
cmake -S . -B build/asan "${common[@]}" -DCMAKE_BUILD_TYPE=Debug -DORCHARD_SANITIZE=ON >/dev/null
cmake --build build/asan
# The fuzzers need clang's libFuzzer; only their targets are built there.
CC=clang CXX=clang++ cmake -S . -B build/fuzz "${common[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORCHARD_FUZZ=ON >/dev/null
cmake --build build/fuzz --target cron_fuzz

ctest --test-dir build/test -j "$jobs" --output-on-failure "$@"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir build/asan -L unit -j "$jobs" --output-on-failure
ctest --test-dir build/fuzz --output-on-failure
