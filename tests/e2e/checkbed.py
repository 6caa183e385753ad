#!/usr/bin/env python3
"""Runs NightjarCheck.exe under Wine in a prefix of its own, one scenario of
tests/e2e/check_scenarios.py at a time: sets up the machine's state (the
registry, the installed files and their permissions, the stored task, what
the recording powercfg and the test WMI provider answer), runs the check,
and compares its lines and exit code with the scenario's.

    checkbed.py list
    checkbed.py prefix make|remove FOLDER --build BUILD_DIR
    checkbed.py check SCENARIO --build BUILD_DIR --exe EXE --version VERSION --prefix FOLDER
"""

import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
from typing import List, Optional, Tuple

from check_scenarios import BY_NAME, SCENARIOS, Scenario, driver_values, expected_lines, is_vendor, mac_of

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.normpath(os.path.join(HERE, "..", ".."))
FIXTURE = os.path.join(SOURCE, "tests", "wine", "fixture.sh")
TASK_SOURCE = os.path.join(SOURCE, "packaging", "Nightjar-task.xml")
RUN_TIMEOUT_S = 180
FLEET_LINE_LIMIT = 2000
ADAPTERS = "MSNdis_DeviceWakeOnMagicPacketOnly"
ADDRESSES = "MSNdis_EthernetCurrentAddress"
PROBE = "T_RoutineEntry"
NET_CLASS = "{4d36e972-e325-11ce-bfc1-08002be10318}"
CONTROL = "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\"
# Driver keys this bed writes, one per vendor adapter of a row, clear of any
# the prefix has.
FIRST_DRIVER_KEY = 900
# The WMI locator's class, served by the test provider (tests/wine/prefix-setup.sh
# registers it) or, for a row that asks, by Wine's own client. Each row
# registers its own, so one row's choice never outlives it.
LOCATOR = "HKEY_LOCAL_MACHINE\\Software\\Classes\\CLSID\\{4590F811-1D3A-11D0-891F-00AA004B2E24}\\InprocServer32"
TEST_PROVIDER = "C:\\nightjar-tests\\nightjar_wmi_provider.dll"
WINE_WMI = "C:\\windows\\system32\\wbem\\wbemprox.dll"


def windows_path(path: str) -> str:
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def environment(prefix_folder: str) -> dict:
    env = dict(os.environ)
    env.update({"WINEPREFIX": os.path.join(prefix_folder, "prefix"), "TMPDIR": prefix_folder,
                "WINEDEBUG": "-all", "WINEDLLOVERRIDES": "mscoree,mshtml="})
    for name in list(env):
        if name.startswith(("NIGHTJAR_POWERCFG_", "NIGHTJAR_TASKSCHD_", "NIGHTJAR_WMI_")):
            del env[name]
    return env


def make_prefix(folder: str, build: str) -> int:
    standins = os.path.join(build, "tests", "standins")
    return subprocess.run([FIXTURE, "setup", os.path.join(standins, "powercfg.exe"),
                           os.path.join(build, "tests", "nightjar_wmi_provider.dll"),
                           os.path.join(standins, "nightjar_taskschd_standin.dll")],
                          env=environment(folder)).returncode


def remove_prefix(folder: str) -> int:
    return subprocess.run([FIXTURE, "cleanup"], env=environment(folder)).returncode


def registry_value(name: str, kind: str, data: Optional[str], version: str = "") -> str:
    if kind is None:
        return f'"{name}"=-'
    if kind == "REG_SZ":
        escaped = data.replace("{version}", version).replace("\\", "\\\\").replace('"', '\\"')
        return f'"{name}"="{escaped}"'
    if kind == "REG_EXPAND_SZ":
        encoded = (data + "\0").encode("utf-16-le")
        return f'"{name}"=hex(2):' + ",".join(f"{byte:02x}" for byte in encoded)
    if kind == "REG_BINARY":
        return f'"{name}"=hex:' + ",".join(f"{byte:02x}" for byte in bytes.fromhex(data))
    return f'"{name}"=dword:{int(data):08x}'


def device_instance(name: str) -> str:
    """The device instance a WMI instance name stands for."""
    return re.sub(r"_\d+$", "", name)


def has_driver_key(name: str) -> bool:
    """A vendor adapter the bed gives device and driver keys: a name a
    registry file can hold (the rows of odd names get none)."""
    return is_vendor(name) and name.isascii() and name.isprintable()


