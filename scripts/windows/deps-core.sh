#!/usr/bin/env bash
# Cross-builds the libraries of the launcher's core for 64-bit Windows with Debian's mingw-w64
# (posix thread model), from Debian's source packages, into a cache that outlives build folders:
#   ${VORN_CACHE:-$HOME/.cache/vorn}/win64/prefix   include/, lib/ (static libraries and DLL import
#                                                   libraries), bin/ (DLLs), lib/pkgconfig, lib/cmake
#   .../win64/src      unpacked sources          .../win64/apt     private deb-src configuration
#   .../win64/stamps   one file per library: its source version and build flags
# A library is built again only when its stamp differs. OpenSSL (libcrypto and libssl) and curl
# (HTTP and HTTPS only, Schannel, the system's certificate store; HTTP/2 through a static nghttp2)
# are DLLs; nghttp2, giflib, RE2 and utf8proc are static; nlohmann-json comes from the installed
# Debian package and GoogleTest from /usr/src/googletest.
# Arguments name the libraries to look at (openssl nghttp2 curl giflib re2 utf8proc nlohmann-json
# googletest); none: all.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
bash "$root/scripts/setup.sh" windows

cache=${VORN_CACHE:-$HOME/.cache/vorn}/win64
src=$cache/src
prefix=$cache/prefix
apt=$cache/apt
stamps=$cache/stamps
mkdir -p "$src" "$prefix/include" "$prefix/lib/pkgconfig" "$prefix/bin" "$stamps" \
    "$apt/lists/partial" "$apt/cache/archives/partial"

host=x86_64-w64-mingw32
export CC=$host-gcc-posix CXX=$host-g++-posix AR=$host-ar RANLIB=$host-ranlib \
    RC=$host-windres WINDRES=$host-windres
jobs=$(nproc)
build=(nice -n 10)

# A private apt configuration that knows only Debian 12's source packages; the system's sources
# stay as they are.
cat >"$apt/sources.list.new" <<'EOF'
deb-src http://deb.debian.org/debian bookworm main
deb-src http://deb.debian.org/debian bookworm-updates main
deb-src http://deb.debian.org/debian-security bookworm-security main
EOF
apt_options=(-o "Dir::Etc::SourceList=$apt/sources.list" -o Dir::Etc::SourceParts=/dev/null
    -o "Dir::State::Lists=$apt/lists" -o "Dir::Cache=$apt/cache" -o APT::Sandbox::User=root)
