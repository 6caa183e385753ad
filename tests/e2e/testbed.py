#!/usr/bin/env python3
"""Runs the real Nightjar.exe under Wine against the recording powercfg and
the test WMI provider, then checks or tells what it did.

    testbed.py list | describe | slow   (slow: those that make a prefix of their own)
    testbed.py check SCENARIO --build BUILD_DIR [--exe EXE] [--without-restriction]
                                            (WINEPREFIX: the prepared test prefix)
    testbed.py show SCENARIO --build BUILD_DIR
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
from dataclasses import dataclass, field
from typing import List, Optional

from relaytrace import Module, RelayTrace
from scenarios import ADAPTERS, BY_NAME, PROBE, SCENARIOS, WAKE_PARAMETERS, Scenario

HERE = os.path.dirname(os.path.abspath(__file__))
PREFIX_SETUP = os.path.join(HERE, "..", "wine", "prefix-setup.sh")
RUN_TIMEOUT_S = 120
# How long a prefix of a scenario's own outlives its last process, should the
# test bed stop before it ends the session itself.
SESSION_KEPT_S = 300
# After its heap check fails, Wine 8 may deadlock dumping the heap: such a
# run is ended this long after the error shows.
HEAP_ERROR_GRACE_S = 10
TICKS_PER_SECOND = 10_000_000     # FILETIME
SYSTEM_TOOL = "C:\\windows\\system32\\powercfg.exe"
SYSTEM_FOLDER = "C:\\windows\\system32"


def windows_path(path: str) -> str:
    # Wine maps the Unix root to drive Z:.
    return "Z:" + os.path.abspath(path).replace("/", "\\")


@dataclass
class Launch:
    start: int
    end: int
    flags: int
    show: int
    program: str
    command_line: str

    @property
    def parameters(self) -> str:
        line = self.command_line
        end = line.index('"', 1) + 1 if line.startswith('"') else line.find(" ")
        return line[end + 1:] if 0 <= end < len(line) else ""


@dataclass
class WmiRecord:
    time: int
    apartment: str
    text: str


@dataclass
class Outcome:
    exit_code: Optional[int]          # None: it did not end in time
    seconds: float
    stderr: str
    launches: List[Launch] = field(default_factory=list)
    wmi: List[WmiRecord] = field(default_factory=list)
    pauses: int = 0
    trace: str = ""                   # all that Wine printed, relay lines included
    windows: Optional[List[str]] = None  # new visible windows, when watched
    heap_errors: List[str] = field(default_factory=list)  # what Wine's heap check reported
    exe: str = ""                     # the exe run, as Windows names it
    modules: List[Module] = field(default_factory=list)   # loaded, with +loaddll
    planted_ran_in: Optional[str] = None  # the process the planted DLL was loaded into
    code_pages: Optional[tuple] = None    # (system, thread) as the provider saw them


def read_lines(path: str) -> List[str]:
    if not os.path.exists(path):
        return []
    with open(path, encoding="utf-8", errors="replace") as f:
        return [line.rstrip("\r\n") for line in f if line.strip()]


def parse_launches(path: str) -> List[Launch]:
    launches = []
    for line in read_lines(path):
        start, end, flags, show, program, command_line = line.split("\t", 5)
        launches.append(Launch(int(start), int(end), int(flags, 0), int(show), program, command_line))
    return launches


def parse_wmi(path: str) -> List[WmiRecord]:
    records = []
    for line in read_lines(path):
        stamp, apartment, text = line.split("\t", 2)
        records.append(WmiRecord(int(stamp), apartment, text))
    return records


CODE_PAGES = re.compile(r"CodePages system=(\d+) thread=(\d+)")


def split_code_pages(records: List[WmiRecord]) -> tuple:
    """The provider's line of code pages, as (system, thread) or None, and
    the WMI calls without it."""
    found = [CODE_PAGES.fullmatch(r.text) for r in records]
    code_pages = next(((int(m[1]), int(m[2])) for m in found if m), None)
    return code_pages, [r for r, m in zip(records, found) if not m]


def scenario_file(scenario: Scenario, path: str) -> None:
    lines = []
    for cls in (PROBE, ADAPTERS):
        if cls not in scenario.missing_classes:
            lines.append(f"class\t{cls}")
    if PROBE not in scenario.missing_classes:
        for label, value in scenario.probe:
            lines.append(f"instance\t{PROBE}\t{label}\tValue={value}")
    if ADAPTERS not in scenario.missing_classes:
        for label, name in scenario.adapters:
            fields = [f"InstanceName={name}"] if name is not None else []
            fields.append("EnableWakeOnMagicPacketOnly=bool:0")
            lines.append("\t".join(["instance", ADAPTERS, label] + fields))
    for step, hresult in scenario.failures.items():
        lines.append(f"fail\t{step}\t{hresult}")
    with open(path, "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")


def start_display() -> tuple:
    """A private X server; returns it and its DISPLAY name."""
    server = subprocess.Popen(["Xvfb", "-displayfd", "1", "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    return server, ":" + server.stdout.readline().strip()


def start_window_watcher(build: str, env: dict, work: str) -> Optional[subprocess.Popen]:
    """Starts the watcher in the same Wine session and waits until it knows
    the windows that were there before."""
    output = os.path.join(work, "windows.txt")
    watcher = subprocess.Popen(["wine", os.path.join(build, "tests", "window_watcher.exe"),
                                windows_path(output), windows_path(os.path.join(work, "stop"))],
                               env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline:
        if "ready" in read_lines(output):
            return watcher
        time.sleep(0.05)
    watcher.kill()
    return None


def stop_window_watcher(watcher: subprocess.Popen, work: str) -> List[str]:
    open(os.path.join(work, "stop"), "w").close()
    watcher.wait(timeout=60)
    lines = read_lines(os.path.join(work, "windows.txt"))
    return lines[lines.index("ready") + 1:]


def wait_for_exit(process: subprocess.Popen, output_path: str) -> Optional[int]:
    """The exit code, or None when the run did not end in time: within
    RUN_TIMEOUT_S, or HEAP_ERROR_GRACE_S after Wine's heap check failed."""
    deadline = time.monotonic() + RUN_TIMEOUT_S
    heap_error = b":err:heap:"
    checked = 0  # how much of the output has been looked at
    while True:
        try:
            return process.wait(timeout=1)
        except subprocess.TimeoutExpired:
            pass
        if time.monotonic() > deadline:
            process.kill()
            process.wait()
            return None
        with open(output_path, "rb") as output:
            start = max(0, checked - len(heap_error))
            output.seek(start)
            chunk = output.read()
        checked = start + len(chunk)
        if heap_error in chunk:
            deadline = min(deadline, time.monotonic() + HEAP_ERROR_GRACE_S)


