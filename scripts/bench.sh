#!/usr/bin/env bash
# Builds the benchmarks into build-bench/ and runs every program in build-bench/bench/, with the
# benchmark files served by nginx on 127.0.0.1 (keep-alive on, configuration in a temporary
# folder). The files (a 1 GiB file and 2,000 files of 4 KiB) are made once in build-bench/.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

bash scripts/setup.sh build
missing=()
for p in nginx-light curl openssl libbenchmark-dev python3 bc; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done
if [ ${#missing[@]} -gt 0 ]; then
    sudo=()
    [ "$(id -u)" -ne 0 ] && sudo=(sudo)
    echo "Installing: ${missing[*]}"
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq \
        --no-install-recommends "${missing[@]}" >/dev/null
fi

echo "== build (build-bench/)"
bash scripts/build.sh build-bench -DVORN_BUILD_BENCH=ON -DVORN_BUILD_TESTS=OFF

data="$root/build-bench/bench-data"
echo "== benchmark files ($data)"
mkdir -p "$data/small"
if [ "$(stat -c %s "$data/big.bin" 2>/dev/null || echo 0)" != 1073741824 ]; then
    head -c 1073741824 /dev/urandom >"$data/big.bin"
fi
for i in $(seq -f %04g 0 1999); do
    f="$data/small/$i.bin"
    [ -s "$f" ] || head -c 4096 /dev/urandom >"$f"
done
# nginx's workers may run as an unprivileged user.
chmod -R a+rX "$data"

conf=$(mktemp -d)
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
cat >"$conf/nginx.conf" <<EOF
daemon off;
worker_processes 1;
pid $conf/nginx.pid;
error_log $conf/error.log;
events { worker_connections 256; }
http {
    access_log off;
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

export VORN_BENCH_BASE_URL="http://127.0.0.1:$port/"
export VORN_BENCH_DIR="$data"
for program in build-bench/bench/*; do
    [ -f "$program" ] && [ -x "$program" ] || continue
    echo "== $(basename "$program")"
    "$program"
done

echo "== publish_bench"
bash bench/publish_bench.sh build-bench/vorn-publish "$data/publish"
