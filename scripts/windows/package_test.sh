#!/usr/bin/env bash
# Tests package.sh on a made-up dist folder: the zip holds exactly its files under the top folder,
# unpacks to the same bytes, its digest file checks with sha256sum -c, an old zip of the same name
# is replaced, and the same files give the same zip whatever their dates, permissions and the
# machine's time zone.
#   bash scripts/windows/package_test.sh   (registered with CTest in the Windows test build)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/vorn-package-test.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() {
    echo "FAIL: $*" >&2
    exit 1
}

dist=$work/dist
mkdir -p "$dist/platforms" "$dist/imageformats"
head -c 70000 /dev/urandom >"$dist/vorn-launcher.exe"
head -c 5000 /dev/urandom >"$dist/Qt6Core.dll"
head -c 3000 /dev/urandom >"$dist/platforms/qwindows.dll"
head -c 2000 /dev/urandom >"$dist/imageformats/qjpeg.dll"
: >"$dist/imageformats/empty file.dll"
printf 'a line\r\n' >"$dist/README.txt"
chmod 755 "$dist/vorn-launcher.exe"

out=$work/out
mkdir -p "$out"
zip=$out/vorn-launcher-1.2.3-win64.zip
# A zip left from before, with a file that is no longer shipped.
(cd "$work" && echo old >stale.txt && zip -q "$zip" stale.txt)

printed=$(SOURCE_DATE_EPOCH=1700000000 bash "$here/package.sh" "$dist" 1.2.3 "$out")
[ "$printed" = "$zip" ] || fail "package.sh printed '$printed', not $zip"

expected=$(cd "$dist" && find . -type f | sed 's|^\./|vorn-launcher-1.2.3/|' | LC_ALL=C sort)
listed=$(unzip -Z1 "$zip")
[ "$listed" = "$expected" ] ||
    fail "the zip lists (in this order)"$'\n'"$listed"$'\n'"instead of"$'\n'"$expected"

mkdir "$work/unpacked"
unzip -q "$zip" -d "$work/unpacked"
diff -r "$dist" "$work/unpacked/vorn-launcher-1.2.3" || fail "the unpacked files differ"

(cd "$out" && sha256sum -c --strict vorn-launcher-1.2.3-win64.zip.sha256) ||
    fail "sha256sum -c rejects the digest file"
grep -qx "[0-9a-f]\{64\}  vorn-launcher-1.2.3-win64.zip" "$zip.sha256" ||
    fail "the digest file is not in sha256sum's format: $(cat "$zip.sha256")"

# Every entry carries SOURCE_DATE_EPOCH's date and time, 2023-11-14 22:13:20 UTC (the zip
# format keeps even seconds).
dates=$(unzip -Z -T "$zip" | awk '$1 ~ /^-/ { print $7 }' | sort -u)
[ "$dates" = "20231114.221320" ] || fail "entry dates: $dates"

# No extra fields (zip's would hold the files' owners and access times).
extra=$(unzip -Z -v "$zip" | sed -n 's/^ *length of extra field: *//p' | sort -u)
[ "$extra" = "0 bytes" ] || fail "extra fields: $extra"

# Other dates and permissions, and another time zone: the same zip.
first=$(cut -d' ' -f1 "$zip.sha256")
find "$dist" -exec touch -d @1234567890 {} +
chmod 600 "$dist/Qt6Core.dll"
SOURCE_DATE_EPOCH=1700000000 TZ=JST-9 bash "$here/package.sh" "$dist" 1.2.3 "$out" >/dev/null
second=$(cut -d' ' -f1 "$zip.sha256")
[ "$first" = "$second" ] || fail "the same files gave another zip ($first, then $second)"

# Nothing is left beside the zip and its digest.
left=$(cd "$out" && ls -A)
[ "$left" = "vorn-launcher-1.2.3-win64.zip"$'\n'"vorn-launcher-1.2.3-win64.zip.sha256" ] ||
    fail "the out folder holds: $left"

if bash "$here/package.sh" "$dist" "1.2 beta" "$out" 2>/dev/null; then
    fail "package.sh took a version with a space"
fi
echo "package.sh: passed"
