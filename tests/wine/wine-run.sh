#!/bin/sh
# Runs a Windows program under Wine: in a test, in the run's prefix (the
# wine_prefix fixture makes it, the test's environment names it); otherwise,
# as when GoogleTest lists a suite's tests after the build, in a throwaway
# prefix of its own that is gone afterwards. Never in the user's prefix.
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="mscoree,mshtml="
if [ -n "${NIGHTJAR_WINE_FIXTURE:-}" ]; then
    if [ ! -d "$WINEPREFIX/drive_c/windows/system32" ]; then
        echo "wine-run.sh: no prefix at $WINEPREFIX: run the test through ctest, which makes it first" >&2
        exit 2
    fi
    exec wine "$@"
fi
folder="$(mktemp -d "${TMPDIR:-/tmp}/nightjar-wine-run.XXXXXX")"
export WINEPREFIX="$folder/prefix" TMPDIR="$folder"
end_prefix() {
    wineserver -k >/dev/null 2>&1
    wineserver -w >/dev/null 2>&1
    rm -rf "$folder"
}
trap end_prefix EXIT
trap 'exit 130' INT TERM
# Made first, so that nothing Wine says while making it mixes with the output.
wineboot -i </dev/null >/dev/null 2>&1
wine "$@"
