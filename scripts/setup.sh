#!/usr/bin/env bash
# Installs the Debian packages that are missing for a purpose: "build", "test", "demo", "bench"
# (scripts/bench.sh and scripts/cdn-load-test.sh) or "windows" (the mingw-w64 cross build of the
# core and its tests, run under Wine).
set -euo pipefail

build_packages=(cmake ninja-build g++ pkg-config qt6-base-dev libgl-dev libcurl4-openssl-dev
    libssl-dev nlohmann-json3-dev libgif-dev libre2-dev libutf8proc-dev)
# "windows-dist": the Windows build of the launcher with its Qt, its signing and its zip, and the
# demo under Wine.
windows_dist_packages=(g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 dpkg-dev
    qt6-base-dev-tools perl wine wine64 xvfb xauth imagemagick xdotool python3 zip osslsigncode
    openssl)
test_packages=(libgtest-dev xauth ffmpeg g++-mingw-w64-x86-64-posix python3 clang-format clang
    nginx-light openssl)
demo_packages=(python3 xvfb xauth imagemagick xdotool)
bench_packages=(nginx-light curl openssl libbenchmark-dev python3 bc zsync)
# Wine runs Windows' TLS (Schannel) on GnuTLS, which it only recommends; RE2's Unicode tables are
# made from unicode-data, as Debian's own build does. The tests of the release steps sign with
# osslsigncode and a certificate made with openssl, and zip and unzip.
windows_packages=(g++-mingw-w64-x86-64-posix dpkg-dev wine wine64 libgnutls30 googletest
    nlohmann-json3-dev make perl python3 python3-six unicode-data osslsigncode openssl zip unzip)

packages=("${build_packages[@]}")
for purpose in "$@"; do
    case "$purpose" in
    windows-dist) packages+=("${windows_dist_packages[@]}") ;;
    build) ;;
    test) packages+=("${test_packages[@]}") ;;
    demo) packages+=("${demo_packages[@]}") ;;
    bench) packages+=("${bench_packages[@]}") ;;
    windows) packages+=("${windows_packages[@]}") ;;
    *) echo "unknown purpose: $purpose" >&2; exit 2 ;;
    esac
done

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
[ "$(id -u)" -ne 0 ] && sudo=(sudo)
echo "Installing: ${missing[*]}"
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
    "${missing[@]}" >/dev/null
