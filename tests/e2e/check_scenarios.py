"""The scenarios of NightjarCheck.exe: the machine's state each one sets up
in the check's Wine prefix, and the lines the check must then print. Adding
a case is adding a row to SCENARIOS."""

import re
from dataclasses import dataclass, field
from datetime import datetime, timedelta, timezone
from typing import Dict, List, Optional, Tuple

import devicetable
from scenarios import ATHEROS, INTEL, MARVELL

FOLDER = "C:\\Program Files\\Nightjar\\"
PROGRAM = FOLDER + "Nightjar.exe"
# Two of the controllers, a Marvell (88E8072) and an Atheros (AR8131) one,
# and their number, from the code's table.
CONTROLLERS = devicetable.names()
MARVELL_8072, ATHEROS_8131 = CONTROLLERS[1], CONTROLLERS[3]
COUNT = str(len(CONTROLLERS))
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
          "permissions-chain", "permissions-program", "wake-armed", "magic-packet-only", "driver-wake",
          "fast-startup", "last-wake"]
# Wine shows every file and folder as owned by the prefix's user, which it
# also grants full control: an account the check must not trust. So under
# Wine the permission lines fail and name it, whatever the list says; the
# unit table (tests/unit/AccessJudgeTests.cpp) holds the descriptors that
# pass, and DEPLOYING.md lists their PASS as needing real Windows. A folder
# of another Unix user shows as owned by ANONYMOUS LOGON.
WINE_OWNER = r"[^;]*\(S-1-5-21-0-0-0-1000\)"
OWNED = ", who may rewrite its permissions"
ANY = re.compile(r".*")

# The vendors' hardware, by the chip table: one of Nightjar's Marvell chips,
# and devices of the same vendors that are none of them.
CHIPS = dict(devicetable.chips())
NAMES = devicetable.names()


def chip_instance(hardware: str, serial: str) -> str:
    return f"PCI\\{hardware}&SUBSYS_81F81043&REV_12\\4&{serial}&0&00E1"


def model_name(model: str) -> str:
    """The first of the eight names of a chip's model."""
    return next(name for name in NAMES if name.startswith(model + " "))


MARVELL_8072_HW = next(hw for hw, model in CHIPS.items() if model == "Marvell Yukon 88E8072")
ATHEROS_8131_HW = next(hw for hw, model in CHIPS.items() if model == "Atheros AR8131")
MARVELL_CHIP = chip_instance(MARVELL_8072_HW, "2A8B0A0B")
ATHEROS_SECOND = chip_instance(ATHEROS_8131_HW, "3C1D2E4F")
# A Killer controller (1969:E091) and a Marvell Wi-Fi card (11AB:2B38,
# 88W8897): their vendors' IDs, neither of Nightjar's chips.
KILLER = chip_instance("VEN_1969&DEV_E091", "5A6B7C8D")
MARVELL_WIFI = chip_instance("VEN_11AB&DEV_2B38", "6B7C8D9E")
KILLER_NIC = "Killer E2200 Gigabit Ethernet Controller"
WIFI_NIC = "Marvell AVASTAR Wireless-AC Network Controller"
NOT_NIGHTJARS = ": not one of Nightjar's controllers: keep this machine out of the deployment"
# The table's first chip, and the second IDs of the two chips that have two
# (its last row among them): each found, each told by its model.
MARVELL_8040T = chip_instance(next(hw for hw, model in CHIPS.items() if model == "Marvell Yukon 88E8040T"),
                              "1A2B3C4D")
ATHEROS_8151_V2 = chip_instance([hw for hw, model in CHIPS.items() if model == "Atheros AR8151"][1], "2B3C4D5E")
ATHEROS_8152_V2 = chip_instance([hw for hw, model in CHIPS.items() if model == "Atheros AR8152"][1], "3C4D5E6F")
EDGE_NAMES = [model_name(model) for model in ("Marvell Yukon 88E8040T", "Atheros AR8152", "Atheros AR8151")]
# An instance name of 256 characters, one more than a device instance this
# check reads into a key's path.
LONG_INSTANCE = ATHEROS.replace("&1D2DAE8&", "&" + "1" * (256 - len(ATHEROS) + 7) + "&")
ADAPTER_CLASS = "query:MSNdis_DeviceWakeOnMagicPacketOnly"

# What powercfg -lastwake prints: a device, the power button, nothing.
def wake_by(instance: str, labels: Tuple[str, str, str] = ("Type", "Instance Path", "Device")) -> List[str]:
    kind, path, device = labels
    return ["Wake History Count - 1", "Wake History [0]", "  Wake Source Count - 1", "  Wake Source [0]",
            f"    {kind}: {device}", f"    {path}: {instance}"]


POWER_BUTTON = ["Wake History Count - 1", "Wake History [0]", "  Wake Source Count - 1", "  Wake Source [0]",
                "    Type: Fixed Feature", "    Power Button"]
NO_WAKE = ["Wake History Count - 0"]
NOT_SHOWN = r"not yet shown to wake by the network: sleep it and send a magic packet"
DRIVER_DATE = "3-3-2015"
DRIVER_VERSION = "2.1.0.21"


