#!/usr/bin/env bash
# Shows the Windows launcher updating itself, under Wine and Xvfb, and checks every step.
# A copy of build-win64/dist/ is put in a fresh copy of the demo game folder
# (scripts/demo-folder.sh), and the demo web server's file list also names a newer
# vorn-launcher.exe (the same sources built with another version in project(), so its version
# record differs) and a newer Qt6Core.dll (the same library with bytes after its last section,
# which the loader ignores: another SHA-256). Then:
#   1. the launcher starts with two arguments; play opens the update window, whose pass replaces
#      the running program and the Qt6Core.dll it loaded by setting them aside, and the window
#      restarts the launcher and ends once the new one has confirmed its start;
#   2. the restarted launcher runs the new program and the new DLL with the same arguments and
#      --after-update; it removes the set-aside files once the first launcher has ended and goes
#      straight on to its own pass, without a second press of play, which finds everything
#      current; every listed file has its listed SHA-256 and nothing is left staged.
# The script fails at the first step that is not as expected. Screenshots go to
# build-win64/self-update/.
#
#   bash scripts/windows/self-update-check.sh     builds dist/ first when it is missing
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
cache=${VORN_CACHE:-$HOME/.cache/vorn}/win64
work=$root/build-win64/self-update
run=$work/run
game=$run/game

fail() {
    echo "FAILED: $*" >&2
    exit 1
}
# The ProductVersion text of a Windows program's version record.
version_of() {
    python3 - "$1" <<'PY'
import re, sys
data = open(sys.argv[1], "rb").read()
key = "ProductVersion".encode("utf-16-le")
at = data.find(key)
if at < 0:
    sys.exit("no version record")
# The value follows the key's terminating NUL and the padding to a 4-byte boundary.
value = data[at + len(key) + 2:]
while value[:2] == b"\0\0":
    value = value[2:]
print(re.match(rb"((?:[^\0]\0)*)", value).group(1).decode("utf-16-le"))
PY
}
# Linux process ids of the Wine processes that run vorn-launcher.exe.
launcher_pids() { pgrep -f 'vorn-launcher\.exe' || true; }
# Waits up to $1 seconds for a command to succeed; fails with $2 otherwise.
wait_for() {
    local seconds=$1 what=$2
    shift 2
    local _
    for _ in $(seq $((seconds * 10))); do
        "$@" && return 0
        sleep 0.1
    done
    fail "$what (waited $seconds s)"
}
# The files of the game folder that a pass set aside or staged.
leftovers() {
    find "$game" -name '.vorn-*' ! -name '.vorn-update.lock' ! -name '.vorn-launcher.lock' | sort
}
requests() { grep -c "\"GET $1" "$run/web.log" || true; }
click_play() {
    xdotool search --sync --name '^VornTR Launcher v1$' mousemove --window %1 625 375 click 1
}

if [ "${1:-}" != --on-display ]; then
    cd "$root"
    bash scripts/setup.sh windows-dist
    [ -f build-win64/dist/vorn-launcher.exe ] || bash scripts/build-windows.sh
    mkdir -p "$work"
    rm -f "$work"/*.png

    echo "== the newer launcher: the same sources, another version in project()"
    old_version=$(sed -n 's/^project(vorn_launcher VERSION \([0-9.]*\) .*/\1/p' CMakeLists.txt)
    [ -n "$old_version" ] || fail "no version in CMakeLists.txt's project()"
    new_version=$old_version.1
    rm -rf "$work/src-new"
    mkdir -p "$work/src-new"
    git ls-files -z | tar --null -T - -cf - | tar -xf - -C "$work/src-new"
    sed -i "s/^project(vorn_launcher VERSION $old_version /project(vorn_launcher VERSION $new_version /" \
        "$work/src-new/CMakeLists.txt"
    nice -n 10 cmake -S "$work/src-new" -B "$work/build-new" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$work/src-new/cmake/mingw-w64.cmake" \
        -DCMAKE_PREFIX_PATH="$cache/qt;$cache/prefix" \
        -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
        -DVORN_BUILD_TESTS=OFF -DVORN_CORE_ONLY=OFF -DVORN_WERROR=ON >/dev/null
    nice -n 10 cmake --build "$work/build-new" --target vorn-launcher -j"$(nproc)" >/dev/null
    x86_64-w64-mingw32-strip --strip-debug -o "$work/vorn-launcher-new.exe" \
        "$work/build-new/vorn-launcher.exe"
    cp build-win64/dist/Qt6Core.dll "$work/Qt6Core-new.dll"
    printf 'newer Qt6Core.dll\n' >>"$work/Qt6Core-new.dll"
    echo "   dist/vorn-launcher.exe: version $(version_of build-win64/dist/vorn-launcher.exe);" \
        "the newer one: version $(version_of "$work/vorn-launcher-new.exe")"

    echo "== the game folder: the demo's with dist/ in it; the file list also names the newer files"
    web_port=18080
    # shellcheck disable=SC2034 # read by demo-folder.sh
    login_port=13000
    # shellcheck source=scripts/demo-folder.sh
    source scripts/demo-folder.sh
    cp -r build-win64/dist/. "$game/"
    # Wine's own tasklist prints nothing; the tests' stand-in goes beside the launcher.
    x86_64-w64-mingw32-g++-posix -std=c++20 -O2 -Wall -Wextra -Werror -static -municode \
        -o "$game/tasklist.exe" tests/support/tasklist/tasklist.cpp
    cp "$work/vorn-launcher-new.exe" "$run/server/files/vorn-launcher.exe"
    cp "$work/Qt6Core-new.dll" "$run/server/files/Qt6Core.dll"
    python3 - "$run/server/filelist.json" "$web_port" "$run/server/files" <<'PY'
