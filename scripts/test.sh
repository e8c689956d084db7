#!/usr/bin/env bash
# Installs what is missing, checks the include rules and the formatting, then builds and runs the
# whole test suite twice: once as built for players, once built with AddressSanitizer and
# UndefinedBehaviorSanitizer; then builds the core and its tests for Windows and runs them under
# Wine; last, fuzzes every reader of outside input for a bounded time.
# VORN_FUZZ_SECONDS (default 30) is each fuzz target's time; VORN_FUZZ_TARGETS names the targets
# to run (default: all, the folders of tests/fuzz/corpus/).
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

echo "== build and test (build/)"
bash scripts/build.sh build
ctest --test-dir build -j"$jobs" --output-on-failure

echo "== build and test with AddressSanitizer and UndefinedBehaviorSanitizer (build-sanitize/)"
bash scripts/build.sh build-sanitize -DCMAKE_BUILD_TYPE=Debug -DVORN_SANITIZE=ON
# intercept_tls_get_addr=0: the leak checker's reading of dynamic TLS (Qt's plugins are loaded
# with dlopen) mistakes this glibc's TLS blocks for an older layout whenever a block happens to
# start at a certain offset, and its tracer then crashes after every test body has passed
# (google/sanitizers#1322); the leak check still scans every stack, static and heap.
ASAN_OPTIONS=abort_on_error=1:intercept_tls_get_addr=0 \
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir build-sanitize -j"$jobs" --output-on-failure

echo "== the core and its tests built for Windows with mingw-w64 and run under Wine (build-win64-tests/)"
bash scripts/test-windows.sh

echo "== fuzz every reader of outside input with libFuzzer (build-fuzz/)"
bash scripts/build.sh build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DVORN_FUZZ=ON -DVORN_BUILD_TESTS=OFF
fuzz_dir=$PWD/build-fuzz
findings=()
fuzzed=0
for target in ${VORN_FUZZ_TARGETS:-$(ls tests/fuzz/corpus)}; do
    # libFuzzer adds what it learns to the corpus folder, so it works on a copy that is kept from
    # run to run; the repository's seeds are only read.
    corpus=$fuzz_dir/corpus/$target
    found=$fuzz_dir/findings/$target
    rm -rf "$found"
    mkdir -p "$corpus" "$found"
    cp tests/fuzz/corpus/"$target"/* "$corpus"/
    echo "-- fuzz_$target for ${VORN_FUZZ_SECONDS:-30} s"
    fuzzed=$((fuzzed + 1))
    if ! "$fuzz_dir/tests/fuzz/fuzz_$target" -max_total_time="${VORN_FUZZ_SECONDS:-30}" \
        -rss_limit_mb=2048 -timeout=10 -artifact_prefix="$found/" "$corpus" \
        >"$found.log" 2>&1; then
        grep -E "^==[0-9]+==ERROR|runtime error|^SUMMARY|deadly signal|Test unit written" \
            "$found.log" | head -n 8 || true
        saved=("$found"/*)
        [ -e "${saved[0]}" ] || saved=("fuzz_$target failed without saving an input")
        findings+=("${saved[@]}")
    fi
done
if [ ${#findings[@]} -ne 0 ]; then
    echo "fuzzing found inputs that fail (full logs: build-fuzz/findings/<target>.log):" >&2
    printf '  %s\n' "${findings[@]}" >&2
    exit 1
fi
echo "fuzz: $fuzzed passed, 0 failed"