apt_update() {
    if ! cmp -s "$apt/sources.list.new" "$apt/sources.list" ||
        [ -z "$(find "$apt/lists" -maxdepth 1 -name '*Sources*' -mtime -1 -print -quit)" ]; then
        mv "$apt/sources.list.new" "$apt/sources.list"
        # The other Windows script may be updating the same lists: wait for its lock.
        local tries=0
        until apt-get "${apt_options[@]}" -qq update; do
            tries=$((tries + 1))
            [ $tries -lt 60 ] || return 1
            sleep 5
        done
    else
        rm -f "$apt/sources.list.new"
    fi
}
# The version of a source package to build: the one fetched before while apt still lists it,
# otherwise the newest that the mirror serves (a security update may be listed before its files
# reach the mirror). Its files are downloaded into src/ on the way.
source_version() {
    local package=$1
    local chosen=$src/$package.version
    local versions
    versions=$(apt-cache "${apt_options[@]}" showsrc "$package" |
        awk '/^Version:/ {print $2}' | sort -rV | uniq)
    if [ -f "$chosen" ] && grep -qxF "$(cat "$chosen")" <<<"$versions"; then
        cat "$chosen"
        return
    fi
    local version
    for version in $versions; do
        if (cd "$src" && apt-get "${apt_options[@]}" -qq --download-only source \
            "$package=$version") >&2; then
            echo "$version" >"$chosen"
            echo "$version"
            return
        fi
        echo "($package $version cannot be fetched; trying an older version)" >&2
    done
    return 1
}
# Unpacks a fetched source package (once per version) and prints its folder.
unpack() {
    local package=$1 version=$2
    local folder=$src/$package-$version
    if [ ! -f "$folder/.unpacked" ]; then
        rm -rf "$folder"
        local dsc=$src/${package}_${version#*:}.dsc
        [ -f "$dsc" ] || (cd "$src" && apt-get "${apt_options[@]}" -qq --download-only source \
            "$package=$version") >&2
        dpkg-source --no-check -x "$dsc" "$folder" >&2
        touch "$folder/.unpacked"
    fi
    echo "$folder"
}
# Builds one library when its stamp (version and flags) changed, and prints the time it took.
build_once() {
    local name=$1 stamp=$2 step=$3
    if [ ${#selected[@]} -gt 0 ] && [[ ! " ${selected[*]} " =~ " $name " ]]; then
        return
    fi
    if [ -f "$stamps/$name" ] && [ "$(cat "$stamps/$name")" = "$stamp" ]; then
        echo "== $name: up to date ($(head -n 1 "$stamps/$name"))"
        return
    fi
    echo "== $name: building"
    local start=$SECONDS
    "$step"
    printf '%s\n' "$stamp" >"$stamps/$name"
    echo "== $name: built in $((SECONDS - start)) s"
}

selected=("$@")

exec 9>"$apt/lock"
flock 9
apt_update
flock -u 9

# Only what the launcher (SHA-256, Ed25519) and its tests' TLS server (TLS 1.2 and 1.3, ECDSA
# certificates) use: no legacy provider, engines, old protocols or ciphers, CMS, OCSP and the
# like, which about halves the build.
openssl_flags="mingw64 shared no-tests --libdir=lib no-legacy no-engine no-ui-console no-comp \
no-aria no-bf no-camellia no-cast no-des no-dsa no-gost no-idea no-md4 no-mdc2 no-ocb no-rc2 \
no-rc4 no-rc5 no-rmd160 no-scrypt no-seed no-siphash no-siv no-sm2 no-sm3 no-sm4 no-whirlpool \
no-ec2m no-cmp no-cms no-ct no-ocsp no-rfc3779 no-ts no-srp no-srtp no-psk no-dtls no-ssl3 \
no-tls1 no-tls1_1 no-nextprotoneg no-weak-ssl-ciphers"
build_openssl() {
    local dir
    dir=$(unpack openssl "$openssl_version")
    rm -rf "$src/build-openssl" && cp -a "$dir" "$src/build-openssl"
    cd "$src/build-openssl"
    # shellcheck disable=SC2086
    "${build[@]}" ./Configure $openssl_flags --prefix="$prefix" >/dev/null
    "${build[@]}" make -s -j"$jobs" build_libs >/dev/null
    make -s install_dev install_runtime_libs >/dev/null
    cd "$root"
    rm -rf "$src/build-openssl"
}

# Only the library, static, linked into curl's DLL. Its clock is Windows' GetTickCount64:
# nghttp2 1.52 defines its fallback only without it, yet calls the fallback when clock_gettime
# (which winpthreads has) fails, and then does not link.
nghttp2_flags="-DENABLE_LIB_ONLY=ON -DENABLE_STATIC_LIB=ON -DENABLE_SHARED_LIB=OFF \
-DENABLE_DOC=OFF -DBUILD_TESTING=OFF -DHAVE_GETTICKCOUNT64=1 -DHAVE_CLOCK_GETTIME=0 \
-DCMAKE_BUILD_TYPE=Release"
build_nghttp2() {
    local dir
    dir=$(unpack nghttp2 "$nghttp2_version")
    rm -rf "$src/build-nghttp2"
    # shellcheck disable=SC2086
    "${build[@]}" cmake -S "$dir" -B "$src/build-nghttp2" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" -DVORN_WIN64_PREFIX="$prefix" \
        -DCMAKE_INSTALL_PREFIX="$prefix" $nghttp2_flags >/dev/null
    "${build[@]}" cmake --build "$src/build-nghttp2" -j"$jobs" >/dev/null
    cmake --install "$src/build-nghttp2" >/dev/null
    rm -rf "$src/build-nghttp2"
}

# HTTP/2 over Schannel (ALPN) with the static nghttp2, whose header then needs NGHTTP2_STATICLIB.
# Only HTTP and HTTPS are built in: the launcher refuses every other scheme anyway.
curl_flags="-DHTTP_ONLY=ON -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DBUILD_SHARED_LIBS=ON \
-DCURL_WINDOWS_SSPI=ON -DCURL_ZLIB=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DUSE_NGHTTP2=ON \
-DCMAKE_C_FLAGS=-DNGHTTP2_STATICLIB \
-DUSE_LIBIDN2=OFF -DUSE_WIN32_IDN=ON -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBPSL=OFF \
-DCURL_DISABLE_LDAP=ON -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none -DBUILD_CURL_EXE=OFF \
-DBUILD_TESTING=OFF -DENABLE_MANUAL=OFF -DCMAKE_BUILD_TYPE=Release"
build_curl() {
    local dir
    dir=$(unpack curl "$curl_version")
    rm -rf "$src/build-curl"
    # shellcheck disable=SC2086
    "${build[@]}" cmake -S "$dir" -B "$src/build-curl" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" -DVORN_WIN64_PREFIX="$prefix" \
        -DCMAKE_INSTALL_PREFIX="$prefix" $curl_flags >/dev/null
    "${build[@]}" cmake --build "$src/build-curl" -j"$jobs" >/dev/null
    cmake --install "$src/build-curl" >/dev/null
    rm -rf "$src/build-curl"
}

# giflib's Makefile builds host tools as well; the library is eight C files.
giflib_flags="-O2 -Wall static"
build_giflib() {
    local dir
    dir=$(unpack giflib "$giflib_version")
    local objects=$src/build-giflib
    rm -rf "$objects" && mkdir -p "$objects"
    for c in dgif_lib egif_lib gifalloc gif_err gif_font gif_hash openbsd-reallocarray quantize; do
        "${build[@]}" "$CC" -O2 -Wall -c "$dir/$c.c" -o "$objects/$c.o"
    done
    rm -f "$prefix/lib/libgif.a"
    "$AR" rcs "$prefix/lib/libgif.a" "$objects"/*.o
    cp "$dir/gif_lib.h" "$prefix/include/"
    rm -rf "$objects"
}

re2_flags="-DBUILD_SHARED_LIBS=OFF -DRE2_BUILD_TESTING=OFF -DCMAKE_BUILD_TYPE=Release"
build_re2() {
    local dir
    dir=$(unpack re2 "$re2_version")
    # Debian's source leaves out the generated tables; its build makes them again from
    # /usr/share/unicode (unicode-data), and so does this one.
    (cd "$dir" && perl re2/make_perl_groups.pl >re2/perl_groups.cc &&
        python3 re2/make_unicode_casefold.py >re2/unicode_casefold.cc &&
        python3 re2/make_unicode_groups.py >re2/unicode_groups.cc)
    rm -rf "$src/build-re2"
    # shellcheck disable=SC2086
    "${build[@]}" cmake -S "$dir" -B "$src/build-re2" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" -DVORN_WIN64_PREFIX="$prefix" \
        -DCMAKE_INSTALL_PREFIX="$prefix" $re2_flags >/dev/null
    "${build[@]}" cmake --build "$src/build-re2" -j"$jobs" --target re2 >/dev/null
    cmake --install "$src/build-re2" >/dev/null
    rm -rf "$src/build-re2"
    cat >"$prefix/lib/pkgconfig/re2.pc" <<EOF
prefix=$prefix
libdir=\${prefix}/lib
includedir=\${prefix}/include

Name: re2
Description: RE2 is a fast, safe, thread-friendly regular expression engine.
Version: ${re2_version%%+*}
Cflags: -I\${includedir}
Libs: -L\${libdir} -lre2
EOF
}

# A static utf8proc: its header then needs UTF8PROC_STATIC, which the .pc file passes on.
utf8proc_flags="-O2 static UTF8PROC_STATIC"
build_utf8proc() {
    local dir
    dir=$(unpack utf8proc "$utf8proc_version")
    local objects=$src/build-utf8proc
    rm -rf "$objects" && mkdir -p "$objects"
    "${build[@]}" "$CC" -O2 -DUTF8PROC_STATIC -c "$dir/utf8proc.c" -o "$objects/utf8proc.o"
    rm -f "$prefix/lib/libutf8proc.a"
    "$AR" rcs "$prefix/lib/libutf8proc.a" "$objects/utf8proc.o"
    cp "$dir/utf8proc.h" "$prefix/include/"
    rm -rf "$objects"
    cat >"$prefix/lib/pkgconfig/libutf8proc.pc" <<EOF
prefix=$prefix
libdir=\${prefix}/lib
includedir=\${prefix}/include

Name: libutf8proc
Description: UTF8 processing
Version: ${utf8proc_version%-*}
Cflags: -I\${includedir} -DUTF8PROC_STATIC
Libs: -L\${libdir} -lutf8proc
EOF
}

# Header-only: the installed Debian package's headers and CMake package files.
build_nlohmann() {
    rm -rf "$prefix/include/nlohmann" "$prefix/share/cmake/nlohmann_json"
    mkdir -p "$prefix/share/cmake"
    cp -a /usr/include/nlohmann "$prefix/include/"
    cp -a /usr/share/cmake/nlohmann_json "$prefix/share/cmake/"
}

gtest_flags="-DBUILD_GMOCK=OFF -DBUILD_SHARED_LIBS=OFF -DCMAKE_BUILD_TYPE=Release"
build_gtest() {
    rm -rf "$src/build-gtest"
    # shellcheck disable=SC2086
    "${build[@]}" cmake -S /usr/src/googletest -B "$src/build-gtest" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" -DVORN_WIN64_PREFIX="$prefix" \
        -DCMAKE_INSTALL_PREFIX="$prefix" $gtest_flags >/dev/null
    "${build[@]}" cmake --build "$src/build-gtest" -j"$jobs" >/dev/null
    cmake --install "$src/build-gtest" >/dev/null
    rm -rf "$src/build-gtest"
}

compiler=$($CXX -dumpfullversion)
openssl_version=$(source_version openssl)
nghttp2_version=$(source_version nghttp2)
curl_version=$(source_version curl)
giflib_version=$(source_version giflib)
re2_version=$(source_version re2)
utf8proc_version=$(source_version utf8proc)
nlohmann_version=$(dpkg-query -W -f='${Version}' nlohmann-json3-dev)
gtest_version=$(dpkg-query -W -f='${Version}' googletest)
unicode_version=$(dpkg-query -W -f='${Version}' unicode-data)

total=$SECONDS
build_once openssl "openssl $openssl_version $compiler $openssl_flags" build_openssl
build_once nghttp2 "nghttp2 $nghttp2_version $compiler $nghttp2_flags" build_nghttp2
build_once curl "curl $curl_version $compiler $curl_flags nghttp2 $nghttp2_version" build_curl
build_once giflib "giflib $giflib_version $compiler $giflib_flags" build_giflib
build_once re2 "re2 $re2_version $compiler $re2_flags unicode-data $unicode_version" build_re2
build_once utf8proc "utf8proc $utf8proc_version $compiler $utf8proc_flags" build_utf8proc
build_once nlohmann-json "nlohmann-json $nlohmann_version" build_nlohmann
build_once googletest "googletest $gtest_version $compiler $gtest_flags" build_gtest
echo "== dependencies of the core ready in $prefix ($((SECONDS - total)) s)"
