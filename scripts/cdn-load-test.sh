#!/usr/bin/env bash
# A patch day behind a CDN: an origin web server, a caching reverse proxy in front of it as a CDN
# edge (nginx's proxy_cache), and many players updating through the edge at once.
#
# The game: release 1 of about 256 MiB (6 packs of 40 MiB and 400 files of 40 KiB), made once
# from a fixed seed; release 2 changes one pack in 32 places and adds 4 files. Each player's game
# folder holds release 1 (hard links to one copy: a pass never writes into a file it replaces)
# and runs one pass (tests/pass_runner of the bench build) against the list on the edge. Before
# them, one pass against the origin itself tells what a single player fetches.
#
# It checks that every pass succeeded with every file of release 2, and prints the bytes the
# origin served for all the players beside what one pass fetches (goal: at most 1.2 x) and the
# bytes the edge served, from the two servers' access logs. Two edges are measured: one that
# caches each range a player asks for under its own key (the URL and the Range header), and one
# that caches 1 MiB slices of each file (nginx's slice module), as many CDNs do.
#
# Usage: scripts/cdn-load-test.sh [PLAYERS]   (100 players unless given; at most 15 minutes a run)
# VORN_BENCH_BUILD_DIR=DIR builds in DIR instead of build-bench/ (scripts/bench.sh's folder).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
players=${1:-100}
build=${VORN_BENCH_BUILD_DIR:-build-bench}
limit_seconds=900

bash scripts/setup.sh build bench

echo "== build ($build/)"
if [ "$build" = build-bench ]; then
    bash scripts/build.sh "$build" -DVORN_BUILD_BENCH=ON -DVORN_BUILD_TESTS=OFF
else
    bash scripts/build.sh "$build" -DVORN_BUILD_BENCH=ON
fi
runner="$root/$build/tests/pass_runner"
publish="$root/$build/vorn-publish"

data="$root/$build/cdn-load-data"
echo "== the two releases ($data)"
if [ ! -f "$data/made" ]; then
    rm -rf "$data"
    mkdir -p "$data"
    python3 - "$data" <<'EOF'
import os, random, sys
data = sys.argv[1]
rng = random.Random(29)
one, two = os.path.join(data, "release1"), os.path.join(data, "release2")
def write(path, content):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(content)
for k in range(6):
    pack = rng.randbytes(40 << 20)
    name = "packs/pack%d.bin" % k
    write(os.path.join(one, name), pack)
    if k == 2:
        changed = bytearray(pack)
        for i in range(32):
            at = (i * len(pack)) // 32 + rng.randrange(1 << 16)
            changed[at:at + 4096] = rng.randbytes(4096)
        pack = bytes(changed)
    write(os.path.join(two, name), pack)
for k in range(400):
    small = rng.randbytes(40 << 10)
    name = "data/%02d/file%03d.dat" % (k % 20, k)
    write(os.path.join(one, name), small)
    write(os.path.join(two, name), small)
for k in range(4):
    write(os.path.join(two, "data/new/added%d.dat" % k), rng.randbytes(256 << 10))
EOF
    touch "$data/made"
fi

run="$(mktemp -d "${TMPDIR:-/tmp}/vorn-cdn-load-XXXXXX")"
pids=()
stop_all() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$run"
}
trap stop_all EXIT
# nginx's workers may run as another user (nobody, when started as root).
chmod a+rx "$run"
chmod -R a+rX "$data"

free_port() {
    python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}
origin_port=$(free_port)

# start_nginx DIR CONF: nginx with its files in DIR and CONF in its http block; the access logs
# that CONF names count every byte sent, headers too.
start_nginx() {
    local dir=$1 server=$2
    mkdir -p "$dir"
    cat >"$dir/nginx.conf" <<EOF
worker_processes 2;
pid $dir/nginx.pid;
error_log $dir/error.log;
daemon off;
events { worker_connections 4096; }
http {
    access_log off;
    log_format bytes '\$bytes_sent \$status "\$request" "\$http_range" \$upstream_cache_status';
    client_body_temp_path $dir/body;
    proxy_temp_path $dir/proxy;
    fastcgi_temp_path $dir/fastcgi;
    uwsgi_temp_path $dir/uwsgi;
    scgi_temp_path $dir/scgi;
    types { }
    default_type application/octet-stream;
    keepalive_requests 100000;
    $server
}
EOF
    nginx -p "$dir" -c "$dir/nginx.conf" -e "$dir/error.log" &
    pids+=($!)
}

wait_for() {
    for _ in $(seq 100); do
        curl -sf -o /dev/null "$1" && return 0
        sleep 0.1
    done
    echo "cdn-load-test: $1 does not answer" >&2
    exit 1
}

bytes_in() { awk '{ sum += $1 } END { printf "%d", sum }' "$1"; }

# The release on the origin, with its lists beside it: one naming the origin, one per edge.
site="$run/site"
cp -al "$data/release2" "$site"
mkdir -p "$run/lists"
publish_list() {
    "$publish" list "$site" --base-url "$1" -o "$run/lists/$2" >"$run/publish.log" 2>&1 || {
        cat "$run/publish.log"
        exit 1
    }
}
start_nginx "$run/origin" "server {
        listen 127.0.0.1:$origin_port;
        access_log $run/origin/access.log bytes;
        root $site;
        location ~ ^/[a-z]+-list[.]json\$ { root $run/lists; }
    }"
