#!/bin/bash
# Prints how long Nightjar.exe takes under Wine and where the time goes,
# beside the batch file a user would otherwise write.
#   scripts/benchmark.sh [RUNS]      (10 runs of each case by default)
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
cmake --preset mingw >/dev/null
cmake --build --preset mingw --target Nightjar powercfg >/dev/null
standin=build/tests/standins/powercfg.exe
. scripts/wine-prefix.sh "$standin"

cat > "$NIGHTJAR_PREFIX_PARENT/relay.reg" <<'REG'
REGEDIT4

[HKEY_CURRENT_USER\Software\Wine\Debug]
"RelayInclude"="kernel32.Sleep;kernelbase.Sleep;shell32.ShellExecuteExA;ole32.CoInitializeEx;combase.CoInitializeEx;kernel32.ExitProcess"
REG
wine regedit /S "Z:${NIGHTJAR_PREFIX_PARENT//\//\\}\\relay.reg" 2>/dev/null

/usr/bin/python3 - "$runs" build/Nightjar.exe "$standin" wake/WakeDeviceTable.cpp \
    "$NIGHTJAR_PREFIX_PARENT" "$(wine --version 2>/dev/null)" <<'PY'
import os
import re
import statistics
import subprocess
import sys
import time

runs = int(sys.argv[1])
exe, standin, table_source, work, wine_version = sys.argv[2:7]
system_tool = os.path.join(os.environ["WINEPREFIX"], "drive_c/windows/system32/powercfg.exe")
PAUSE_MS = 300
EPOCH_AS_FILETIME = 116444736000000000


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def now_ticks():
    """This machine's clock in FILETIME ticks, the stand-in log's unit."""
    return time.time_ns() // 100 + EPOCH_AS_FILETIME


def wake_commands():
    with open(table_source) as source:
        entries = re.findall(r'^\s*"(-DEVICEENABLEWAKE .*)",\s*$', source.read(), re.M)
    if len(entries) != 8:
        sys.exit(f"found {len(entries)} wake commands in {table_source}, not 8")
    return ["powercfg " + entry.replace('\\"', '"') for entry in entries]


COMMANDS = wake_commands()


