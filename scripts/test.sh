#!/usr/bin/env bash
# Installs what is missing, builds and runs the whole test suite twice: once as built for
# players, once built with AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh build test

export QT_QPA_PLATFORM=offscreen
jobs=$(nproc)

echo "== the Windows platform files compile with mingw-w64"
for f in $(find core gui app -name "*_windows.cpp"); do
    x86_64-w64-mingw32-g++-posix -std=c++20 -Wall -Wextra -Wpedantic -Werror -I. -fsyntax-only "$f"
done

echo "== build and test (build/)"
bash scripts/build.sh build
ctest --test-dir build -j"$jobs" --output-on-failure

echo "== build and test with AddressSanitizer and UndefinedBehaviorSanitizer (build-sanitize/)"
bash scripts/build.sh build-sanitize -DCMAKE_BUILD_TYPE=Debug -DVORN_SANITIZE=ON
ASAN_OPTIONS=abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir build-sanitize -j"$jobs" --output-on-failure
