#!/bin/sh
# Runs a Windows program under Wine in the throwaway prefix of this test run.
if [ -z "${WINEPREFIX:-}" ]; then
    echo "wine-run.sh: WINEPREFIX must name a throwaway prefix (scripts/test.sh makes one)" >&2
    exit 2
fi
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="mscoree,mshtml="
exec wine "$@"
