#!/bin/sh
# The test run's throwaway Wine prefix, as a CTest fixture (also used by the
# demo and the benchmark).
#   fixture.sh template
#   fixture.sh setup STANDIN_POWERCFG_EXE [TEST_WMI_PROVIDER_DLL [TASK_SCHEDULER_STANDIN_DLL]]
#   fixture.sh cleanup
# WINEPREFIX names the prefix, a folder "prefix" inside the run's own
# temporary folder, which is also TMPDIR so that Wine's server folder goes
# with it; cleanup ends that prefix's wineserver and removes the folder.
# template boots a bare prefix and ends its session; setup copies the one
# NIGHTJAR_WINE_TEMPLATE names, when there is one, instead of booting again:
# a boot costs a run's every prefix ten seconds of CPU, a copy one.
set -eu
if [ -z "${WINEPREFIX:-}" ] || [ "$(basename "$WINEPREFIX")" != prefix ]; then
    echo "fixture.sh: WINEPREFIX must name the folder 'prefix' of a throwaway folder" >&2
    exit 2
fi
folder="$(dirname "$WINEPREFIX")"
case "$folder" in
    "${HOME:-/nonexistent}" | "${HOME:-/nonexistent}"/*)
        echo "fixture.sh: refusing a prefix in the home folder: $WINEPREFIX" >&2
        exit 2 ;;
esac
case "$(basename "$folder")" in
    nightjar-wine*) ;;
    *) echo "fixture.sh: $folder is not a throwaway folder of ours (nightjar-wine*)" >&2; exit 2 ;;
esac
export TMPDIR="$folder" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="

end_prefix() {
    if [ -d "$WINEPREFIX" ]; then
        wineserver -k >/dev/null 2>&1 || true
        wineserver -w >/dev/null 2>&1 || true
    fi
    rm -rf "$folder"
}

template="${NIGHTJAR_WINE_TEMPLATE:-}"
case "${1:-}" in
    template)
        end_prefix
        mkdir -p "$WINEPREFIX"
        wineboot -i </dev/null >/dev/null 2>&1
        # Every session of a copy would start winemenubuilder, which writes
        # menu entries and file types into the home folder and holds each
        # session's start up by a second.
        wine reg delete 'HKLM\Software\Microsoft\Windows\CurrentVersion\RunServices' \
            /v winemenubuilder /f </dev/null >/dev/null 2>&1 || true
        # Its first session over, so the registry is on disk and no service
        # holds its database: each copy starts a session of its own.
        wineserver -w
        [ -d "$WINEPREFIX/drive_c/windows/system32" ] || { echo "fixture.sh: wineboot made no prefix" >&2; exit 1; }
        ;;
    setup)
        shift
        # What an interrupted run left behind goes first.
        end_prefix
        mkdir -p "$folder"
        if [ -n "$template" ] && [ -d "$template/drive_c/windows/system32" ]; then
            cp -a "$template" "$WINEPREFIX"
        else
            mkdir -p "$WINEPREFIX"
        fi
        # Kept up while the tests run, so the many short Wine processes start
        # quickly: a session that ended and starts again costs each one a
        # second or more. Long enough for the gaps of a run on a busy
        # machine; cleanup ends it, and it ends by itself a quarter of an
        # hour after the last process of a run that was stopped.
        wineserver -p900 </dev/null >/dev/null 2>&1
        if [ -d "$WINEPREFIX/drive_c/windows/system32" ]; then
            wineboot </dev/null >/dev/null 2>&1
        else
            wineboot -i </dev/null >/dev/null 2>&1
        fi
        # The session's lasting processes (services, the desktop's explorer)
        # start here, with nowhere to write: one started by a later process
        # would hold that one's output, and ctest waits for its pipe to close.
        wine cmd /c exit </dev/null >/dev/null 2>&1
        exec "$(dirname "$0")/prefix-setup.sh" "$@"
        ;;
    cleanup)
        end_prefix
        ;;
    *)
        echo "usage: fixture.sh template | setup STANDIN_POWERCFG_EXE [TEST_WMI_PROVIDER_DLL [TASK_SCHEDULER_STANDIN_DLL]] | cleanup" >&2
        exit 2 ;;
esac
