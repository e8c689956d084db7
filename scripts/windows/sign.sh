#!/usr/bin/env bash
# Signs Windows programs and DLLs in place with Authenticode (Debian's osslsigncode) and verifies
# every signature:
#   VORN_SIGN_PASSWORD=... bash scripts/windows/sign.sh CERT.pfx FILE-OR-FOLDER...
#   VORN_SIGN_PASSWORD=... bash scripts/windows/sign.sh --check CERT.pfx   (only tries the password)
# A folder stands for every .exe and .dll below it. The password of the PKCS#12 file comes only
# from VORN_SIGN_PASSWORD and reaches the tools through a pipe, never as an argument, which every
# user of the machine could read in ps. Optional:
#   VORN_SIGN_TIMESTAMP_URL  an RFC 3161 timestamp server; without it the signatures carry no
#                            timestamp and Windows stops accepting them when the certificate expires
#   VORN_SIGN_CAFILE         the trusted roots (PEM) the verification uses, by default the
#                            system's bundle, which lacks some code-signing roots
# Each file is signed into a copy beside it and the copy verified; only when all are, the copies
# replace the files, so a failure leaves every file as it was.
set -euo pipefail
check_only=false
if [ "${1:-}" = --check ]; then
    check_only=true
    shift
fi
if { $check_only && [ $# -ne 1 ]; } || { ! $check_only && [ $# -lt 2 ]; }; then
    echo "usage: VORN_SIGN_PASSWORD=... $0 [--check] CERT.pfx [FILE-OR-FOLDER...]" >&2
    exit 2
fi
pfx=$1
shift
if [ -z "${VORN_SIGN_PASSWORD+set}" ]; then
    echo "sign.sh: set VORN_SIGN_PASSWORD to the password of $pfx" >&2
    exit 2
fi
# Kept in this shell only: the programs started below do not inherit it.
password=$VORN_SIGN_PASSWORD
unset VORN_SIGN_PASSWORD
if [ ! -f "$pfx" ]; then
    echo "sign.sh: no such file: $pfx" >&2
    exit 2
fi

# Runs a command with the password readable on its file descriptor 3 (a pipe from a subshell of
# this one: printf is built in, so no process is started with the password in its arguments).
with_password() {
    "$@" 3< <(printf '%s' "$password")
}

# osslsigncode 2.9 answers a wrong password with no more than "Failed", so OpenSSL tries it
# first (-legacy: older Windows tools encrypt pfx files with RC2).
if ! error=$(with_password openssl pkcs12 -legacy -in "$pfx" -noout -passin file:/dev/fd/3 \
    2>&1); then
    if grep -q "Mac verify error" <<<"$error"; then
        echo "sign.sh: VORN_SIGN_PASSWORD is not the password of $pfx; nothing was signed" >&2
    else
        echo "$error" >&2
        echo "sign.sh: OpenSSL cannot read $pfx as a PKCS#12 file; nothing was signed" >&2
    fi
    exit 1
fi
$check_only && exit 0

files=()
for target in "$@"; do
    if [ -d "$target" ]; then
        while IFS= read -r -d '' file; do
            files+=("$file")
        done < <(find "$target" -type f \( -iname '*.exe' -o -iname '*.dll' \) -print0 |
            LC_ALL=C sort -z)
    elif [ -f "$target" ]; then
        files+=("$target")
    else
        echo "sign.sh: no such file or folder: $target" >&2
        exit 2
    fi
done
if [ ${#files[@]} -eq 0 ]; then
    echo "sign.sh: no .exe or .dll in $*" >&2
    exit 2
fi

# The signed copies sit beside the files, so that putting them in place is a rename.
suffix=.vorn-signing
remove_copies() {
    local file
    for file in "${files[@]}"; do
        rm -f "$file$suffix"
    done
}
trap remove_copies EXIT

timestamp=()
if [ -n "${VORN_SIGN_TIMESTAMP_URL:-}" ]; then
    timestamp=(-ts "$VORN_SIGN_TIMESTAMP_URL")
fi
verify=(osslsigncode verify)
if [ -n "${VORN_SIGN_CAFILE:-}" ]; then
    verify+=(-CAfile "$VORN_SIGN_CAFILE")
fi

for file in "${files[@]}"; do
    rm -f "$file$suffix"
    if ! output=$(with_password osslsigncode sign -pkcs12 "$pfx" -readpass /dev/fd/3 -h sha256 \
        "${timestamp[@]}" -in "$file" -out "$file$suffix" 2>&1); then
        echo "$output" >&2
        echo "sign.sh: osslsigncode could not sign $file; no file was changed" >&2
        exit 1
    fi
    if ! output=$("${verify[@]}" -in "$file$suffix" 2>&1); then
        echo "$output" >&2
        echo "sign.sh: the signature made for $file does not verify (a root missing from the" \
            "trusted certificates? see VORN_SIGN_CAFILE); no file was changed" >&2
        exit 1
    fi
done
for file in "${files[@]}"; do
    chmod --reference="$file" "$file$suffix"
    mv -f "$file$suffix" "$file"
    echo "signed: $file"
done
if [ ${#timestamp[@]} -eq 0 ]; then
    echo "sign.sh: no timestamp (VORN_SIGN_TIMESTAMP_URL is not set): the signatures are" \
        "accepted only while the certificate is valid" >&2
fi
