#!/usr/bin/env bash
# Runs the Windows build of the launcher (build-win64/dist/vorn-launcher.exe, made by
# scripts/build-windows.sh) under Wine and Xvfb in a fresh copy of the demo game folder, against
# the demo web server and the demo login server on 127.0.0.1 (scripts/demo-folder.sh), and walks
# through it as scripts/demo.sh does on Linux: the main window, the update window after the file
# check, the wiki, then the game. The game is the demo's stand-in built as a Windows program
# (demo/windows/vorn_game.cpp). Screenshots (PNG) go to build-win64/demo-screenshots/.
#
#   bash scripts/demo-windows.sh          builds dist/ first when it is missing
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
cache=${VORN_CACHE:-$HOME/.cache/vorn}/win64
bash scripts/setup.sh windows-dist
[ -f build-win64/dist/vorn-launcher.exe ] || bash scripts/build-windows.sh

web_port=18080
login_port=13000
run="$root/build-win64/demo-run"
shots="$root/build-win64/demo-screenshots"
rm -rf "$shots"
mkdir -p "$shots"
source scripts/demo-folder.sh
# The launcher next to the game, as an operator ships it; the stand-in game as a Windows program.
cp -r build-win64/dist/. "$run/game/"
x86_64-w64-mingw32-g++-posix -std=c++20 -O2 -Wall -Wextra -Werror -mwindows -static \
    -o "$run/game/Vorn.exe" demo/windows/vorn_game.cpp
# Wine's own tasklist prints nothing, so the launcher would count no game and end at once. The
# tests' stand-in is put beside the launcher, the first place Windows looks for a program.
x86_64-w64-mingw32-g++-posix -std=c++20 -O2 -Wall -Wextra -Werror -static -municode \
    -o "$run/game/tasklist.exe" tests/support/tasklist/tasklist.cpp

# The demo has a Wine prefix of its own: Wine's desktop process keeps the display of the first
# program of a prefix, and the Windows tests use cache/wine without one.
export WINEPREFIX=$cache/wine-demo WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
demo_cleanup() { wineserver -k 2>/dev/null || true; }

echo "Running the launcher under Wine and Xvfb in $run/game and walking through it with xdotool."
echo "Screenshots in $shots: 1-main.png (main window), 2-update-progress.png (update window"
echo "during the big file), 3-update.png (update window after the file check), 4-wiki.png (the"
echo "wiki), 5-game.png (the game started)."
cd "$run/game"
# The game ends by itself after a few seconds; the launcher should then end too.
VORN_DEMO_GAME_SECONDS=3 xvfb-run -a -s "-screen 0 1024x768x24" bash -c '
    set -u
    shots=$1 run=$2
    # A new prefix is set up on its first use; wait for that before timing the launcher.
    wine wineboot --init >/dev/null 2>&1 || true
    wineserver -w
    wine ./vorn-launcher.exe > "$run/launcher.log" 2> "$run/launcher-errors.log" &
    launcher=$!
    # The launcher centres its windows, and under Wine they stay there: clicks are given in window
    # coordinates (the same as in scripts/demo.sh, where the windows stay at 0,0).
    click() { xdotool search --sync --name "$1" mousemove --window %1 "$2" "$3" click 1; }
    sleep 8
    import -window root "$shots/1-main.png"
    click "^VornTR Launcher v1\$" 625 375   # the play button: opens the update window
    sleep 6
    import -window root "$shots/2-update-progress.png"
    # The big file takes about 12 s at the server rate; it appears when it is complete.
    for _ in $(seq 400); do
        cmp -s "$run/game/data/dunya.pak" "$run/server/files/data/dunya.pak" && break
        sleep 0.1
    done
    sleep 2
    import -window root "$shots/3-update.png"
    click "^VornTR Launcher v1 - " 625 75   # the wiki button
    sleep 5
    import -window root "$shots/4-wiki.png"
    xdotool search --name "^Wiki\$" windowunmap
    sleep 1
    click "^VornTR Launcher v1 - " 625 375  # the update window play button: starts the game
    sleep 1
    import -window root "$shots/5-game.png"
    for _ in $(seq 200); do kill -0 "$launcher" 2>/dev/null || break; sleep 0.1; done
    if kill -0 "$launcher" 2>/dev/null; then
        echo "The launcher is still running 20 seconds after the game started; stopping it."
        kill "$launcher"
    else
        echo "The launcher ended by itself after the game ended."
    fi
    wait "$launcher" 2>/dev/null || true
' demo "$shots" "$run"
echo "Launcher output (its standard output, redirected to launcher.log):"
sed 's/^/  /' "$run/launcher.log"
if [ -s "$run/launcher-errors.log" ]; then
    echo "Launcher standard error:"
    sed 's/^/  /' "$run/launcher-errors.log"
fi
echo "Game log:"
sed 's/^/  /' "$run/game/oyun.log" 2>/dev/null || echo "  (the game did not start)"
demo_server_report
echo "Screenshots:"
ls -1 "$shots"/*.png | sed 's/^/  /'
