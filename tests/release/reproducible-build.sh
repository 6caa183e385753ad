#!/bin/bash
# Fails unless two builds of the whole unsigned release are the same byte for
# byte: Nightjar.exe, the zip, the .msi and the SHA256SUMS. The first is the
# release cases' unsigned one (tests/release/packages.py), made by
# scripts/release.sh in a copy of the tree without .git, in a time zone a
# day from UTC, another locale and a umask that hides everything from others.
# The second is the recipients' check, scripts/verify-release.sh, run on the
# first's packages from SOURCE_DIR, which says what differs (a zip entry, an
# .msi table or summary field).
# Both builds find their tools on the same PATH: another Python, say, makes
# another zip.
#   reproducible-build.sh SOURCE_DIR RELEASE_WORK VERSION
set -euo pipefail
source_dir="$(cd "$1" && pwd)"
release_work="$2"
version="$3"
first="$release_work/cases/unsigned"
if [ ! -f "$first/Nightjar-$version-win64.zip" ]; then
    echo "FAIL: no unsigned release in $first: the release_unsigned fixture made none"
    exit 1
fi

work="$(mktemp -d "${TMPDIR:-/tmp}/nightjar-repro.XXXXXX")"
trap 'rm -rf "$work"' EXIT
# Another depth and length, with a space, so a path that slips in also moves
# code; three days ahead by the clock, in another time zone and locale, with
# the usual umask and the commit's time. A date, zone or mode that slips in
# shows up now. Files keep their own dates (NO_FAKE_STAT: faking them too
# doubled the build's CPU); the first build's copy of the sources is dated
# when it was made, this one as in the checkout, so a file's date that slips
# in shows up too.
second="$work/second copy/of the sources"
mkdir -p "$(dirname "$second")"
echo "build 1: the unsigned release case in $first"
echo "build 2 in $second, checked by scripts/verify-release.sh"
status=0
(umask 022; export TZ=America/Anchorage LC_ALL=POSIX
 NO_FAKE_STAT=1 faketime -f '+3d' bash "$source_dir/scripts/verify-release.sh" --work "$second" "$first") \
    || status=$?

# The first build's exe as its zip holds it: the unsigned package's is the
# build's own (release_package.outcomes), and the tree's may be built again.
built=("$first/unpacked/Nightjar-$version-win64/Nightjar.exe")
for file in Nightjar-*-win64.zip Nightjar-*-win64.msi Nightjar-*-win64.SHA256SUMS; do
    built+=("$(ls "$first"/$file 2>/dev/null || echo "$first/$file")")
done
for file in Nightjar.exe Nightjar-*-win64.zip Nightjar-*-win64.msi Nightjar-*-win64.SHA256SUMS; do
    built+=("$(ls "$second/source/build-release"/$file 2>/dev/null || echo "$second/source/build-release/$file")")
done
sha256sum "${built[@]}" || true
different=()
for i in 0 1 2 3; do
    cmp -s "${built[$i]}" "${built[$((i + 4))]}" || different+=("$(basename "${built[$i]}")")
done
if [ "$status" -ne 0 ] || [ ${#different[@]} -ne 0 ]; then
    echo "FAIL: the two builds differ: ${different[*]} (verify-release.sh exit $status)"
    exit 1
fi
echo "reproducible: both builds give the same Nightjar.exe, zip, .msi and SHA256SUMS"