def is_vendor(name: str) -> bool:
    return "VEN_11AB" in name or "VEN_1969" in name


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
    programmable: List[str] = field(default_factory=lambda: [INTEL_NIC, MARVELL_8072, ATHEROS_8131])
    armed: List[str] = field(default_factory=lambda: [MARVELL_8072, ATHEROS_8131])
    folder_uid: Optional[int] = None              # the folder's Unix owner, else the prefix's
    parent_mode: Optional[int] = None             # C:\\Program Files's Unix mode during the run
    powercfg_missing: bool = False
    powercfg_delay_ms: Optional[int] = None
    powercfg_exit: Optional[int] = None
    powercfg_utf16: bool = False                  # its answers in UTF-16, after a byte order mark
    probe: bool = True                            # T_RoutineEntry has an instance
    adapters: List[Tuple[str, str, str]] = field(default_factory=lambda: [
        ("intel", INTEL, "bool:0"), ("atheros", ATHEROS, "bool:1"), ("marvell", MARVELL_CHIP, "bool:0")])
    # The first vendor adapter's driver key: value -> (type, data), type None
    # for no such value; over *WakeOnMagicPacket "1", no sleep on
    # disconnect, and the driver's description, version and date.
    driver: Dict[str, Tuple[Optional[str], Optional[str]]] = field(default_factory=dict)
    # A vendor adapter's Driver value other than its own key; None: none.
    driver_link: Dict[int, Optional[str]] = field(default_factory=dict)
    addresses: bool = True                        # MSNdis_EthernetCurrentAddress gives each a MAC
    hiberboot: Optional[int] = 0                  # HiberbootEnabled; None, absent
    hibernate: Optional[int] = None               # HibernateEnabled; None, absent
    last_wake: List[str] = field(default_factory=lambda: wake_by(ATHEROS))
    # The JSON form's "adapters" (entry() each), checked when given.
    inventory: Optional[list] = None
    wmi_failures: Dict[str, str] = field(default_factory=dict)
    wmi_stalls: Dict[str, int] = field(default_factory=dict)  # step -> milliseconds
    wmi_released: bool = True                     # False: a stuck call keeps its objects to the end
    json: bool = False
    switches: List[str] = field(default_factory=list)  # more of the command line, e.g. ["/fleet"]
    task_stall: Optional[str] = None              # "<call>=<milliseconds>" the Task Scheduler stand-in sleeps
    task_released: bool = True                    # False: a stuck call keeps its objects to the end
    tz: Optional[str] = None                      # the computer's time zone, as TZ, else the machine's
    machine: bool = True                          # False: the command line alone, no machine set up
    max_seconds: Optional[int] = None             # the run, Wine's start included, ends within this
    # With /fleet: the line, when it is not the one the lines below make
    fleet_line: Optional["re.Pattern"] = None
    # The command line refused or only the usage asked for: (exit code, stdout, stderr) patterns
    usage: Optional[Tuple[int, "re.Pattern", "re.Pattern"]] = None
    planted_dll: Optional[str] = None             # a DLL's name, planted beside the exe, run from there
    wine_wmi: bool = False                        # Wine's own WMI client, not the test provider
    # What differs from every check passing: check -> (result, detail pattern)
    expect: Dict[str, Tuple[str, "re.Pattern"]] = field(default_factory=dict)


def installed(version: Optional[str] = VERSION, folder: str = FOLDER) -> dict:
    values = {"InstallFolder": ("REG_SZ", folder)}
    if version is not None:
        values["Version"] = ("REG_SZ", version)
    return values


def rx(text: str) -> "re.Pattern":
    return re.compile(text)


def driver_description(name: str) -> str:
    chip = next((model for hardware, model in CHIPS.items() if hardware in name), None)
    return (model_name(chip) if chip else "Other vendor's device") + " (driver)"


def driver_values(scenario: "Scenario", index: int, name: str) -> Dict[str, Tuple[Optional[str], Optional[str]]]:
    values = {"*WakeOnMagicPacket": ("REG_SZ", "1"), "*DeviceSleepOnDisconnect": ("REG_SZ", "0"),
              "DriverDesc": ("REG_SZ", driver_description(name)), "DriverVersion": ("REG_SZ", DRIVER_VERSION),
              "DriverDate": ("REG_SZ", DRIVER_DATE)}
    if index == 0:
        values.update(scenario.driver)
    return values


def mac_of(scenario: "Scenario", index: int) -> Optional[str]:
    return f"00-1B-FC-00-00-{index + 1:02X}" if scenario.addresses else None


def entry(name: str, chip: str, armed: Optional[bool], magic_packet_only: Optional[bool],
          index: Optional[int]) -> dict:
    """One adapter of the JSON form's inventory: index is its place in WMI's list, which its MAC
    address is made from (mac_of); None, WMI gives it none."""
    return {"instance": name, "chip": chip, "armed": armed, "magicPacketOnly": magic_packet_only,
            "driverVersion": DRIVER_VERSION, "driverDate": DRIVER_DATE,
            "mac": None if index is None else f"00-1B-FC-00-00-{index + 1:02X}"}


def boundary(hours_from_now: float, offset_hours: float) -> str:
    """A trigger boundary this many hours from now, written with the offset
    of a zone this many hours ahead of UTC. Computed when the row runs, an
    hour from now, so an offset applied the wrong way round, or not at all,
    puts it on the other side of now."""
    moment = datetime.now(timezone.utc) + timedelta(hours=hours_from_now)
    return moment.astimezone(timezone(timedelta(hours=offset_hours))).isoformat(timespec="seconds")


def local_boundary(hours_from_now: float, zone_hours: float) -> str:
    """The same in a zone's local time, written without an offset, with
    fractions of a second: Task Scheduler reads it in the computer's zone."""
    moment = datetime.now(timezone.utc) + timedelta(hours=hours_from_now)
    local = moment.astimezone(timezone(timedelta(hours=zone_hours))).replace(tzinfo=None)
    return local.isoformat(timespec="milliseconds")


def boot_trigger(start: Optional[str] = None, end: Optional[str] = None, enabled: bool = True) -> str:
    """One more boot trigger, to put after the package's own."""
    added = "".join(f"\n      <{name}>{value}</{name}>"
                    for name, value in (("StartBoundary", start), ("EndBoundary", end)) if value)
    return (f"\n    <BootTrigger>\n      <Enabled>{'true' if enabled else 'false'}</Enabled>{added}"
            "\n    </BootTrigger>")


def trigger(start: Optional[str] = None, end: Optional[str] = None) -> list:
    """The boot trigger's boundaries, as a task change."""
    added = "".join(f"\n      <{name}>{value}</{name}>"
                    for name, value in (("StartBoundary", start), ("EndBoundary", end)) if value)
    return [("<Delay>PT1M</Delay>", "<Delay>PT1M</Delay>" + added)]


def last_result(text: str) -> "re.Pattern":
    return rx(r"\\Nightjar last run 2026-12-14 12:00:00 local time, result " + text + r"; seen: .*")