def every_instance() -> List[str]:
    return sorted({device_instance(name) for scenario in SCENARIOS for _, name, _ in scenario.adapters
                   if has_driver_key(name)})


def registry_file(scenario: Scenario, path: str, version: str) -> None:
    lines = ["REGEDIT4", "", "[-HKEY_LOCAL_MACHINE\\Software\\Nightjar]", ""]
    if scenario.registry is not None:
        lines.append("[HKEY_LOCAL_MACHINE\\Software\\Nightjar]")
        for name, (kind, data) in scenario.registry.items():
            lines.append(registry_value(name, kind, data, version))
    # Every row's device and driver keys go, then this row's are written.
    vendors = [name for _, name, _ in scenario.adapters if has_driver_key(name)]
    lines.append("")
    lines += [f"[-{CONTROL}Enum\\{instance}]" for instance in every_instance()]
    lines += [f"[-{CONTROL}Control\\Class\\{NET_CLASS}\\{FIRST_DRIVER_KEY + i:04d}]" for i in range(16)]
    for index, name in enumerate(vendors):
        key = f"{NET_CLASS}\\{FIRST_DRIVER_KEY + index:04d}"
        values = driver_values(scenario, index, name)
        lines += ["", f"[{CONTROL}Enum\\{device_instance(name)}]"]
        if scenario.driver_link.get(index, key) is not None:
            lines.append(registry_value("Driver", "REG_SZ", scenario.driver_link.get(index, key)))
        lines += ["", f"[{CONTROL}Control\\Class\\{key}]"]
        lines += [registry_value(value, kind, data) for value, (kind, data) in values.items()
                  if kind is not None]
    for key, value, data in (("Control\\Session Manager\\Power", "HiberbootEnabled", scenario.hiberboot),
                             ("Control\\Power", "HibernateEnabled", scenario.hibernate)):
        lines += ["", f"[{CONTROL}{key}]",
                  registry_value(value, "REG_DWORD" if data is not None else None, str(data))]
    server = (WINE_WMI if scenario.wine_wmi else TEST_PROVIDER).replace("\\", "\\\\")
    lines += ["", f"[{LOCATOR}]", f'@="{server}"', '"ThreadingModel"="Both"']
    with open(path, "w", encoding="ascii", newline="\r\n") as f:
        f.write("\n".join(lines) + "\n")


def task_bytes(scenario: Scenario) -> Optional[bytes]:
    if scenario.task is None or isinstance(scenario.task, bytes):
        return scenario.task
    with open(TASK_SOURCE, encoding="utf-8") as f:
        text = f.read()
    text = text.replace('encoding="UTF-8"', 'encoding="UTF-16"')
    for change in scenario.task:
        old, new = change[0], change[1]
        if old not in text:
            raise SystemExit(f"checkbed: the task definition has no {old!r} to replace")
        text = text.replace(old, new, *change[2:])
    return b"\xff\xfe" + text.replace("\n", "\r\n").encode("utf-16-le")


def wmi_file(scenario: Scenario, path: str) -> None:
    lines = [f"class\t{ADAPTERS}"]
    if scenario.probe:
        lines += [f"class\t{PROBE}", f"instance\t{PROBE}\tentry\tValue=i4:1"]
    for label, name, wake in scenario.adapters:
        fields = ["instance", ADAPTERS, label, "InstanceName=str:" + name]
        if wake is not None:
            fields.append("EnableWakeOnMagicPacketOnly=" + wake)
        lines.append("\t".join(fields))
    if scenario.addresses:
        lines.append(f"class\t{ADDRESSES}")
        for index, (label, name, _) in enumerate(scenario.adapters):
            mac = mac_of(scenario, index)
            if mac is not None:
                lines.append("\t".join(["instance", ADDRESSES, label + "-address", "InstanceName=str:" + name,
                                        "NdisCurrentAddress=embedded:Address=bytes:" + mac.replace("-", "")]))
    for step, hresult in scenario.wmi_failures.items():
        lines.append(f"fail\t{step}\t{hresult}")
    for step, milliseconds in scenario.wmi_stalls.items():
        lines.append(f"stall\t{step}\t{milliseconds}")
    with open(path, "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")


