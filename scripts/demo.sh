#!/bin/bash
# Builds Nightjar.exe and runs it once in a throwaway Wine prefix, with a
# recording powercfg and a test WMI provider standing in for the system's,
# then tells what it did. The exe itself stays silent: the trace comes from
# the stand-ins' records.
#   scripts/demo.sh [SCENARIO]     default: typical;  --list names them all
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "${1:-}" = "--list" ]; then
    exec python3 tests/e2e/testbed.py describe
fi
scenario="${1:-typical}"
scripts/install-deps.sh
# A mistyped name is told before the build, not after it.
if ! python3 tests/e2e/testbed.py list | grep -qxF -- "$scenario"; then
    echo "demo.sh: no scenario '$scenario'; bash scripts/demo.sh --list names them" >&2
    exit 2
fi
echo "Building Nightjar.exe and the stand-ins in build/ (a few minutes the first time)..."
cmake --preset mingw -DBUILD_TESTING=ON >/dev/null
cmake --build --preset mingw >/dev/null
echo "Running scenario $scenario in a throwaway Wine prefix..."
echo
. scripts/wine-prefix.sh build/tests/standins/powercfg.exe build/tests/nightjar_wmi_provider.dll
python3 tests/e2e/testbed.py show "$scenario" --build build
