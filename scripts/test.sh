#!/usr/bin/env bash
# Installs what is missing, checks the include rules and the formatting, then builds and runs the
# whole test suite twice: once as built for players, once built with AddressSanitizer and
# UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh build test

export QT_QPA_PLATFORM=offscreen
jobs=$(nproc)

echo "== include rules: no Qt in core, no layer includes one above it, no cycle between folders"
python3 scripts/check_includes.py

echo "== formatting (clang-format, .clang-format)"
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git ls-files -z -- app core gui tests bench | grep -zE '\.(h|cpp)$'
else
    find app core gui tests bench -type f \( -name "*.h" -o -name "*.cpp" \) -print0
fi | xargs -0 clang-format --dry-run -Werror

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