def waits_out_the_deadline(scenario: Scenario) -> bool:
    """A row whose check waits for a reading that never comes: it lasts the
    check's whole deadline, so the build deals these over the prefixes
    apart from the others and starts them first."""
    return bool(scenario.wmi_stalls) or scenario.task_stall is not None or \
        (scenario.powercfg_delay_ms or 0) >= 60000


def run_wine(env: dict, *command: str) -> None:
    """One of the bed's own set-up steps, each of which may be made twice."""
    for attempt in (1, 2, 3):
        done = subprocess.run(["wine", *command], env=env, capture_output=True, text=True,
                              errors="replace", timeout=RUN_TIMEOUT_S)
        # With many Wine processes at once, Wine now and then ends one at
        # once with exit code 1 and says nothing, as the e2e bed also sees;
        # seen twice in a row on a loaded machine, so after a pause.
        if attempt < 3 and done.returncode == 1 and not done.stdout and not done.stderr:
            print(f"note: {' '.join(command)} ended at once with exit code 1 and said nothing; once more",
                  flush=True)
            time.sleep(1)
            continue
        break
    if done.returncode != 0:
        raise SystemExit(f"checkbed: {' '.join(command)} failed ({done.returncode}): {done.stderr}")


def set_up(scenario: Scenario, build: str, version: str, env: dict, work: str) -> Tuple[str, Optional[bytes]]:
    drive = os.path.join(env["WINEPREFIX"], "drive_c")
    system32 = os.path.join(drive, "windows", "system32")
    registry_file(scenario, os.path.join(work, "nightjar.reg"), version)
    run_wine(env, "regedit", "/S", windows_path(os.path.join(work, "nightjar.reg")))

    # A fresh folder: Wine keeps a file's permissions beside it, and they go with it.
    folder = os.path.join(drive, "Program Files", "Nightjar")
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    if scenario.program:
        shutil.copy(os.path.join(build, "Nightjar.exe"), folder)
    set_dacl = os.path.join(build, "tests", "set_dacl.exe")
    if scenario.program and scenario.program_dacl:
        run_wine(env, set_dacl, "C:\\Program Files\\Nightjar\\Nightjar.exe", scenario.program_dacl)
    if scenario.folder_dacl:
        run_wine(env, set_dacl, "C:\\Program Files\\Nightjar", scenario.folder_dacl)
    # Wine's owner is the file's Unix owner: the prefix's user, or no one it knows.
    if scenario.folder_uid is not None:
        os.chown(folder, scenario.folder_uid, -1)
    if scenario.parent_mode is not None:
        os.chmod(os.path.dirname(folder), scenario.parent_mode)

    tasks = os.path.join(system32, "tasks")
    os.makedirs(tasks, exist_ok=True)
    task_path = os.path.join(tasks, "Nightjar")
    if os.path.exists(task_path):
        os.remove(task_path)
    stored = task_bytes(scenario)
    if stored is not None:
        with open(task_path, "wb") as f:
            f.write(stored)

    tool = os.path.join(system32, "powercfg.exe")
    if scenario.powercfg_missing:
        if os.path.exists(tool):
            os.remove(tool)
    else:
        shutil.copy(os.path.join(build, "tests", "standins", "powercfg.exe"), tool)
    with open(os.path.join(work, "answers.txt"), "w", encoding="utf-8") as f:
        for query, names in (("wake_programmable", scenario.programmable), ("wake_armed", scenario.armed),
                             ("lastwake", scenario.last_wake)):
            f.writelines(f"{query}\t{name}\n" for name in names)
    wmi_file(scenario, os.path.join(work, "wmi.txt"))
    return task_path, stored


