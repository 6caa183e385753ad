# Sourced by the demo and the benchmark: makes a throwaway Wine prefix for
# this run, the same way as the tests' fixture (tests/wine/fixture.sh), and
# ends its wineserver and removes it on exit. Never touches ~/.wine.
#   . scripts/wine-prefix.sh STANDIN_POWERCFG_EXE [TEST_WMI_PROVIDER_DLL]
NIGHTJAR_PREFIX_PARENT="$(mktemp -d "${TMPDIR:-/tmp}/nightjar-wine.XXXXXX")"
export WINEPREFIX="$NIGHTJAR_PREFIX_PARENT/prefix"
# Wine keeps its server's socket folder under TMPDIR: here it goes with the rest.
export TMPDIR="$NIGHTJAR_PREFIX_PARENT"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
NIGHTJAR_FIXTURE="$(cd "$(dirname "${BASH_SOURCE[0]}")/../tests/wine" && pwd)/fixture.sh"
trap '"$NIGHTJAR_FIXTURE" cleanup' EXIT
"$NIGHTJAR_FIXTURE" setup "$@"
