#!/usr/bin/env bash
# Installs what is missing, builds, and runs the launcher in a fresh copy of the demo game folder
# against the demo web server (demo/server over HTTP) and a demo login server, both on 127.0.0.1
# (scripts/demo-folder.sh).
# Without a display it runs the launcher under Xvfb for a few seconds and saves screenshots.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
bash scripts/setup.sh build demo
bash scripts/build.sh build

web_port=18080
login_port=13000
# Slow enough per connection that the patch of the big pack can be watched.
demo_rate=$((512 * 1024))
run="$root/build/demo-run"
source scripts/demo-folder.sh

launcher="$root/build/vorn-launcher"
cd "$run/game"
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
    echo "Running the launcher in $run/game (its output follows)."
    "$launcher" || true
else
    shots="$root/build"
    echo "No display found: running the launcher under Xvfb and walking through it with xdotool."
    echo "Screenshots in $shots: demo-screenshot.png (main window), demo-update-progress-"
    echo "screenshot.png (update window while the big pack is patched), demo-update-screenshot.png"
    echo "(update window after the file check), demo-wiki-screenshot.png (the wiki)."
    # The demo game ends by itself after a few seconds; the launcher should then end too.
    VORN_DEMO_GAME_SECONDS=3 xvfb-run -a -s "-screen 0 1024x768x24" bash -c '
        "$1" > "$2/launcher.log" 2>&1 &
        launcher=$!
        sleep 5
        import -window root "$3/demo-screenshot.png"
        xdotool mousemove 625 375 click 1   # the play button: opens the update window
        # The patch of the big pack is assembled in a staging file beside it.
        for _ in $(seq 300); do
            ls "$2/game/data/".vorn-*.patch >/dev/null 2>&1 && break
            sleep 0.05
        done
        sleep 0.5
        import -window root "$3/demo-update-progress-screenshot.png"
        for _ in $(seq 600); do
            cmp -s "$2/game/data/dunya.pak" "$2/server/files/data/dunya.pak" && break
            sleep 0.1
        done
        sleep 2
        import -window root "$3/demo-update-screenshot.png"
        xdotool mousemove 625 75 click 1    # the wiki button
        sleep 4
        import -window root "$3/demo-wiki-screenshot.png"
        xdotool search --name "^Wiki\$" windowunmap
        sleep 1
        xdotool mousemove 625 375 click 1   # the update window play button: starts the game
        for _ in $(seq 150); do kill -0 "$launcher" 2>/dev/null || break; sleep 0.1; done
        if kill -0 "$launcher" 2>/dev/null; then
            echo "The launcher is still running 15 seconds after the game started; stopping it."
            kill "$launcher"
        else
            echo "The launcher ended by itself after the game ended."
        fi
        wait "$launcher" 2>/dev/null || true
    ' demo "$launcher" "$run" "$shots"
    echo "Launcher output:"
    sed 's/^/  /' "$run/launcher.log"
    echo "Game log:"
    sed 's/^/  /' "$run/game/oyun.log" 2>/dev/null || echo "  (the game did not start)"
fi
demo_server_report