def run(scenario: Scenario, build: str, work: str, exe: Optional[str] = None) -> Outcome:
    """Runs the exe once in the scenario's setting; work is a scratch folder."""
    exe = exe or os.path.join(build, "Nightjar.exe")
    standin = os.path.join(build, "tests", "standins", "powercfg.exe")
    provider = os.path.join(build, "tests", "nightjar_wmi_provider.dll")
    env = dict(os.environ)
    env["WINEDLLOVERRIDES"] = "mscoree,mshtml="
    env["WINEDEBUG"] = "-all,+relay" + (",trace+wbemprox" if scenario.wmi is None else "")
    # Wine checks the heap at every call: a write past a block's end shows.
    if scenario.converts_names:
        env["WINEDEBUG"] += ",+heap"
    if scenario.planted_dll:
        env["WINEDEBUG"] += ",+pid,+loaddll"
    env.update(scenario.unix_locale)

    display = None
    if scenario.fresh_prefix_with_display:
        # The whole Wine session, from its first boot, sees a real display:
        # an error box would come up and block the run.
        display, env["DISPLAY"] = start_display()
        env["WINEPREFIX"] = os.path.join(work, "prefix")
        # A copy of the run's prefix, booted once and never started since:
        # its first session, and every window in it, is on this display.
        template = env.get("NIGHTJAR_WINE_TEMPLATE", "")
        if template and os.path.isdir(os.path.join(template, "drive_c", "windows", "system32")):
            shutil.copytree(template, env["WINEPREFIX"], symlinks=True)
        else:
            os.makedirs(env["WINEPREFIX"])
        # The session set-up starts, quiet (WINEDEBUG=-all), stays up for the
        # run: on a busy machine it could end in between, and the run's would
        # start the session's lasting processes with the run's tracing and
        # heap checks, writing into its output. Ended below.
        subprocess.run(["wineserver", f"-p{SESSION_KEPT_S}"], env=env, check=True,
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        setup = [PREFIX_SETUP, standin] + ([provider] if scenario.wmi is not None else [])
        # Into a file: the session's processes inherit it and outlive set-up.
        with open(os.path.join(work, "setup-output.txt"), "wb") as output:
            subprocess.run(setup, env=env, check=True, stdin=subprocess.DEVNULL, stdout=output, stderr=output)
    elif not env.get("WINEPREFIX"):
        sys.exit("testbed: WINEPREFIX must name the prepared test prefix")
    system32 = os.path.join(env["WINEPREFIX"], "drive_c", "windows", "system32")
    # Put back afterwards: the shared prefix's own stand-in, not this one.
    set_aside = os.path.join(work, "powercfg-set-aside.exe")
    if scenario.powercfg_missing:
        shutil.move(os.path.join(system32, "powercfg.exe"), set_aside)

    cwd = work
    beside = os.path.join(work, "program")
    if scenario.decoys or scenario.planted_dll:
        os.makedirs(beside)
        exe = shutil.copy(exe, beside)
    if scenario.decoys:
        shutil.copy(standin, os.path.join(beside, "powercfg.exe"))
        cwd = os.path.join(work, "current")
        os.makedirs(cwd)
        shutil.copy(standin, os.path.join(cwd, "powercfg.exe"))

    planted_marker = os.path.join(work, "planted-marker.txt")
    if scenario.planted_dll:
        shutil.copy(os.path.join(build, "tests", "nightjar_planted_dll.dll"),
                    os.path.join(beside, scenario.planted_dll + ".dll"))
        # Like Windows, which takes a DLL found beside the exe first.
        env["WINEDLLOVERRIDES"] += f";{scenario.planted_dll}=n,b"
        env["NIGHTJAR_PLANTED_MARKER"] = windows_path(planted_marker)

    launches_log = os.path.join(work, "powercfg.log")
    wmi_log = os.path.join(work, "wmi.log")
    scenario_path = os.path.join(work, "scenario.txt")
    scenario_file(scenario, scenario_path)
    env["NIGHTJAR_POWERCFG_LOG"] = windows_path(launches_log)
    env["NIGHTJAR_WMI_RECORD"] = windows_path(wmi_log)
    env["NIGHTJAR_WMI_SCENARIO"] = windows_path(scenario_path)
    for name, value in (("NIGHTJAR_POWERCFG_DELAY_MS", scenario.powercfg_delay_ms),
                        ("NIGHTJAR_POWERCFG_EXIT", scenario.powercfg_exit)):
        if value is None:
            env.pop(name, None)
        else:
            env[name] = str(value)

    watcher = start_window_watcher(build, env, work) if scenario.watch_windows else None
    command = ["wine", exe]
    started = time.monotonic()
    # Files, not pipes: a Wine desktop process started during the run inherits
    # them and lingers for many seconds after the exe has ended, and waiting
    # for pipes to close would wait for it too.
    output_path = os.path.join(work, "wine-output.txt")
    with open(output_path, "wb") as output:
        process = subprocess.Popen(command, env=env, cwd=cwd, stdin=subprocess.DEVNULL,
                                   stdout=output, stderr=output)
        exit_code = wait_for_exit(process, output_path)
    seconds = time.monotonic() - started
    with open(output_path, encoding="utf-8", errors="replace") as output:
        stderr = output.read()
    windows = stop_window_watcher(watcher, work) if watcher else None
    if scenario.fresh_prefix_with_display:
        subprocess.run(["wineserver", "-k"], env=env, capture_output=True)
        subprocess.run(["wineserver", "-w"], env=env, capture_output=True)
        display.terminate()
        display.wait()
    elif scenario.powercfg_missing:
        shutil.move(set_aside, os.path.join(system32, "powercfg.exe"))

    planted_ran_in = None
    if os.path.exists(planted_marker):
        with open(planted_marker, encoding="utf-16-le", errors="replace") as f:
            planted_ran_in = f.read()

    # What Wine printed besides its tracing: a crash report would be there.
    relay = RelayTrace(stderr)
    code_pages, wmi = split_code_pages(parse_wmi(wmi_log))
    return Outcome(exit_code, seconds, "\n".join(relay.other), parse_launches(launches_log),
                   wmi, relay.pauses(), stderr, windows,
                   heap_errors=relay.heap_errors, exe=windows_path(exe), modules=relay.modules,
                   planted_ran_in=planted_ran_in, code_pages=code_pages)


def never_started(outcome: Outcome) -> bool:
    """Wine gave up before the program did anything: not one launch, WMI
    call, pause or line of output, and a failing exit code within a second."""
    return (outcome.exit_code not in (None, 0) and outcome.seconds < 1.0 and not outcome.launches
            and not outcome.wmi and outcome.pauses == 0 and not outcome.stderr.strip()
            and not outcome.modules and outcome.planted_ran_in is None)


def matches(expected, actual: str) -> bool:
    return expected.fullmatch(actual) is not None if isinstance(expected, re.Pattern) else expected == actual


def describe(expected) -> str:
    return "/" + expected.pattern + "/" if isinstance(expected, re.Pattern) else expected


def planted_loads(scenario: Scenario, outcome: Outcome) -> tuple:
    """The exe's process's loads of the planted DLL's name: those from beside
    the exe, and those from the system directory."""
    exe = outcome.exe.lower()
    pids = {module.pid for module in outcome.modules if module.path.lower() == exe}
    name = scenario.planted_dll + ".dll"
    paths = [module.path for module in outcome.modules if module.pid in pids]
    beside = [path for path in paths if path.lower() == exe.rsplit("\\", 1)[0] + "\\" + name]
    system = [path for path in paths if path.lower() == (SYSTEM_FOLDER + "\\" + name).lower()]
    return beside, system


def check_planted(scenario: Scenario, outcome: Outcome) -> List[str]:
    name = scenario.planted_dll + ".dll"
    beside, system = planted_loads(scenario, outcome)
    problems = []
    if outcome.planted_ran_in is not None:
        problems.append(f"the planted {name} ran in {outcome.planted_ran_in or 'the run'}")
    if beside:
        problems.append(f"the exe loaded {beside[0]}")
    if not system:
        problems.append(f"the exe never loaded the system's {name}: the scenario no longer "
                        "exercises the DLL search")
    return problems


def check_without_restriction(scenario: Scenario, outcome: Outcome) -> List[str]:
    """The planted DLL must run in an exe that does not restrict its DLL
    search, or its scenario could not fail."""
    name = scenario.planted_dll + ".dll"
    beside, _ = planted_loads(scenario, outcome)
    problems = []
    if outcome.planted_ran_in is None or outcome.planted_ran_in.lower() != outcome.exe.lower():
        problems.append(f"the planted {name} did not run in {outcome.exe} "
                        f"(its marker: {outcome.planted_ran_in!r})")
    if not beside:
        problems.append(f"Wine's trace shows no {name} loaded from beside the exe")
    return problems


def check(scenario: Scenario, outcome: Outcome) -> List[str]:
    """Everything that is wrong with one run, as sentences."""
    problems = []
    if outcome.heap_errors:
        problems.append("Wine's heap check failed:\n" + "\n".join(outcome.heap_errors[:10]))
    if outcome.exit_code is None:
        return problems + [f"did not end; stopped after {outcome.seconds:.0f} s"]
    if outcome.exit_code != 0:
        problems.append(f"exit code {outcome.exit_code}, not 0")
    if outcome.stderr.strip():
        problems.append("Wine printed (a crash report?):\n" + outcome.stderr.strip())

    if scenario.code_pages is not None and outcome.code_pages != scenario.code_pages:
        seen = "none recorded" if outcome.code_pages is None else "system %d, thread %d" % outcome.code_pages
        problems.append(f"code pages {seen}, not system {scenario.code_pages[0]}, thread "
                        f"{scenario.code_pages[1]}: is the locale generated (scripts/install-deps.sh --test-locales)?")

    if scenario.watch_windows:
        if outcome.windows is None:
            problems.append("the window watcher did not start")
        elif outcome.windows:
            problems.append("windows became visible: " + "; ".join(outcome.windows))

    expected_launches = 0 if scenario.powercfg_missing else len(WAKE_PARAMETERS)
    launches = outcome.launches
    if len(launches) != expected_launches:
        problems.append(f"{len(launches)} powercfg runs, not {expected_launches}")
    for i, (launch, parameters) in enumerate(zip(launches, WAKE_PARAMETERS), 1):
        if launch.parameters != parameters:
            problems.append(f"run {i} had parameters {launch.parameters!r}, not {parameters!r}")
        if not launch.flags & 1 or launch.show != 0:
            problems.append(f"run {i} was not started hidden (flags {launch.flags:#x}, show {launch.show})")
        if launch.program.lower() != SYSTEM_TOOL.lower():
            problems.append(f"run {i} started {launch.program}, not the system's powercfg")
    for i in range(1, len(launches)):
        if launches[i].start < launches[i - 1].end:
            problems.append(f"run {i + 1} started before run {i} had ended")

    if expected_launches == 0 and outcome.pauses != 0:
        problems.append(f"{outcome.pauses} pauses although nothing was started")
    if outcome.pauses < len(launches):
        problems.append(f"only {outcome.pauses} pauses for {len(launches)} started commands")

    if scenario.planted_dll:
        problems += check_planted(scenario, outcome)

    if scenario.wmi is None:
        connects = re.findall(r"wbem_locator_ConnectServer [^,]*, L\"([^\"]*)\"", outcome.trace)
        if connects != ["root\\\\wmi"]:
            problems.append(f"connections to Wine's WMI: {connects}, not one to root\\wmi")
        return problems

    calls = [r for r in outcome.wmi if not r.text.startswith("Unload ")]
    for i in range(max(len(calls), len(scenario.wmi))):
        want = scenario.wmi[i] if i < len(scenario.wmi) else None
        got = calls[i].text if i < len(calls) else None
        if want is None or got is None or not matches(want, got):
            problems.append(f"WMI call {i + 1}: expected {describe(want) if want else 'nothing'}, "
                            f"got {got or 'nothing'}")
            break
    outside = [r.text for r in calls if r.apartment != "mta"]
    if outside:
        problems.append(f"WMI called outside the multithreaded apartment: {outside}")
    unloads = [r.text for r in outcome.wmi if r.text.startswith("Unload ")]
    if calls and unloads != ["Unload live=0"]:
        problems.append(f"WMI objects not all released: {unloads or 'provider never unloaded'}")
    if calls and launches and calls[0].time < launches[-1].end:
        problems.append("the WMI phase began before the last powercfg had ended")
    return problems


# --- telling a person what happened ------------------------------------------

def seconds(ticks: int) -> str:
    return f"{ticks / TICKS_PER_SECOND:.2f} s"


def plain(value: Optional[str]) -> str:
    """A scenario value as a person would write it."""
    if value is None:
        return "(no such property)"
    kind, _, text = value.partition(":")
    shown = {"str": f'"{text}"', "i4": f"{text} (a number)", "bool": "true" if text == "1" else "false",
             "null": "null"}.get(kind, value)
    return shown if len(shown) <= 90 else shown[:70] + f'..." ({len(text)} characters)'


def narrate(scenario: Scenario, outcome: Outcome) -> List[str]:
    values = {label: value for label, value in scenario.probe}
    names = {label: name for label, name in scenario.adapters}
    out = [f"Scenario {scenario.name}: {scenario.summary}", "",
           "Nightjar.exe prints nothing: what follows is what the stand-ins recorded. powercfg is a",
           "recording stand-in that changes nothing and ends at once; WMI is a test provider that serves",
           "the scenario's instances, not Windows' WMI.", ""]

    out.append("Wake-device phase: powercfg, hidden, one at a time")
    if not outcome.launches:
        out.append(f"  no powercfg could be started: {len(WAKE_PARAMETERS)} failed launches, no error box")
    for program in sorted({launch.program for launch in outcome.launches}):
        out.append(f"  program started: {program} (the stand-in, in the system directory)")
    origin = outcome.launches[0].start if outcome.launches else 0
    for i, launch in enumerate(outcome.launches, 1):
        hidden = "hidden" if launch.flags & 1 and launch.show == 0 else f"SHOWN (show={launch.show})"
        out.append(f"  {i}. at +{seconds(launch.start - origin)}, ran {seconds(launch.end - launch.start)}, "
                   f"{hidden}: powercfg {launch.parameters}")
    out.append(f"  pauses of 300 ms while waiting: {outcome.pauses}")
    if outcome.launches and outcome.wmi:
        out.append(f"  last command ended at +{seconds(outcome.launches[-1].end - origin)}; "
                   f"first WMI call at +{seconds(outcome.wmi[0].time - origin)}")
    out.append("")

    if outcome.code_pages is not None:
        out.append("Code pages inside the exe, which matches adapter names in the thread's: system %d, "
                   "thread %d" % outcome.code_pages)
    out.append("WMI phase (root\\wmi): first the probe, then the adapters")
    if scenario.wmi is None:
        out.append("  served by Wine's own WMI; its trace:")
        out += ["    " + line.split(":", 3)[-1] for line in outcome.trace.splitlines()
                if "wbem_locator_ConnectServer" in line or "wbem_services_ExecQuery" in line]
    session = 0

    def refused(step: str) -> str:
        # The provider's rule: a step fails everywhere, or only in session N with "#N".
        failed = step in scenario.failures or f"{step}#{session}" in scenario.failures
        return " -> refused" if failed else ""

    for record in outcome.wmi:
        text = record.text
        word = text.split(" ", 1)[0]
        if word == "CreateLocator":
            session += 1
            out.append(f"  session {session}: create the WMI locator"
                       + refused("locator"))
        elif word == "ConnectServer":
            out.append("    connect to root\\wmi as the current user" + refused("connect"))
        elif word == "SetBlanket":
            out.append("    ask for impersonation on the connection" + refused("blanket"))
        elif word == "ExecQuery":
            query = re.search(r'query="([^"]*)"', text).group(1)
            out.append(f"    query: {query}" + refused("query:" + query.rsplit(" ", 1)[-1]))
        elif word == "Next":
            label = text.rsplit("-> ", 1)[1]
            out.append("    no more instances" if label == "end" else f"    WMI hands over instance '{label}'")
        elif word == "Get":
            label, prop = re.match(r'Get (\S+) "([^"]*)"', text).groups()
            value = values.get(label) if prop == "Value" else names.get(label)
            out.append(f"      read {prop}: {plain(value)}")
        elif word == "Put":
            label = text.split()[1]
            out.append(f"      it matches: set EnableWakeOnMagicPacketOnly of '{label}' to true"
                       + refused("put"))
        elif word == "PutInstance":
            label = text.split()[1]
            out.append(f"      store '{label}' back, update only"
                       + (refused("putinstance") or " -> stored"))
        elif word == "Unload":
            live = int(text.split("=")[1])
            out.append("  every WMI object was released" if live == 0 else f"  {live} WMI objects never released")
    stored = [r.text.split()[1] for r in outcome.wmi if r.text.startswith("PutInstance ")]
    out.append("")
    if scenario.planted_dll:
        _, system = planted_loads(scenario, outcome)
        ran = "ran in the exe" if outcome.planted_ran_in is not None else "never loaded"
        out.append(f"Planted {scenario.planted_dll}.dll beside the exe: {ran}; "
                   f"the system's copy {'was' if system else 'was not'} loaded")
    if stored and not refused("putinstance"):
        out.append(f"Adapter changed: '{stored[0]}' now wakes on magic packets only")
    else:
        out.append("Adapter changed: none")
    code = "none, it did not end" if outcome.exit_code is None else str(outcome.exit_code)
    out.append(f"Exit code: {code} (after {outcome.seconds:.1f} s)")
    return out


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("action", choices=["list", "describe", "slow", "check", "show"])
    parser.add_argument("scenario", nargs="?", default="typical")
    parser.add_argument("--build", default=os.path.join(HERE, "..", "..", "build"))
    parser.add_argument("--exe", help="the exe to run instead of BUILD/Nightjar.exe, e.g. a signed copy")
    parser.add_argument("--without-restriction", action="store_true",
                        help="EXE does not restrict its DLL search: the scenario's planted DLL must run")
    args = parser.parse_args()

    if args.action in ("list", "slow"):
        for scenario in SCENARIOS:
            if args.action == "list" or scenario.fresh_prefix_with_display:
                print(scenario.name)
        return 0
    if args.action == "describe":
        for scenario in SCENARIOS:
            print(f"{scenario.name:24} {scenario.summary}")
        return 0
    scenario = BY_NAME.get(args.scenario)
    if scenario is None:
        print(f"no scenario {args.scenario!r}; there are: {', '.join(BY_NAME)}", file=sys.stderr)
        return 2
    if args.without_restriction and not scenario.planted_dll:
        print(f"scenario {scenario.name} plants no DLL", file=sys.stderr)
        return 2

    for attempt in (1, 2):
        with tempfile.TemporaryDirectory(prefix="nightjar-e2e.") as work:
            outcome = run(scenario, os.path.abspath(args.build), work, args.exe and os.path.abspath(args.exe))
        if attempt == 2 or not never_started(outcome):
            break
        # Seen about once in 500 runs with many Wine processes at once in one
        # prefix. No scenario passes with nothing done, so a fault of the
        # program's still fails the second run.
        print(f"note: run {attempt} ended at once with exit code {outcome.exit_code}, "
              "nothing recorded and nothing printed: Wine did not start the program; once more")
    if args.action == "show":
        print("\n".join(narrate(scenario, outcome)))
        return 0
    problems = (check_without_restriction if args.without_restriction else check)(scenario, outcome)
    for problem in problems:
        print("FAIL:", problem)
    if not problems:
        print(f"ok: {scenario.name}: {scenario.summary}")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
