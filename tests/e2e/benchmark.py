#!/usr/bin/env python3
"""Times Nightjar.exe under Wine and tells where the time goes, beside the
batch file a user would otherwise write; scripts/benchmark.sh prepares the
prefix (the stand-in as powercfg, the relay setting) and runs this.

    benchmark.py RUNS EXE STANDIN WORK_DIR WINE_VERSION   (WINEPREFIX: that prefix)
"""

import os
import statistics
import subprocess
import sys
import time

from relaytrace import PAUSE_MS, RelayTrace
from scenarios import WAKE_PARAMETERS
from testbed import windows_path

runs = int(sys.argv[1])
exe, standin, work, wine_version = sys.argv[2:6]
system_tool = os.path.join(os.environ["WINEPREFIX"], "drive_c/windows/system32/powercfg.exe")
EPOCH_AS_FILETIME = 116444736000000000


def now_ticks():
    """This machine's clock in FILETIME ticks, the stand-in log's unit."""
    return time.time_ns() // 100 + EPOCH_AS_FILETIME


# The batch file runs what the test bed expects Nightjar.exe to run.
COMMANDS = ["powercfg " + parameters for parameters in WAKE_PARAMETERS]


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


class Trace:
    """One traced run of Nightjar.exe: its own process's calls, timed in ms."""

    def __init__(self):
        env = dict(os.environ, WINEDEBUG="+timestamp,+pid,+relay")
        result = subprocess.run(["wine", exe], env=env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                text=True, errors="replace", check=False)
        trace = RelayTrace(result.stderr)
        # Nightjar's process is the one that launches; the children trace too.
        launchers = trace.processes_calling("ShellExecuteExA")
        if len(launchers) != 1:
            sys.exit(f"traced run: {len(launchers)} processes called ShellExecuteExA, not 1")
        self.pauses = trace.pauses(launchers)
        self.launch_ms = []
        first = {}
        for call in trace.calls:
            if call.pid not in launchers:
                continue
            if call.kind == "Call":
                first.setdefault(call.function, call.ms)
                if call.function == "ShellExecuteExA":
                    launch_started = call.ms
            elif call.function == "ShellExecuteExA":
                self.launch_ms.append(call.ms - launch_started)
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
        nightjar.append(Run(["wine", exe], len(COMMANDS)))
        traced.append(Trace())
        batch_runs.append(Run(["wine", "cmd", "/c", windows_path(batch)], len(COMMANDS)))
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
    print("Baseline: the table's commands in a batch file, wine cmd /c")
    figure("  whole run", [run.whole_ms for run in batch_runs], "ms")
    figure("  per command", [run.whole_ms / 8 for run in batch_runs], "ms", 1)
    figure("  start to first powercfg launch", [run.first_launch_ms for run in batch_runs], "ms")
    print()
    figure("Empty Windows process (the stand-in, run directly)", [run.whole_ms for run in empty], "ms")


if __name__ == "__main__":
    main()
