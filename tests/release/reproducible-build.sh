#!/bin/bash
# Builds the whole unsigned release twice from copies of the source tree and
# fails unless every file is the same byte for byte: Nightjar.exe, the zip,
# the .msi and the SHA256SUMS. The first build is scripts/release.sh; the
# second is the recipients' check, scripts/verify-release.sh, run on the
# first's packages, which says what differs (a zip entry, an .msi table or
# summary field).
#   reproducible-build.sh CMAKE SOURCE_DIR
set -euo pipefail
source_dir="$(cd "$2" && pwd)"
PATH="$(dirname "$1"):$PATH"

work="$(mktemp -d "${TMPDIR:-/tmp}/nightjar-repro.XXXXXX")"
trap 'rm -rf "$work"' EXIT

# Different depths and lengths, one with a space, so a path that slips in
# also moves code; a tree with no .git takes the date from SOURCE_DATE_EPOCH.
first="$work/a/nightjar"
second="$work/second copy/of the sources"
mkdir -p "$first" "$(dirname "$second")"
source_date="$(python3 "$source_dir/packaging/bom.py" source-date --source "$source_dir")"
tar -C "$source_dir" --exclude=./.git --exclude='./build*' -cf - . | tar -C "$first" -xf -

# The first three days ahead by the clock, in a time zone a day from UTC,
# another locale and a umask that hides everything from others; the second
# as the caller runs it. A date, zone or mode that slips in shows up now.
echo "build 1 in $first"
if ! (umask 077; export SOURCE_DATE_EPOCH="$source_date" TZ=Pacific/Kiritimati LC_ALL=C.UTF-8
      faketime -f '+3d' bash "$first/scripts/release.sh" >"$work/release-1.log" 2>&1); then
    tail -n 40 "$work/release-1.log"
    echo "FAIL: the first release build failed"
    exit 1
fi

echo "build 2 in $second, checked by scripts/verify-release.sh"
status=0
(umask 022; export TZ=America/Anchorage LC_ALL=POSIX
 bash "$source_dir/scripts/verify-release.sh" --work "$second" "$first/build") || status=$?

built=()
for folder in "$first/build" "$second/source/build"; do
    for file in Nightjar.exe Nightjar-*-win64.zip Nightjar-*-win64.msi Nightjar-*-win64.SHA256SUMS; do
        built+=("$(ls "$folder"/$file 2>/dev/null || echo "$folder/$file")")
    done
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
