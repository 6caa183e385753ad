#!/bin/bash
# Installs what the build and the tests need, then runs the CMake workflows:
# Nightjar.exe and its tests built with GCC and every test run (the Wine
# prefix is a ctest fixture), then built with Clang and the end-to-end table
# and the PE checks run on that exe.
#   scripts/test.sh                 both workflows
#   scripts/test.sh CTEST_ARGS...   GCC build, then ctest --preset mingw CTEST_ARGS
#                                   (e.g. -L unit, -R e2e.typical)
# With CI set, a compiler warning fails the build.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

configure_for_ci() {
    # A cache entry, so the workflow's own configure step keeps it.
    if [ -n "${CI:-}" ]; then
        cmake --preset "$1" -DCMAKE_COMPILE_WARNING_AS_ERROR=ON >/dev/null
    fi
}

if [ $# -gt 0 ]; then
    configure_for_ci mingw
    cmake --preset mingw >/dev/null
    cmake --build --preset mingw
    exec ctest --preset mingw "$@"
fi
# Both run, whatever the first gave; either failing fails the whole.
status=0
for preset in mingw clang; do
    configure_for_ci "$preset"
    cmake --workflow --preset "$preset" || status=1
done
exit $status