def run_check(scenario: Scenario, build: str, exe: str, env: dict,
              work: str) -> Tuple[Optional[int], str, str, str, float]:
    """The check's exit code, output and Wine's, the exe that ran, and how long it took."""
    env = dict(env)
    env["NIGHTJAR_POWERCFG_ANSWERS"] = windows_path(os.path.join(work, "answers.txt"))
    env["NIGHTJAR_POWERCFG_LOG"] = windows_path(os.path.join(work, "powercfg.log"))
    env["NIGHTJAR_WMI_SCENARIO"] = windows_path(os.path.join(work, "wmi.txt"))
    env["NIGHTJAR_WMI_RECORD"] = windows_path(os.path.join(work, "wmi.log"))
    env["NIGHTJAR_TASKSCHD_RECORD"] = windows_path(os.path.join(work, "taskschd.log"))
    if scenario.task_failure:
        env["NIGHTJAR_TASKSCHD_FAIL"] = scenario.task_failure
    if scenario.task_stall:
        env["NIGHTJAR_TASKSCHD_STALL"] = scenario.task_stall
    if scenario.tz:
        env["TZ"] = scenario.tz
    if scenario.last_run:
        env["NIGHTJAR_TASKSCHD_LAST_RUN"], env["NIGHTJAR_TASKSCHD_LAST_RESULT"] = scenario.last_run
    if scenario.powercfg_delay_ms is not None:
        env["NIGHTJAR_POWERCFG_DELAY_MS"] = str(scenario.powercfg_delay_ms)
    if scenario.powercfg_exit is not None:
        env["NIGHTJAR_POWERCFG_EXIT"] = str(scenario.powercfg_exit)
    if scenario.powercfg_utf16:
        env["NIGHTJAR_POWERCFG_UTF16"] = "1"
    if scenario.planted_dll:
        # The exe in a folder of its own, run from there as from a download,
        # the DLL beside it; its loader's every search is traced.
        beside = os.path.join(work, "program")
        os.makedirs(beside)
        exe = shutil.copy(exe, beside)
        shutil.copy(os.path.join(build, "tests", "nightjar_planted_dll.dll"),
                    os.path.join(beside, scenario.planted_dll + ".dll"))
        # Like Windows, which takes a DLL that is not a KnownDLL from beside the exe first.
        env["WINEDLLOVERRIDES"] += f";{scenario.planted_dll}=n,b"
        env["WINEDEBUG"] = "-all,+module,+pid"
        env["NIGHTJAR_PLANTED_MARKER"] = windows_path(os.path.join(work, "planted-marker.txt"))
    command = ["wine", exe] + (["/json"] if scenario.json else []) + scenario.switches
    out_path, err_path = os.path.join(work, "stdout"), os.path.join(work, "stderr")
    # Files, not pipes: Wine's helper processes inherit them and linger.
    with open(out_path, "wb") as out, open(err_path, "wb") as err:
        process = subprocess.Popen(command, env=env, cwd=work, stdin=subprocess.DEVNULL, stdout=out, stderr=err)
        started = time.monotonic()
        try:
            code = process.wait(timeout=RUN_TIMEOUT_S)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
            code = None
        seconds = time.monotonic() - started
    with open(out_path, encoding="utf-8", errors="replace", newline="") as f:
        stdout = f.read()
    with open(err_path, encoding="utf-8", errors="replace", newline="") as f:
        stderr = f.read()
    return code, stdout, stderr, exe, seconds


def parse_text(stdout: str) -> List[Tuple[str, str, str]]:
    lines = []
    for line in stdout.splitlines():
        if not line.strip():
            continue
        result, _, rest = line.partition(" ")
        check, _, detail = rest.partition(": ")
        lines.append((check, result, detail))
    return lines


def parse_json(stdout: str) -> Tuple[List[Tuple[str, str, str]], List[str], object]:
    problems = []
    try:
        document = json.loads(stdout)
    except ValueError as error:
        return [], [f"not one JSON object ({error}): {stdout!r}"], None
    if not stdout.isascii():
        problems.append("the JSON is not plain ASCII")
    lines = [(c.get("check"), c.get("result"), c.get("detail")) for c in document.get("checks", [])]
    for word, key in (("FAIL", "failures"), ("WARN", "warnings")):
        count = sum(1 for _, result, _ in lines if result == word)
        if document.get(key) != count:
            problems.append(f"\"{key}\" is {document.get(key)!r}, but {count} checks {word}")
    return lines, problems, document.get("adapters")


