#!/bin/bash
# Makes the release, build-release/Nightjar-<version>-win64.{zip,msi,SHA256SUMS},
# through the release presets, in a build folder of its own: build/, where the
# tests run, is left as it was. With a code-signing certificate, the exes and
# the .msi are signed.
#   release.sh [--pfx FILE | --cert FILE --key FILE] [--password-file FILE]
#              [--timestamp URL] [--ca-file FILE]
# Every time stamp in them is SOURCE_DATE_EPOCH, else the commit's time;
# a tree without .git needs SOURCE_DATE_EPOCH. The note and the SPDX document
# name the commit: NIGHTJAR_SOURCE_COMMIT, else the checked-out one, else
# "unknown".
# The password is read from --password-file or from NIGHTJAR_SIGN_PASSWORD,
# never from the command line. The NIGHTJAR_SIGN_* variables that
# packaging/sign.sh reads may be set instead of the options.
set -euo pipefail
cd "$(dirname "$0")/.."

usage() {
    sed -n '6,7p' "$0" | sed 's/^#  */usage: /;2s/^usage: /               /' >&2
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

out=build-release
scripts/install-deps.sh
# Every time stamp in the packages is this date; without one, stop before building.
python3 packaging/bom.py source-date --source "$PWD" >/dev/null
commit="$(python3 -B packaging/bom.py source-commit --source "$PWD")"
if [ "$commit" = unknown ]; then
    echo "release.sh: warning: this tree has no .git and NIGHTJAR_SOURCE_COMMIT is not set:" \
         "the packages say their commit is unknown, and a recipient cannot tell what to rebuild them from" >&2
elif [ -z "${NIGHTJAR_SOURCE_COMMIT-}" ] && [ -n "$(git status --porcelain 2>/dev/null)" ]; then
    echo "release.sh: warning: this tree has changes not committed; the packages name commit $commit" \
         "but hold them, so a rebuild from that commit will not match. Commit them first for a release" \
         "others can check:" >&2
    git status --short 2>/dev/null | head -n 10 | sed 's/^/  /' >&2
fi
# The bytes come from the preset alone: no compiler or linker flags from the
# caller's environment, and no cache left by another configuration of
# build-release/ (--fresh configures it anew; what was compiled with other
# flags is compiled again). No tests: a release builds none.
unset CFLAGS CXXFLAGS LDFLAGS RCFLAGS
echo "release.sh: building the release in $PWD/$out/ (commit $commit)"
cmake --preset release --fresh >/dev/null
cmake --build --preset release --target Nightjar NightjarCheck NightjarFolderCheck nightjar_notices
# A package left from an earlier run must not pass for this one, and
# nothing of this one is left if it fails.
leftovers() {
    rm -f "$out"/Nightjar-*-win64.zip "$out"/Nightjar-*-win64.msi "$out"/Nightjar-*-win64.SHA256SUMS \
          "$out"/Nightjar-*-win64.json "$out"/Nightjar-*-win64.*.part
}
leftovers
# CPack's own lines name the description of the staged files it leaves,
# which is removed below: they go to a log, shown when packaging fails.
if ! cpack --preset release >"$out/cpack.log" 2>&1; then
    cat "$out/cpack.log" >&2
    leftovers
    echo "release.sh: packaging failed; no package made" >&2
    exit 1
fi
rm -f "$out"/Nightjar-*-win64.json
echo "release.sh: made in $PWD/$out/:"
for file in "$out"/Nightjar-*-win64.zip "$out"/Nightjar-*-win64.msi "$out"/Nightjar-*-win64.SHA256SUMS; do
    echo "  $(basename "$file")"
done
# What a publisher publishes beside the release (for verify-release.sh --signer).
signer="$(python3 -B packaging/authenticode.py fingerprint "$out"/Nightjar-*-win64.msi)"
if [ "$signer" = unsigned ]; then
    echo "not signed: no code-signing certificate was given (DEPLOYING.txt in the zip says so);" \
         "--pfx or --cert and --key sign them"
else
    echo "signed: Nightjar.exe and NightjarCheck.exe in both packages, and the .msi; publish the fingerprint" \
         "below for verify-release.sh --signer"
    echo "$signer"
fi
