#!/usr/bin/env bash
# Builds the core, its tests and the Windows test tools for 64-bit Windows with mingw-w64 (no Qt)
# into build-win64-tests/ and runs the tests under Wine through CTest:
#   bash scripts/test-windows.sh [ctest arguments, e.g. -R NonAscii]
# CTest also runs the tests of build-windows.sh's release steps, WindowsRelease.* (signing and the
# zip: scripts/windows/sign_test.sh and package_test.sh), which run on Linux.
# The dependencies come from scripts/windows/deps-core.sh and the Wine prefix is made once, both
# in ${VORN_CACHE:-$HOME/.cache/vorn}/win64/. VORN_WINEPREFIX names another prefix (made there
# once the same way), for two checkouts whose tests run at the same time.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh windows

cache=${VORN_CACHE:-$HOME/.cache/vorn}/win64
build="build-win64-tests"
export WINEPREFIX=${VORN_WINEPREFIX:-$cache/wine} WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="

start=$SECONDS
bash scripts/windows/deps-core.sh
deps_time=$((SECONDS - start))

# A Wine prefix made by hand once, not by the first test: tests running side by side would each
# start making it.
if [ ! -f "$WINEPREFIX/.vorn-ready" ]; then
    echo "== making the Wine prefix $WINEPREFIX"
    rm -rf "$WINEPREFIX"
    mkdir -p "$WINEPREFIX"
    wineboot -i >/dev/null 2>&1
    wineserver -w
    touch "$WINEPREFIX/.vorn-ready"
fi

echo "== build ($build/)"
start=$SECONDS
nice -n 10 cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
    -DVORN_CORE_ONLY=ON -DVORN_WERROR=ON >/dev/null
nice -n 10 cmake --build "$build" -j"$(nproc)"
build_time=$((SECONDS - start))

echo "== tests under Wine"
start=$SECONDS
# One Wine session for the whole run: a program of it that waits on a pipe keeps it open between
# the test programs, which otherwise each start a session anew (wineboot, services: seconds per
# test) and have stalled for a minute when one started while the last was ending. Closing the
# pipe at the end ends it.
hold=$(mktemp -u "${TMPDIR:-/tmp}/vorn-wine-hold.XXXXXX")
mkfifo "$hold"
wine cmd <"$hold" >/dev/null 2>&1 &
holder=$!
exec 7>"$hold"
rm -f "$hold"
trap 'exec 7>&-; wait "$holder" 2>/dev/null || true' EXIT
status=0
# One test at a time: all test programs share that one Wine session, where the process tests
# count and end programs by image name, and two tests starting Wine programs at once have stalled.
# A test that fails is run once more: Wine's session has stalled a test program for minutes now
# and then (not seen on Linux, where every test runs once under the sanitizers as well); CTest's
# output names every test that needed the second run.
# The tests get no copy of the pipe's writing end: a Wine program started from one of them (the
# desktop, explorer.exe, which lives on) would keep the pipe open and the session with it.
ctest --test-dir "$build" -j1 --output-on-failure --repeat until-pass:2 "$@" 7>&- || status=$?
echo "windows: dependencies $deps_time s, build $build_time s, tests $((SECONDS - start)) s"
exit $status
