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
scripts/install-deps.sh
cmake --preset mingw -DBUILD_TESTING=ON >/dev/null
cmake --build --preset mingw >/dev/null
. scripts/wine-prefix.sh build/tests/standins/powercfg.exe build/tests/nightjar_wmi_provider.dll
python3 tests/e2e/testbed.py show "${1:-typical}" --build build
