#!/usr/bin/env bash
# Installs what is missing, builds, and runs the launcher in a fresh copy of the demo game folder
# against the demo web server (demo/server over HTTP) and a demo login server, both on 127.0.0.1.
# Without a display it runs the launcher under Xvfb for a few seconds and saves a screenshot.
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

pids=()
cleanup() { [ ${#pids[@]} -eq 0 ] || kill "${pids[@]}" 2>/dev/null || true; }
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

launcher="$root/build/vorn-launcher"
cd "$run/game"
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
    echo "Running the launcher in $run/game (its output follows)."
    "$launcher" || true
else
    screenshot="$root/build/demo-screenshot.png"
    echo "No display found: running the launcher under Xvfb for a few seconds;"
    echo "the screenshot goes to $screenshot."
    xvfb-run -a -s "-screen 0 1024x768x24" bash -c '
        "$1" > "$2/launcher.log" 2>&1 &
        launcher=$!
        sleep 6
        import -window root "$3"
        kill "$launcher" 2>/dev/null || true
        wait "$launcher" 2>/dev/null || true
    ' demo "$launcher" "$run" "$screenshot"
    echo "Launcher output:"
    sed 's/^/  /' "$run/launcher.log"
fi
echo "Login server:"
sed 's/^/  /' "$run/login.log"
echo "Web server requests:"
sed -n 's/^.*"\(GET [^"]*\)".*$/  \1/p' "$run/web.log"
