#!/bin/bash
# Registers the task definition with Wine's own schtasks, in a throwaway
# prefix. Wine's parser rejects a malformed definition; a broken copy shows
# that it still does. Wine keeps only part of a task, so what the definition
# says is checked from the XML itself (packages.py check task).
#   register-task.sh TASK_XML
set -euo pipefail
xml="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"

parent="$(mktemp -d "${TMPDIR:-/tmp}/nightjar-task.XXXXXX")"
export WINEPREFIX="$parent/prefix" TMPDIR="$parent"
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
cleanup() {
    wineserver -k >/dev/null 2>&1 || true
    wineserver -w >/dev/null 2>&1 || true
    rm -rf "$parent"
}
trap cleanup EXIT
template="${NIGHTJAR_WINE_TEMPLATE:-}"
if [ -n "$template" ] && [ -d "$template/drive_c/windows/system32" ]; then
    # The run's booted prefix (tests/wine/fixture.sh template), its first session over.
    cp -a "$template" "$WINEPREFIX"
else
    mkdir -p "$WINEPREFIX"
    wineboot -i >/dev/null 2>&1
    # The first session ends before the task service is asked for: while the
    # prefix is being made, the service manager keeps its database locked.
    wineserver -w
fi

windows_path() { local path="${1//\//\\}"; echo "Z:$path"; }

# Same text, one closing tag gone.
python3 - "$xml" "$parent/broken.xml" <<'PY'
import sys
text = open(sys.argv[1], "rb").read().decode("utf-16")
open(sys.argv[2], "wb").write(b"\xff\xfe" + text.replace("</Settings>", "", 1).encode("utf-16-le"))
PY

# A busy machine may still be starting the services: a few tries.
registered=""
for attempt in 1 2 3; do
    if timeout 120 wine schtasks /create /xml "$(windows_path "$xml")" /tn Nightjar >"$parent/out" 2>"$parent/err"; then
        registered=yes
        break
    fi
    sleep 3
done
if [ -z "$registered" ]; then
    echo "FAIL: Wine's schtasks does not take $(basename "$xml"):"
    cat "$parent/out" "$parent/err"
    exit 1
fi
# Wine's crash handler may end a crashed program with exit code 0: with
# WINEDEBUG=-all, anything on stderr is a crash report or Wine's own error.
if [ -s "$parent/err" ]; then
    echo "FAIL: Wine printed on stderr while registering $(basename "$xml"):"
    cat "$parent/err"
    exit 1
fi
echo "ok: schtasks /create /xml $(basename "$xml") registered the task (try $attempt)"
if timeout 120 wine schtasks /create /xml "$(windows_path "$parent/broken.xml")" /tn NightjarBroken \
    >/dev/null 2>"$parent/broken-err"; then
    echo "FAIL: Wine's schtasks took a malformed definition too, so registering proves nothing"
    exit 1
fi
# A crash is no rejection.
if [ -s "$parent/broken-err" ]; then
    echo "FAIL: Wine printed on stderr on the malformed definition (a crash is no rejection):"
    cat "$parent/broken-err"
    exit 1
fi
echo "ok: a copy with a closing tag missing is rejected"
