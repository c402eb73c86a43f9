#!/usr/bin/env bash
# Sets up, builds the test build and runs every test: the native unit tests under
# AddressSanitizer and UndefinedBehaviorSanitizer, then everything in the plain test build.
set -euo pipefail
source "$(dirname "$0")/setup.sh"

echo "== module include cycles"
node scripts/check-module-cycles.mjs src

build build-asan -DCUBREL_TESTING=ON -DCUBREL_SANITIZE=ON -DCUBREL_SHELL=OFF -DCMAKE_BUILD_TYPE=Debug
build build-test -DCUBREL_TESTING=ON

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
echo "== native unit tests (sanitizers)"
ctest --test-dir build-asan --output-on-failure --parallel "$(nproc)" -L unit
unset ASAN_OPTIONS UBSAN_OPTIONS

echo "== all tests"
source scripts/test-session.sh
ctest --test-dir build-test --output-on-failure --parallel "$(nproc)"
