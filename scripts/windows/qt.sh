#!/usr/bin/env bash
# Cross-builds Qt's qtbase 6.4.2 for 64-bit Windows (mingw-w64, posix threads) into the cache:
# ${VORN_CACHE:-$HOME/.cache/vorn}/win64/qt. Only Core, Gui, Widgets, the Windows platform plugin
# and the styles, with Qt's own zlib, libpng, libjpeg, PCRE2, HarfBuzz and FreeType. The host tools
# (moc, rcc, uic) are Debian's qt6-base-dev-tools of the same version. The source is Debian's
# qt6-base source package, fetched through an apt configuration private to the cache.
# A stamp holds the version and the flags; while it is unchanged the build is skipped.
# Takes about an hour on two cores.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cache=${VORN_CACHE:-$HOME/.cache/vorn}/win64
version=6.4.2+dfsg-10
jobs=$(nproc)

bash "$root/scripts/setup.sh" windows-dist

flags=(
    -DCMAKE_BUILD_TYPE=Release
    -DBUILD_SHARED_LIBS=ON
    -DQT_BUILD_EXAMPLES=OFF
    -DQT_BUILD_TESTS=OFF
    -DQT_BUILD_BENCHMARKS=OFF
    -DQT_BUILD_TOOLS_WHEN_CROSSCOMPILING=OFF
    # Modules a launcher drawn by the raster engine does not use.
    -DFEATURE_sql=OFF -DFEATURE_network=OFF -DFEATURE_dbus=OFF -DFEATURE_testlib=OFF
    -DFEATURE_printsupport=OFF -DFEATURE_concurrent=OFF -DFEATURE_xml=OFF
    -DFEATURE_opengl=OFF -DFEATURE_dynamicgl=OFF -DFEATURE_opengles2=OFF -DFEATURE_vulkan=OFF
    -DFEATURE_sql_sqlite=OFF
    # Direct2D stays on: without it Qt6Gui leaves out the DirectWrite font database that the
    # Windows platform plugin still calls, and the plugin does not link.
    # Debian's source leaves out src/3rdparty/wintab, which tablet events need.
    -DFEATURE_tabletevent=OFF
    # Qt's bundled libraries, so that nothing but Windows is needed beside the DLLs.
    -DFEATURE_system_zlib=OFF -DFEATURE_system_png=OFF -DFEATURE_system_jpeg=OFF
    -DFEATURE_system_pcre2=OFF -DFEATURE_system_harfbuzz=OFF -DFEATURE_system_freetype=OFF
    -DFEATURE_system_doubleconversion=OFF -DFEATURE_system_md4c=OFF
    -DFEATURE_png=ON -DFEATURE_jpeg=ON -DFEATURE_freetype=ON -DFEATURE_harfbuzz=ON
    -DFEATURE_icu=OFF -DFEATURE_zstd=OFF -DFEATURE_glib=OFF
)
stamp_text="qt6-base $version mingw-w64-posix ${flags[*]}"
stamp=$cache/stamps/qt
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$stamp_text" ] &&
    [ -f "$cache/qt/lib/cmake/Qt6Widgets/Qt6WidgetsConfig.cmake" ]; then
    echo "qt: up to date in $cache/qt"
    exit 0
fi

start=$(date +%s)
mkdir -p "$cache/src" "$cache/stamps" "$cache/apt/lists/partial" "$cache/apt/cache/archives/partial"

# The private apt configuration: deb-src lines for bookworm, never the system's sources.
cat >"$cache/apt/sources.list" <<LIST
deb-src http://deb.debian.org/debian bookworm main
deb-src http://deb.debian.org/debian bookworm-updates main
deb-src http://deb.debian.org/debian-security bookworm-security main
LIST
apt_options=(-o "Dir::Etc::SourceList=$cache/apt/sources.list" -o Dir::Etc::SourceParts=/dev/null
    -o "Dir::State::Lists=$cache/apt/lists" -o "Dir::Cache=$cache/apt/cache"
    -o APT::Sandbox::User=root)

src=$cache/src/qt6-base-${version%%+*}
if [ ! -f "$src/.unpacked" ]; then
    apt-get "${apt_options[@]}" update -qq
    rm -rf "$cache/src/qt6-base-src"
    mkdir -p "$cache/src/qt6-base-src"
    (cd "$cache/src/qt6-base-src" && apt-get "${apt_options[@]}" source -qq "qt6-base=$version")
    rm -rf "$src"
    mv "$cache/src/qt6-base-src/qt6-base-${version%-*}" "$src"
    rm -rf "$cache/src/qt6-base-src"
    touch "$src/.unpacked"
fi

# A build with the same flags that stopped half-way (interrupted, or a failed step fixed since)
# goes on where it stopped; other flags start a fresh build folder.
build=$cache/build/qt
if [ "$(cat "$build/vorn-flags" 2>/dev/null)" != "$stamp_text" ]; then
    rm -rf "$build"
fi
rm -rf "$cache/qt"
mkdir -p "$build"
cat >"$build/mingw-w64.cmake" <<'TOOLCHAIN'
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
TOOLCHAIN

echo "qt: configuring $src"
nice -n 10 cmake -S "$src" -B "$build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$build/mingw-w64.cmake" \
    -DCMAKE_INSTALL_PREFIX="$cache/qt" \
    -DQT_HOST_PATH=/usr \
    -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
    "${flags[@]}"
echo "$stamp_text" >"$build/vorn-flags"
configured=$(date +%s)
echo "qt: configured in $((configured - start)) s; building with $jobs jobs"
nice -n 10 cmake --build "$build" -j"$jobs"
nice -n 10 cmake --install "$build" >/dev/null
echo "$stamp_text" >"$stamp"
end=$(date +%s)
echo "qt: built and installed into $cache/qt in $((end - start)) s"
