#!/bin/bash
# Prints how long Nightjar.exe takes under Wine and where the time goes,
# beside the batch file a user would otherwise write.
#   scripts/benchmark.sh [RUNS]      (10 runs of each case by default)
# The measuring is tests/e2e/benchmark.py, which reads the relay traces
# through the test bed's reader (tests/e2e/relaytrace.py).
#
# Every case runs in a fresh throwaway prefix with the recording stand-in as
# powercfg, which ends at once; its log gives each launch's start.
# - Timings come from untraced runs, taken on this machine's clock around
#   `wine ...`; so a run's start includes Wine's own process start-up (the
#   empty process line shows what that costs alone).
# - Pauses are counted, not inferred from timings: separate runs are traced
#   with Wine's relay channel narrowed to Sleep, ShellExecuteExA,
#   CoInitializeEx and ExitProcess, and every Sleep(300) of Nightjar's own
#   process is counted. Those traces also time the launches, the WMI phase
#   and, with the tool missing, the wake phase (to the millisecond).
# - Time outside the pauses = untraced whole run - counted pauses x 300 ms,
#   so any oversleep of a pause is counted as overhead.
set -euo pipefail
cd "$(dirname "$0")/.."

runs="${1:-10}"
case "$runs" in
    '' | *[!0-9]* | 0) echo "usage: scripts/benchmark.sh [RUNS]" >&2; exit 2 ;;
esac

scripts/install-deps.sh
cmake --preset mingw -DBUILD_TESTING=ON >/dev/null
cmake --build --preset mingw --target Nightjar powercfg >/dev/null
standin=build/tests/standins/powercfg.exe
. scripts/wine-prefix.sh "$standin"

cat > "$NIGHTJAR_PREFIX_PARENT/relay.reg" <<'REG'
REGEDIT4

[HKEY_CURRENT_USER\Software\Wine\Debug]
"RelayInclude"="kernel32.Sleep;kernelbase.Sleep;shell32.ShellExecuteExA;ole32.CoInitializeEx;combase.CoInitializeEx;kernel32.ExitProcess"
REG
wine regedit /S "Z:${NIGHTJAR_PREFIX_PARENT//\//\\}\\relay.reg" 2>/dev/null

/usr/bin/python3 tests/e2e/benchmark.py "$runs" build/Nightjar.exe "$standin" \
    "$NIGHTJAR_PREFIX_PARENT" "$(wine --version 2>/dev/null)"
