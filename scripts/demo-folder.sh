# shellcheck shell=bash
# Sourced by scripts/demo.sh and scripts/demo-windows.sh: makes a fresh copy of the demo game
# folder and of the demo web server's files in $run, and starts the demo web server and the demo
# login server on 127.0.0.1 ($web_port, $login_port) until the sourcing script ends.
# The web server sends at most 8 MiB/s per connection (or $demo_rate bytes per second), and the
# file list gains a generated 96 MiB pack, so that the update window's byte progress can be
# watched.
# A sourcing script may define demo_cleanup, which runs when it ends as well.
: "${root:?}" "${run:?}" "${web_port:?}" "${login_port:?}"

rm -rf "$run"
mkdir -p "$run"
cp -r "$root/demo/game" "$run/game"
cp -r "$root/demo/server" "$run/server"

# The big pack is made afresh for every run (random bytes, not kept in the repository) and listed
# last, with its SHA-256, in the served copy of the file list. The game folder holds its previous
# release: the served one differs from it in 16 places (4 MiB in all) and by 1 KiB inserted near
# its start. With vorn-publish at hand ($publish, by default the Linux build's) the pack is
# published with its chunk index, and the launcher fetches only the changed parts of it as a
# patch; without it the whole pack is downloaded again.
big_path=data/dunya.pak
publish=${publish:-$root/build/vorn-publish}
mkdir -p "$run/game/data"
head -c $((96 * 1024 * 1024)) /dev/urandom >"$run/game/$big_path"
python3 - "$run/game/$big_path" "$run/server/files/$big_path" <<'PY'
import os, sys
old, new = sys.argv[1:]
with open(old, "rb") as f:
    data = bytearray(f.read())
step = len(data) // 16
for i in range(16):
    at = i * step + step // 2
    data[at:at + 256 * 1024] = os.urandom(256 * 1024)
data[4096:4096] = os.urandom(1024)
with open(new, "wb") as f:
    f.write(data)
PY
chunk_index=
if [ -x "$publish" ]; then
    "$publish" list "$run/server/files" --base-url "http://127.0.0.1:$web_port/files/" \
        -o "$run/publish-list.json" 2>"$run/publish.log"
    chunk_index=$(python3 - "$run/publish-list.json" "$big_path" <<'PY'
import json, sys
for entry in json.load(open(sys.argv[1], encoding="utf-8"))["files"]:
    if entry["path"] == sys.argv[2]:
        print(entry.get("chunk_index", ""))
PY
)
fi
python3 - "$run/server/filelist.json" "$big_path" "$web_port" \
    "$(sha256sum "$run/server/files/$big_path" | cut -d' ' -f1)" "$chunk_index" <<'PY'
import json, sys
list_file, path, port, digest, chunk_index = sys.argv[1:]
with open(list_file, encoding="utf-8") as f:
    files = json.load(f)
entry = {"name": "Dünya haritası", "path": path,
         "url": f"http://127.0.0.1:{port}/files/{path}", "sha256": digest}
if chunk_index:
    entry["chunk_index"] = chunk_index
files["files"].append(entry)
with open(list_file, "w", encoding="utf-8") as f:
    json.dump(files, f, ensure_ascii=False, indent=2)
PY

demo_pids=()
demo_stop() {
    [ ${#demo_pids[@]} -eq 0 ] || kill "${demo_pids[@]}" 2>/dev/null || true
    if declare -F demo_cleanup >/dev/null; then demo_cleanup; fi
}
trap demo_stop EXIT
python3 "$root/scripts/demo_web_server.py" "$web_port" "$run/server" ${demo_rate:-} \
    >"$run/web.log" 2>&1 &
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
    sed -n 's/^.*"\(GET [^"]*\)" \(.*\)$/  \1 → \2/p' "$run/web.log"
}