ENDED_EAST = boundary(-1, 5)
STARTS_WEST = boundary(1, -3)
# Twenty minutes either side, in zones whose offsets have minutes: dropping
# the minutes, or their sign, moves either across now.
STARTS_WEST_MINUTES = boundary(1 / 3, -3.5)
ENDED_EAST_MINUTES = boundary(-1 / 3, 5.75)
# The farthest zone east there is.
ENDED_FARTHEST_EAST = boundary(-1, 14)
# A zone ten hours east of UTC, as TZ: a boundary without an offset read as
# UTC, or turned the wrong way, lies ten or twenty hours off.
TZ_EAST = "<+10>-10"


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
    "wake-armed": ("PASS", rx("armed: " + re.escape(MARVELL_8072 + ", " + ATHEROS_8131))),
    "magic-packet-only": ("PASS", rx(r"EnableWakeOnMagicPacketOnly of " + re.escape(ATHEROS) + " is true")),
    "driver-wake": ("PASS", rx(r"\*WakeOnMagicPacket is 1 for " + re.escape(driver_description(ATHEROS))
                               + ", version " + re.escape(DRIVER_VERSION) + ", " + re.escape(DRIVER_DATE))),
    "fast-startup": ("PASS", rx(r"Fast Startup is off \(HiberbootEnabled is 0\): Shut down powers the machine off")),
    "last-wake": ("PASS", rx(r"the last wake was by Nightjar's controller Atheros AR8131, " + re.escape(ATHEROS)
                             + r" \(powercfg -lastwake gives no time\)")),
}
DRIVER_OF_FIRST = re.escape(driver_description(ATHEROS) + ", version " + DRIVER_VERSION + ", " + DRIVER_DATE)
WMI_UNKNOWN = r"which adapter Nightjar changes is unknown: "
FAST_STARTUP_ON = r"Shut down keeps the system session: no wake from a shut down, and the boot task runs only at a restart"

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


# The check's 40 s deadline, and room for Wine's start on a busy machine;
# without one deadline over every reading, two stuck ones take 80 s.
STUCK_BOUND_S = 60
USAGE = re.compile(r"NightjarCheck\.exe \[/json \| /fleet\] \[/portable\]\r\n.*Run it\r\nelevated.*"
                   r"install-folder, program, version-value, task, permissions-folder,\r\n"
                   r"  permissions-chain, permissions-program, wake-armed, magic-packet-only,\r\n"
                   r"  driver-wake, fast-startup, last-wake\r\n.*within 40 s.*/json .*/fleet .*at most 2000 "
                   r"characters.*/portable .*/\?, /help .*exit code 87\.\r\n", re.S)
NOTHING = re.compile("")
# A long program path with a non-ASCII name, and adapter names with
# non-ASCII and control characters, make a /fleet line past its limit.
LONG_FOLDER = "C:\\Users\\Zo\u00eb\\" + "\\".join(["Downloads of the winter term"] * 7)
ODD_ADAPTERS = [(f"odd{i}", f"PCI\\VEN_11AB&DEV_436C&SUBSYS_81F8104{i}&REV_12\\Caf\u00e9\x1b[31m\u2603 "
                 + "x" * 60 + f"\\{i}", "bool:0") for i in range(8)]

ELEVATED = r"access denied: run NightjarCheck\.exe elevated, from an administrator's command prompt"
NO_FOLDER = (r".*runs " + re.escape(PROGRAM) + r", but the install folder is unknown: cannot tell "
             r"which program it should run; seen: .*")

