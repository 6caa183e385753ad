#!/bin/bash
# Checks a downloaded release against the sources: rebuilds the unsigned
# release from this checkout (which must be at the release's version) in a
# folder of its own, then says for each file in DIR whether it matches
# (packaging/verify.py tells how a signed file matches).
#   verify-release.sh [--work FOLDER] [--signer SHA256] DIR
# --work keeps the rebuild in FOLDER (new or empty) instead of a temporary one.
# --signer pins the publisher's certificate: the SHA-256 fingerprint its
# release.sh printed and it published; a file signed by another differs.
# Exits 0 when every file there matches, 1 when one differs, 2 when the
# check could not be made (a tool missing, the rebuild failed, a file
# unreadable): never 1 for a check that was not made.
set -euo pipefail
trap 'echo "verify-release.sh: stopped at line $LINENO; nothing was checked" >&2; exit 2' ERR
for tool in python3 tar; do
    if ! command -v "$tool" >/dev/null; then
        echo "verify-release.sh: $tool is missing; install it (scripts/install-deps.sh does, as root)" \
             "and run the check again" >&2
        exit 2
    fi
done

usage() {
    sed -n '6p' "$0" | sed 's/^#  */usage: /' >&2
    exit 2
}
work=""
signer=()
while [ $# -gt 1 ]; do
    case "$1" in
        --work) work="${2:?}"; shift 2 ;;
        --signer) signer=(--signer "${2:?}"); shift 2 ;;
        *) usage ;;
    esac
done
[ $# -eq 1 ] && [ -d "$1" ] || usage
release="$(cd "$1" && pwd)"
[ -z "$work" ] || work="$(mkdir -p "$work" && cd "$work" && pwd)"
cd "$(dirname "$0")/.."
checkout="$PWD"

version="$(sed -n 's/^project(Nightjar VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)"
name="Nightjar-$version-win64"
found=""
for file in "$release/$name".{zip,msi,SHA256SUMS}; do
    [ ! -f "$file" ] || found=yes
done
if [ -z "$found" ]; then
    echo "verify-release.sh: $release holds no $name.zip, .msi or .SHA256SUMS;" \
         "this checkout makes Nightjar $version: check out the release's own commit and run it again" >&2
    # Names as the download gives them, every control character escaped.
    LC_ALL=C ls -b "$release" | grep -E '^Nightjar-.*-win64\.' | sed 's/^/  there: /' >&2 || true
    exit 2
fi
# The release's date is its commit's; a tree without .git needs SOURCE_DATE_EPOCH.
source_date="$(python3 packaging/bom.py source-date --source "$checkout")" || exit 2
if [ -d .git ] || [ -f .git ]; then
    if [ -n "$(git status --porcelain --untracked-files=no 2>/dev/null)" ]; then
        echo "note: this checkout has changes not committed; they are in the rebuild" >&2
    fi
fi

if [ -z "$work" ]; then
    work="$(mktemp -d "${TMPDIR:-/tmp}/nightjar-verify.XXXXXX")"
    trap 'rm -rf "$work"' EXIT
elif [ -n "$(ls -A "$work")" ]; then
    echo "verify-release.sh: $work is not empty" >&2
    exit 2
fi
tree="$work/source"
mkdir "$tree"
tar -C "$checkout" --exclude=./.git --exclude='./build*' -cf - . | tar -C "$tree" -xf -
echo "rebuilding Nightjar $version from $checkout (source date $source_date) in $tree" >&2
# Unsigned, whatever signing inputs the environment holds.
if ! env $(compgen -e | grep '^NIGHTJAR_SIGN_' | sed 's/^/-u /') SOURCE_DATE_EPOCH="$source_date" \
        bash "$tree/scripts/release.sh" >"$work/release.log" 2>&1; then
    tail -n 30 "$work/release.log" >&2
    echo "verify-release.sh: the rebuild failed (log above); nothing was checked" >&2
    exit 2
fi
status=0
python3 "$tree/packaging/verify.py" "${signer[@]}" "$release" "$tree/build" "$tree" "$source_date" || status=$?
exit "$status"
