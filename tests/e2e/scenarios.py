"""The end-to-end scenarios: what the stand-ins serve, and what Nightjar.exe
must then be seen doing. Adding a case is adding a row to SCENARIOS."""

import re
from dataclasses import dataclass, field
from typing import Dict, List, Optional, Tuple, Union

PROBE = "T_RoutineEntry"
ADAPTERS = "MSNdis_DeviceWakeOnMagicPacketOnly"
DENIED = "0x80041003"  # WBEM_E_ACCESS_DENIED

import devicetable  # noqa: E402

# What the wake phase must pass to powercfg, in order: the code's own table
# (WakeDeviceTableTest holds it to the exact names).
WAKE_PARAMETERS = devicetable.parameters()

INTEL = r"PCI\VEN_8086&DEV_10D3&SUBSYS_00008086&REV_00\3&11583659&0&C8"
ATHEROS = r"PCI\VEN_1969&DEV_1063&SUBSYS_83681043&REV_C0\4&1D2DAE8&0&00E4"
MARVELL = r"PCI\VEN_11AB&DEV_4364&SUBSYS_81F81043&REV_12\4&2A8B0A0B&0&00E1"


# --- what the fake WMI records, call by call ---------------------------------

def session() -> List[str]:
    return [
        "CreateLocator outer=null iid=IWbemLocator",
        'ConnectServer namespace="root\\\\wmi"[bstr] user=null password=null locale=null '
        "flags=0 authority=null context=null",
        "SetBlanket authn=10 authz=0 principal=null level=3 impersonation=3 identity=null "
        "capabilities=0",
    ]


def query(cls: str) -> str:
    return f'ExecQuery language="WQL"[bstr] query="SELECT * from {cls}"[bstr] flags=0x30 context=null'


def fetch(cls: str, label: str) -> str:
    return f"Next {cls} timeout=-1 count=1 -> {label}"


def read(label: str, prop: str) -> str:
    return f'Get {label} "{prop}" flags=0 type=null flavor=null'


def put(label: str) -> str:
    return f'Put {label} "EnableWakeOnMagicPacketOnly" flags=0 value=bool:-1 type=0'


def release(*names: str) -> List[str]:
    """The last Release of each object named, in this order."""
    return [f"Release {name}" for name in names]


def release_object(label: str) -> str:
    return f"Release object {label}"


# An operation's own objects go last and in this order, after the object in
# hand; those it never got are not released.
SESSION_OBJECTS = ("services", "locator", "enumerator")


def store(label: str) -> "re.Pattern":
    # The stored copy must carry the new value; its name is the scenario's own.
    return re.compile(rf"PutInstance {re.escape(label)} flags=0x1 context=null result=null : "
                      r"InstanceName=.* EnableWakeOnMagicPacketOnly=bool:-1")


def failed_query(cls: str) -> List[str]:
    return session() + [query(cls)] + release("services", "locator")


def probe_found(*labels: str) -> List[str]:
    found = [c for label in labels or ("entry",)
             for c in (fetch(PROBE, label), read(label, "Value"), release_object(label))]
    return session() + [query(PROBE)] + found + [fetch(PROBE, "end")] + release(*SESSION_OBJECTS)


def examine(label: str) -> List[str]:
    return [fetch(ADAPTERS, label), read(label, "InstanceName")]


def adapter_session(*passed_over: str) -> List[str]:
    """Up to the adapters that do not match, each let go at once."""
    return session() + [query(ADAPTERS)] + [c for label in passed_over
                                             for c in examine(label) + [release_object(label)]]


def no_match() -> List[str]:
    return [fetch(ADAPTERS, "end")] + release(*SESSION_OBJECTS)


def change(label: str) -> List[str]:
    """The matching adapter: read, changed, stored, then everything released."""
    return examine(label) + [put(label), store(label), release_object(label)] + release(*SESSION_OBJECTS)


Call = Union[str, "re.Pattern"]


