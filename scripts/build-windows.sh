#!/usr/bin/env bash
# Builds the launcher for 64-bit Windows on a Debian 12 machine and assembles the folder that
# players get: build-win64/dist/ with vorn-launcher.exe, every DLL it and its DLLs import (Qt,
# curl, OpenSSL's libcrypto, mingw-w64's C++ runtime) and the Qt plugins it loads; then zips it.
#
#   bash scripts/build-windows.sh [--sign CERT.pfx]
#
# The dependencies are built once into ${VORN_CACHE:-$HOME/.cache/vorn}/win64 (the core's
# libraries in minutes by scripts/windows/deps-core.sh, Qt in about an hour on two cores by
# scripts/windows/qt.sh) and reused while their versions and flags stay the same.
# Checks that every DLL imported by a file in dist/ is in dist/ or part of Windows. With --sign,
# signs the program and every DLL in dist/ with Authenticode (scripts/windows/sign.sh: the pfx's
# password in VORN_SIGN_PASSWORD, a timestamp server in VORN_SIGN_TIMESTAMP_URL). Ends with
# build-win64/vorn-launcher-<version>-win64.zip and its .sha256 (scripts/windows/package.sh); the
# version is the one of project() in CMakeLists.txt.
set -euo pipefail
sign_pfx=
while [ $# -gt 0 ]; do
    case "$1" in
    --sign)
        [ $# -ge 2 ] || { echo "--sign needs the pfx file" >&2; exit 2; }
        sign_pfx=$(realpath -e -- "$2")
        shift 2
        ;;
    *) echo "usage: $0 [--sign CERT.pfx]" >&2; exit 2 ;;
    esac
done
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
cache=${VORN_CACHE:-$HOME/.cache/vorn}/win64
qt=$cache/qt
prefix=$cache/prefix
build="build-win64"
dist=$build/dist
host=x86_64-w64-mingw32
objdump=$host-objdump

seconds() { date +%s; }
started=$(seconds)
bash scripts/setup.sh build windows windows-dist
# A wrong or missing password shows now rather than after an hour of building.
if [ -n "$sign_pfx" ]; then
    bash scripts/windows/sign.sh --check "$sign_pfx"
fi

step=$(seconds)
bash scripts/windows/deps-core.sh
deps_time=$(($(seconds) - step))

step=$(seconds)
bash scripts/windows/qt.sh
qt_time=$(($(seconds) - step))

step=$(seconds)
# -O2 as in the Linux build: at -O3 GCC 12 warns falsely inside std::string (-Wrestrict, GCC bug
# 105329), and warnings are errors.
nice -n 10 cmake -S . -B "$build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" \
    -DCMAKE_PREFIX_PATH="$qt;$prefix" \
    -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
    -DVORN_BUILD_TESTS=OFF -DVORN_CORE_ONLY=OFF \
    -DVORN_WERROR=ON >/dev/null
nice -n 10 cmake --build "$build" --target vorn-launcher -j"$(nproc)"
launcher_time=$(($(seconds) - step))

# The folders a DLL is looked for in, in this order: Qt, the dependency prefix, the compiler's
# runtime (libstdc++, libgcc_s_seh) and mingw-w64's libraries (libwinpthread).
runtime_dir=$(dirname "$($host-g++-posix -print-file-name=libstdc++-6.dll)")
dll_folders=("$qt/bin" "$prefix/bin" "$runtime_dir" "/usr/$host/lib" "/usr/$host/bin")

# Windows' own DLLs, which a player's system has (compared case-insensitively).
system_dlls=(kernel32 user32 gdi32 advapi32 shell32 ole32 oleaut32 ws2_32 crypt32 bcrypt
    msvcrt ucrtbase imm32 winmm uxtheme dwmapi version shlwapi comdlg32 netapi32 userenv
    wtsapi32 secur32 iphlpapi dwrite d3d9 d3d11 d3d12 dxgi normaliz wldap32 comctl32 setupapi
    shcore winspool.drv mpr authz dnsapi ncrypt ntdll rpcrt4 opengl32 d2d1 dcomp oleacc
    cfgmgr32 powrprof wintrust)
