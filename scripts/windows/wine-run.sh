#!/usr/bin/env bash
# Runs a Windows program under Wine, finding DLLs in the given folders (CMake's cross-compiling
# emulator for the Windows build):
#   wine-run.sh WINEPREFIX DLL-FOLDER... -- PROGRAM [ARGUMENT...]
set -euo pipefail
export WINEPREFIX=$1
shift
path=
while [ $# -gt 0 ] && [ "$1" != -- ]; do
    # Wine's root folder is drive Z:.
    path+="Z:${1//\//\\};"
    shift
done
shift
export WINEPATH="$path${WINEPATH:-}" WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
# Windows programs end their lines with CR LF; CTest and GoogleTest's test discovery read LF.
set +e
wine "$@" | tr -d '\r'
exit "${PIPESTATUS[0]}"
