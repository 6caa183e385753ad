#!/bin/sh
# Makes the throwaway Wine prefix ready for the tests: initialised, with the
# recording powercfg stand-in in its system directory.
#   prefix-setup.sh STANDIN_POWERCFG_EXE
set -eu
if [ -z "${WINEPREFIX:-}" ]; then
    echo "prefix-setup.sh: WINEPREFIX must name a throwaway prefix" >&2
    exit 2
fi
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
if [ ! -f "$WINEPREFIX/system.reg" ]; then
    wineboot -i >/dev/null 2>&1
fi
cp "$1" "$WINEPREFIX/drive_c/windows/system32/powercfg.exe"
