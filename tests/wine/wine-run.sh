#!/bin/sh
# Runs a Windows program under Wine: in a test, in the run's prefix (the
# wine_prefix fixture makes it, the test's environment names it); otherwise,
# as when GoogleTest lists a suite's tests after the build, in a throwaway
# prefix of its own that is gone afterwards. Never in the user's prefix.
#
# Wine's crash handler may end a crashed program with exit code 0, so the
# exit code alone is no verdict. The run fails (exit code 1 at least) when
# the program's code is not 0, when anything was printed on stderr (with
# WINEDEBUG=-all, a crash report or a message of Wine's own), and, for a
# GoogleTest run, unless its summary counts at least one passed test and
# names no failed one. Output goes through files, and only the program is
# waited for: each console tool a test starts gets a conhost.exe, one of
# them an explorer.exe, and these inherit the output and outlive the test by
# many seconds; ctest, reading a pipe, counted the test until they ended.
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="mscoree,mshtml="
if [ -n "${NIGHTJAR_WINE_FIXTURE:-}" ] && [ ! -d "$WINEPREFIX/drive_c/windows/system32" ]; then
    echo "wine-run.sh: no prefix at $WINEPREFIX: run the test through ctest, which makes it first" >&2
    exit 2
fi
folder="$(mktemp -d "${TMPDIR:-/tmp}/nightjar-wine-run.XXXXXX")"
if [ -n "${NIGHTJAR_WINE_FIXTURE:-}" ]; then
    end_run() { rm -rf "$folder"; }
else
    export WINEPREFIX="$folder/prefix" TMPDIR="$folder"
    end_run() {
        wineserver -k >/dev/null 2>&1
        wineserver -w >/dev/null 2>&1
        rm -rf "$folder"
    }
    # Made first, so that nothing Wine says while making it mixes with the output.
    wineboot -i </dev/null >/dev/null 2>&1
fi
out="$folder/stdout" err="$folder/stderr"
show() {
    cat "$out"
    cat "$err" >&2
}
trap end_run EXIT
# Waited for in the background, so that a stop (ctest's timeout) ends it and
# still shows what it said so far. With many Wine processes at once, Wine
# now and then ends one at once with exit code 1 and says nothing: that run
# is made once more, after a pause.
for attempt in 1 2; do
    wine "$@" >"$out" 2>"$err" &
    program=$!
    trap 'kill "$program" 2>/dev/null; show; exit 130' INT TERM
    wait "$program"
    code=$?
    if [ "$attempt" -eq 1 ] && [ "$code" -eq 1 ] && [ ! -s "$out" ] && [ ! -s "$err" ]; then
        echo "wine-run.sh: note: ended at once with exit code 1 and said nothing; once more" >&2
        sleep 1
        continue
    fi
    break
done
show

fail() {
    echo "wine-run.sh: FAILED: $*" >&2
    [ "$code" -ne 0 ] || code=1
}
[ "$code" -eq 0 ] || fail "exit code $code"
[ ! -s "$err" ] || fail "Wine printed on stderr (a crash report?), whatever the exit code"
gtest_run=""
for argument in "$@"; do
    case "$argument" in --gtest_filter=*) gtest_run=yes ;; esac
done
grep -q '^\[==========\] Running' "$out" && gtest_run=yes
if [ -n "$gtest_run" ]; then
    if grep -q '^\[  FAILED  \]' "$out"; then
        fail "GoogleTest reports a failed test"
    elif ! grep -Eq '^\[  PASSED  \] [1-9][0-9]* tests?\.' "$out"; then
        fail "no GoogleTest summary of at least one passed test (a run must pass one or more): it ended early, or the filter chose none"
    fi
fi
exit "$code"
