#!/bin/bash
# Signs one exe, DLL, .msi or PowerShell script in place with Authenticode (SHA-256) through
# osslsigncode and verifies it at once; prints "signed", or "unsigned" when no
# certificate is given. Every input comes from the environment, so none is on
# a command line but the file names osslsigncode itself needs:
#   NIGHTJAR_SIGN_PFX            PKCS#12 file with the key and certificate chain
#   NIGHTJAR_SIGN_CERT           or a PEM certificate (chain) ...
#   NIGHTJAR_SIGN_KEY            ... and its PEM key
#   NIGHTJAR_SIGN_PASSWORD_FILE  the password of the PFX or key, in a file
#   NIGHTJAR_SIGN_PASSWORD       or in the environment
#   NIGHTJAR_SIGN_TIMESTAMP_URL  RFC 3161 time-stamp server (optional)
#   NIGHTJAR_SIGN_CA_FILE        CA bundle to verify against (default: the system's)
#   sign.sh FILE
# Nothing it prints names an input: osslsigncode's output is kept back and
# shown only on failure, with every input replaced by its role.
set -euo pipefail
file="$1"

password="${NIGHTJAR_SIGN_PASSWORD-}"
[ -z "${NIGHTJAR_SIGN_PASSWORD+set}" ] || password_given="$password"
# Children never see it; it reaches osslsigncode through a pipe.
unset NIGHTJAR_SIGN_PASSWORD

fail() {
    echo "sign.sh: $*" >&2
    exit 1
}
# Unsigned only when no signing input is there at all: a variable set but
# empty is a secret that did not arrive (an unset CI secret), and a password,
# time-stamp server or CA without a certificate is a certificate missing.
# Either fails the release rather than making it unsigned.
given=()
for role in PFX CERT KEY PASSWORD_FILE PASSWORD TIMESTAMP_URL CA_FILE; do
    variable="NIGHTJAR_SIGN_$role"
    [ "$role" != PASSWORD ] || variable=password_given
    if [ -n "${!variable+set}" ]; then
        [ -n "${!variable}" ] || fail "NIGHTJAR_SIGN_$role is set but empty: a signing input did not arrive"
        given+=("$role")
    fi
done
if [ ${#given[@]} -eq 0 ]; then
    echo "unsigned"
    exit 0
fi
if [ -z "${NIGHTJAR_SIGN_PFX-}" ] && [ -z "${NIGHTJAR_SIGN_CERT-}" ] && [ -z "${NIGHTJAR_SIGN_KEY-}" ]; then
    fail "signing inputs (${given[*]}) given without a certificate: give --pfx, or --cert and --key"
fi
if [ -n "${NIGHTJAR_SIGN_PFX-}" ]; then
    [ -z "${NIGHTJAR_SIGN_CERT-}${NIGHTJAR_SIGN_KEY-}" ] || fail "give a PFX file or a PEM certificate and key, not both"
    [ -r "$NIGHTJAR_SIGN_PFX" ] || fail "the PFX file cannot be read"
    identity=(-pkcs12 "$NIGHTJAR_SIGN_PFX")
else
    [ -n "${NIGHTJAR_SIGN_CERT-}" ] && [ -n "${NIGHTJAR_SIGN_KEY-}" ] || fail "a PEM certificate needs its key, and a key its certificate"
    [ -r "$NIGHTJAR_SIGN_CERT" ] || fail "the certificate file cannot be read"
    [ -r "$NIGHTJAR_SIGN_KEY" ] || fail "the key file cannot be read"
    identity=(-certs "$NIGHTJAR_SIGN_CERT" -key "$NIGHTJAR_SIGN_KEY")
fi
if [ -n "${NIGHTJAR_SIGN_PASSWORD_FILE-}" ]; then
    [ -z "$password" ] || fail "give the password in a file or in the environment, not both"
    [ -r "$NIGHTJAR_SIGN_PASSWORD_FILE" ] || fail "the password file cannot be read"
    identity+=(-readpass "$NIGHTJAR_SIGN_PASSWORD_FILE")
elif [ -n "$password" ]; then
    identity+=(-readpass -)
fi
timestamp=()
[ -z "${NIGHTJAR_SIGN_TIMESTAMP_URL-}" ] || timestamp=(-ts "$NIGHTJAR_SIGN_TIMESTAMP_URL")
authority=()
[ -z "${NIGHTJAR_SIGN_CA_FILE-}" ] || authority=(-CAfile "$NIGHTJAR_SIGN_CA_FILE")

umask 077
work="$(mktemp -d "${TMPDIR:-/tmp}/nightjar-sign.XXXXXX")"
trap 'rm -rf "$work"' EXIT
signed="$work/signed.${file##*.}"

# osslsigncode's messages, each input value replaced by its role.
show_log() {
    local line role value
    while IFS= read -r line; do
        for role in PFX CERT KEY PASSWORD_FILE TIMESTAMP_URL CA_FILE; do
            value="$(printenv "NIGHTJAR_SIGN_$role" || true)"
            [ -z "$value" ] || line="${line//"$value"/<$role>}"
        done
        [ -z "$password" ] || line="${line//"$password"/<PASSWORD>}"
        echo "  osslsigncode: $line" >&2
    done <"$work/log"
}

if ! printf '%s' "$password" | osslsigncode sign "${identity[@]}" -h sha256 -n Nightjar "${timestamp[@]}" \
        -in "$file" -out "$signed" >"$work/log" 2>&1; then
    show_log
    fail "signing failed"
fi
if ! osslsigncode verify "${authority[@]}" -in "$signed" >"$work/log" 2>&1; then
    show_log
    fail "the signed file does not verify"
fi
# Beside the file, then renamed over it: never half of a signed file.
cp "$signed" "$file.signed"
mv -f "$file.signed" "$file"
echo "signed"
