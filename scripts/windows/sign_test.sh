#!/usr/bin/env bash
# Tests sign.sh on copies of real Windows files with a throw-away self-signed code-signing
# certificate:
#   bash scripts/windows/sign_test.sh PROGRAM DLL [-- EMULATOR...]
# PROGRAM must end by itself when run without arguments: its signed copy is run through EMULATOR
# (the Windows test build's wine-run.sh) when one is given. Registered with CTest in the Windows
# test build, with the stand-in tasklist.exe and the compiler's libgcc_s_seh-1.dll.
set -euo pipefail
if [ $# -lt 2 ]; then
    echo "usage: $0 PROGRAM DLL [-- EMULATOR...]" >&2
    exit 2
fi
here=$(cd "$(dirname "$0")" && pwd)
program=$1
dll=$2
shift 2
emulator=()
if [ "${1:-}" = -- ]; then
    shift
    emulator=("$@")
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/vorn-sign-test.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() {
    echo "FAIL: $*" >&2
    exit 1
}
cd "$work"

# The certificate, its key and the pfx (its password reaches openssl through the environment).
password="pfx pass ş-$$"
openssl req -x509 -newkey rsa:2048 -nodes -keyout key.pem -out cert.pem -days 30 \
    -subj "/CN=Vorn Test Signer" -addext "extendedKeyUsage=codeSigning" \
    -addext "keyUsage=critical,digitalSignature" 2>/dev/null
VORN_TEST_PASSWORD=$password openssl pkcs12 -export -inkey key.pem -in cert.pem -out signer.pfx \
    -passout env:VORN_TEST_PASSWORD

# osslsigncode and openssl as sign.sh finds them: each call records its arguments and its
# environment before running the real tool.
mkdir bin
for tool in osslsigncode openssl; do
    cat >"bin/$tool" <<EOF
#!/bin/sh
printf '%s\n' "$tool \$*" >>"$work/calls.log"
env >>"$work/env.log"
exec "$(command -v "$tool")" "\$@"
EOF
    chmod +x "bin/$tool"
done
sign() {
    PATH="$work/bin:$PATH" bash "$here/sign.sh" "$@"
}

# A dist-like folder: the program at the top, the DLL in a plugin folder, a file left alone.
mkdir -p dist/platforms
cp "$program" dist/program.exe
cp "$dll" dist/platforms/library.dll
echo "not signed" >dist/readme.txt
cp dist/program.exe original.exe

if osslsigncode verify -CAfile cert.pem -in dist/program.exe >/dev/null 2>&1; then
    fail "$program verifies before signing"
fi

echo "== signing the folder"
VORN_SIGN_PASSWORD=$password VORN_SIGN_CAFILE=cert.pem sign signer.pfx dist >sign.out ||
    fail "sign.sh failed: $(cat sign.out)"
for file in dist/program.exe dist/platforms/library.dll; do
    report=$(osslsigncode verify -CAfile cert.pem -in "$file" 2>&1) ||
        fail "$file does not verify: $report"
    grep -q "Signature verification: ok" <<<"$report" || fail "$file: $report"
    grep -q "Subject: /CN=Vorn Test Signer" <<<"$report" || fail "$file: another signer: $report"
    grep -q "Timestamp is not available" <<<"$report" || fail "$file has a timestamp: $report"
done
[ "$(cat dist/readme.txt)" = "not signed" ] || fail "readme.txt changed"
[ -z "$(find dist -name '*.vorn-signing')" ] || fail "signed copies were left behind"
[ -x dist/program.exe ] || fail "the program lost its permissions"
grep -q -- " -readpass /dev/fd/3 " calls.log || fail "osslsigncode was not given -readpass"
grep -q -- "^openssl pkcs12 .* -passin file:/dev/fd/3" calls.log || fail "openssl was not called"
grep -q -- " -ts " calls.log && fail "a timestamp server was asked without one being named"

if [ ${#emulator[@]} -gt 0 ]; then
    echo "== running the signed program"
    "${emulator[@]}" dist/program.exe >/dev/null || fail "the signed program does not run"
fi

echo "== a wrong password"
cp original.exe wrong.exe
if VORN_SIGN_PASSWORD="not it" sign signer.pfx wrong.exe 2>wrong.err; then
    fail "sign.sh took a wrong password"
fi
grep -q "VORN_SIGN_PASSWORD is not the password of signer.pfx" wrong.err ||
    fail "no clear message for a wrong password: $(cat wrong.err)"
cmp -s wrong.exe original.exe || fail "a wrong password changed the file"
if VORN_SIGN_PASSWORD="not it" sign --check signer.pfx 2>/dev/null; then
    fail "sign.sh --check took a wrong password"
fi
VORN_SIGN_PASSWORD=$password sign --check signer.pfx || fail "--check: the right password"

echo "== a file that cannot be signed leaves the others as they were"
mkdir partly
cp original.exe partly/a.exe
echo "no program" >partly/b.dll
if VORN_SIGN_PASSWORD=$password VORN_SIGN_CAFILE=cert.pem sign signer.pfx partly \
    2>partly.err; then
    fail "sign.sh signed a file that is not a program"
fi
grep -q "could not sign partly/b.dll" partly.err ||
    fail "no message naming b.dll: $(cat partly.err)"
cmp -s partly/a.exe original.exe || fail "a.exe was signed although b.dll failed"
[ "$(ls -A partly)" = "a.exe"$'\n'"b.dll" ] || fail "left in the folder: $(ls -A partly)"

echo "== a timestamp server is asked when named (here one that refuses)"
cp original.exe stamped.exe
if VORN_SIGN_PASSWORD=$password VORN_SIGN_TIMESTAMP_URL=http://127.0.0.1:1/ \
    sign signer.pfx stamped.exe 2>stamped.err; then
    fail "signing went on without the timestamp"
fi
grep -q -- " -ts http://127.0.0.1:1/ " calls.log || fail "osslsigncode was not given -ts"
cmp -s stamped.exe original.exe || fail "a failed timestamp changed the file"

echo "== the password reached no tool through its arguments or its environment"
grep -qF "$password" calls.log && fail "the password is in a command line"
grep -qF "$password" env.log && fail "the password is in a tool's environment"
if grep -nE -- '-pass([^a-z]|$)|pass:' "$here/sign.sh"; then
    fail "sign.sh passes a password as an argument"
fi
echo "sign.sh: passed"
