"""The scenarios of NightjarCheck.exe: the machine's state each one sets up
in the check's Wine prefix, and the lines the check must then print. Adding
a case is adding a row to SCENARIOS."""

import re
from dataclasses import dataclass, field
from typing import Dict, List, Optional, Tuple

from scenarios import ATHEROS, INTEL, MARVELL

FOLDER = "C:\\Program Files\\Nightjar\\"
PROGRAM = FOLDER + "Nightjar.exe"
MARVELL_8072 = "Marvell Yukon 88E8072 PCI-E Gigabit Ethernet Controller"
ATHEROS_8131 = "Atheros AR8131 PCI-E Gigabit Ethernet Controller"
INTEL_NIC = "Intel(R) 82574L Gigabit Network Connection"
# The permissions the package gives the folder on Windows, and worse ones.
# Wine keeps no access list: it turns one into the file's Unix mode, so only
# what the owner and Everyone may do survives, and grants to Users,
# Authenticated Users or Interactive, a missing list and inherit-only grants
# cannot be shown here.
GOOD_DACL = "D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)"
EVERYONE_MODIFY = "D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1301bf;;;WD)"
EVERYONE_FULL = "D:P(A;;FA;;;SY)(A;;FA;;;WD)"
VERSION = "{version}"   # the build's own version, filled in when run

CHECKS = ["install-folder", "program", "version-value", "task", "permissions-folder",
          "permissions-chain", "permissions-program", "wake-armed", "magic-packet-only"]
# Wine shows every file and folder as owned by the prefix's user, which it
# also grants full control: an account the check must not trust. So under
# Wine the permission lines fail and name it, whatever the list says; the
# unit table (tests/unit/AccessJudgeTests.cpp) holds the descriptors that
# pass, and DEPLOYING.md lists their PASS as needing real Windows. A folder
# of another Unix user shows as owned by ANONYMOUS LOGON.
WINE_OWNER = r"[^;]*\(S-1-5-21-0-0-0-1000\)"
OWNED = ", who may rewrite its permissions"
ANY = re.compile(r".*")


@dataclass
class Scenario:
    name: str
    summary: str
    # HKLM\Software\Nightjar: None, no key; else its values, "name": (type, data)
    registry: Optional[Dict[str, Tuple[str, str]]] = None
    program: bool = True                          # Nightjar.exe in the folder
    folder_dacl: Optional[str] = GOOD_DACL
    program_dacl: Optional[str] = GOOD_DACL
    # The stored task: the package's definition with these replacements;
    # None, no task; b"..." stored as these bytes.
    task: object = field(default_factory=list)
    task_failure: Optional[str] = None            # "<call>=<hresult>" of the stand-in
    # (DATE, result in hex) of the task's last run; None, it never ran
    last_run: Optional[Tuple[str, str]] = ("46370.5", "0")
    programmable: List[str] = field(default_factory=lambda: [INTEL_NIC, MARVELL_8072])
    armed: List[str] = field(default_factory=lambda: [MARVELL_8072])
    folder_uid: Optional[int] = None              # the folder's Unix owner, else the prefix's
    parent_mode: Optional[int] = None             # C:\\Program Files's Unix mode during the run
    powercfg_missing: bool = False
    powercfg_delay_ms: Optional[int] = None
    powercfg_exit: Optional[int] = None
    powercfg_utf16: bool = False                  # its answers in UTF-16, after a byte order mark
    probe: bool = True                            # T_RoutineEntry has an instance
    adapters: List[Tuple[str, str, str]] = field(default_factory=lambda: [
        ("intel", INTEL, "bool:0"), ("atheros", ATHEROS, "bool:1"), ("marvell", MARVELL, "bool:0")])
    wmi_failures: Dict[str, str] = field(default_factory=dict)
    wmi_stalls: Dict[str, int] = field(default_factory=dict)  # step -> milliseconds
    wmi_released: bool = True                     # False: a stuck call keeps its objects to the end
    json: bool = False
    switches: List[str] = field(default_factory=list)  # more of the command line, e.g. ["/fleet"]
    task_stall: Optional[str] = None              # "<call>=<milliseconds>" the Task Scheduler stand-in sleeps
    task_released: bool = True                    # False: a stuck call keeps its objects to the end
    machine: bool = True                          # False: the command line alone, no machine set up
    max_seconds: Optional[int] = None             # the run, Wine's start included, ends within this
    # With /fleet: the line, when it is not the one the lines below make
    fleet_line: Optional["re.Pattern"] = None
    # The command line refused or only the usage asked for: (exit code, stdout, stderr) patterns
    usage: Optional[Tuple[int, "re.Pattern", "re.Pattern"]] = None
    planted_dll: Optional[str] = None             # a DLL's name, planted beside the exe, run from there
    # What differs from every check passing: check -> (result, detail pattern)
    expect: Dict[str, Tuple[str, "re.Pattern"]] = field(default_factory=dict)


