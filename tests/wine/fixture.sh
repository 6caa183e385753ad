#!/bin/sh
# The test run's throwaway Wine prefix, as a CTest fixture (also used by the
# demo and the benchmark).
#   fixture.sh setup STANDIN_POWERCFG_EXE [TEST_WMI_PROVIDER_DLL [TASK_SCHEDULER_STANDIN_DLL]]
#   fixture.sh cleanup
# WINEPREFIX names the prefix, a folder "prefix" inside the run's own
# temporary folder, which is also TMPDIR so that Wine's server folder goes
# with it; cleanup ends that prefix's wineserver and removes the folder.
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

case "${1:-}" in
    setup)
        shift
        # What an interrupted run left behind goes first.
        end_prefix
        mkdir -p "$WINEPREFIX"
        # Kept up while the tests run, so the many short Wine processes start
        # quickly; it ends by itself a minute after the last one.
        wineserver -p60 </dev/null >/dev/null 2>&1
        wineboot -i </dev/null >/dev/null 2>&1
        exec "$(dirname "$0")/prefix-setup.sh" "$@"
        ;;
    cleanup)
        end_prefix
        ;;
    *)
        echo "usage: fixture.sh setup STANDIN_POWERCFG_EXE [TEST_WMI_PROVIDER_DLL [TASK_SCHEDULER_STANDIN_DLL]] | cleanup" >&2
        exit 2 ;;
esac