def fleet_pattern(expected: List[Tuple[str, str, "re.Pattern"]]) -> "re.Pattern":
    """The /fleet line the scenario's lines make: ARMED, with the WARNs, when
    none FAILs and wake-armed PASSes or WARNs; else NOT ARMED and the FAILs
    (or wake-armed's line)."""
    fails = [(check, pattern) for check, result, pattern in expected if result == "FAIL"]
    warnings = [(check, pattern) for check, result, pattern in expected if result == "WARN"]
    wake = [(check, pattern) for check, result, pattern in expected if check == "wake-armed"]
    if not fails and [result for check, result, _ in expected if check == "wake-armed"] in (["PASS"], ["WARN"]):
        if not warnings:
            return re.compile("ARMED")
        return re.compile("ARMED; warnings: " + r" \| ".join(f"{re.escape(check)}: (?:{pattern.pattern})"
                                                             for check, pattern in warnings))
    shown = fails or wake
    return re.compile("NOT ARMED: " + r" \| ".join(f"{re.escape(check)}: (?:{pattern.pattern})"
                                                   for check, pattern in shown))


def check_fleet(scenario: Scenario, expected: list, code: int, stdout: str) -> List[str]:
    """One line of printable ASCII within the limit, the verdict's exit code."""
    problems = []
    if not stdout.endswith("\r\n") or "\n" in stdout[:-2] or "\r" in stdout[:-2]:
        problems.append(f"/fleet printed not exactly one line ending in CRLF: {stdout!r}")
    line = stdout[:-2] if stdout.endswith("\r\n") else stdout
    outside = sorted({c for c in line if not " " <= c <= "~"})
    if outside:
        problems.append(f"/fleet's line holds characters outside printable ASCII: {outside!r}")
    if len(line) > FLEET_LINE_LIMIT:
        problems.append(f"/fleet's line is {len(line)} characters, more than {FLEET_LINE_LIMIT}")
    pattern = scenario.fleet_line or fleet_pattern(expected)
    if not pattern.fullmatch(line):
        problems.append(f"/fleet's line: expected /{pattern.pattern}/\n    got {line!r}")
    want = 0 if line == "ARMED" or line.startswith("ARMED; warnings: ") else 1
    if code != want:
        problems.append(f"exit code {code}, not {want} for {line[:40]!r}")
    return problems


def check_usage(scenario: Scenario, code: int, stdout: str, stderr: str) -> List[str]:
    want_code, want_out, want_err = scenario.usage
    problems = []
    if code != want_code:
        problems.append(f"exit code {code}, not {want_code}")
    for name, text, pattern in (("stdout", stdout, want_out), ("stderr", stderr, want_err)):
        if not pattern.fullmatch(text):
            problems.append(f"{name}: expected /{pattern.pattern}/\n    got {text!r}")
    return problems


def read_lines(path: str) -> List[str]:
    if not os.path.exists(path):
        return []
    with open(path, encoding="utf-8", errors="replace") as f:
        return [line.rstrip("\r\n") for line in f if line.strip()]


def read_marker(path: str) -> Optional[str]:
    """The process the planted DLL was loaded into, if it was."""
    if not os.path.exists(path):
        return None
    with open(path, encoding="utf-16-le", errors="replace") as f:
        return f.read()


TRACE_LINE = re.compile(r"^([0-9a-f]{4}):([0-9a-f]{4}):(trace|warn|err|fixme):(\w+):(\w+) (.*)$")
SEARCH = re.compile(r'looking for L"([^"]+)" in (.*)')


def split_trace(stderr: str) -> Tuple[List[re.Match], str]:
    """Wine's loader trace, and whatever else it printed."""
    trace, other = [], []
    for line in stderr.splitlines():
        match = TRACE_LINE.match(line)
        (trace if match else other).append(match or line)
    return trace, "\n".join(other)


def searches(trace: List[re.Match], exe_name: str) -> List[Tuple[str, str, str]]:
    """Every DLL the exe's process looked for: (name, who needed it, the
    search path). Who is the module whose imports were being resolved, or
    "the exe" for the exe's own imports and its own loads by name; "(null)"
    is the default search, which starts in the exe's folder."""
    found, stacks, exe_pid = [], {}, None
    for match in trace:
        pid, tid, kind, channel, function, rest = match.groups()
        if exe_pid is None and function == "get_load_order" and rest.lower().endswith(
                "\\" + exe_name.lower() + '"'):
            exe_pid = pid
        if pid != exe_pid or channel != "module":
            continue
        stack = stacks.setdefault(tid, [])
        search = SEARCH.match(rest) if function == "load_dll" else None
        if search:
            found.append((search.group(1), stack[-1] if stack else "the exe", search.group(2)))
            stack.append(search.group(1))
        elif stack and ((function == "load_dll" and rest.startswith(("Found ", "Loaded module ")))
                        or (kind == "warn" and "Failed" in rest)):
            stack.pop()
    return found


