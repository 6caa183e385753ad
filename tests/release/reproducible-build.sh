#!/bin/bash
# Builds Nightjar.exe from two copies of the source tree in two different
# folders and fails unless both exes are byte for byte the same.
#   reproducible-build.sh CMAKE SOURCE_DIR
set -euo pipefail
cmake_command="$1"
source_dir="$(cd "$2" && pwd)"

work="$(mktemp -d "${TMPDIR:-/tmp}/nightjar-repro.XXXXXX")"
trap 'rm -rf "$work"' EXIT

# Different depths and lengths, so a path that slips in also moves code.
trees=("$work/a/nightjar" "$work/second-copy/of/the/sources")
# The second build pretends another day and time zone: a date that slips in
# shows up now rather than after midnight.
epochs=(946684800 1767225600)
zones=(UTC Pacific/Kiritimati)

exes=()
for i in 0 1; do
    tree="${trees[$i]}"
    mkdir -p "$tree"
    # The preset builds in the tree's own build folder: start that empty.
    tar -C "$source_dir" --exclude=./.git --exclude=./build --exclude=./build-clang -cf - . | tar -C "$tree" -xf -
    echo "build $((i + 1)) in $tree"
    (
        cd "$tree"
        export SOURCE_DATE_EPOCH="${epochs[$i]}" TZ="${zones[$i]}"
        "$cmake_command" --preset mingw >"$work/configure-$i.log" 2>&1 \
            || { cat "$work/configure-$i.log"; exit 1; }
        "$cmake_command" --build --preset mingw --target Nightjar >"$work/build-$i.log" 2>&1 \
            || { cat "$work/build-$i.log"; exit 1; }
    )
    exes+=("$tree/build/Nightjar.exe")
done

sha256sum "${exes[@]}"
if cmp -s "${exes[0]}" "${exes[1]}"; then
    echo "reproducible: both builds give the same Nightjar.exe ($(stat -c %s "${exes[0]}") bytes)"
    exit 0
fi

echo "FAIL: the two builds differ"
echo "sizes: $(stat -c %s "${exes[0]}") and $(stat -c %s "${exes[1]}") bytes"
echo "$(cmp -l "${exes[0]}" "${exes[1]}" 2>/dev/null | wc -l) bytes differ; first offsets (decimal, octal values):"
cmp -l "${exes[0]}" "${exes[1]}" 2>/dev/null | head -n 10 || true
for i in 0 1; do
    tree="${trees[$i]}"
    for leak in "$tree" "${tree#"$work"/}" "$(TZ=${zones[$i]} date -d "@${epochs[$i]}" '+%b %e %Y')"; do
        if grep -qaF "$leak" "${exes[$i]}"; then
            echo "build $((i + 1)) holds '$leak'"
        fi
    done
done
exit 1