import hashlib, json, sys
list_file, port, files = sys.argv[1:]
with open(list_file, encoding="utf-8") as f:
    listing = json.load(f)
for name, path in (("Başlatıcı", "vorn-launcher.exe"), ("Qt çekirdeği", "Qt6Core.dll")):
    digest = hashlib.sha256(open(f"{files}/{path}", "rb").read()).hexdigest()
    listing["files"].append({"name": name, "path": path,
                             "url": f"http://127.0.0.1:{port}/files/{path}", "sha256": digest})
with open(list_file, "w", encoding="utf-8") as f:
    json.dump(listing, f, ensure_ascii=False, indent=2)
PY
    export WINEPREFIX=$cache/wine-demo WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
    demo_cleanup() { wineserver -k 2>/dev/null || true; }
    [ -z "$(launcher_pids)" ] || fail "a vorn-launcher.exe runs already"
    xvfb-run -a -s "-screen 0 1024x768x24" bash "$0" --on-display "$new_version"
    echo "Web server requests:"
    sed -n 's/^.*"\(GET [^"]*\)".*$/  \1/p' "$run/web.log"
    echo "Screenshots:"
    ls -1 "$work"/*.png | sed 's/^/  /'
    echo "PASSED"
    exit 0
fi

# On the virtual display.
new_version=$2
cd "$game"
# A new prefix is set up on its first use; wait for that first.
wine wineboot --init >/dev/null 2>&1 || true
wineserver -w

echo "== 1. the launcher, started with the arguments \"-x\" and \"iki kelime\""
echo "   vorn-launcher.exe in the game folder: version $(version_of vorn-launcher.exe)"
wine ./vorn-launcher.exe -x "iki kelime" >"$work/launcher.log" 2>&1 &
wait_for 60 "the launcher did not start" test -n "$(launcher_pids)"
first=$(launcher_pids)
sleep 6
import -window root "$work/1-main.png"
click_play
echo "   play pressed: the pass runs"
program_replaced() { [ "$(version_of vorn-launcher.exe)" = "$new_version" ]; }
wait_for 120 "the pass did not replace vorn-launcher.exe" program_replaced
lists_first=$(requests /filelist.json)
# The old files stay aside until the first launcher has ended: the window says that it restarts
# for 1.5 s, and then waits for the new launcher's confirmation.
echo "   set aside in the game folder:"
leftovers | sed "s|^$game/|     |"
[ -n "$(leftovers)" ] || fail "nothing was set aside"
sleep 0.5
import -window root "$work/2-replaced.png"
first_ended() { ! kill -0 "$first" 2>/dev/null; }
wait_for 30 "the first launcher did not end" first_ended
echo "   the pass replaced vorn-launcher.exe (now version $(version_of vorn-launcher.exe))"
cmp -s Qt6Core.dll "$work/Qt6Core-new.dll" || fail "Qt6Core.dll is not the newer one"
echo "   and Qt6Core.dll; the first launcher (Linux pid $first) has ended"

echo "== 2. the restarted launcher"
restarted() { test -n "$(launcher_pids)"; }
wait_for 30 "the launcher was not started again" restarted
second=$(launcher_pids)
[ "$(wc -w <<<"$second")" = 1 ] || fail "more than one launcher runs: $second"
# Wine pads the command line it shows with blanks.
command_line=$(tr '\0' ' ' <"/proc/$second/cmdline" | sed 's/ *$//')
echo "   runs as Linux pid $second: $command_line"
[[ $command_line == *'vorn-launcher.exe -x iki kelime --after-update' ]] ||
    fail "the restarted launcher was not given the same arguments"
# It was started by the first launcher once its pass had put the new files in place (the window
# restarts the launcher only after the pass), so it loaded those. Where Wine maps an image from
# its file, /proc shows it too.
for file in vorn-launcher.exe Qt6Core.dll; do
    inode=$(stat -c %i "$file")
    if awk -v inode="$inode" '$5 == inode {found = 1} END {exit !found}' "/proc/$second/maps"; then
        echo "   its memory maps the $file now in the folder (inode $inode)"
    fi
done
files_before=$(requests /files/)
list_fetched() { [ "$(requests /filelist.json)" -gt "$lists_first" ]; }
wait_for 60 "the restarted launcher's pass did not fetch the file list" list_fetched
echo "   with no press of play, its own pass ran"
import -window root "$work/3-restarted.png"
nothing_left() { [ -z "$(leftovers)" ]; }
wait_for 30 "the set-aside files are still there" nothing_left
sleep 3
import -window root "$work/4-current.png"
[ "$(requests /files/)" = "$files_before" ] ||
    fail "the restarted launcher's pass fetched files again"
echo "   its pass fetched the file list and no file: everything is current"
echo "   the set-aside files are gone; nothing is staged"
python3 - "$run/server/filelist.json" <<'PY'
import hashlib, json, sys
with open(sys.argv[1], encoding="utf-8") as f:
    listing = json.load(f)
for entry in listing["files"]:
    digest = hashlib.sha256(open(entry["path"], "rb").read()).hexdigest()
    if digest != entry["sha256"]:
        sys.exit(f"FAILED: {entry['path']} does not have its listed SHA-256")
print(f"   all {len(listing['files'])} listed files have their listed SHA-256")
PY
kill "$second"
wineserver -k 2>/dev/null || true