def starts_beside(path: str, exe: str) -> bool:
    """Whether a search starts in the exe's folder: the default search,
    "(null)", or a search path whose first folder is the exe's."""
    if path == "(null)":
        return True
    first = path.strip('L"').replace("\\\\", "\\").split(";")[0].rstrip("\\")
    return first.lower() == windows_path(os.path.dirname(exe)).lower()


def planted_searches(scenario: Scenario, exe: str, trace: List[re.Match]) -> Tuple[list, list, list]:
    """All the exe's process's searches; those for the planted DLL that
    start beside the exe on the exe's own account, for its imports or a load
    by name in the run; and those Wine's own system DLLs' imports make for
    it. Those are left out: on Windows they are KnownDLLs, whose copies never
    ask for it."""
    everything = searches(trace, os.path.basename(exe))
    name = scenario.planted_dll + ".dll"
    beside = [(dll, who, path) for dll, who, path in everything
              if dll.lower() == name and starts_beside(path, exe)]
    own = [search for search in beside if search[1] == "the exe"]
    wines = [search for search in beside if search[1] != "the exe"]
    return everything, own, wines


def check_planted(scenario: Scenario, exe: str, trace: List[re.Match],
                  planted_ran_in: Optional[str], without_fix: bool) -> List[str]:
    everything, own, wines = planted_searches(scenario, exe, trace)
    name = scenario.planted_dll + ".dll"
    if not any(who == "the exe" and path == "(null)" for _, who, path in everything):
        return ["Wine's loader trace shows none of the exe's own imports: the scenario no longer "
                "sees the DLL search"]
    if not any(dll.lower() == name for dll, _, _ in everything):
        return [f"the exe's process never looked for {name}: the scenario no longer sees its search"]
    if without_fix:
        problems = []
        if not own:
            problems.append(f"the exe never looked for {name} beside itself")
        if planted_ran_in is None or not planted_ran_in.lower().endswith("\\" + os.path.basename(exe).lower()):
            problems.append(f"the planted {name} did not run in the exe (its marker: {planted_ran_in!r})")
        return problems
    problems = [f"the exe looked for {dll} starting beside itself (search {path}): a planted copy loads"
                for dll, _, path in own]
    # Loaded through Wine's own imports it is excused, as above; else not.
    if planted_ran_in is not None and not wines:
        problems.append(f"the planted {name} ran in {planted_ran_in}")
    return problems