class Run:
    """One untraced run: whole time on this machine's clock, launch starts from the log."""

    def __init__(self, command, launches):
        log = os.path.join(work, "powercfg.log")
        if os.path.exists(log):
            os.remove(log)
        env = dict(os.environ, NIGHTJAR_POWERCFG_LOG=windows_path(log))
        start = now_ticks()
        subprocess.run(command, env=env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
        end = now_ticks()
        self.whole_ms = (end - start) / 1e4
        starts = []
        if os.path.exists(log):
            with open(log) as lines:
                starts = [int(line.split("\t")[0]) for line in lines if line.strip()]
        if len(starts) != launches:
            sys.exit(f"{' '.join(command)}: powercfg ran {len(starts)} times, not {launches}")
        self.first_launch_ms = (starts[0] - start) / 1e4 if starts else None


TRACE_LINE = re.compile(r"^(\d+)\.(\d+):([0-9a-f]+):[0-9a-f]+:(Call|Ret)\s+\w+\.(\w+)\((\w*)")


class Trace:
    """One traced run of Nightjar.exe: its own process's calls, timed in ms."""

    def __init__(self):
        env = dict(os.environ, WINEDEBUG="+timestamp,+pid,+relay")
        result = subprocess.run(["wine", exe], env=env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                text=True, errors="replace", check=False)
        calls = []
        for line in result.stderr.splitlines():
            match = TRACE_LINE.match(line)
            if match:
                seconds, millis, pid, kind, function, argument = match.groups()
                calls.append((int(seconds) * 1000 + int(millis), pid, kind, function, argument))
        # Nightjar's process is the one that launches; the children trace too.
        launchers = {pid for _, pid, kind, function, _ in calls if function == "ShellExecuteExA"}
        if len(launchers) != 1:
            sys.exit(f"traced run: {len(launchers)} processes called ShellExecuteExA, not 1")
        own = [call for call in calls if call[1] in launchers]
        self.pauses = sum(1 for _, _, kind, function, argument in own
                          if kind == "Call" and function == "Sleep" and int(argument, 16) == PAUSE_MS)
        self.launch_ms = []
        first = {}
        for ms, _, kind, function, _ in own:
            if kind == "Call":
                first.setdefault(function, ms)
                if function == "ShellExecuteExA":
                    launch_started = ms
            elif function == "ShellExecuteExA":
                self.launch_ms.append(ms - launch_started)
        if "CoInitializeEx" not in first or "ExitProcess" not in first:
            sys.exit("traced run: no CoInitializeEx or ExitProcess in the trace")
        self.wake_phase_ms = first["CoInitializeEx"] - first["ShellExecuteExA"]
        self.wmi_phase_ms = first["ExitProcess"] - first["CoInitializeEx"]


def figure(label, values, unit, digits=0):
    values = [value for value in values if value is not None]
    if not values:
        print(f"{label:<54} n/a")
        return
    text = lambda value: f"{value:.{digits}f}"
    line = f"{label:<54} {text(statistics.median(values))} {unit}"
    if len(values) > 1:
        line += f"  (min {text(min(values))}, max {text(max(values))})"
    print(line)


def main():
    batch = os.path.join(work, "wake.bat")
    with open(batch, "w", newline="\r\n") as script:
        script.write("@echo off\n" + "\n".join(COMMANDS) + "\n")

    nightjar, traced, batch_runs, empty = [], [], [], []
    for _ in range(runs):
        nightjar.append(Run(["wine", exe], 8))
        traced.append(Trace())
        batch_runs.append(Run(["wine", "cmd", "/c", windows_path(batch)], 8))
        empty.append(Run(["wine", standin], 1))

    os.remove(system_tool)
    missing, missing_traced = [], []
    for _ in range(runs):
        missing.append(Run(["wine", exe], 0))
        missing_traced.append(Trace())

    outside = [run.whole_ms - trace.pauses * PAUSE_MS for run, trace in zip(nightjar, traced)]

    print(f"Nightjar benchmark: {runs} runs of each case; median (min, max)")
    print(f"{wine_version}, fresh prefix, stand-in powercfg that ends at once")
    print()
    print(f"{'Nightjar.exe size':<54} {os.path.getsize(exe)} bytes")
    print()
    print("Nightjar.exe, tool present")
    figure("  whole run", [run.whole_ms for run in nightjar], "ms")
    figure("  300 ms pauses (counted in traced runs)", [trace.pauses for trace in traced], "pauses")
    figure("  time outside the pauses", outside, "ms")
    figure("  time outside the pauses, per command", [ms / 8 for ms in outside], "ms", 1)
    figure("  time outside the pauses, share of the whole run",
           [100 * ms / run.whole_ms for ms, run in zip(outside, nightjar)], "%", 1)
    figure("  start to first powercfg launch", [run.first_launch_ms for run in nightjar], "ms")
    figure("  one ShellExecuteExA call (traced)",
           [ms for trace in traced for ms in trace.launch_ms], "ms")
    figure("  WMI phase, CoInitializeEx to ExitProcess (traced)",
           [trace.wmi_phase_ms for trace in traced], "ms")
    print()
    print("Nightjar.exe, tool missing from system32")
    figure("  whole run", [run.whole_ms for run in missing], "ms")
    figure("  wake phase, first launch to CoInitializeEx (traced)",
           [trace.wake_phase_ms for trace in missing_traced], "ms")
    figure("  300 ms pauses (counted in traced runs)",
           [trace.pauses for trace in missing_traced], "pauses")
    print()
    print("Baseline: the same eight commands in a batch file, wine cmd /c")
    figure("  whole run", [run.whole_ms for run in batch_runs], "ms")
    figure("  per command", [run.whole_ms / 8 for run in batch_runs], "ms", 1)
    figure("  start to first powercfg launch", [run.first_launch_ms for run in batch_runs], "ms")
    print()
    figure("Empty Windows process (the stand-in, run directly)", [run.whole_ms for run in empty], "ms")


main()
PY
