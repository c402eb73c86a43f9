#!/usr/bin/env bash
# Sets up, checks the module order, builds and runs every test once. Two builds, each holding
# only what runs from it: build-test, the program and the page (optimised, without debug
# information) with what their suites and the benchmarks' quick modes need; build-asan, the
# native unit tests under AddressSanitizer and UndefinedBehaviorSanitizer, and the program
# with the suites that need nothing else. Both compile their
# sources in batches (a unity build): about half the time of one object per file. The suites
# of build-test run while build-asan compiles: the end-to-end suites spend much of their time
# waiting on the launcher and the browser, and the compiler fills those waits.
set -euo pipefail
source "$(dirname "$0")/setup.sh"

echo "== module order"
node scripts/check-module-cycles.mjs src --web web/src

# The session comes first: the Secret Service tests run under the sanitizers too.
source scripts/test-session.sh
# Clang's sanitizers name functions and lines through LLVM's symbolizer.
export ASAN_SYMBOLIZER_PATH=/usr/lib/llvm-14/bin/llvm-symbolizer
cores=$(nproc)

echo "== build-test: program, page, suites and benchmarks"
build build-test -DCUBREL_TESTING=ON -DCUBREL_UNIT_TESTS=OFF -DCMAKE_BUILD_TYPE=Release -DCMAKE_UNITY_BUILD=ON

# The desktop suites, each with its own display, bus, WebDriver and browser, share the
# resource "desktop": one slot for every two cores.
cat >build-test/resources.json <<EOF
{"version": {"major": 1, "minor": 0},
 "local": [{"desktop": [{"id": "0", "slots": $(((cores + 1) / 2))}]}]}
EOF

# tree_pids <pid>: the process and everything it has started.
tree_pids() {
  ps -e -o pid=,ppid= | awk -v top="$1" '
    { parent[$1] = $2 }
    END { for (p in parent) for (q = p; q != ""; q = parent[q]) if (q == top) { print p; break } }'
}

# The sanitizer build embeds a copy of the page build-test made: a suite of build-test
# builds web/dist again meanwhile.
rm -rf build-test/page-copy
cp -r web/dist build-test/page-copy

echo "== tests of build-test: started, their output follows the unit tests'"
suites_log=$PWD/build-test/suites.log
ctest --test-dir build-test --output-on-failure --parallel $((cores + 2)) \
  --resource-spec-file "$PWD/build-test/resources.json" >"$suites_log" 2>&1 &
suites_pid=$!
# A failed build or a stopped command ends the suites' run and the compile too, then the session.
trap 'kill $suites_pid 2>/dev/null; [[ -z ${asan_pid:-} ]] || kill $(tree_pids $asan_pid) 2>/dev/null; cubrel_session_stop' EXIT

status=0
echo "== build-asan: native unit tests"
# At a lower priority while the suites run: their waits on the launcher and the browser stay
# short, and the compiler takes the rest of the processors. Once they are done it has nothing
# to yield to and goes back to normal priority (where the command may raise it: as root), so
# on a machine busy with other work the compile's tail gets its fair share.
# Line tables only: what the sanitizers' reports need, in a fraction of full debug information's time.
(
  renice -n 10 -p $BASHPID >/dev/null
  build build-asan -DCUBREL_TESTING=ON -DCUBREL_SUITES=OFF -DCUBREL_SANITIZE=ON \
    -DCUBREL_PAGE_DIR="$PWD/build-test/page-copy" -DCUBREL_PAGE_QUALITY=1 \
    -DCMAKE_BUILD_TYPE=Debug -DCMAKE_UNITY_BUILD=ON -DCMAKE_C_FLAGS_DEBUG=-g1 -DCMAKE_CXX_FLAGS_DEBUG=-g1
) &
asan_pid=$!
while kill -0 $suites_pid 2>/dev/null && kill -0 $asan_pid 2>/dev/null; do sleep 1; done
kill -0 $asan_pid 2>/dev/null && { renice -n 0 -p $(tree_pids $asan_pid) >/dev/null 2>&1 || true; }
wait $asan_pid || status=$?

if ((status == 0)); then
  # In a Russian desktop's locale (each test program takes it from the environment, as GTK
  # does): numbers must still be written with a decimal point, system texts come in Russian.
  echo "== tests of build-asan, under LANG=ru_RU.UTF-8"
  (
    unset LANGUAGE "${!LC_@}"
    export LANG=ru_RU.UTF-8
    ctest --test-dir build-asan --output-on-failure --parallel $((cores + 2))
  ) || status=$?
fi

suites_status=0
wait $suites_pid || suites_status=$?
trap cubrel_session_stop EXIT
echo "== tests of build-test"
cat "$suites_log"
((status != 0)) || status=$suites_status
exit $status
