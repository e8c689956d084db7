#!/usr/bin/env bash
# Builds the benchmarks into build-bench/ and runs every program in build-bench/bench/, with the
# benchmark files served by nginx on 127.0.0.1 (keep-alive on, ranges served, configuration in a
# temporary folder, an access log of URI, status and body bytes; the same files over HTTPS (TLS 1.3
# offered) with HTTP/2 on a second port, VORN_BENCH_TLS_PORT, with a certificate in
# VORN_BENCH_CA). The files (a 1 GiB file, 2,000 files of 4 KiB and 256 files of 4 MiB) are made
# once in build-bench/, and so are game_bench's game and 100,000 tiny files when it runs (their
# lists are published per run). network_bench starts the delay proxy
# (build-bench/tests/support/delay_proxy) in front of nginx itself; mirror_bench starts its own
# nginx servers over the same files (two limited in rate, two behind the delay proxy) for a list
# with a mirror.
# Usage: scripts/bench.sh [NAME...]   runs only the named programs (network_bench, publish_bench,
# ...). VORN_BENCH_BUILD_DIR=DIR builds and runs in DIR instead, keeping its other options (such as
# the tests of a working build folder). VORN_BENCH_FILTER=REGEX runs only the matching benchmarks of
# the Google Benchmark programs (their ratios print only where both sides ran).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=${VORN_BENCH_BUILD_DIR:-build-bench}
only=("$@")
wanted() {
    [ ${#only[@]} -eq 0 ] && return 0
    local name
    for name in "${only[@]}"; do [ "$name" = "$1" ] && return 0; done
    return 1
}

bash scripts/setup.sh build bench

echo "== build ($build/)"
if [ "$build" = build-bench ]; then
    bash scripts/build.sh "$build" -DVORN_BUILD_BENCH=ON -DVORN_BUILD_TESTS=OFF
else
    bash scripts/build.sh "$build" -DVORN_BUILD_BENCH=ON
fi

data="$root/$build/bench-data"
echo "== benchmark files ($data)"
mkdir -p "$data/small" "$data/medium"
if [ "$(stat -c %s "$data/big.bin" 2>/dev/null || echo 0)" != 1073741824 ]; then
    head -c 1073741824 /dev/urandom >"$data/big.bin"
fi
for i in $(seq -f %04g 0 1999); do
    f="$data/small/$i.bin"
    [ -s "$f" ] || head -c 4096 /dev/urandom >"$f"
done
for i in $(seq -f %03g 0 255); do
    f="$data/medium/$i.bin"
    [ "$(stat -c %s "$f" 2>/dev/null || echo 0)" = 4194304 ] || head -c 4194304 /dev/urandom >"$f"
done
# game_bench's game, made from a fixed seed so every machine gets the same bytes: 20,000 files in
# data/<a>/<b>/ with log-normal sizes (median 8 KiB, capped at 2 MiB) and 40 packs of 8-40 MiB
# (about 1.2 GiB), and "many", 100,000 files of 100 bytes. The stamp beside a tree, written last,
# tells a complete one; the trees' lists are published below, per run, outside the trees.
make_tree() { # NAME: game or many
    local stamp="$data/$1.stamp" tag="$1 seed 7301 v1"
    [ "$(cat "$stamp" 2>/dev/null)" = "$tag" ] && return 0
    echo "making $data/$1"
    rm -rf "${data:?}/$1" "$stamp"
    python3 - "$data/$1" "$1" <<'GAME'
import math, os, random, sys

root, kind = sys.argv[1], sys.argv[2]
rng = random.Random(7301)


def put(path, size):
    full = os.path.join(root, path)
    os.makedirs(os.path.dirname(full), exist_ok=True)
    with open(full, "wb") as f:
        f.write(rng.randbytes(size))


if kind == "game":
    for i in range(20000):
        size = int(rng.lognormvariate(math.log(8192), 1.0))
        put(f"data/d{i // 2000}/s{i // 100 % 20:02}/file_{i:05}.bin", min(max(size, 1), 2 << 20))
    for i in range(40):
        put(f"packs/pack_{i:02}.pak", rng.randint(8 << 20, 40 << 20))
else:
    for i in range(100000):
        put(f"d{i // 10000}/s{i // 100 % 100:02}/file_{i:06}.bin", 100)
GAME
    echo "$tag" >"$stamp"
}
if wanted game_bench; then
    make_tree game
    make_tree many
fi
# nginx's workers may run as an unprivileged user.
chmod -R a+rX "$data"

conf=$(mktemp -d)
free_port() {
    python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
port=$(free_port)
# The same files over HTTPS with HTTP/2, with a certificate for 127.0.0.1 made for this run.
tls_port=$(free_port)
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 \
    -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 \
    -keyout "$conf/key.pem" -out "$conf/cert.pem" >/dev/null 2>&1
cat >"$conf/nginx.conf" <<EOF
daemon off;
worker_processes 1;
pid $conf/nginx.pid;
error_log $conf/error.log;
events { worker_connections 256; }
http {
    log_format bench '\$uri \$status \$body_bytes_sent';
    access_log $conf/access.log bench;
    sendfile on;
    tcp_nopush on;
    keepalive_timeout 60s;
    keepalive_requests 100000;
    default_type application/octet-stream;
    client_body_temp_path $conf/body;
    proxy_temp_path $conf/proxy;
    fastcgi_temp_path $conf/fastcgi;
    uwsgi_temp_path $conf/uwsgi;
    scgi_temp_path $conf/scgi;
    server {
        listen 127.0.0.1:$port;
        root $data;
    }
    server {
        listen 127.0.0.1:$tls_port ssl http2;
        http2_max_concurrent_streams 128;
        # As servers and CDNs offer today (nginx before 1.23.4 offers TLS 1.2 alone by default,
        # whose handshake takes a round trip more).
        ssl_protocols TLSv1.2 TLSv1.3;
        ssl_certificate $conf/cert.pem;
        ssl_certificate_key $conf/key.pem;
        root $data;
    }
}
EOF
nginx -p "$conf" -c "$conf/nginx.conf" -e "$conf/error.log" &
nginx_pid=$!
stop_nginx() {
    kill "$nginx_pid" 2>/dev/null || true
    wait "$nginx_pid" 2>/dev/null || true
    rm -rf "$conf"
}
trap stop_nginx EXIT

for _ in $(seq 50); do
    curl -s -o /dev/null "http://127.0.0.1:$port/small/0000.bin" && break
    sleep 0.1
done

# The lists name their files' URLs and the ports change per run, so they are published per run.
if wanted game_bench; then
    echo "== game_bench's lists"
    for list in "game http $port" "game https $tls_port" "many http $port"; do
        read -r tree scheme list_port <<<"$list"
        "$build/vorn-publish" list "$data/$tree" --base-url "$scheme://127.0.0.1:$list_port/$tree/" \
            -o "$data/$tree-$scheme-list.json" 2>"$conf/publish.log" || {
            cat "$conf/publish.log"
            exit 1
        }
    done
    chmod -R a+rX "$data/game" "$data"/game-*-list.json "$data"/many-*-list.json
fi

export VORN_BENCH_BASE_URL="http://127.0.0.1:$port/"
export VORN_BENCH_TLS_PORT="$tls_port"
export VORN_BENCH_CA="$conf/cert.pem"
export VORN_BENCH_DIR="$data"
export VORN_BENCH_DELAY_PROXY="$root/$build/tests/support/delay_proxy"
export VORN_BENCH_ACCESS_LOG="$conf/access.log"
for program in "$build"/bench/*; do
    [ -f "$program" ] && [ -x "$program" ] || continue
    wanted "$(basename "$program")" || continue
    echo "== $(basename "$program")"
    "$program" ${VORN_BENCH_FILTER:+"--benchmark_filter=$VORN_BENCH_FILTER"}
done

if wanted publish_bench; then
    echo "== publish_bench"
    bash bench/publish_bench.sh "$build/vorn-publish" "$data/publish"
fi
