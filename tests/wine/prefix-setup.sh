#!/bin/sh
# Makes the throwaway Wine prefix ready for the tests: initialised, with the
# recording powercfg stand-in in its system directory and, when given, the
# test WMI provider registered for the locator class and the stand-in Task
# Scheduler server for its class.
#   prefix-setup.sh STANDIN_POWERCFG_EXE [TEST_WMI_PROVIDER_DLL [TASK_SCHEDULER_STANDIN_DLL]]
set -eu
if [ -z "${WINEPREFIX:-}" ]; then
    echo "prefix-setup.sh: WINEPREFIX must name a throwaway prefix" >&2
    exit 2
fi
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
if [ ! -d "$WINEPREFIX/drive_c/windows/system32" ]; then
    wineboot -i >/dev/null 2>&1
fi
cp "$1" "$WINEPREFIX/drive_c/windows/system32/powercfg.exe"

folder="$WINEPREFIX/drive_c/nightjar-tests"
mkdir -p "$folder"
# With WINEDEBUG=+relay, trace only calls to Sleep, so a test can count the
# program's pauses.
cat > "$folder/setup.reg" <<'REG'
REGEDIT4

[HKEY_CURRENT_USER\Software\Wine\Debug]
"RelayInclude"="kernel32.Sleep;kernelbase.Sleep"
REG
if [ $# -ge 2 ]; then
    cp "$2" "$folder/nightjar_wmi_provider.dll"
    # HKLM, not the user's hive: Wine looks up in-process servers there.
    cat >> "$folder/setup.reg" <<'REG'

[HKEY_LOCAL_MACHINE\Software\Classes\CLSID\{4590F811-1D3A-11D0-891F-00AA004B2E24}\InprocServer32]
@="C:\\nightjar-tests\\nightjar_wmi_provider.dll"
"ThreadingModel"="Both"
REG
fi
if [ $# -ge 3 ]; then
    cp "$3" "$folder/nightjar_taskschd_standin.dll"
    cat >> "$folder/setup.reg" <<'REG'

[HKEY_LOCAL_MACHINE\Software\Classes\CLSID\{0F87369F-A4E5-4CFC-BD3E-73E6154572DD}\InprocServer32]
@="C:\\nightjar-tests\\nightjar_taskschd_standin.dll"
"ThreadingModel"="Both"
REG
fi
wine regedit /S 'C:\nightjar-tests\setup.reg'