is_system_dll() {
    local name=${1,,}
    name=${name%.dll}
    [[ $name == api-ms-win-* || $name == ext-ms-* ]] && return 0
    local known
    for known in "${system_dlls[@]}"; do
        [ "$name" = "${known%.dll}" ] && return 0
    done
    return 1
}
imports() { "$objdump" -p "$1" | sed -n 's/^\s*DLL Name: //p' | tr -d '\r'; }
find_dll() {
    local folder found
    for folder in "${dll_folders[@]}"; do
        found=$(find "$folder" -maxdepth 1 -iname "$1" -print -quit 2>/dev/null || true)
        if [ -n "$found" ]; then
            echo "$found"
            return 0
        fi
    done
    return 1
}

rm -rf "$dist"
mkdir -p "$dist/platforms" "$dist/imageformats"
cp "$build/vorn-launcher.exe" "$dist/"
cp "$qt/plugins/platforms/qwindows.dll" "$dist/platforms/"
# No style plugin: the launcher uses Fusion, which is inside Qt6Widgets.
# PNG, BMP, PPM, XBM and XPM are read by Qt6Gui itself; JPEG (wiki pictures, backgrounds), ICO
# ("icon.ico") and GIF (a still of a GIF that giflib could not read) need their plugins.
for format in qjpeg qico qgif; do
    cp "$qt/plugins/imageformats/$format.dll" "$dist/imageformats/"
done

# Copies the DLLs that the files in dist/ import, and the DLLs those import, from the folders above.
queue=("$dist"/*.exe "$dist"/*/*.dll)
while [ ${#queue[@]} -gt 0 ]; do
    file=${queue[0]}
    queue=("${queue[@]:1}")
    while read -r dll; do
        is_system_dll "$dll" && continue
        [ -n "$(find "$dist" -maxdepth 1 -iname "$dll" -print -quit)" ] && continue
        if source_dll=$(find_dll "$dll"); then
            cp "$source_dll" "$dist/"
            queue+=("$dist/$(basename "$source_dll")")
        fi
    done < <(imports "$file")
done

# Debugging information is not shipped (mingw-w64's libstdc++ DLL alone carries about 19 MB).
find "$dist" \( -iname '*.exe' -o -iname '*.dll' \) -exec "$host-strip" --strip-debug {} +

# The check: every DLL imported by the program, a DLL or a plugin in dist/ is in dist/ or part of
# Windows. A plugin's imports are found beside the program, as Windows loads them.
echo "Imports of the files in $dist:"
missing=()
while IFS= read -r -d '' file; do
    listed=()
    while read -r dll; do
        if is_system_dll "$dll"; then
            listed+=("$dll")
        elif [ -n "$(find "$dist" -maxdepth 1 -iname "$dll" -print -quit)" ]; then
            listed+=("$dll(dist)")
        else
            listed+=("$dll(MISSING)")
            missing+=("$dll, imported by ${file#"$dist"/}")
        fi
    done < <(imports "$file")
    echo "  ${file#"$dist"/}: ${listed[*]}"
done < <(find "$dist" -iname '*.exe' -print0 -o -iname '*.dll' -print0 | sort -z)
if [ ${#missing[@]} -gt 0 ]; then
    printf 'Missing from %s: %s\n' "$dist" "${missing[@]}" >&2
    exit 1
fi

echo "Every imported DLL is in $dist or part of Windows."
echo "dist: $(du -sh "$dist" | cut -f1) in $(find "$dist" -type f | wc -l) files" \
    "($(du -sh --apparent-size "$dist" | cut -f1) apparent)"

# Signing comes after stripping, which would break a signature, and before zipping.
if [ -n "$sign_pfx" ]; then
    bash scripts/windows/sign.sh "$sign_pfx" "$dist"
fi

# The version is project()'s in CMakeLists.txt, as the configured build recorded it. The zip's
# dates are those of the last commit, so that a build of the same commit gives the same zip.
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
if [ -z "$version" ]; then
    echo "no CMAKE_PROJECT_VERSION in $build/CMakeCache.txt" >&2
    exit 1
fi
if [ -z "${SOURCE_DATE_EPOCH:-}" ] && commit_time=$(git log -1 --format=%ct 2>/dev/null); then
    export SOURCE_DATE_EPOCH=$commit_time
fi
zip_file=$(bash scripts/windows/package.sh "$dist" "$version" "$build")
echo "zip: $zip_file ($(du -h "$zip_file" | cut -f1)), SHA-256 in $(basename "$zip_file").sha256"

total_time=$(($(seconds) - started))
echo "Times: core dependencies ${deps_time} s, Qt ${qt_time} s, launcher ${launcher_time} s," \
    "all ${total_time} s"
