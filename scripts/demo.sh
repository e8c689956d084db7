#!/usr/bin/env bash
# Installs what is missing, builds, and runs the launcher in a fresh copy of the demo game folder
# against the demo web server (demo/server over HTTP) and a demo login server, both on 127.0.0.1.
# The web server sends at most 8 MiB/s per connection, and the file list gains a generated 96 MiB
# file, so that the update window's byte progress can be watched.
# Without a display it runs the launcher under Xvfb for a few seconds and saves screenshots.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
bash scripts/setup.sh build demo
bash scripts/build.sh build

web_port=18080
login_port=13000
run="$root/build/demo-run"
rm -rf "$run"
mkdir -p "$run"
cp -r demo/game "$run/game"
cp -r demo/server "$run/server"

# The big file is made afresh for every run (random bytes, not kept in the repository) and
# listed last, with its SHA-256, in the served copy of the file list.
big_path=data/dunya.pak
head -c $((96 * 1024 * 1024)) /dev/urandom >"$run/server/files/$big_path"
python3 - "$run/server/filelist.json" "$big_path" "$web_port" \
    "$(sha256sum "$run/server/files/$big_path" | cut -d' ' -f1)" <<'PY'
import json, sys
list_file, path, port, digest = sys.argv[1:]
with open(list_file, encoding="utf-8") as f:
    files = json.load(f)
files["files"].append({"name": "Dünya haritası", "path": path,
                       "url": f"http://127.0.0.1:{port}/files/{path}", "sha256": digest})
with open(list_file, "w", encoding="utf-8") as f:
    json.dump(files, f, ensure_ascii=False, indent=2)
PY

pids=()
cleanup() { [ ${#pids[@]} -eq 0 ] || kill "${pids[@]}" 2>/dev/null || true; }
trap cleanup EXIT
python3 scripts/demo_web_server.py "$web_port" "$run/server" >"$run/web.log" 2>&1 &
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

launcher="$root/build/vorn-launcher"
cd "$run/game"
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
    echo "Running the launcher in $run/game (its output follows)."
    "$launcher" || true
else
    shots="$root/build"
    echo "No display found: running the launcher under Xvfb and walking through it with xdotool."
    echo "Screenshots in $shots: demo-screenshot.png (main window), demo-update-progress-"
    echo "screenshot.png (update window during the big file), demo-update-screenshot.png (update"
    echo "window after the file check), demo-wiki-screenshot.png (the wiki)."
    # The demo game ends by itself after a few seconds; the launcher should then end too.
    VORN_DEMO_GAME_SECONDS=3 xvfb-run -a -s "-screen 0 1024x768x24" bash -c '
        "$1" > "$2/launcher.log" 2>&1 &
        launcher=$!
        sleep 5
        import -window root "$3/demo-screenshot.png"
        xdotool mousemove 625 375 click 1   # the play button: opens the update window
        sleep 5
        import -window root "$3/demo-update-progress-screenshot.png"
        # The big file takes about 12 s at the server rate; it appears when it is complete.
        for _ in $(seq 300); do [ -f "$2/game/data/dunya.pak" ] && break; sleep 0.1; done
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
echo "Login server:"
sed 's/^/  /' "$run/login.log"
echo "Web server requests:"
sed -n 's/^.*"\(GET [^"]*\)".*$/  \1/p' "$run/web.log"