def check(scenario: Scenario, build: str, exe: str, version: str, prefix_folder: str,
          without_fix: bool = False) -> List[str]:
    env = environment(prefix_folder)
    with tempfile.TemporaryDirectory(prefix="nightjar-check.") as work:
        try:
            task_path, stored = set_up(scenario, build, version, env, work) if scenario.machine else ("", None)
            code, stdout, stderr, ran, seconds = run_check(scenario, build, exe, env, work)
        finally:
            # The prefix serves the next rows too.
            os.chmod(os.path.join(env["WINEPREFIX"], "drive_c", "Program Files"), 0o755)
        planted_ran_in = read_marker(os.path.join(work, "planted-marker.txt"))
        launches = [line.split("\t") for line in read_lines(os.path.join(work, "powercfg.log"))]
        wmi = [line.split("\t", 2)[-1] for line in read_lines(os.path.join(work, "wmi.log"))]
        taskschd = read_lines(os.path.join(work, "taskschd.log"))
        with open(task_path, "rb") if os.path.exists(task_path) else open(os.devnull, "rb") as f:
            task_after = f.read() if stored is not None else None

    problems = []
    if code is None:
        return [f"did not end within {RUN_TIMEOUT_S} s"]
    if scenario.max_seconds is not None and seconds >= scenario.max_seconds:
        problems.append(f"took {seconds:.1f} s, not under {scenario.max_seconds} s")
    if scenario.usage is not None:
        return problems + check_usage(scenario, code, stdout, stderr)
    if scenario.planted_dll:
        trace, stderr = split_trace(stderr)
        problems += check_planted(scenario, ran, trace, planted_ran_in, without_fix)
        if without_fix:
            return problems
    if stderr.strip():
        problems.append("Wine printed (a crash report?):\n" + stderr.strip())
    expected = expected_lines(scenario, version)
    if "/fleet" in scenario.switches:
        problems += check_fleet(scenario, expected, code, stdout)
        lines = expected = []
    elif scenario.json:
        lines, json_problems, inventory = parse_json(stdout)
        problems += json_problems
        if not isinstance(inventory, list):
            problems.append(f"no list of adapters in the JSON: {inventory!r}")
        elif scenario.inventory is not None and inventory != scenario.inventory:
            problems.append(f"the adapters' inventory is\n    {inventory!r}\n  not\n    {scenario.inventory!r}")
    else:
        lines = parse_text(stdout)
    for i in range(max(len(lines), len(expected))):
        got = lines[i] if i < len(lines) else None
        want = expected[i] if i < len(expected) else None
        if got is None or want is None or got[0] != want[0] or got[1] != want[1] \
                or not want[2].fullmatch(got[2] or ""):
            shown = f"{got[1]} {got[0]}: {got[2]}" if got else "nothing"
            wanted = f"{want[1]} {want[0]}: /{want[2].pattern}/" if want else "nothing"
            problems.append(f"line {i + 1}: expected {wanted}\n    got {shown}")
    fails = sum(1 for _, result, _ in expected if result == "FAIL")
    if "/fleet" not in scenario.switches and code != fails:
        problems.append(f"exit code {code}, not {fails} (the number of FAILs)")

    # It changes nothing: no powercfg command but the three queries, hidden,
    # from the system directory; no WMI write; every object given back; the
    # stored task as it was.
    for launch in launches:
        start, end, flags, show, program, command_line = launch
        if not re.search(r" (-devicequery wake_(programmable|armed)|-lastwake)$", command_line) \
                or "-DEVICEENABLEWAKE" in command_line.upper():
            problems.append(f"powercfg was started to do something else: {command_line}")
        if program.lower() != "c:\\windows\\system32\\powercfg.exe":
            problems.append(f"started {program}, not the system's powercfg")
        if not int(flags, 0) & 1 or int(show) != 0:
            problems.append(f"powercfg was not started hidden (flags {flags}, show {show})")
    writes = [call for call in wmi if call.startswith(("Put", "PutInstance", "Delete"))]
    if writes:
        problems.append(f"WMI was asked to change something: {writes}")
    if wmi and scenario.wmi_released and "Unload live=0" not in wmi:
        problems.append(f"WMI objects not all released: {[c for c in wmi if c.startswith('Unload')]}")
    if taskschd and scenario.task_released and taskschd != ["live=0"]:
        problems.append(f"Task Scheduler objects not all released: {taskschd}")
    if stored is not None and task_after != stored:
        problems.append("the stored task changed")
    return problems


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("action", choices=["list", "slow", "prefix", "check"])
    parser.add_argument("what", nargs="*")
    parser.add_argument("--build")
    parser.add_argument("--exe")
    parser.add_argument("--version")
    parser.add_argument("--prefix")
    parser.add_argument("--without-fix", action="store_true",
                        help="EXE lacks what keeps the scenario's planted DLL out (it still imports it, or "
                             "does not restrict its DLL search): it must be looked for beside the exe and run")
    args = parser.parse_args()
    if args.action == "list":
        print("\n".join(scenario.name for scenario in SCENARIOS))
        return 0
    if args.action == "slow":
        print("\n".join(scenario.name for scenario in SCENARIOS if waits_out_the_deadline(scenario)))
        return 0
    if args.action == "prefix":
        verb, folder = args.what
        return make_prefix(folder, args.build) if verb == "make" else remove_prefix(folder)
    scenario = BY_NAME.get(args.what[0] if args.what else "")
    if scenario is None:
        print(f"no scenario {args.what!r}; there are: {', '.join(BY_NAME)}", file=sys.stderr)
        return 2
    if args.without_fix and not scenario.planted_dll:
        print(f"--without-fix needs a scenario that plants a DLL, not {scenario.name}", file=sys.stderr)
        return 2
    problems = check(scenario, os.path.abspath(args.build), os.path.abspath(args.exe), args.version,
                     args.prefix, args.without_fix)
    for problem in problems:
        print("FAIL:", problem)
    if not problems:
        print(f"ok: {scenario.name}: {scenario.summary}")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