wait_for "http://127.0.0.1:$origin_port/data/00/file000.dat"

# A game folder holding release 1.
game_folder() {
    cp -al "$data/release1" "$1"
}
# Whether FOLDER holds every file of release 2 as it is.
holds_release2() {
    local file
    while IFS= read -r -d '' file; do
        cmp -s "$data/release2/$file" "$1/$file" || return 1
    done < <(cd "$data/release2" && find . -type f -print0)
}

echo "== one pass against the origin"
publish_list "http://127.0.0.1:$origin_port/" origin-list.json
chmod -R a+rX "$run/lists" "$site"
game_folder "$run/alone"
(cd "$run/alone" && "$runner" "http://127.0.0.1:$origin_port/origin-list.json") || {
    echo "cdn-load-test: the pass against the origin failed" >&2
    exit 1
}
holds_release2 "$run/alone" || { echo "cdn-load-test: the pass left a wrong file" >&2; exit 1; }
one_pass=$(bytes_in "$run/origin/access.log")
rm -rf "$run/alone"
echo "one pass fetched $one_pass bytes"

# measure_edge NAME SETTINGS WHAT GOAL: an edge with the cache SETTINGS, every player through it at
# once; GOAL bounds the origin's bytes against one pass's (none when empty).
measure_edge() {
    local name=$1 settings=$2
    local edge_port
    edge_port=$(free_port)
    start_nginx "$run/$name" "proxy_cache_path $run/$name/cache levels=1:2 keys_zone=edge:16m
            max_size=4g inactive=1h use_temp_path=off;
    server {
        listen 127.0.0.1:$edge_port;
        access_log $run/$name/access.log bytes;
        location / {
            proxy_pass http://127.0.0.1:$origin_port;
            proxy_http_version 1.1;
            proxy_set_header Connection \"\";
            proxy_cache edge;
            proxy_cache_valid 200 206 1h;
            # Of many players missing the same piece, one fetches it from the origin; the
            # others wait for it.
            proxy_cache_lock on;
            proxy_cache_lock_timeout 300s;
            proxy_cache_lock_age 300s;
            $settings
        }
    }"
    wait_for "http://127.0.0.1:$edge_port/data/00/file000.dat"
    : >"$run/$name/access.log"
    : >"$run/origin/access.log"
    publish_list "http://127.0.0.1:$edge_port/" "$name-list.json"
    chmod -R a+rX "$run/lists"

    echo "== $players players through the edge that $3"
    local folder="$run/players/$name" i
    mkdir -p "$folder"
    for i in $(seq "$players"); do
        game_folder "$folder/$i"
    done
    local started=$SECONDS
    local waiting=()
    for i in $(seq "$players"); do
        (
            code=0
            cd "$folder/$i" &&
                timeout "$limit_seconds" "$runner" "http://127.0.0.1:$edge_port/$name-list.json" \
                    >"$folder/$i.log" 2>&1 || code=$?
            echo "$code" >"$folder/$i.exit"
        ) &
        waiting+=($!)
    done
    wait "${waiting[@]}"
    local failed=0 wrong=0
    for i in $(seq "$players"); do
        if [ "$(cat "$folder/$i.exit")" != 0 ]; then
            failed=$((failed + 1))
            [ $failed -le 3 ] && sed "s/^/  player $i: /" "$folder/$i.log"
        elif ! holds_release2 "$folder/$i"; then
            wrong=$((wrong + 1))
        fi
    done
    local origin edge
    origin=$(bytes_in "$run/origin/access.log")
    edge=$(bytes_in "$run/$name/access.log")
    echo "$players passes in $((SECONDS - started)) s: $((players - failed - wrong)) correct," \
        "$failed failed, $wrong with a wrong file"
    local ratio verdict=
    ratio=$(echo "$origin / $one_pass" | bc -l)
    if [ -n "$4" ]; then
        verdict="goal at most $4: met"
        [ "$(echo "$ratio > $4" | bc -l)" = 1 ] && verdict="goal at most $4: NOT met"
    else
        verdict="no goal: each range a patch asks for costs its whole slice"
    fi
    printf '%-58s %6.3f  (%s)\n' "$name edge: origin bytes / one pass's bytes" "$ratio" \
        "$verdict"
    printf '%-58s %6.3f\n' "$name edge: edge bytes / ($players x one pass's bytes)" \
        "$(echo "$edge / ($players * $one_pass)" | bc -l)"
    rm -rf "$folder"
    [ $failed -eq 0 ] && [ $wrong -eq 0 ] || failures=$((failures + 1))
}

failures=0
# nginx variables, for the edge to expand.
# shellcheck disable=SC2016
measure_edge ranges 'proxy_cache_key $uri$is_args$args|$http_range;
            proxy_set_header Range $http_range;' \
    "caches each range under its own key" 1.20
# shellcheck disable=SC2016
measure_edge slices 'slice 1m;
            proxy_cache_key $uri$is_args$args|$slice_range;
            proxy_set_header Range $slice_range;' \
    "caches 1 MiB slices of each file" ""
[ $failures -eq 0 ]
