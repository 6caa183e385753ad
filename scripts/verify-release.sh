#!/bin/bash
# Checks a downloaded release against the sources: reads the commit the
# download names, rebuilds the unsigned release from that commit in a folder
# of its own, then says for each file in DIR whether it matches
# (packaging/verify.py tells how a signed file matches), and ends with one
# verdict line that says what to do.
#   verify-release.sh [--work FOLDER] [--signer SHA256] [--commit COMMIT] DIR
# --work keeps the rebuild in FOLDER (new or empty) instead of a temporary one.
# --commit rebuilds from COMMIT of this clone (git archive) instead of the
# checkout; without it, a download of another commit than the checkout's is
# not rebuilt: the check says which commit to check out.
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
    sed -n '7p' "$0" | sed 's/^#  */usage: /' >&2
    exit 2
}
# Stops before anything is built, with the closing line every outcome has.
unchecked() {
    echo "verify-release.sh: $*" >&2
    echo "verdict: unchecked: nothing was checked (why, on the line above). Do what it says and run the" \
         "check again; do not deploy on this result"
    exit 2
}
work=""
signer=()
commit=""
while [ $# -gt 1 ]; do
    case "$1" in
        --work) work="${2:?}"; shift 2 ;;
        --signer) signer=(--signer "${2:?}"); shift 2 ;;
        --commit) commit="${2:?}"; shift 2 ;;
        *) usage ;;
    esac
done
[ $# -eq 1 ] && [ -d "$1" ] || usage
if [ ${#signer[@]} -gt 0 ]; then
    fingerprint="$(printf '%s' "${signer[1]}" | tr -d ':' | tr 'a-f' 'A-F')"
    if ! [[ "$fingerprint" =~ ^[0-9A-F]{64}$ ]]; then
        unchecked "--signer takes the publisher's certificate's SHA-256 fingerprint, 64 hex digits" \
                  "(colons allowed), as the publisher published it; $(printf '%q' "${signer[1]}") is not one"
    fi
fi
release="$(cd "$1" && pwd)"
[ -z "$work" ] || work="$(mkdir -p "$work" && cd "$work" && pwd)"
cd "$(dirname "$0")/.."
checkout="$PWD"
in_git=""
if [ -d .git ] || [ -f .git ]; then
    in_git=yes
fi
here="${NIGHTJAR_SOURCE_COMMIT:-}"
if [ -n "$in_git" ] && [ -z "$here" ]; then
    here="$(git rev-parse --verify HEAD 2>/dev/null)" || here=""
fi
if [ -n "$commit" ]; then
    [ -n "$in_git" ] || unchecked "--commit needs a git clone; $checkout has no .git"
    target="$(git rev-parse --verify --quiet "$commit^{commit}")" ||
        unchecked "this clone has no commit $(printf '%q' "$commit"): fetch it (git fetch) and run the check again"
    version="$(git show "$target:CMakeLists.txt" | sed -n 's/^project(Nightjar VERSION \([0-9.]*\).*/\1/p')"
else
    target="$here"
    version="$(sed -n 's/^project(Nightjar VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)"
fi
name="Nightjar-$version-win64"
found=""
for file in "$release/$name".{zip,msi,SHA256SUMS}; do
    [ ! -f "$file" ] || found=yes
done
if [ -z "$found" ]; then
    echo "verify-release.sh: $release holds no $name.zip, .msi or .SHA256SUMS, the files of Nightjar" \
         "$version, which ${target:-this checkout} makes" >&2
    # Names as the download gives them, every control character escaped.
    LC_ALL=C ls -b "$release" | sed 's/^/unplaced  /'
    echo "verdict: absent: none of this release's files is there. Put the downloaded files there under their" \
         "own names (a browser renames a second download \"... (1).msi\"), or check out the release's own" \
         "commit if it is another version, and run the check again"
    exit 2
fi
# The release's date is its commit's; a tree without .git needs SOURCE_DATE_EPOCH.
if [ -n "$commit" ]; then
    source_date="$(git log -1 --format=%ct "$target")"
else
    source_date="$(python3 packaging/bom.py source-date --source "$checkout")" || exit 2
    if [ -n "$in_git" ] && [ -n "$(git status --porcelain --untracked-files=no 2>/dev/null)" ]; then
        echo "note: this checkout has changes not committed; they are in the rebuild" >&2
    fi
fi
# The commit the download names, read by the check itself, before anything is built.
theirs="$(python3 -B packaging/verify.py commit "$release" "$name")" || unchecked "the download cannot be read"
if [[ "$theirs" =~ ^[0-9a-f]{40}$ ]] && [ "$theirs" != "$target" ]; then
    if [ -n "$commit" ]; then
        advice="run it with --commit $theirs instead"
    elif [ -z "$in_git" ]; then
        advice="this tree has no .git: check the download in a clone of the sources, or set NIGHTJAR_SOURCE_COMMIT=$theirs if this tree is that commit's"
    elif git rev-parse --verify --quiet "$theirs^{commit}" >/dev/null; then
        advice="check it out (git checkout $theirs) and run the check again, or run it again with --commit $theirs"
    else
        advice="this clone has no commit $theirs: fetch it (git fetch) and check it out, or run the check again with --commit $theirs; if the publisher never made that commit, the download is not theirs"
    fi
    unchecked "the download was built from commit $theirs; this check would rebuild commit" \
              "${target:-unknown} ($([ -n "$commit" ] && echo "--commit" || echo "this checkout")), which cannot" \
              "match it even when it is genuine: $advice"
fi
case "$theirs" in
    none) echo "note: the download names no commit (no zip, or a release older than that): rebuilding" \
               "${target:-this tree}; if only its dates differ, it was built from another commit" >&2 ;;
    unknown) echo "note: the download says its commit is unknown (built from a tree without .git):" \
                  "rebuilding ${target:-this tree}; if only its dates differ, it was built from another commit" >&2 ;;
    *) echo "the download names commit $theirs, which the rebuild is made from" >&2 ;;
esac

if [ -z "$work" ]; then
    work="$(mktemp -d "${TMPDIR:-/tmp}/nightjar-verify.XXXXXX")"
    trap 'rm -rf "$work"' EXIT
elif [ -n "$(ls -A "$work")" ]; then
    echo "verify-release.sh: $work is not empty" >&2
    exit 2
fi
tree="$work/source"
mkdir "$tree"
if [ -n "$commit" ]; then
    git archive --format=tar "$target" | tar -C "$tree" -xf -
else
    tar -C "$checkout" --exclude=./.git --exclude='./build*' -cf - . | tar -C "$tree" -xf -
fi
echo "rebuilding Nightjar $version from ${target:-$checkout} (source date $source_date) in $tree;" \
     "this takes a minute or more" >&2
# Unsigned, whatever signing inputs the environment holds.
given=()
[ -z "$target" ] || given=(NIGHTJAR_SOURCE_COMMIT="$target")
if ! env $(compgen -e | grep '^NIGHTJAR_SIGN_' | sed 's/^/-u /') SOURCE_DATE_EPOCH="$source_date" "${given[@]}" \
        bash "$tree/scripts/release.sh" >"$work/release.log" 2>&1; then
    tail -n 30 "$work/release.log" >&2
    unchecked "the rebuild failed (its log above)"
fi
# A release older than its own build folder was made in build/.
rebuilt="$tree/build-release"
[ -d "$rebuilt" ] || rebuilt="$tree/build"
status=0
python3 "$tree/packaging/verify.py" "${signer[@]}" "$release" "$rebuilt" "$tree" "$source_date" || status=$?
exit "$status"
