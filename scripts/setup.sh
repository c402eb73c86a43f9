#!/usr/bin/env bash
# Installs what the build and the tests need (Debian 12, as root), then builds.
# Quick when everything is already there.
set -euo pipefail
cd "$(dirname "$0")/.."

# One query for every package: a query each took seconds on a busy machine.
mapfile -t wanted < <(grep -v -e '^#' -e '^[[:space:]]*$' scripts/packages.txt)
declare -A installed=()
while read -r pkg state; do
  [[ "$state" == installed ]] && installed[$pkg]=1
done < <(dpkg-query -W -f='${Package} ${db:Status-Status}\n' "${wanted[@]}" 2>/dev/null || true)
missing=()
for pkg in "${wanted[@]}"; do
  [[ -n "${installed[$pkg]:-}" ]] || missing+=("$pkg")
done
# Node.js may come from another repository that bundles npm; take Debian's only when absent.
command -v node >/dev/null || missing+=(nodejs)
command -v npm >/dev/null || missing+=(npm)
if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The tests run in a Russian desktop's locale too: the program must write the same texts there.
if ! locale -a 2>/dev/null | grep -qix 'ru_RU\.utf-\?8'; then
  echo "setup: generating the locale ru_RU.UTF-8"
  localedef -i ru_RU -c -f UTF-8 -A /usr/share/locale/locale.alias ru_RU.UTF-8
fi

if [[ -f web/package-lock.json ]]; then
  stamp=web/node_modules/.cubrel-lock
  if [[ ! -f "$stamp" ]] || ! cmp -s web/package-lock.json "$stamp"; then
    # Packages already in npm's cache are not fetched again.
    (cd web && npm ci --prefer-offline --no-audit --no-fund --loglevel=error)
    cp web/package-lock.json "$stamp"
  fi
fi

# build <dir> <extra cmake args...>: configures (so the arguments always hold) and builds, with
# clang: it compiles this code in half to a third of GCC's time. A folder configured for
# another compiler starts afresh.
build() {
  local dir=$1; shift
  if [[ -f "$dir/CMakeCache.txt" ]] && ! grep -q '^CMAKE_CXX_COMPILER:.*clang++-14' "$dir/CMakeCache.txt"; then
    rm -rf "$dir"
  fi
  local generator=(-G Ninja)
  [[ -f "$dir/CMakeCache.txt" ]] && generator=()
  cmake -S . -B "$dir" "${generator[@]}" -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null || return
  cmake --build "$dir" --parallel
}
