#!/bin/bash
# Builds Nightjar.exe and its tests, then runs every test under Wine in a
# throwaway prefix.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake --preset mingw >/dev/null
cmake --build --preset mingw
. scripts/wine-prefix.sh
ctest --preset mingw "$@"
