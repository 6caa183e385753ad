#!/bin/bash
# Installs what the build and the tests need, builds Nightjar.exe and
# NightjarCheck.exe with Clang (the exes only), then runs the GCC workflow:
# the exes and their tests built with GCC and every test run, concurrently,
# in Wine prefixes made by ctest fixtures; the end-to-end tables and the PE
# checks run on both compilers' exes.
#   scripts/test.sh                 the whole workflow
#   scripts/test.sh CTEST_ARGS...   the same builds, then ctest --preset mingw CTEST_ARGS
#                                   (e.g. -L unit, -R e2e.typical)
# With CI set, a compiler warning fails the build.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh --test-locales

configure() {
    local preset="$1"
    shift
    # Cache entries, so the workflow's own configure step keeps them; the
    # tests too, which a configure from the release preset leaves out.
    cmake --preset "$preset" -DBUILD_TESTING=ON "$@" ${CI:+-DCMAKE_COMPILE_WARNING_AS_ERROR=ON} >/dev/null
}

configure clang
cmake --build --preset clang --target Nightjar NightjarCheck
configure mingw -DNIGHTJAR_CLANG_EXE="$PWD/build-clang/Nightjar.exe" \
    -DNIGHTJAR_CLANG_CHECK_EXE="$PWD/build-clang/NightjarCheck.exe"

if [ $# -gt 0 ]; then
    cmake --build --preset mingw
    exec ctest --preset mingw "$@"
fi
exec cmake --workflow --preset mingw