def installed(version: Optional[str] = VERSION, folder: str = FOLDER) -> dict:
    values = {"InstallFolder": ("REG_SZ", folder)}
    if version is not None:
        values["Version"] = ("REG_SZ", version)
    return values


def rx(text: str) -> "re.Pattern":
    return re.compile(text)


PASSING = {
    "install-folder": ("PASS", rx(re.escape(FOLDER) + r" \(HKLM\\Software\\Nightjar InstallFolder\)")),
    "program": ("PASS", rx(re.escape(PROGRAM) + r", version {version}")),
    "version-value": ("PASS", rx(r"{version}, the program's own")),
    "task": ("PASS", rx(r"\\Nightjar as SYSTEM, highest run level, at boot, runs "
                        + re.escape(PROGRAM) + r", runs on battery, time limit PT10M, "
                        r"last run 2026-12-14 12:00:00 local time, result 0")),
    "permissions-folder": ("FAIL", rx(re.escape(FOLDER) + " is owned by " + WINE_OWNER + OWNED)),
    "permissions-chain": ("FAIL", rx(r"C:\\Program Files is owned by " + WINE_OWNER + OWNED)),
    "permissions-program": ("FAIL", rx(re.escape(PROGRAM) + " is owned by " + WINE_OWNER + OWNED)),
    "wake-armed": ("PASS", rx("armed: " + re.escape(MARVELL_8072))),
    "magic-packet-only": ("PASS", rx(r"EnableWakeOnMagicPacketOnly of " + re.escape(ATHEROS) + " is true")),
}

TOOL = re.escape('"C:\\windows\\system32\\powercfg.exe" -devicequery wake_programmable')

# A machine armed by running Nightjar.exe from the zip: no package, so no
# key, program, task or folder of its own; /portable asks only for the rest.
INSTALL_ONLY = ["install-folder", "program", "version-value", "task", "permissions-folder",
                "permissions-chain", "permissions-program"]
NOT_ASKED = {check: ("SKIP", rx(r"not asked for with /portable: only an install of the package can pass it"))
             for check in INSTALL_ONLY}


def from_zip(name: str, summary: str, switches: Optional[List[str]] = None, expect: Optional[dict] = None,
             **changes) -> Scenario:
    return Scenario(name, summary, registry=None, program=False, task=None, last_run=None,
                    switches=(switches or []) + ["/portable"], expect={**NOT_ASKED, **(expect or {})}, **changes)


# Wine's start and the set-up's own steps beside the check's 40 s deadline;
# without one deadline over all of them the run takes 60 s or more.
STUCK_BOUND_S = 55
USAGE = re.compile(r"NightjarCheck\.exe \[/json \| /fleet\] \[/portable\]\r\n.*Run it\r\nelevated.*"
                   r"install-folder, program, version-value, task, permissions-folder,\r\n"
                   r"  permissions-chain, permissions-program, wake-armed, magic-packet-only,\r\n"
                   r"  driver-wake, fast-startup, last-wake\r\n.*within 40 s.*/json .*/fleet .*at most 2000 "
                   r"characters.*/portable .*/\?, /help .*exit code 87\.\r\n", re.S)
NOTHING = re.compile("")
# A long program path with a non-ASCII name, and adapter names with
# non-ASCII and control characters, make a /fleet line past its limit.
LONG_FOLDER = "C:\\Users\\Zo\u00eb\\" + "\\".join(["Downloads of the winter term"] * 7)
ODD_ADAPTERS = [(f"odd{i}", f"PCI\\VEN_11AB&DEV_4364&SUBSYS_81F8104{i}&REV_12\\Caf\u00e9\x1b[31m\u2603 "
                 + "x" * 60 + f"\\{i}", "bool:0") for i in range(8)]

