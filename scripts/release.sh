#!/bin/bash
# Makes the release, build/Nightjar-<version>-win64.{zip,msi,SHA256SUMS}, through
# the package preset; with a code-signing certificate, the exe and .msi are signed.
#   release.sh [--pfx FILE | --cert FILE --key FILE] [--password-file FILE]
#              [--timestamp URL] [--ca-file FILE]
# Every time stamp in them is SOURCE_DATE_EPOCH, else the commit's time;
# a tree without .git needs SOURCE_DATE_EPOCH.
# The password is read from --password-file or from NIGHTJAR_SIGN_PASSWORD,
# never from the command line. The NIGHTJAR_SIGN_* variables that
# packaging/sign.sh reads may be set instead of the options.
set -euo pipefail
cd "$(dirname "$0")/.."

usage() {
    sed -n '4,5p' "$0" | sed 's/^#  */usage: /;2s/^usage: /               /' >&2
    exit 2
}
while [ $# -gt 0 ]; do
    case "$1" in
        --pfx) export NIGHTJAR_SIGN_PFX="${2:?}"; shift 2 ;;
        --cert) export NIGHTJAR_SIGN_CERT="${2:?}"; shift 2 ;;
        --key) export NIGHTJAR_SIGN_KEY="${2:?}"; shift 2 ;;
        --password-file) export NIGHTJAR_SIGN_PASSWORD_FILE="${2:?}"; shift 2 ;;
        --timestamp) export NIGHTJAR_SIGN_TIMESTAMP_URL="${2:?}"; shift 2 ;;
        --ca-file) export NIGHTJAR_SIGN_CA_FILE="${2:?}"; shift 2 ;;
        --password|--pass)
            echo "release.sh: no password on the command line, where the process list shows it;" \
                 "use --password-file or NIGHTJAR_SIGN_PASSWORD" >&2
            exit 2 ;;
        *) usage ;;
    esac
done
# Relative paths are taken from where the caller stands, not from here.
for name in PFX CERT KEY PASSWORD_FILE CA_FILE; do
    variable="NIGHTJAR_SIGN_$name"
    if [ -n "${!variable-}" ] && [[ "${!variable}" != /* ]]; then
        export "$variable=$OLDPWD/${!variable}"
    fi
done

scripts/install-deps.sh
# Every time stamp in the packages is this date; without one, stop before building.
python3 packaging/bom.py source-date --source "$PWD" >/dev/null
# The bytes come from the preset alone: no compiler or linker flags from the
# caller's environment, and no cache left by another configuration of build/
# (--fresh configures it anew; what was compiled with other flags is
# compiled again). The tests are not configured: a release builds none.
unset CFLAGS CXXFLAGS LDFLAGS RCFLAGS
cmake --preset mingw --fresh -DBUILD_TESTING=OFF >/dev/null
cmake --build --preset mingw --target Nightjar NightjarCheck NightjarFolderCheck nightjar_notices
# A package left from an earlier run must not pass for this one, and
# nothing of this one is left if it fails.
leftovers() {
    rm -f build/Nightjar-*-win64.zip build/Nightjar-*-win64.msi build/Nightjar-*-win64.SHA256SUMS \
          build/Nightjar-*-win64.json build/Nightjar-*-win64.*.part
}
leftovers
if ! cpack --preset mingw; then
    leftovers
    echo "release.sh: packaging failed; no package made" >&2
    exit 1
fi
# CPack's External generator leaves its description of the staged files.
rm -f build/Nightjar-*-win64.json
# What a publisher publishes beside the release (for verify-release.sh --signer).
python3 -B packaging/authenticode.py fingerprint build/Nightjar-*-win64.msi
