#!/usr/bin/env bash
# Configures and builds into a folder: scripts/build.sh [build-dir] [extra CMake options...]
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build}
shift || true
cmake -S . -B "$dir" -G Ninja -DVORN_WERROR=ON "$@" >/dev/null
cmake --build "$dir" -j"$(nproc)"
