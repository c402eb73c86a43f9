#!/usr/bin/env bash
# Sets up, checks the module order, builds and runs every test once. Two builds, each holding
# only what runs from it: build-asan, the native unit tests under AddressSanitizer and
# UndefinedBehaviorSanitizer; build-test, the program and the page (optimised, without debug
# information) with what their suites and the benchmarks' quick modes need. Both compile
# their sources in batches (a unity build): about half the time of one object per file. One
# CTest run takes the tests of both, so the end-to-end suites start first and the quicker
# tests fill the cores around them.
set -euo pipefail
source "$(dirname "$0")/setup.sh"

echo "== module order"
node scripts/check-module-cycles.mjs src --web web/src

echo "== build-asan: native unit tests"
# Line tables only: what the sanitizers' reports need, in a fraction of full debug information's time.
build build-asan -DCUBREL_TESTING=ON -DCUBREL_SUITES=OFF -DCUBREL_SANITIZE=ON -DCUBREL_SHELL=OFF \
  -DCMAKE_BUILD_TYPE=Debug -DCMAKE_UNITY_BUILD=ON -DCMAKE_C_FLAGS_DEBUG=-g1 -DCMAKE_CXX_FLAGS_DEBUG=-g1
echo "== build-test: program, page, suites and benchmarks"
build build-test -DCUBREL_TESTING=ON -DCUBREL_UNIT_TESTS=OFF -DCMAKE_BUILD_TYPE=Release -DCMAKE_UNITY_BUILD=ON

# The desktop suites, each with its own display, bus, WebDriver and browser, share the
# resource "desktop": one slot for every two cores.
cores=$(nproc)
mkdir -p build-all
cat >build-all/CTestTestfile.cmake <<EOF
subdirs("$PWD/build-asan" "$PWD/build-test")
EOF
cat >build-all/resources.json <<EOF
{"version": {"major": 1, "minor": 0},
 "local": [{"desktop": [{"id": "0", "slots": $(((cores + 1) / 2))}]}]}
EOF

echo "== tests"
# Clang's sanitizers name functions and lines through LLVM's symbolizer.
export ASAN_SYMBOLIZER_PATH=/usr/lib/llvm-14/bin/llvm-symbolizer
# The session comes first: the Secret Service tests run under the sanitizers too.
source scripts/test-session.sh
ctest --test-dir build-all --output-on-failure --parallel $((cores + 2)) \
  --resource-spec-file "$PWD/build-all/resources.json"
