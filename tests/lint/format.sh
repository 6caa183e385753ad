#!/bin/bash
# Checks that the C++ sources follow the tree's .clang-format, and names
# those that do not; with --fix, formats them in place.
#   format.sh SOURCE_DIR [--fix]
set -euo pipefail
cd "$1"
clang_format="${CLANG_FORMAT:-clang-format}"
mapfile -t sources < <(find framework shared app wake wmi check access action tests -type f \( -name '*.cpp' -o -name '*.h' \) | sort)

if [ "${2:-}" = "--fix" ]; then
    "$clang_format" -i "${sources[@]}"
    echo "formatted ${#sources[@]} files"
    exit 0
fi

unformatted=0
for source in "${sources[@]}"; do
    if ! "$clang_format" --dry-run --Werror "$source" >/dev/null 2>&1; then
        lines="$(diff <("$clang_format" "$source") "$source" | grep -c '^[<>]' || true)"
        echo "not formatted: $source ($lines lines differ)"
        unformatted=$((unformatted + 1))
    fi
done
if [ "$unformatted" -gt 0 ]; then
    echo "$unformatted of ${#sources[@]} files differ from .clang-format ($("$clang_format" --version))."
    echo "To format them: bash tests/lint/format.sh . --fix   (from the source folder)"
    exit 1
fi
echo "all ${#sources[@]} files follow .clang-format"