@dataclass
class Scenario:
    name: str
    summary: str
    wmi: Optional[List[Call]]               # the exact calls; None: Wine's own WMI serves
    probe: List[tuple] = field(default_factory=lambda: [("entry", "i4:1")])
    adapters: List[tuple] = field(default_factory=list)  # (label, value of InstanceName or None)
    missing_classes: List[str] = field(default_factory=list)
    failures: Dict[str, str] = field(default_factory=dict)
    powercfg_delay_ms: Optional[int] = None
    powercfg_exit: Optional[int] = None
    powercfg_missing: bool = False
    decoys: bool = False
    fresh_prefix_with_display: bool = False
    watch_windows: bool = False             # needs the display: no new visible window may appear
    planted_dll: Optional[str] = None       # a DLL the run loads by name, planted beside the exe
    unix_locale: Dict[str, str] = field(default_factory=dict)  # the run's locale variables
    code_pages: Optional[Tuple[int, int]] = None  # (system, thread) the run must see

    @property
    def converts_names(self) -> bool:
        """Whether the run reads a string InstanceName, of which it makes a heap copy."""
        named = {label for label, name in self.adapters if name is not None and name.startswith("str:")}
        return self.wmi is not None and any(read(label, "InstanceName") in self.wmi for label in named)


def adapter(label: str, name: Optional[str]) -> tuple:
    return (label, name)


TYPICAL_ADAPTERS = [adapter("intel", "str:" + INTEL), adapter("atheros", "str:" + ATHEROS),
                    adapter("marvell", "str:" + MARVELL)]
TYPICAL_WMI = probe_found() + adapter_session("intel") + change("atheros")


def odd_name(label: str, value: Optional[str], summary: str) -> Scenario:
    """An adapter whose name can never match, listed before a Marvell one."""
    return Scenario(
        f"name-{label}", summary,
        adapters=[adapter(label, value), adapter("marvell", "str:" + MARVELL)],
        wmi=probe_found() + adapter_session(label) + change("marvell"))


# A Japanese Windows: Wine takes a process's system locale, and with it the
# ANSI code page 932, from LC_CTYPE, and the user's, which the thread starts
# with, from LC_MESSAGES, as Windows starts a thread with the user's locale
# (https://learn.microsoft.com/en-us/windows/win32/api/winnls/nf-winnls-setthreadlocale).
# LC_ALL would override both. The locale must be generated
# (scripts/install-deps.sh --test-locales).
def japanese_system(user_locale: str) -> Dict[str, str]:
    return {"LC_ALL": "", "LANG": "ja_JP.UTF-8", "LC_CTYPE": "ja_JP.UTF-8", "LC_MESSAGES": user_locale}


# In 932, \u65B0 is 0x90 0x56, and 0x56 is the 'V' of the Atheros marker;
# in 1252, \u00e9 is 0xE9, which 932 takes for a lead byte, swallowing the
# 'V' of the Marvell one. Converted and searched in one code page, only the
# Marvell adapter matches, whether the thread's is 932 or 1252.
DOUBLE_BYTE_ADAPTERS = [adapter("decoy", "str:PCI\\VEN_8086&DEV_10D3 \u65B0EN_1969"),
                        adapter("marvell", "str:R\u00e9seau \u00e9VEN_11AB&DEV_4364")]
DOUBLE_BYTE_WMI = probe_found() + adapter_session("decoy") + change("marvell")