SCENARIOS = [
    Scenario("all-right", "installed, task, permissions, wake and adapter as Nightjar leaves them",
             registry=installed()),
    Scenario("all-right-json", "the same, as one JSON object, with its inventory of the adapters",
             registry=installed(), json=True,
             inventory=[entry(ATHEROS, "Atheros AR8131", True, True, 1),
                        entry(MARVELL_CHIP, "Marvell Yukon 88E8072", True, False, 2)]),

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
    Scenario("task-as-named-local-service", "the task names LOCAL SERVICE by name: a name found is not SYSTEM "
             "for that", registry=installed(),
             task=[("<UserId>S-1-5-18</UserId>", "<UserId>NT AUTHORITY\\LOCAL SERVICE</UserId>")],
             expect={"task": ("FAIL", rx(r'\\Nightjar runs as "NT AUTHORITY\\LOCAL SERVICE", not SYSTEM; seen: '
                                         r"highest run level, .*"))}),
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
    Scenario("task-trigger-ended-east", "the boot trigger ended an hour ago, written with +05:00",
             registry=installed(), task=trigger(end=ENDED_EAST),
             expect={"task": ("FAIL", rx(r"\\Nightjar boot trigger 1 ended at " + re.escape(ENDED_EAST)
                                         + "; seen: .*"))}),
    Scenario("task-trigger-starts-west", "the boot trigger starts in an hour, written with -03:00",
             registry=installed(), task=trigger(start=STARTS_WEST),
             expect={"task": ("FAIL", rx(r"\\Nightjar boot trigger 1 starts only at " + re.escape(STARTS_WEST)
                                         + "; seen: .*"))}),
    Scenario("task-trigger-window-near", "the boot trigger started an hour ago, written with +05:00, and "
             "ends in an hour, written with -03:00", registry=installed(),
             task=trigger(start=boundary(-1, 5), end=boundary(1, -3))),
    Scenario("task-boot-triggers-none-starts", "a logon trigger, then boot triggers that start in 20 minutes "
             "(-03:30), ended 20 minutes ago (+05:45), start at no time and ended an hour ago (+14:00): none "
             "starts the task at boot",
             registry=installed(),
             task=[("<BootTrigger>", "<LogonTrigger>"), ("</BootTrigger>", "</LogonTrigger>"),
                   ("</LogonTrigger>", "</LogonTrigger>" + boot_trigger(start=STARTS_WEST_MINUTES)
                    + boot_trigger(end=ENDED_EAST_MINUTES) + boot_trigger(start="at the next start")
                    + boot_trigger(end=ENDED_FARTHEST_EAST))],
             expect={"task": ("FAIL", rx(r"\\Nightjar boot trigger 2 starts only at " + re.escape(STARTS_WEST_MINUTES)
                                         + r", boot trigger 3 ended at " + re.escape(ENDED_EAST_MINUTES)
                                         + r', boot trigger 4 starts at "at the next start", which is not a '
                                         r"time, boot trigger 5 ended at " + re.escape(ENDED_FARTHEST_EAST)
                                         + "; seen: .*"))}),
    Scenario("task-trigger-local-time", "the boot trigger started an hour ago in the computer's zone, ten hours "
             "east of UTC, written without an offset; a second one is disabled", registry=installed(), tz=TZ_EAST,
             task=trigger(start=local_boundary(-1, 10))
             + [("</BootTrigger>", "</BootTrigger>" + boot_trigger(enabled=False))]),
    Scenario("task-stops-on-battery", "the task stops when going on battery and waits for a network; it "
             "starts on battery and when the computer is not idle", registry=installed(),
             task=[("<StopIfGoingOnBatteries>false</StopIfGoingOnBatteries>",
                    "<StopIfGoingOnBatteries>true</StopIfGoingOnBatteries>"),
                   ("<RunOnlyIfNetworkAvailable>false</RunOnlyIfNetworkAvailable>",
                    "<RunOnlyIfNetworkAvailable>true</RunOnlyIfNetworkAvailable>")],
             expect={"task": ("FAIL", rx(r"\\Nightjar stops when going on battery, starts only when a network is "
                                         r"available; seen: .*"))}),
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
    # Windows gives a task that never ran a last run time, 1999-11-30.
    Scenario("task-never-run-dated", "the task has not run, with the last run time Windows then gives",
             registry=installed(), last_run=("36494", "0x41303"),
             expect={"task": ("FAIL", rx(r"\\Nightjar has never run: result 0x00041303 \(the task has not run "
                                         r"yet\); seen: .*"))}),
    Scenario("task-last-result", "the task's last run ended in a failure", registry=installed(),
             last_run=("46370.5", "0x80070002"),
             expect={"task": ("FAIL", last_result(r"0x80070002 \(.+\)"))}),
    Scenario("task-last-exit-code", "the task's last run ended with the program's exit code 1",
             registry=installed(), last_run=("46370.5", "1"),
             expect={"task": ("FAIL", last_result(r"1 \(the program's exit code\)"))}),
    Scenario("task-last-ended-by-user", "the task's last run was ended by a user", registry=installed(),
             last_run=("46370.5", "0x41306"),
             expect={"task": ("FAIL", last_result(r"0x00041306 \(the last run was ended by a user\)"))}),
    Scenario("task-last-still-running", "the task's last run has not ended", registry=installed(),
             last_run=("46370.5", "0x41301"),
             expect={"task": ("FAIL", last_result(r"0x00041301 \(the task is running\)"))}),
    Scenario("task-last-status", "the task's last run ended with a status code, negative as a result",
             registry=installed(), last_run=("46370.5", "0xC000013A"),
             expect={"task": ("FAIL", last_result(r"0xC000013A[^;]*"))}),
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
    Scenario("task-program-other-case", "the task's command names the installed program in other letters' "
             "case, as Windows' paths may", registry=installed(),
             task=[("%ProgramFiles%\\Nightjar\\Nightjar.exe", "C:\\PROGRAM FILES\\NIGHTJAR\\nightjar.exe")],
             expect={"task": ("PASS", rx(r"\\Nightjar as SYSTEM, highest run level, at boot, runs "
                                         r"C:\\PROGRAM FILES\\NIGHTJAR\\nightjar\.exe, runs on battery, .*"))}),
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
    Scenario("controller-not-armed", "a Marvell and an Atheros controller may wake the computer, one is armed",
             registry=installed(), programmable=[MARVELL_8072, INTEL_NIC, ATHEROS_8131.upper()],
             armed=[MARVELL_8072],
             expect={"wake-armed": ("FAIL", rx("may wake the computer but not armed: " + re.escape(ATHEROS_8131)
                                               + "; armed: " + re.escape(MARVELL_8072)))}),
    Scenario("no-supported-hardware", "neither a known controller nor a Marvell or Atheros adapter",
             registry=installed(), programmable=[INTEL_NIC], armed=[INTEL_NIC],
             adapters=[("intel", INTEL, "bool:0")], last_wake=NO_WAKE,
             expect={"wake-armed": ("SKIP", rx(r"none of Nightjar's " + COUNT + r" controllers is present \(powercfg "
                                               r"-devicequery wake_programmable lists none of them, WMI no "
                                               r"adapter of their chips\)")),
                     "magic-packet-only": ("SKIP", rx(r"no Marvell or Atheros adapter among the 1 in WMI")),
                     "driver-wake": ("SKIP", rx(r"no Marvell or Atheros adapter: no driver to look at")),
                     "last-wake": ("WARN", rx(r".*" + NOT_SHOWN))}),
    Scenario("controller-other-name", "the controllers are listed as \"... #2\": none of Nightjar's names, so "
             "neither can be armed", registry=installed(),
             programmable=[INTEL_NIC, MARVELL_8072 + " #2", ATHEROS_8131 + " #2"],
             armed=[MARVELL_8072 + " #2", ATHEROS_8131 + " #2"],
             expect={"wake-armed": ("FAIL", rx(r"not armed under one of Nightjar's names \(a second controller "
                                               r'is listed as "\.\.\. #2", which is none of them\): '
                                               r"Marvell Yukon 88E8072 \(WMI lists 1, powercfg arms 0: "
                                               + re.escape(MARVELL_CHIP) + r"\); Atheros AR8131 \(WMI lists 1, "
                                               r"powercfg arms 0: " + re.escape(ATHEROS) + r"\)"))}),
    Scenario("second-controller-not-armed-json", "two Atheros AR8131 controllers, the second listed as "
             "\"... #2\" and not armed; the inventory cannot tell which is armed", registry=installed(),
             adapters=[("intel", INTEL, "bool:0"), ("atheros", ATHEROS, "bool:1"),
                       ("atheros-2", ATHEROS_SECOND, "bool:0")],
             programmable=[INTEL_NIC, ATHEROS_8131, ATHEROS_8131 + " #2"], armed=[ATHEROS_8131], json=True,
             expect={"wake-armed": ("FAIL", rx(r"not armed under one of Nightjar's names \(a second controller "
                                               r'is listed as "\.\.\. #2", which is none of them\): '
                                               r"Atheros AR8131 \(WMI lists 2, powercfg arms 1: "
                                               + re.escape(ATHEROS) + " " + re.escape(ATHEROS_SECOND)
                                               + r"\); armed: " + re.escape(ATHEROS_8131)))},
             inventory=[entry(ATHEROS, "Atheros AR8131", None, True, 1),
                        entry(ATHEROS_SECOND, "Atheros AR8131", None, False, 2)]),
    Scenario("killer-alone", "a Killer controller, VEN_1969 but none of Nightjar's chips, is the only one",
             registry=installed(), adapters=[("intel", INTEL, "bool:0"), ("killer", KILLER, "bool:0")],
             programmable=[INTEL_NIC, KILLER_NIC], armed=[], last_wake=NO_WAKE,
             expect={"wake-armed": ("SKIP", rx(r"none of Nightjar's " + COUNT + r" controllers is present \(powercfg "
                                               r"-devicequery wake_programmable lists none of them, WMI no "
                                               r"adapter of their chips\); " + re.escape(KILLER + NOT_NIGHTJARS))),
                     "magic-packet-only": ("SKIP", rx(r"none of Nightjar's controllers is present: Nightjar "
                                                      r"would change " + re.escape(KILLER)
                                                      + r", which is not one of them")),
                     "driver-wake": ("PASS", rx(r"\*WakeOnMagicPacket is 1 for " + re.escape(
                         driver_description(KILLER)) + ".*")),
                     "last-wake": ("WARN", rx(r".*" + NOT_SHOWN))}),
    Scenario("wifi-before-atheros-json", "a Marvell Wi-Fi card listed before the Atheros controller: "
             "Nightjar changes the card, not the controller", registry=installed(),
             adapters=[("intel", INTEL, "bool:0"), ("wifi", MARVELL_WIFI, "bool:1"), ("atheros", ATHEROS, "bool:0")],
             programmable=[INTEL_NIC, WIFI_NIC, ATHEROS_8131], armed=[ATHEROS_8131], json=True,
             expect={"wake-armed": ("PASS", rx("armed: " + re.escape(ATHEROS_8131) + "; "
                                               + re.escape(MARVELL_WIFI + NOT_NIGHTJARS))),
                     "magic-packet-only": ("FAIL", rx(r"Nightjar changes " + re.escape(MARVELL_WIFI)
                                                      + r", which is not one of its controllers, and never the "
                                                      r"Atheros AR8131 " + re.escape(ATHEROS)
                                                      + r": it does not wake on magic packets only")),
                     "driver-wake": ("PASS", rx(r"\*WakeOnMagicPacket is 1 for " + re.escape(
                         driver_description(MARVELL_WIFI)) + ".*"))},
             inventory=[entry(MARVELL_WIFI, "other", None, True, 1),
                        entry(ATHEROS, "Atheros AR8131", True, False, 2)]),
    Scenario("edge-chips-json", "the table's first chip and the second IDs of AR8151 and AR8152, its last row, "
             "each armed under its model's name; the first one woke it last, told in lower case",
             registry=installed(), json=True,
             adapters=[("intel", INTEL, "bool:0"), ("m8040t", MARVELL_8040T, "bool:1"),
                       ("a8151", ATHEROS_8151_V2, "bool:0"), ("a8152", ATHEROS_8152_V2, "bool:0")],
             programmable=[INTEL_NIC] + EDGE_NAMES, armed=EDGE_NAMES, last_wake=wake_by(MARVELL_8040T.lower()),
             expect={"wake-armed": ("PASS", rx("armed: " + re.escape(", ".join(EDGE_NAMES)))),
                     "magic-packet-only": ("PASS", rx(r"EnableWakeOnMagicPacketOnly of " + re.escape(MARVELL_8040T)
                                                      + " is true")),
                     "driver-wake": ("PASS", rx(r"\*WakeOnMagicPacket is 1 for " + re.escape(
                         driver_description(MARVELL_8040T)) + ".*")),
                     "last-wake": ("PASS", rx(r"the last wake was by Nightjar's controller Marvell Yukon 88E8040T, "
                                              + re.escape(MARVELL_8040T.lower())
                                              + r" \(powercfg -lastwake gives no time\)"))},
             inventory=[entry(MARVELL_8040T, "Marvell Yukon 88E8040T", True, True, 1),
                        entry(ATHEROS_8151_V2, "Atheros AR8151", True, False, 2),
                        entry(ATHEROS_8152_V2, "Atheros AR8152", True, False, 3)]),
    Scenario("adapter-class-missing", "powercfg lists none of Nightjar's controllers and WMI has no adapters' "
             "class: whether one is present is unknown, and the line says why", registry=installed(),
             programmable=[INTEL_NIC], armed=[], wmi_failures={ADAPTER_CLASS: "0x80041010"},
             expect={"wake-armed": ("FAIL", rx(r"powercfg -devicequery wake_programmable lists none of Nightjar's "
                                               + COUNT + r" controllers, and whether one is present is unknown: "
                                               r"WMI has no MSNdis_DeviceWakeOnMagicPacketOnly class")),
                     "magic-packet-only": ("SKIP", rx(r"no MSNdis_DeviceWakeOnMagicPacketOnly class: no adapter "
                                                      r"that could wake on magic packets")),
                     "driver-wake": ("SKIP", rx(r"no Marvell or Atheros adapter: no driver to look at"))}),
    Scenario("controller-unknown", "powercfg lists none of Nightjar's controllers and WMI cannot be asked",
             registry=installed(), programmable=[INTEL_NIC], armed=[], wmi_failures={"connect": "0x80041003"},
             expect={"wake-armed": ("FAIL", rx(r"powercfg -devicequery wake_programmable lists none of Nightjar's "
                                               + COUNT + r" controllers, and whether one is present is unknown: "
                                               r"IWbemLocator::ConnectServer\(root\\wmi\): "
                                               r"0x80041003 \(" + ELEVATED + r"\)")),
                     "magic-packet-only": ("FAIL", rx(r"IWbemLocator::ConnectServer\(root\\wmi\): 0x80041003 .*")),
                     "driver-wake": ("WARN", rx(WMI_UNKNOWN + r"IWbemLocator::ConnectServer\(root\\wmi\): .*"))}),
    Scenario("powercfg-byte-order-mark", "powercfg answers in UTF-16 with a byte order mark before the first "
             "device, an armed controller, and before its last wake", registry=installed(), powercfg_utf16=True,
             programmable=[MARVELL_8072, INTEL_NIC, ATHEROS_8131], armed=[MARVELL_8072, ATHEROS_8131]),
    Scenario("powercfg-missing", "no powercfg in the system directory", registry=installed(),
             powercfg_missing=True,
             expect={"wake-armed": ("FAIL", rx(r"CreateProcessW " + TOOL + r": error 2\b.*")),
                     "last-wake": ("WARN", rx(r"powercfg -lastwake was not asked: powercfg could not be run for "
                                              r"wake-armed; " + NOT_SHOWN))}),
    Scenario("powercfg-hangs", "powercfg never ends: the check stops it, goes on, and does not ask it again",
             registry=installed(), powercfg_delay_ms=600000,
             expect={"wake-armed": ("FAIL", rx(TOOL + r" did not end within the check's 40 s; it was stopped")),
                     "last-wake": ("WARN", rx(r"powercfg -lastwake was not asked: .*"))}),
    Scenario("powercfg-fails", "powercfg ends with exit code 1", registry=installed(), powercfg_exit=1,
             expect={"wake-armed": ("FAIL", rx(TOOL + r" ended with exit code 1")),
                     "last-wake": ("WARN", rx(re.escape('"C:\\windows\\system32\\powercfg.exe" -lastwake')
                                              + r" ended with exit code 1; " + NOT_SHOWN))}),

    # Magic packet only
    Scenario("magic-packet-off", "the Atheros adapter wakes on any packet", registry=installed(),
             adapters=[("intel", INTEL, "bool:1"), ("atheros", ATHEROS, "bool:0"), ("marvell", MARVELL_CHIP, "bool:1")],
             expect={"magic-packet-only": ("FAIL", rx(r"EnableWakeOnMagicPacketOnly of " + re.escape(ATHEROS)
                                                      + " is false"))}),
    Scenario("magic-packet-unreadable", "the adapter's setting cannot be read", registry=installed(),
             adapters=[("marvell", MARVELL_CHIP, None)], programmable=[MARVELL_8072], armed=[MARVELL_8072],
             last_wake=wake_by(MARVELL_CHIP),
             expect={"wake-armed": ("PASS", rx("armed: " + re.escape(MARVELL_8072))),
                     "magic-packet-only": ("FAIL", rx(r"IWbemClassObject::Get\(EnableWakeOnMagicPacketOnly\): "
                                                      r"0x80041002\b.*")),
                     "driver-wake": ("PASS", rx(r"\*WakeOnMagicPacket is 1 for " + re.escape(
                         driver_description(MARVELL_CHIP)) + ".*")),
                     "last-wake": ("PASS", rx(r"the last wake was by Nightjar's controller Marvell Yukon 88E8072, "
                                              + re.escape(MARVELL_CHIP) + r" \(powercfg -lastwake gives no time\)"))}),
    Scenario("magic-packet-not-bool-json", "the Atheros adapter's setting is a number, not true or false",
             registry=installed(), json=True,
             adapters=[("intel", INTEL, "bool:0"), ("atheros", ATHEROS, "i4:1"), ("marvell", MARVELL_CHIP, "bool:0")],
             expect={"magic-packet-only": ("FAIL", rx(r"EnableWakeOnMagicPacketOnly of " + re.escape(ATHEROS)
                                                      + r" is not a true or false value \(type 3\)"))},
             inventory=[entry(ATHEROS, "Atheros AR8131", True, None, 1),
                        entry(MARVELL_CHIP, "Marvell Yukon 88E8072", True, False, 2)]),
    Scenario("adapters-query-fails", "the platform answers for T_RoutineEntry, but the adapters' query fails",
             registry=installed(), wmi_failures={ADAPTER_CLASS: "0x80041001"},
             expect={"magic-packet-only": ("FAIL", rx(r"IWbemServices::ExecQuery: 0x80041001\b.*")),
                     "driver-wake": ("WARN", rx(WMI_UNKNOWN + r"IWbemServices::ExecQuery: 0x80041001\b.*"))}),
    Scenario("no-routine-entry", "the platform has no T_RoutineEntry", registry=installed(), probe=False,
             expect={"magic-packet-only": ("SKIP", rx(r"the platform has no T_RoutineEntry: Nightjar changes "
                                                      r"no adapter here")),
                     "driver-wake": ("SKIP", rx(r"the platform has no T_RoutineEntry: Nightjar changes "
                                                r"no adapter here"))}),
    Scenario("wmi-denied", "WMI refuses the connection: the check says to run it elevated", registry=installed(),
             wmi_failures={"connect": "0x80041003"},
             expect={"magic-packet-only": ("FAIL", rx(r"IWbemLocator::ConnectServer\(root\\wmi\): 0x80041003 \("
                                                      + ELEVATED + r"\)")),
                     "driver-wake": ("WARN", rx(WMI_UNKNOWN + r"IWbemLocator::ConnectServer\(root\\wmi\): "
                                                r"0x80041003 \(" + ELEVATED + r"\)"))}),
    Scenario("wmi-stuck-connect", "the WMI provider never answers the connection: the check ends by its "
             "deadline all the same", registry=installed(), wmi_stalls={"connect": 600000}, wmi_released=False,
             expect={"magic-packet-only": ("FAIL", rx(r"IWbemLocator::ConnectServer\(root\\wmi\) did not answer "
                                                      r"within the check's 40 s")),
                     "driver-wake": ("WARN", rx(WMI_UNKNOWN + r"IWbemLocator::ConnectServer\(root\\wmi\) did not "
                                                r"answer within the check's 40 s"))}),
    Scenario("wmi-stuck-next", "the WMI provider never hands out an instance: the enumeration gives up before "
             "the deadline and gives its objects back", registry=installed(), wmi_stalls={"next": 600000},
             expect={"magic-packet-only": ("FAIL", rx(r"IEnumWbemClassObject::Next did not answer within the "
                                                      r"check's 40 s")),
                     "driver-wake": ("WARN", rx(WMI_UNKNOWN + r"IEnumWbemClassObject::Next did not answer "
                                                r"within the check's 40 s"))}),

    # The driver's own wake, on the adapter Nightjar changes
    Scenario("driver-wake-off", "the driver's *WakeOnMagicPacket is 0", registry=installed(),
             driver={"*WakeOnMagicPacket": ("REG_SZ", "0")},
             expect={"driver-wake": ("FAIL", rx(r"\*WakeOnMagicPacket is 0 for " + DRIVER_OF_FIRST
                                                + r": the driver does not wake on magic packets: with "
                                                r"magic-packet-only on, nothing on the network wakes this "
                                                r"machine"))}),
    Scenario("driver-wake-on-suffixed", "*WakeOnMagicPacket is 1; WMI's instance name carries a \"_0\" "
             "suffix, which the device instance does not", registry=installed(),
             adapters=[("intel", INTEL, "bool:0"), ("atheros", ATHEROS + "_0", "bool:1"),
                       ("marvell", MARVELL_CHIP, "bool:0")],
             last_wake=wake_by(ATHEROS),
             expect={"magic-packet-only": ("PASS", rx(r"EnableWakeOnMagicPacketOnly of " + re.escape(ATHEROS)
                                                      + "_0 is true"))}),
    Scenario("driver-wake-absent", "the driver key has no *WakeOnMagicPacket", registry=installed(),
             driver={"*WakeOnMagicPacket": (None, None)},
             expect={"driver-wake": ("WARN", rx(DRIVER_OF_FIRST + r" has no \*WakeOnMagicPacket value \(driver "
                                                r"key \{4d36e972-e325-11ce-bfc1-08002be10318\}\\0900\): whether "
                                                r"it wakes on magic packets is the driver's own default"))}),
    # Wine keeps no access lists on keys: a value of the wrong type takes
    # the same path as one the check is denied.
    Scenario("driver-wake-unreadable", "*WakeOnMagicPacket is binary, not the string the keyword is",
             registry=installed(), driver={"*WakeOnMagicPacket": ("REG_BINARY", "0100")},
             expect={"driver-wake": ("WARN", rx(r"\*WakeOnMagicPacket of " + DRIVER_OF_FIRST + r" cannot be "
                                                r"read \(driver key \{4d36e972-e325-11ce-bfc1-08002be10318\}"
                                                r"\\0900\): error 1630\b.*"))}),
    Scenario("driver-key-missing", "the adapter's device key names no driver key", registry=installed(),
             driver_link={0: None},
             expect={"driver-wake": ("WARN", rx(r"the driver key of " + re.escape(ATHEROS) + r" cannot be read: "
                                                r"HKLM\\SYSTEM\\CurrentControlSet\\Enum\\" + re.escape(ATHEROS)
                                                + r" Driver is absent"))}),
    Scenario("driver-key-elsewhere", "the adapter's Driver value points out of the network adapters' class",
             registry=installed(), driver_link={0: "{4d36e97d-e325-11ce-bfc1-08002be10318}\\0900"},
             expect={"driver-wake": ("WARN", rx(r"the driver key of " + re.escape(ATHEROS) + r" cannot be read: "
                                                r".* Driver names no network adapter's driver key under "
                                                r"\{4d36e972-e325-11ce-bfc1-08002be10318\}"))}),
    Scenario("sleep-on-disconnect", "the driver also sleeps on disconnect", registry=installed(),
             driver={"*DeviceSleepOnDisconnect": ("REG_SZ", "1")},
             expect={"driver-wake": ("WARN", rx(r"\*WakeOnMagicPacket is 1 for " + DRIVER_OF_FIRST + r", but so "
                                                r"is \*DeviceSleepOnDisconnect: the adapter powers down while "
                                                r"its cable is unplugged"))}),

    Scenario("driver-wake-other-value", "*WakeOnMagicPacket is 2, neither of the keyword's values",
             registry=installed(), driver={"*WakeOnMagicPacket": ("REG_SZ", "2")},
             expect={"driver-wake": ("WARN", rx(r'\*WakeOnMagicPacket is "2" for ' + DRIVER_OF_FIRST
                                                + r", neither 0 nor 1"))}),
    Scenario("driver-wake-trailing-underscore", "WMI's instance name ends in \"_\" with no digits: no suffix, "
             "so the device instance keeps it", registry=installed(),
             adapters=[("intel", INTEL, "bool:0"), ("atheros", ATHEROS + "_", "bool:1"),
                       ("marvell", MARVELL_CHIP, "bool:0")],
             expect={"magic-packet-only": ("PASS", rx(r"EnableWakeOnMagicPacketOnly of " + re.escape(ATHEROS)
                                                      + "_ is true"))}),
    Scenario("driver-wake-blank-in-name", "WMI's instance name holds a blank, which no device instance does",
             registry=installed(),
             adapters=[("intel", INTEL, "bool:0"), ("atheros", ATHEROS.replace("&0&", "&0 &"), "bool:1"),
                       ("marvell", MARVELL_CHIP, "bool:0")],
             expect={"magic-packet-only": ("PASS", rx(r"EnableWakeOnMagicPacketOnly of "
                                                      + re.escape(ATHEROS.replace("&0&", "&0 &")) + " is true")),
                     "driver-wake": ("WARN", rx(r"the driver key of " + re.escape(ATHEROS.replace("&0&", "&0 &"))
                                                + r" cannot be read: the instance name is no device instance "
                                                r"this check reads"))}),
    Scenario("driver-wake-long-name", "WMI's instance name is 256 characters, past a device instance's room",
             registry=installed(),
             adapters=[("intel", INTEL, "bool:0"), ("atheros", LONG_INSTANCE, "bool:1"),
                       ("marvell", MARVELL_CHIP, "bool:0")],
             expect={"magic-packet-only": ("PASS", rx(r"EnableWakeOnMagicPacketOnly of " + re.escape(LONG_INSTANCE)
                                                      + " is true")),
                     "driver-wake": ("WARN", rx(r"the driver key of " + re.escape(LONG_INSTANCE)
                                                + r" cannot be read: the instance name is no device instance "
                                                r"this check reads"))}),
    Scenario("driver-key-upper-case", "the Driver value names the class's GUID in capitals: the registry's "
             "names are the same in any case", registry=installed(),
             driver_link={0: "{4D36E972-E325-11CE-BFC1-08002BE10318}\\0900"}),
    Scenario("driver-key-not-digits", "the Driver value's subkey is not four digits", registry=installed(),
             driver_link={0: "{4d36e972-e325-11ce-bfc1-08002be10318}\\090a"},
             expect={"driver-wake": ("WARN", rx(r"the driver key of " + re.escape(ATHEROS) + r" cannot be read: "
                                                r".* Driver names no network adapter's driver key under "
                                                r"\{4d36e972-e325-11ce-bfc1-08002be10318\}"))}),
    Scenario("driver-key-five-digits", "the Driver value's subkey has five digits", registry=installed(),
             driver_link={0: "{4d36e972-e325-11ce-bfc1-08002be10318}\\09000"},
             expect={"driver-wake": ("WARN", rx(r"the driver key of " + re.escape(ATHEROS) + r" cannot be read: "
                                                r".* Driver names no network adapter's driver key under "
                                                r"\{4d36e972-e325-11ce-bfc1-08002be10318\}"))}),
    Scenario("driver-key-other-separator", "the Driver value parts the class and the subkey with a slash",
             registry=installed(), driver_link={0: "{4d36e972-e325-11ce-bfc1-08002be10318}/0900"},
             expect={"driver-wake": ("WARN", rx(r"the driver key of " + re.escape(ATHEROS) + r" cannot be read: "
                                                r".* Driver names no network adapter's driver key under "
                                                r"\{4d36e972-e325-11ce-bfc1-08002be10318\}"))}),
    # Fast Startup
    Scenario("fast-startup-on", "Fast Startup on, as Windows sets it, with hibernation on",
             registry=installed(), hiberboot=1, hibernate=1,
             expect={"fast-startup": ("WARN", rx(r"Fast Startup is on \(HiberbootEnabled is 1, HibernateEnabled "
                                                 r"is 1\): " + FAST_STARTUP_ON))}),
    Scenario("fast-startup-no-hibernation", "Fast Startup on, but hibernation off: Shut down powers off",
             registry=installed(), hiberboot=1, hibernate=0,
             expect={"fast-startup": ("PASS", rx(r"hibernation is off \(HibernateEnabled is 0\), and Fast "
                                                 r"Startup with it \(HiberbootEnabled is 1\): Shut down powers "
                                                 r"the machine off"))}),
    Scenario("fast-startup-unknown", "no HiberbootEnabled, hibernation not said to be off",
             registry=installed(), hiberboot=None, hibernate=1,
             expect={"fast-startup": ("WARN", rx(r"whether Fast Startup is on is unknown \(HiberbootEnabled is "
                                                 r"absent, HibernateEnabled is 1\); where it is on, as by "
                                                 r"default: " + FAST_STARTUP_ON))}),

    # The last wake
    Scenario("last-wake-localized", "the last wake was by the Marvell controller, told in German",
             registry=installed(),
             last_wake=wake_by(MARVELL_CHIP, ("Typ", "Instanzpfad", "Ger\u00e4t")),
             expect={"last-wake": ("PASS", rx(r"the last wake was by Nightjar's controller Marvell Yukon 88E8072, "
                                              + re.escape(MARVELL_CHIP) + r" \(powercfg -lastwake gives no time\)"))}),
    Scenario("last-wake-power-button", "the power button woke it last", registry=installed(),
             last_wake=POWER_BUTTON,
             expect={"last-wake": ("WARN", rx(r"the last wake Windows recorded was not by one of Nightjar's "
                                              r"controllers \(powercfg -lastwake: Wake History Count - 1 \| "
                                              r".*Type: Fixed Feature \| Power Button\): " + NOT_SHOWN))}),
    Scenario("last-wake-none", "no wake recorded", registry=installed(), last_wake=NO_WAKE,
             expect={"last-wake": ("WARN", rx(r"the last wake Windows recorded was not by one of Nightjar's "
                                              r"controllers \(powercfg -lastwake: Wake History Count - 0\): "
                                              + NOT_SHOWN))}),
    Scenario("last-wake-other-device", "another vendor's adapter woke it last: the Killer", registry=installed(),
             last_wake=wake_by(KILLER),
             expect={"last-wake": ("WARN", rx(r"the last wake Windows recorded was not by one of Nightjar's "
                                              r"controllers \(powercfg -lastwake: .*" + re.escape(KILLER)
                                              + r"\): " + NOT_SHOWN))}),

    # The command line
    Scenario("usage-question", "/? prints the usage to standard output", machine=False, switches=["/?"],
             usage=(0, USAGE, NOTHING)),
    Scenario("usage-help", "-HELP, as /help in any case and either prefix", machine=False, switches=["-HELP"],
             usage=(0, USAGE, NOTHING)),
    Scenario("usage-unknown", "a switch it does not know is named, with the usage, on standard error",
             machine=False, switches=["/portable", "/flet\u00e9"],
             usage=(87, NOTHING, re.compile(r'NightjarCheck\.exe: "/flet\?" is not one of its switches\r\n\r\n'
                                            + USAGE.pattern, re.S))),
    Scenario("usage-long-switch", "an unknown switch of 71 characters: its first 63 are named, and \"...\"",
             machine=False, switches=["/" + "x" * 70],
             usage=(87, NOTHING, re.compile(r'NightjarCheck\.exe: "/' + "x" * 62 + r'\.\.\." is not one of its '
                                            r"switches\r\n\r\n" + USAGE.pattern, re.S))),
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
             expect={"wake-armed": ("SKIP", rx(r"none of Nightjar's " + COUNT + r" controllers is present "
                                               r"\(.*\)")),
                     "magic-packet-only": ("SKIP", ANY), "driver-wake": ("SKIP", ANY)}),
    Scenario("fleet-installed", "the default stays strict: under Wine the permission lines fail, each named",
             registry=installed(), switches=["/fleet"]),
    Scenario("fleet-cut", "a report too long for one line: cut to 2000 characters and says so, in ASCII, "
             "control characters and all", registry=installed(), switches=["/fleet"],
             task=[("%ProgramFiles%\\Nightjar\\Nightjar.exe", LONG_FOLDER + "\\Nightjar.exe")],
             programmable=[INTEL_NIC], armed=[], adapters=ODD_ADAPTERS,
             fleet_line=rx(r"(?=.{1997}\.\.\.\Z)NOT ARMED: task: \\Nightjar runs C:\\Users\\Zo\?\\Downloads .*"
                           r" \| permissions-folder: .* \| permissions-chain: .* \| permissions-program: .* \| "
                           r"wake-armed: not armed under one of Nightjar's names .*PCI\\VEN_11AB&DEV_436C&SUBSYS_81F81040"
                           r"&REV_12\\Caf\?\?\[31m\? x+\\0 .*")),
    # Wine's own WMI locator loads uxtheme.dll by name, after the check has
    # started: on demand, from the WMI reading's thread.
    Scenario("planted-uxtheme-dll", "a uxtheme.dll beside the check, Wine's own WMI, which loads it by "
             "name: the system's copy is loaded, the planted one never", registry=installed(),
             planted_dll="uxtheme", wine_wmi=True,
             expect={"magic-packet-only": ("SKIP", rx(r"the platform has no T_RoutineEntry: Nightjar changes "
                                                      r"no adapter here")),
                     "driver-wake": ("SKIP", rx(r"the platform has no T_RoutineEntry: Nightjar changes "
                                                r"no adapter here"))}),
    Scenario("planted-version-dll", "a version.dll beside the check, run from its own folder as from a download: "
             "the check never looks for it there", registry=installed(), planted_dll="version"),
    Scenario("all-wrong-json", "every check failing, as JSON", registry=installed(version="0.9.0.1"),
             program=True, folder_dacl=EVERYONE_MODIFY, program_dacl=EVERYONE_FULL, task=None,
             armed=[], adapters=[("atheros", ATHEROS, "bool:0")], json=True,
             driver={"*WakeOnMagicPacket": ("REG_SZ", "0")}, hiberboot=1, last_wake=NO_WAKE, addresses=False,
             expect={"version-value": ("FAIL", ANY), "task": ("FAIL", ANY), "permissions-folder": ("FAIL", ANY),
                     "permissions-chain": ("FAIL", ANY), "permissions-program": ("FAIL", ANY), "wake-armed": ("FAIL", ANY),
                     "magic-packet-only": ("FAIL", ANY), "driver-wake": ("FAIL", ANY), "fast-startup": ("WARN", ANY),
                     "last-wake": ("WARN", ANY)},
             inventory=[entry(ATHEROS, "Atheros AR8131", False, False, None)]),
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
