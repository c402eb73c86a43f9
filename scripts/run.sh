#!/usr/bin/env bash
# Sets up, builds the release launcher and starts it.
set -euo pipefail
source "$(dirname "$0")/setup.sh"
build build-release -DCUBREL_TESTING=OFF
exec build-release/src/shell/cubrel
