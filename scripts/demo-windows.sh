#!/usr/bin/env bash
# Runs the Windows build of the launcher (build-win64/dist/vorn-launcher.exe, made by
# scripts/build-windows.sh) under Wine and Xvfb in a fresh copy of the demo game folder, against
# the demo web server (demo/server over HTTP) and the demo login server on 127.0.0.1, and walks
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
rm -rf "$run" "$shots"
mkdir -p "$run" "$shots"
cp -r demo/game "$run/game"
# The launcher next to the game, as an operator ships it; the stand-in game as a Windows program.
cp -r build-win64/dist/. "$run/game/"
x86_64-w64-mingw32-g++-posix -std=c++20 -O2 -Wall -Wextra -Werror -mwindows -static \
    -o "$run/game/Vorn.exe" demo/windows/vorn_game.cpp

# The demo has a Wine prefix of its own: Wine's desktop process keeps the display of the first
# program of a prefix, and the Windows tests use cache/wine without one.
export WINEPREFIX=$cache/wine-demo WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="

pids=()
cleanup() {
    [ ${#pids[@]} -eq 0 ] || kill "${pids[@]}" 2>/dev/null || true
    wineserver -k 2>/dev/null || true
}
trap cleanup EXIT
python3 -m http.server "$web_port" --bind 127.0.0.1 --directory demo/server >"$run/web.log" 2>&1 &
pids+=($!)
python3 scripts/demo_login_server.py "$login_port" >"$run/login.log" 2>&1 &
pids+=($!)
for _ in $(seq 50); do
    if python3 - "$web_port" "$login_port" <<'PY' 2>/dev/null; then break; fi
import socket, sys
for port in sys.argv[1:]:
    socket.create_connection(("127.0.0.1", int(port)), timeout=0.2).close()
PY
    sleep 0.1
done

echo "Running the launcher under Wine and Xvfb in $run/game and walking through it with xdotool."
echo "Screenshots in $shots: 1-main.png (main window), 2-update.png (update window after the"
echo "file check), 3-wiki.png (the wiki), 4-game.png (the game started)."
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
    sleep 8
    import -window root "$shots/1-main.png"
    xdotool mousemove 625 375 click 1   # the play button: opens the update window
    sleep 6
    import -window root "$shots/2-update.png"
    xdotool mousemove 625 75 click 1    # the wiki button
    sleep 5
    import -window root "$shots/3-wiki.png"
    xdotool search --name "^Wiki\$" windowunmap
    sleep 1
    xdotool mousemove 625 375 click 1   # the update window play button: starts the game
    sleep 1
    import -window root "$shots/4-game.png"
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
echo "Login server:"
sed 's/^/  /' "$run/login.log"
echo "Web server requests:"
sed -n 's/^.*"\(GET [^"]*\)".*$/  \1/p' "$run/web.log"
echo "Screenshots:"
ls -1 "$shots"/*.png | sed 's/^/  /'