SCENARIOS = [
    Scenario("typical", "the probe (T_RoutineEntry) finds one instance; adapters Intel, Atheros, Marvell: "
             "the Atheros one is changed and the Marvell one never fetched",
             adapters=TYPICAL_ADAPTERS, wmi=TYPICAL_WMI),

    # Failures of the probe session: no second session follows.
    Scenario("probe-no-instance", "T_RoutineEntry exists but has no instance: one session only",
             probe=[], adapters=TYPICAL_ADAPTERS,
             wmi=session() + [query(PROBE), fetch(PROBE, "end")] + release(*SESSION_OBJECTS)),
    Scenario("probe-class-missing", "root\\wmi has no T_RoutineEntry: the query fails",
             missing_classes=[PROBE], adapters=TYPICAL_ADAPTERS, wmi=failed_query(PROBE)),
    Scenario("probe-query-fails", "the probe query is refused",
             failures={"query:" + PROBE: DENIED}, adapters=TYPICAL_ADAPTERS,
             wmi=failed_query(PROBE)),
    Scenario("locator-fails", "the WMI locator cannot be created",
             failures={"locator": DENIED}, adapters=TYPICAL_ADAPTERS, wmi=session()[:1]),
    Scenario("connect-fails", "connecting to root\\wmi fails",
             failures={"connect": DENIED}, adapters=TYPICAL_ADAPTERS,
             wmi=session()[:2] + release("locator")),
    Scenario("blanket-fails", "the proxy blanket cannot be set",
             failures={"blanket": DENIED}, adapters=TYPICAL_ADAPTERS,
             wmi=session() + release("services", "locator")),

    # Failures of the adapter session.
    Scenario("adapter-locator-fails", "the second session's locator cannot be created",
             failures={"locator#2": DENIED}, adapters=TYPICAL_ADAPTERS,
             wmi=probe_found() + session()[:1]),
    Scenario("adapter-connect-fails", "the second connection fails",
             failures={"connect#2": DENIED}, adapters=TYPICAL_ADAPTERS,
             wmi=probe_found() + session()[:2] + release("locator")),
    Scenario("adapter-blanket-fails", "the second proxy blanket fails",
             failures={"blanket#2": DENIED}, adapters=TYPICAL_ADAPTERS,
             wmi=probe_found() + session() + release("services", "locator")),
    Scenario("adapter-query-fails", "the adapter query is refused",
             failures={"query:" + ADAPTERS: DENIED}, adapters=TYPICAL_ADAPTERS,
             wmi=probe_found() + failed_query(ADAPTERS)),
    Scenario("adapter-class-missing", "root\\wmi has no MSNdis_DeviceWakeOnMagicPacketOnly",
             missing_classes=[ADAPTERS], wmi=probe_found() + failed_query(ADAPTERS)),
    Scenario("put-fails", "changing the local copy fails: nothing is stored",
             failures={"put": DENIED}, adapters=TYPICAL_ADAPTERS,
             wmi=probe_found() + adapter_session("intel") + examine("atheros") + [put("atheros")]
             + [release_object("atheros")] + release(*SESSION_OBJECTS)),
    Scenario("store-fails", "storing the adapter back is refused (no administrator rights)",
             failures={"putinstance": DENIED}, adapters=TYPICAL_ADAPTERS, wmi=TYPICAL_WMI),

    # Which adapter is chosen.
    Scenario("no-adapters", "no network adapter at all", adapters=[],
             wmi=probe_found() + adapter_session() + no_match()),
    Scenario("no-supported-adapter", "only an Intel adapter: nothing is changed",
             adapters=[adapter("intel", "str:" + INTEL)],
             wmi=probe_found() + adapter_session("intel") + no_match()),
    Scenario("two-matches", "two Marvell adapters: only the first is changed, the second never fetched",
             adapters=[adapter("marvell-a", "str:" + MARVELL), adapter("marvell-b", "str:" + MARVELL)],
             wmi=probe_found() + adapter_session() + change("marvell-a")),
    Scenario("marvell-first", "Marvell listed before Atheros: Marvell is changed",
             adapters=[adapter("marvell", "str:" + MARVELL), adapter("atheros", "str:" + ATHEROS)],
             wmi=probe_found() + adapter_session() + change("marvell")),
    odd_name("null", "null", "an adapter whose name is null"),
    odd_name("integer", "i4:4523", "an adapter whose name is a number"),
    odd_name("empty", "str:", "an adapter whose name is empty"),
    odd_name("lower-case", "str:pci\\ven_11ab&dev_4364 and ven_1969",
             "markers in lower case only do not count"),
    odd_name("unreadable", None, "an adapter with no InstanceName property"),
    Scenario("name-64k", "a 64 KiB name with the Marvell marker at its very end still matches",
             adapters=[adapter("long", "str:" + "x" * (65536 - 8) + "VEN_11AB")],
             wmi=probe_found() + adapter_session() + change("long")),
    Scenario("name-non-ascii", "a name with accented letters around the Atheros marker matches",
             adapters=[adapter("accented", "str:R\u00e9seau \u00c9thernet PCI\\VEN_1969&DEV_1063")],
             wmi=probe_found() + adapter_session() + change("accented")),

    Scenario("japanese-system", "a Japanese Windows, code page 932 for the system and the thread: "
             "a double-byte character ending in a marker's first byte does not match, the Marvell "
             "adapter after it does", unix_locale=japanese_system("ja_JP.UTF-8"), code_pages=(932, 932),
             adapters=DOUBLE_BYTE_ADAPTERS, wmi=DOUBLE_BYTE_WMI),
    Scenario("japanese-system-english-user", "a Japanese Windows whose user runs English, code page "
             "932 for the system and 1252 for the thread: the same adapters, the same one changed",
             unix_locale=japanese_system("en_US.UTF-8"), code_pages=(932, 1252),
             adapters=DOUBLE_BYTE_ADAPTERS, wmi=DOUBLE_BYTE_WMI),

    # Probe values that own memory: each one read over, and the last one,
    # must be cleared, or its object is still alive when the provider unloads.
    Scenario("probe-object-values", "three probe instances whose values are objects and a string: "
             "none of them is left alive",
             probe=[("first", "object"), ("second", "str:two"), ("third", "object")],
             adapters=TYPICAL_ADAPTERS,
             wmi=probe_found("first", "second", "third") + adapter_session("intel") + change("atheros")),

    # The wake phase.
    Scenario("powercfg-slow", "each powercfg takes 0.7 s: launches strictly one after another",
             powercfg_delay_ms=700, adapters=TYPICAL_ADAPTERS, wmi=TYPICAL_WMI),
    Scenario("powercfg-exit-259", "powercfg exits with 259 (STILL_ACTIVE's value): the run still ends",
             powercfg_exit=259, adapters=TYPICAL_ADAPTERS, wmi=TYPICAL_WMI),
    Scenario("powercfg-decoys", "a powercfg.exe in the current folder and beside Nightjar.exe never runs",
             decoys=True, adapters=TYPICAL_ADAPTERS, wmi=TYPICAL_WMI),
    Scenario("powercfg-missing", "no powercfg anywhere, on a real display in a fresh Wine session: "
             "no error box, no pause, straight on to WMI",
             powercfg_missing=True, fresh_prefix_with_display=True,
             adapters=TYPICAL_ADAPTERS, wmi=TYPICAL_WMI),
    Scenario("no-window-typical", "the typical run watched on a real display: no window ever shows",
             powercfg_delay_ms=500, fresh_prefix_with_display=True, watch_windows=True,
             adapters=TYPICAL_ADAPTERS, wmi=TYPICAL_WMI),
    Scenario("no-window-all-failures", "everything fails, watched on a real display: no window, no box",
             powercfg_missing=True, fresh_prefix_with_display=True, watch_windows=True,
             failures={"locator": DENIED}, adapters=TYPICAL_ADAPTERS, wmi=session()[:1]),
    Scenario("wine-wmi", "Wine's own WMI, which has neither class: one connection, then done",
             fresh_prefix_with_display=True, wmi=None),
    # Wine's own WMI locator loads uxtheme.dll by name; Wine is told to
    # prefer a native copy, as Windows would take one found beside the exe.
    Scenario("planted-dll", "a uxtheme.dll planted beside Nightjar.exe, Wine's own WMI: the system's "
             "copy is loaded, the planted one never",
             fresh_prefix_with_display=True, wmi=None, planted_dll="uxtheme"),
]

BY_NAME = {s.name: s for s in SCENARIOS}