ELEVATED = r"access denied: run NightjarCheck\.exe elevated, from an administrator's command prompt"
NO_FOLDER = (r".*runs " + re.escape(PROGRAM) + r", but the install folder is unknown: cannot tell "
             r"which program it should run; seen: .*")

SCENARIOS = [
    Scenario("all-right", "installed, task, permissions, wake and adapter as Nightjar leaves them",
             registry=installed()),
    Scenario("all-right-json", "the same, as one JSON object", registry=installed(), json=True),

    # Installed
    Scenario("not-installed", "no HKLM\\Software\\Nightjar: what depends on the folder is skipped",
             registry=None,
             expect={"install-folder": ("FAIL", rx(r"RegOpenKeyExW HKLM\\Software\\Nightjar: error 2\b.*")),
                     "program": ("SKIP", rx("no install folder to look in")),
                     "version-value": ("SKIP", rx(r"HKLM\\Software\\Nightjar cannot be read")),
                     "task": ("FAIL", rx(NO_FOLDER)),
                     "permissions-folder": ("SKIP", rx("no install folder to look at")),
                     "permissions-program": ("SKIP", rx("no program to look at"))}),
    Scenario("folder-not-a-string", "InstallFolder is a number", registry={"InstallFolder": ("REG_DWORD", "1")},
             expect={"install-folder": ("FAIL", rx(r"RegGetValueW HKLM\\Software\\Nightjar InstallFolder: "
                                                   r"error 1630\b.*")),
                     "program": ("SKIP", ANY), "version-value": ("SKIP", ANY),
                     "task": ("FAIL", rx(NO_FOLDER)),
                     "permissions-folder": ("SKIP", ANY), "permissions-program": ("SKIP", ANY)}),
    Scenario("folder-expandable", "InstallFolder is a string with variables, which the package never writes",
             registry={"InstallFolder": ("REG_EXPAND_SZ", "%ProgramFiles%\\Nightjar\\")},
             expect={"install-folder": ("FAIL", rx(r"RegGetValueW HKLM\\Software\\Nightjar InstallFolder: "
                                                   r"error 1630\b.*")),
                     "program": ("SKIP", ANY), "version-value": ("SKIP", ANY),
                     "task": ("FAIL", rx(NO_FOLDER)),
                     "permissions-folder": ("SKIP", ANY), "permissions-program": ("SKIP", ANY)}),
    Scenario("folder-relative", "InstallFolder names no drive: it is not taken",
             registry=installed(folder="Nightjar\\"),
             expect={"install-folder": ("FAIL", rx(r'HKLM\\Software\\Nightjar InstallFolder is "Nightjar\\", '
                                                   r"not a full path on a drive")),
                     "program": ("SKIP", ANY), "version-value": ("SKIP", ANY),
                     "task": ("FAIL", rx(NO_FOLDER)),
                     "permissions-folder": ("SKIP", ANY), "permissions-program": ("SKIP", ANY)}),
    Scenario("program-missing", "the folder is there, Nightjar.exe is not", registry=installed(),
             program=False,
             expect={"program": ("FAIL", rx(r"GetFileAttributesW " + re.escape(PROGRAM) + r": error 2\b.*")),
                     "version-value": ("SKIP", rx(r"{version}; the program's own version is unknown")),
                     "permissions-program": ("SKIP", rx("no program to look at"))}),
    Scenario("version-differs", "the recorded version is not the program's",
             registry=installed(version="1.0.0.6"),
             expect={"version-value": ("FAIL", rx(r"1\.0\.0\.6, but Nightjar\.exe is version {version}"))}),
    Scenario("version-malformed", "the recorded version has three fields",
             registry=installed(version="1.0.7"),
             expect={"version-value": ("FAIL", rx(r'"1\.0\.7" is not a version of four numbers'))}),
    Scenario("version-absent", "the package writes no version value", registry=installed(version=None),
             expect={"version-value": ("SKIP", rx(r"HKLM\\Software\\Nightjar has no Version value: "
                                                  r"the package writes none"))}),

    # The task
    Scenario("task-missing", "no task Nightjar", registry=installed(), task=None,
             expect={"task": ("FAIL", rx(r"ITaskFolder::GetTask\(Nightjar\): 0x80070002\b.*"))}),
    Scenario("task-unreadable", "the stored task is not a definition", registry=installed(),
             task=b"\x00garbage, not a task",
             expect={"task": ("FAIL", rx(r"ITaskFolder::GetTask\(Nightjar\): 0x8004131A\b.*"))}),
    Scenario("task-denied", "Task Scheduler refuses to say who the task runs as: the check says to run "
             "it elevated", registry=installed(), task_failure="get_UserId=0x80070005",
             expect={"task": ("FAIL", rx(r"IPrincipal::get_UserId: 0x80070005 \(" + ELEVATED + r"\)"))}),
    Scenario("task-service-down", "Task Scheduler cannot be reached", registry=installed(),
             task_failure="Connect=0x80041315",
             expect={"task": ("FAIL", rx(r"ITaskService::Connect: 0x80041315\b.*"))}),
    Scenario("task-as-local-service", "the task runs as LOCAL SERVICE", registry=installed(),
             task=[("<UserId>S-1-5-18</UserId>", "<UserId>S-1-5-19</UserId>")],
             expect={"task": ("FAIL", rx(r'\\Nightjar runs as "S-1-5-19", not SYSTEM; seen: highest run '
                                         r"level, at boot, runs .*"))}),
    Scenario("task-as-group", "the task names a group, no account", registry=installed(),
             task=[("<UserId>S-1-5-18</UserId>", "<GroupId>S-1-5-32-545</GroupId>")],
             expect={"task": ("FAIL", rx(r'\\Nightjar runs as "", not SYSTEM; seen: .*'))}),
    Scenario("task-as-named-system", "the task names SYSTEM by name, not by SID", registry=installed(),
             task=[("<UserId>S-1-5-18</UserId>", "<UserId>NT AUTHORITY\\SYSTEM</UserId>")]),
    Scenario("task-limited", "the task runs with limited rights", registry=installed(),
             task=[("<RunLevel>HighestAvailable</RunLevel>", "<RunLevel>LeastPrivilege</RunLevel>")],
             expect={"task": ("FAIL", rx(r"\\Nightjar not at the highest run level; seen: as SYSTEM, .*"))}),
    Scenario("task-boot-trigger-off", "the boot trigger is disabled", registry=installed(),
             task=[("<Enabled>true</Enabled>", "<Enabled>false</Enabled>", 1)],
             expect={"task": ("FAIL", rx(r"\\Nightjar boot trigger 1 is disabled; seen: .*"))}),
    Scenario("task-trigger-ended", "the boot trigger's end boundary is past", registry=installed(),
             task=[("<Delay>PT1M</Delay>", "<Delay>PT1M</Delay>\n      <EndBoundary>2020-01-01T00:00:00Z</EndBoundary>")],
             expect={"task": ("FAIL", rx(r"\\Nightjar boot trigger 1 ended at 2020-01-01T00:00:00Z; seen: .*"))}),
    Scenario("task-trigger-not-started", "the boot trigger's start boundary is in the future", registry=installed(),
             task=[("<Delay>PT1M</Delay>", "<Delay>PT1M</Delay>\n      <StartBoundary>2999-01-01T00:00:00</StartBoundary>")],
             expect={"task": ("FAIL", rx(r"\\Nightjar boot trigger 1 starts only at 2999-01-01T00:00:00; "
                                         r"seen: .*"))}),
    Scenario("task-trigger-window", "the boot trigger started in the past and ends in the future, with offsets",
             registry=installed(),
             task=[("<Delay>PT1M</Delay>", "<Delay>PT1M</Delay>\n      <StartBoundary>2020-01-01T00:00:00+02:00"
                    "</StartBoundary>\n      <EndBoundary>2999-12-31T23:59:59.5-05:00</EndBoundary>")]),
    Scenario("task-battery-default", "the battery settings are left at Task Scheduler's defaults", registry=installed(),
             task=[("    <DisallowStartIfOnBatteries>false</DisallowStartIfOnBatteries>\n", ""),
                   ("    <StopIfGoingOnBatteries>false</StopIfGoingOnBatteries>\n", "")],
             expect={"task": ("FAIL", rx(r"\\Nightjar does not start on battery, stops when going on battery; "
                                         r"seen: .*"))}),
    Scenario("task-conditions", "the task waits for the computer to be idle and for a network",
             registry=installed(),
             task=[("<RunOnlyIfIdle>false</RunOnlyIfIdle>", "<RunOnlyIfIdle>true</RunOnlyIfIdle>"),
                   ("<RunOnlyIfNetworkAvailable>false</RunOnlyIfNetworkAvailable>",
                    "<RunOnlyIfNetworkAvailable>true</RunOnlyIfNetworkAvailable>")],
             expect={"task": ("FAIL", rx(r"\\Nightjar starts only when the computer is idle, starts only when "
                                         r"a network is available; seen: .*"))}),
    Scenario("task-no-time-limit", "the task may run for ever", registry=installed(),
             task=[("<ExecutionTimeLimit>PT10M</ExecutionTimeLimit>", "<ExecutionTimeLimit>PT0S</ExecutionTimeLimit>")],
             expect={"task": ("FAIL", rx(r'\\Nightjar no time limit \("PT0S"\); seen: .*'))}),
    Scenario("task-never-run", "the task has not run since it was registered", registry=installed(), last_run=None,
             expect={"task": ("FAIL", rx(r"\\Nightjar has never run: result 0x00041303 \(the task has not run "
                                         r"yet\); seen: .*"))}),
    Scenario("task-last-result", "the task's last run ended in a failure", registry=installed(),
             last_run=("46370.5", "0x80070002"),
             expect={"task": ("FAIL", rx(r"\\Nightjar last run 2026-12-14 12:00:00 local time ended with result "
                                         r"0x80070002 \(.+\); seen: .*"))}),
    Scenario("task-disabled", "the task itself is disabled", registry=installed(),
             task=[("<Enabled>true</Enabled>\n    <Hidden>", "<Enabled>false</Enabled>\n    <Hidden>")],
             expect={"task": ("FAIL", rx(r"\\Nightjar disabled; seen: as SYSTEM, .*"))}),
    Scenario("task-other-program", "the task runs a program elsewhere", registry=installed(),
             task=[("%ProgramFiles%\\Nightjar\\Nightjar.exe", "C:\\Users\\Public\\Nightjar.exe")],
             expect={"task": ("FAIL", rx(r"\\Nightjar runs C:\\Users\\Public\\Nightjar\.exe, not "
                                         + re.escape(PROGRAM) + "; seen: .*"))}),
    Scenario("task-quoted-program", "the task's command carries its quotes, as schtasks /TR may leave them",
             registry=installed(),
             task=[("%ProgramFiles%\\Nightjar\\Nightjar.exe", "&quot;C:\\Program Files\\Nightjar\\Nightjar.exe&quot;")]),
    Scenario("task-other-program-json", "the task runs a program in a folder with a non-ASCII name, as JSON",
             registry=installed(), json=True,
             task=[("%ProgramFiles%\\Nightjar\\Nightjar.exe", "C:\\Users\\Zo\u00eb\\Nightjar.exe")],
             expect={"task": ("FAIL", rx("\\\\Nightjar runs C:\\\\Users\\\\Zo\u00eb\\\\Nightjar\\.exe, not "
                                         + re.escape(PROGRAM) + "; seen: .*"))}),
    Scenario("task-second-action", "the task also shows a message", registry=installed(),
             task=[("</Exec>", "</Exec>\n    <ShowMessage><Title>t</Title><Body>b</Body></ShowMessage>")],
             expect={"task": ("FAIL", rx(r"\\Nightjar action 2 starts no program; seen: .*"))}),

    # Permissions
    Scenario("everyone-modify-folder", "Everyone may modify the folder", registry=installed(),
             folder_dacl=EVERYONE_MODIFY,
             expect={"permissions-folder": ("FAIL", rx(re.escape(FOLDER) + " is owned by " + WINE_OWNER + OWNED
                                                       + "; " + re.escape(FOLDER) + r": Everyone \(S-1-1-0\) "
                                                       r"may change it \(rights 0x[0-9A-F]{8}\)")),
                     # Modify holds DELETE: the folder itself may be removed.
                     "permissions-chain": ("FAIL", rx(r"C:\\Program Files is owned by " + WINE_OWNER + OWNED
                                                      + r"; C:\\Program Files\\Nightjar: Everyone \(S-1-1-0\) "
                                                      r"may delete or rename it \(rights 0x[0-9A-F]{8}\)"))}),
    Scenario("everyone-full-program", "Everyone has full control of the exe", registry=installed(),
             program_dacl=EVERYONE_FULL,
             expect={"permissions-program": ("FAIL", rx(re.escape(PROGRAM) + " is owned by " + WINE_OWNER + OWNED
                                                        + "; " + re.escape(PROGRAM) + r": Everyone \(S-1-1-0\) "
                                                        r"may change it \(rights 0x[0-9A-F]{8}\)"))}),
    Scenario("owner-another-user", "the folder belongs to another user, who may rewrite its list",
             registry=installed(), folder_uid=1,
             expect={"permissions-folder": ("FAIL", rx(re.escape(FOLDER) + r" is owned by [^;]*\(S-1-5-7\)"
                                                       + OWNED + ".*")),
                     "permissions-chain": ("FAIL", rx(r"C:\\Program Files is owned by " + WINE_OWNER + OWNED
                                                      + r"; C:\\Program Files\\Nightjar is owned by "
                                                      r"[^;]*\(S-1-5-7\)" + OWNED))}),
    Scenario("writable-parent", "anyone may delete or rename what C:\\Program Files holds",
             registry=installed(), parent_mode=0o777,
             expect={"permissions-chain": ("FAIL", rx(r"C:\\Program Files is owned by " + WINE_OWNER + OWNED
                                                      + r"; C:\\Program Files: Everyone \(S-1-1-0\) may "
                                                      r"delete or rename it \(rights 0x[0-9A-F]{8}\)"))}),

    # Wake armed
    Scenario("controller-not-armed", "two controllers may wake the computer, one is armed",
             registry=installed(), programmable=[MARVELL_8072, INTEL_NIC, ATHEROS_8131.upper()],
             armed=[MARVELL_8072],
             expect={"wake-armed": ("FAIL", rx("may wake the computer but not armed: " + re.escape(ATHEROS_8131)
                                               + "; armed: " + re.escape(MARVELL_8072)))}),
    Scenario("no-supported-hardware", "neither a known controller nor a Marvell or Atheros adapter",
             registry=installed(), programmable=[INTEL_NIC], armed=[INTEL_NIC],
             adapters=[("intel", INTEL, "bool:0")],
             expect={"wake-armed": ("SKIP", rx(r"none of Nightjar's 8 Marvell and Atheros controllers is "
                                               r"present \(powercfg -devicequery wake_programmable lists "
                                               r"none of them, WMI no Marvell or Atheros adapter\)")),
                     "magic-packet-only": ("SKIP", rx(r"no Marvell or Atheros adapter among the 1 in WMI"))}),
    Scenario("controller-other-name", "a second Marvell controller, listed as \"... #2\", may wake the "
             "computer: not one of the eight, so it cannot be armed", registry=installed(),
             programmable=[INTEL_NIC, MARVELL_8072 + " #2"], armed=[MARVELL_8072 + " #2"],
             expect={"wake-armed": ("FAIL", rx(r"WMI lists the Marvell or Atheros adapter " + re.escape(ATHEROS)
                                               + ", " + re.escape(MARVELL) + r", but powercfg -devicequery "
                                               r"wake_programmable lists none of Nightjar's 8 controllers: it "
                                               r"cannot be armed to wake the computer"))}),
    Scenario("controller-unknown", "powercfg lists none of the eight and WMI cannot be asked",
             registry=installed(), programmable=[INTEL_NIC], armed=[], wmi_failures={"connect": "0x80041003"},
             expect={"wake-armed": ("FAIL", rx(r"powercfg -devicequery wake_programmable lists none of Nightjar's "
                                               r"8 controllers, and whether a Marvell or Atheros adapter is "
                                               r"present is unknown: IWbemLocator::ConnectServer\(root\\wmi\): "
                                               r"0x80041003 \(" + ELEVATED + r"\)")),
                     "magic-packet-only": ("FAIL", rx(r"IWbemLocator::ConnectServer\(root\\wmi\): 0x80041003 .*"))}),
    Scenario("powercfg-byte-order-mark", "powercfg answers in UTF-16 with a byte order mark before the first "
             "device, the armed controller", registry=installed(), powercfg_utf16=True,
             programmable=[MARVELL_8072, INTEL_NIC], armed=[MARVELL_8072]),
    Scenario("powercfg-missing", "no powercfg in the system directory", registry=installed(),
             powercfg_missing=True,
             expect={"wake-armed": ("FAIL", rx(r"CreateProcessW " + TOOL + r": error 2\b.*"))}),
    Scenario("powercfg-hangs", "powercfg never ends: the check stops it and goes on", registry=installed(),
             powercfg_delay_ms=600000,
             expect={"wake-armed": ("FAIL", rx(TOOL + r" did not end within the check's 40 s; it was stopped"))}),
    Scenario("powercfg-fails", "powercfg ends with exit code 1", registry=installed(), powercfg_exit=1,
             expect={"wake-armed": ("FAIL", rx(TOOL + r" ended with exit code 1"))}),

    # Magic packet only
    Scenario("magic-packet-off", "the Atheros adapter wakes on any packet", registry=installed(),
             adapters=[("intel", INTEL, "bool:1"), ("atheros", ATHEROS, "bool:0"), ("marvell", MARVELL, "bool:1")],
             expect={"magic-packet-only": ("FAIL", rx(r"EnableWakeOnMagicPacketOnly of " + re.escape(ATHEROS)
                                                      + " is false"))}),
    Scenario("magic-packet-unreadable", "the adapter's setting cannot be read", registry=installed(),
             adapters=[("marvell", MARVELL, None)],
             expect={"magic-packet-only": ("FAIL", rx(r"IWbemClassObject::Get\(EnableWakeOnMagicPacketOnly\): "
                                                      r"0x80041002\b.*"))}),
    Scenario("no-routine-entry", "the platform has no T_RoutineEntry", registry=installed(), probe=False,
             expect={"magic-packet-only": ("SKIP", rx(r"the platform has no T_RoutineEntry: Nightjar changes "
                                                      r"no adapter here"))}),
    Scenario("wmi-denied", "WMI refuses the connection: the check says to run it elevated", registry=installed(),
             wmi_failures={"connect": "0x80041003"},
             expect={"magic-packet-only": ("FAIL", rx(r"IWbemLocator::ConnectServer\(root\\wmi\): 0x80041003 \("
                                                      + ELEVATED + r"\)"))}),
    Scenario("wmi-stuck-connect", "the WMI provider never answers the connection: the check ends by its "
             "deadline all the same", registry=installed(), wmi_stalls={"connect": 600000}, wmi_released=False,
             expect={"magic-packet-only": ("FAIL", rx(r"IWbemLocator::ConnectServer\(root\\wmi\) did not answer "
                                                      r"within the check's 40 s"))}),
    Scenario("wmi-stuck-next", "the WMI provider never hands out an instance: the enumeration gives up before "
             "the deadline and gives its objects back", registry=installed(), wmi_stalls={"next": 600000},
             expect={"magic-packet-only": ("FAIL", rx(r"IEnumWbemClassObject::Next did not answer within the "
                                                      r"check's 40 s"))}),
    # The command line
    Scenario("usage-question", "/? prints the usage to standard output", machine=False, switches=["/?"],
             usage=(0, USAGE, NOTHING)),
    Scenario("usage-help", "-HELP, as /help in any case and either prefix", machine=False, switches=["-HELP"],
             usage=(0, USAGE, NOTHING)),
    Scenario("usage-unknown", "a switch it does not know is named, with the usage, on standard error",
             machine=False, switches=["/portable", "/flet\u00e9"],
             usage=(87, NOTHING, re.compile(r'NightjarCheck\.exe: "/flet\?" is not one of its switches\r\n\r\n'
                                            + USAGE.pattern, re.S))),
    Scenario("usage-json-fleet", "/json and /fleet are two forms of the report: refused", machine=False,
             switches=["/json", "/fleet", "/?"],
             usage=(87, NOTHING, re.compile(r"NightjarCheck\.exe: /json and /fleet are two forms of the report: "
                                            r"give one\r\n\r\n" + USAGE.pattern, re.S))),

    # Armed by hand from the zip
    from_zip("portable", "Nightjar.exe run from the zip, no package: /portable skips what only an install "
             "can pass, and says why"),
    from_zip("portable-json", "the same as JSON, whose task reading is not started", json=True),

    # /fleet's one line
    from_zip("fleet-armed", "armed from the zip: ARMED, exit code 0", switches=["/fleet"]),
    from_zip("fleet-one-fail", "one controller may wake the computer but is not armed: NOT ARMED and why",
             switches=["/fleet"], programmable=[MARVELL_8072, ATHEROS_8131], armed=[MARVELL_8072],
             expect={"wake-armed": ("FAIL", rx("may wake the computer but not armed: " + re.escape(ATHEROS_8131)
                                               + "; armed: " + re.escape(MARVELL_8072)))}),
    from_zip("fleet-nothing-to-arm", "nothing failed, but none of the controllers is here: not ARMED, "
             "which needs wake-armed to pass", switches=["/fleet"], programmable=[INTEL_NIC], armed=[INTEL_NIC],
             adapters=[("intel", INTEL, "bool:0")],
             expect={"wake-armed": ("SKIP", rx(r"none of Nightjar's 8 Marvell and Atheros controllers is present "
                                               r"\(.*\)")),
                     "magic-packet-only": ("SKIP", ANY)}),
    Scenario("fleet-installed", "the default stays strict: under Wine the permission lines fail, each named",
             registry=installed(), switches=["/fleet"]),
    Scenario("fleet-cut", "a report too long for one line: cut to 2000 characters and says so, in ASCII, "
             "control characters and all", registry=installed(), switches=["/fleet"],
             task=[("%ProgramFiles%\\Nightjar\\Nightjar.exe", LONG_FOLDER + "\\Nightjar.exe")],
             programmable=[INTEL_NIC], armed=[], adapters=ODD_ADAPTERS,
             fleet_line=rx(r"(?=.{1997}\.\.\.\Z)NOT ARMED: task: \\Nightjar runs C:\\Users\\Zo\?\\Downloads .*"
                           r" \| permissions-folder: .* \| permissions-chain: .* \| permissions-program: .* \| "
                           r"wake-armed: WMI lists the Marvell or Atheros adapter PCI\\VEN_11AB&DEV_4364&SUBSYS_81F81040"
                           r"&REV_12\\Caf\?\?\[31m\? x+\\0, .*")),
    Scenario("planted-version-dll", "a version.dll beside the check, run from its own folder as from a download: "
             "the check never looks for it there", registry=installed(), planted_dll="version"),
    Scenario("all-wrong-json", "every check failing, as JSON", registry=installed(version="0.9.0.1"),
             program=True, folder_dacl=EVERYONE_MODIFY, program_dacl=EVERYONE_FULL, task=None,
             armed=[], adapters=[("atheros", ATHEROS, "bool:0")], json=True,
             expect={"version-value": ("FAIL", ANY), "task": ("FAIL", ANY), "permissions-folder": ("FAIL", ANY),
                     "permissions-chain": ("FAIL", ANY), "permissions-program": ("FAIL", ANY), "wake-armed": ("FAIL", ANY),
                     "magic-packet-only": ("FAIL", ANY)}),

    # Held to the one deadline, 40 s each: dealt to prefixes apart from the other stuck rows
    Scenario("fleet-stuck", "powercfg and WMI both hang: the check ends by its deadline, NOT ARMED, naming both",
             registry=installed(), switches=["/fleet"], powercfg_delay_ms=600000, wmi_stalls={"connect": 600000},
             wmi_released=False, max_seconds=STUCK_BOUND_S,
             expect={"wake-armed": ("FAIL", rx(TOOL + r" did not end within the check's 40 s; it was stopped")),
                     "magic-packet-only": ("FAIL", rx(r"IWbemLocator::ConnectServer\(root\\wmi\) did not answer "
                                                      r"within the check's 40 s"))}),
    Scenario("task-stuck", "Task Scheduler never answers: the task line says so by the deadline, the others "
             "are read meanwhile", registry=installed(), json=True, task_stall="Connect=600000",
             task_released=False, max_seconds=STUCK_BOUND_S,
             expect={"task": ("FAIL", rx(r"Task Scheduler did not answer within the check's 40 s"))}),
]

BY_NAME = {scenario.name: scenario for scenario in SCENARIOS}


def expected_lines(scenario: Scenario, version: str) -> List[Tuple[str, str, "re.Pattern"]]:
    lines = []
    for check in CHECKS:
        result, pattern = scenario.expect.get(check, PASSING[check])
        # With no folder to look at, its chain is skipped alike.
        if check == "permissions-chain" and scenario.expect.get("permissions-folder", ("",))[0] == "SKIP":
            result, pattern = scenario.expect["permissions-folder"]
        lines.append((check, result, re.compile(pattern.pattern.replace("{version}", re.escape(version)))))
    return lines
