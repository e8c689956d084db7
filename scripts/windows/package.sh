#!/usr/bin/env bash
# Zips the folder that players get for a release, with its SHA-256 digest beside it:
#   bash scripts/windows/package.sh DIST-FOLDER VERSION OUT-FOLDER
# writes OUT-FOLDER/vorn-launcher-VERSION-win64.zip, holding DIST-FOLDER's contents under a top
# folder vorn-launcher-VERSION/, and OUT-FOLDER/vorn-launcher-VERSION-win64.zip.sha256 as sha256sum
# prints it (`sha256sum -c` checks it from OUT-FOLDER). The same files give the same zip: entries
# in byte order, no directory entries and no extra fields, every file dated SOURCE_DATE_EPOCH
# (seconds since 1970; default 2000-01-01 00:00 UTC) and given the same permissions.
set -euo pipefail
if [ $# -ne 3 ]; then
    echo "usage: $0 DIST-FOLDER VERSION OUT-FOLDER" >&2
    exit 2
fi
dist=$1
version=$2
out=$3
if [ ! -d "$dist" ]; then
    echo "package.sh: no such folder: $dist" >&2
    exit 2
fi
if [[ ! $version =~ ^[0-9A-Za-z][0-9A-Za-z._+-]*$ ]]; then
    echo "package.sh: not a version: '$version'" >&2
    exit 2
fi
epoch=${SOURCE_DATE_EPOCH:-946684800}
top=vorn-launcher-$version
name=$top-win64.zip
mkdir -p "$out"
out=$(cd "$out" && pwd)

# The old zip and digest go first, so that a failure below leaves neither to be taken for new.
rm -f "$out/$name" "$out/$name.sha256"

stage=$(mktemp -d "${TMPDIR:-/tmp}/vorn-package.XXXXXX")
trap 'rm -rf "$stage"' EXIT
cp -R "$dist/." "$stage/$top/"
find "$stage/$top" -type d -exec chmod 755 {} + -o -type f -exec chmod 644 {} +
find "$stage/$top" -exec touch -h -d "@$epoch" {} +
(
    cd "$stage"
    # zip stores the local time: in UTC the dates do not depend on the machine's time zone.
    find "$top" -type f | LC_ALL=C sort | TZ=UTC zip -q -X -D -9 -@ "$stage/$name"
)
mv "$stage/$name" "$out/$name"
(
    cd "$out"
    sha256sum "$name" >"$name.sha256"
)
echo "$out/$name"
