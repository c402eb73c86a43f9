#!/usr/bin/env bash
# Fuzzes the readers of outside input with libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer: builds cubrel_core and the targets with clang in build-fuzz,
# then runs each target for the given seconds on its corpus (build-fuzz/corpus/<target>,
# seeded from tests/fuzz/seeds and tests/fixtures). Not part of scripts/test.sh.
#
#   tests/fuzz/run.sh [seconds-per-target] [target...]    (default 600 s, every target)
#
# FUZZ_JOBS targets run at once (default 4, one core each). A finding is kept in
# build-fuzz/findings/<target>/; the log of each run is build-fuzz/logs/<target>.log.
# Replay one input: build-fuzz/tests/fuzz/<target>_fuzz <file>.
set -euo pipefail
cd "$(dirname "$0")/../.."

seconds=${1:-600}
shift || true
jobs=${FUZZ_JOBS:-4}
build=build-fuzz
here=tests/fuzz

all_targets() {
  for f in "$here"/*_fuzz.cpp; do basename "$f" _fuzz.cpp; done
}
targets=()
for t in "${@:-$(all_targets)}"; do
  for name in $t; do
    name=${name%_fuzz}
    [[ -f "$here/${name}_fuzz.cpp" ]] || { echo "fuzz: no target $name (have: $(all_targets | xargs))" >&2; exit 2; }
    targets+=("$name")
  done
done

# clang and its libFuzzer runtime; the rest comes from scripts/setup.sh.
missing=()
for pkg in clang libclang-rt-14-dev; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
done
if ((${#missing[@]})); then
  echo "fuzz: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

if [[ ! -f "$build/build.ninja" ]]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" -DCMAKE_C_FLAGS_DEBUG="-g -O1" \
    -DCUBREL_FUZZ=ON -DCUBREL_SHELL=OFF -DCUBREL_TESTING=OFF >/dev/null
fi
cmake --build "$build" --parallel "$jobs" --target "${targets[@]/%/_fuzz}"

# Longest input per target: the game output needs lines past the 64 KiB limit.
max_len() {
  case $1 in
    game_output) echo 200000 ;;
    version_file|runtime_list) echo 65536 ;;
    *) echo 16384 ;;
  esac
}

seed() {
  local name=$1 corpus=$build/corpus/$1
  mkdir -p "$corpus"
  [[ -d "$here/seeds/$name" ]] && cp -n "$here/seeds/$name"/* "$corpus"/
  case $name in
    brand) cp -n src/brand/brand.json "$corpus"/ ;;
    version_file) cp -n tests/fixtures/mojang/1.21.1.json tests/fixtures/mojang/1.21.1-rev-2025-04-22.json "$corpus"/ ;;
    runtime_list) cp -n tests/fixtures/mojang/java-runtime-all.json "$corpus"/ ;;
    game_output)
      # One line over the limit with a two-byte character across it, one just under it.
      [[ -f "$corpus/long-lines.txt" ]] || {
        head -c 65535 /dev/zero | tr '\0' a; printf '\xd0\x96tail\r\n'
        head -c 65535 /dev/zero | tr '\0' b; printf '\r\nend'
      } >"$corpus/long-lines.txt" ;;
  esac
}

run_one() {
  local name=$1 started=$SECONDS
  mkdir -p "$build/findings/$name" "$build/logs"
  local rc=0
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$build/tests/fuzz/${name}_fuzz" "$build/corpus/$name" \
    -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len="$(max_len "$name")" \
    -dict="$here/fuzz.dict" -print_final_stats=1 \
    -artifact_prefix="$build/findings/$name/" >"$build/logs/$name.log" 2>&1 || rc=$?
  echo $((SECONDS - started)) >"$build/logs/$name.seconds"
  return "$rc"
}

for name in "${targets[@]}"; do seed "$name"; done
echo "fuzz: ${#targets[@]} targets, ${seconds} s each, $jobs at once"
running=0
status=0
for name in "${targets[@]}"; do
  if ((running >= jobs)); then
    wait -n || status=1
    running=$((running - 1))
  fi
  echo "fuzz: $name"
  run_one "$name" &
  running=$((running + 1))
done
while ((running > 0)); do
  wait -n || status=1
  running=$((running - 1))
done

printf '%-18s %10s %8s %8s  %s\n' target executions seconds corpus findings
for name in "${targets[@]}"; do
  log=$build/logs/$name.log
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  took=$(cat "$build/logs/$name.seconds" 2>/dev/null || true)
  found=$(find "$build/findings/$name" -type f | wc -l)
  printf '%-18s %10s %8s %8s  %s\n' "$name" "${execs:-?}" "${took:-?}" \
    "$(find "$build/corpus/$name" -type f | wc -l)" "$found"
done
exit "$status"
