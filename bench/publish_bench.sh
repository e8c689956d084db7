#!/usr/bin/env bash
# Hashing a release: `vorn-publish list` over 256 files of 4 MiB against sha256sum (one process,
# one core) and against `xargs -P2 openssl dgst -sha256` (two processes). The files are read from
# the page cache in every run, so the figures compare hashing and scheduling, not the disk. Each
# command runs three times; the best time counts.
# Usage: bench/publish_bench.sh VORN_PUBLISH DATA_FOLDER
set -euo pipefail
publish=$1
data=$2

mkdir -p "$data/release"
for i in $(seq -f %03g 0 255); do
    f="$data/release/$i.bin"
    [ "$(stat -c %s "$f" 2>/dev/null || echo 0)" = 4194304 ] || head -c 4194304 /dev/urandom >"$f"
done
cat "$data"/release/*.bin >/dev/null

best() {
    local best_ns=
    for _ in 1 2 3; do
        local start end
        start=$(date +%s%N)
        "$@" >/dev/null 2>&1
        end=$(date +%s%N)
        local ns=$((end - start))
        if [ -z "$best_ns" ] || [ "$ns" -lt "$best_ns" ]; then best_ns=$ns; fi
    done
    echo "$best_ns"
}

ours=$(best "$publish" list "$data/release" --base-url http://127.0.0.1/ -o "$data/list.json")
single=$(best sh -c "cd '$data/release' && sha256sum -- *.bin")
parallel=$(best sh -c "cd '$data/release' && find . -name '*.bin' -print0 | xargs -0 -P2 openssl dgst -sha256")

ms() { echo "scale=1; $1 / 1000000" | bc; }
echo "vorn-publish list: $(ms "$ours") ms, sha256sum: $(ms "$single") ms, xargs -P2 openssl: $(ms "$parallel") ms"
echo "ratio sha256sum / vorn-publish list: $(echo "scale=2; $single / $ours" | bc) (goal: at least 1.7)"
echo "ratio vorn-publish list / xargs -P2 openssl: $(echo "scale=2; $ours / $parallel" | bc) (goal: at most 1.1)"
