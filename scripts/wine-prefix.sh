# Sourced by the scripts: makes a throwaway Wine prefix for this run, and
# ends its wineserver and removes it on exit. Never touches ~/.wine.
NIGHTJAR_PREFIX_PARENT="$(mktemp -d "${TMPDIR:-/tmp}/nightjar-wine.XXXXXX")"
export WINEPREFIX="$NIGHTJAR_PREFIX_PARENT/prefix"
# Wine keeps its server's socket folder under TMPDIR: here it goes with the rest.
export TMPDIR="$NIGHTJAR_PREFIX_PARENT"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
nightjar_prefix_cleanup() {
    wineserver -k >/dev/null 2>&1 || true
    wineserver -w >/dev/null 2>&1 || true
    rm -rf "$NIGHTJAR_PREFIX_PARENT"
}
trap nightjar_prefix_cleanup EXIT
# Kept up for the whole run, so the many short Wine processes start quickly.
mkdir -p "$WINEPREFIX"
wineserver -p
wineboot -i >/dev/null 2>&1
