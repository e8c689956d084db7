# shellcheck shell=bash
# Sourced by scripts/demo.sh and scripts/demo-windows.sh: makes a fresh copy of the demo game
# folder and of the demo web server's files in $run, and starts the demo web server and the demo
# login server on 127.0.0.1 ($web_port, $login_port) until the sourcing script ends.
# The web server sends at most 8 MiB/s per connection, and the file list gains a generated
# 96 MiB file, so that the update window's byte progress can be watched.
# A sourcing script may define demo_cleanup, which runs when it ends as well.
: "${root:?}" "${run:?}" "${web_port:?}" "${login_port:?}"

rm -rf "$run"
mkdir -p "$run"
cp -r "$root/demo/game" "$run/game"
cp -r "$root/demo/server" "$run/server"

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

demo_pids=()
demo_stop() {
    [ ${#demo_pids[@]} -eq 0 ] || kill "${demo_pids[@]}" 2>/dev/null || true
    if declare -F demo_cleanup >/dev/null; then demo_cleanup; fi
}
trap demo_stop EXIT
python3 "$root/scripts/demo_web_server.py" "$web_port" "$run/server" >"$run/web.log" 2>&1 &
demo_pids+=($!)
python3 "$root/scripts/demo_login_server.py" "$login_port" >"$run/login.log" 2>&1 &
demo_pids+=($!)
for _ in $(seq 50); do
    if python3 - "$web_port" "$login_port" <<'PY' 2>/dev/null; then break; fi
import socket, sys
for port in sys.argv[1:]:
    socket.create_connection(("127.0.0.1", int(port)), timeout=0.2).close()
PY
    sleep 0.1
done

# Prints what the servers saw, once the walk through the launcher is over.
demo_server_report() {
    echo "Login server:"
    sed 's/^/  /' "$run/login.log"
    echo "Web server requests:"
    sed -n 's/^.*"\(GET [^"]*\)".*$/  \1/p' "$run/web.log"
}
