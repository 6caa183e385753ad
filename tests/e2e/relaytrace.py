"""Reads what Wine prints with its relay channel on (WINEDEBUG=+relay, with
or without +timestamp and +pid): the calls the relay setting lets through,
the modules loaded (+loaddll), the heap check's errors (+heap), and apart
from them whatever else Wine printed, where a crash report would be. The
test bed and the benchmark both read their traces here."""

import re
from dataclasses import dataclass
from typing import List, Optional

PAUSE_MS = 300  # the wake phase's poll interval

# [seconds.millis:][pid:]tid:Call|Ret module.function(first argument ...
_RELAY = re.compile(r"^(?:(\d+)\.(\d+):)?(?:([0-9a-f]{4,}):)?([0-9a-f]{4,}):(Call|Ret)\s+(\w+)\.(\w+)\((\w*)")
# Wine's own tracing, as opposed to what the program or Wine report.
_TRACING = re.compile(r"^(?:\d+\.\d+:)?(?:[0-9a-f]{4,}:)?[0-9a-f]{4,}:"
                      r"(Call |Ret |Starting thread proc|trace:(?:relay|wbemprox|loaddll|heap):)")
# [seconds.millis:][pid:]tid:trace:loaddll:build_module Loaded L"path" at address: native|builtin
_LOADED = re.compile(r'^(?:\d+\.\d+:)?(?:([0-9a-f]{4,}):)?[0-9a-f]{4,}:trace:loaddll:\w+ Loaded L"(.*)" '
                     r"at [0-9A-Fa-f]+: (\w+)")
# What Wine's heap check reports, e.g. err:heap:validate_used_block ... invalid block tail
_HEAP_ERROR = re.compile(r"^(?:\d+\.\d+:)?(?:[0-9a-f]{4,}:)?[0-9a-f]{4,}:err:heap:")


@dataclass
class Module:
    pid: Optional[str]  # with +pid
    path: str           # as Windows names it, e.g. C:\windows\system32\uxtheme.dll
    kind: str           # "native" or "builtin"


@dataclass
class Call:
    ms: Optional[int]   # with +timestamp: Wine's clock, in ms
    pid: Optional[str]  # with +pid
    tid: str
    kind: str           # "Call" or "Ret"
    module: str         # as Wine spells it, e.g. KERNEL32
    function: str
    argument: str       # the first argument in hex, "" when there is none

    @property
    def is_pause(self) -> bool:
        # Nothing else in the program sleeps for exactly the poll interval.
        return (self.kind == "Call" and self.module.upper() == "KERNEL32" and self.function == "Sleep"
                and self.argument != "" and int(self.argument, 16) == PAUSE_MS)


class RelayTrace:
    def __init__(self, stderr: str):
        self.calls: List[Call] = []
        self.modules: List[Module] = []
        self.heap_errors: List[str] = []
        self.other: List[str] = []
        for line in stderr.splitlines():
            if _HEAP_ERROR.match(line):
                self.heap_errors.append(line)
                continue
            if not _TRACING.match(line):
                self.other.append(line)
                continue
            loaded = _LOADED.match(line)
            if loaded:
                pid, path, kind = loaded.groups()
                self.modules.append(Module(pid, path.replace("\\\\", "\\"), kind))
                continue
            match = _RELAY.match(line)
            if match:
                seconds, millis, pid, tid, kind, module, function, argument = match.groups()
                ms = int(seconds) * 1000 + int(millis) if seconds is not None else None
                self.calls.append(Call(ms, pid, tid, kind, module, function, argument))

    def pauses(self, pids=None) -> int:
        """The 300 ms pauses, of all processes or of those in pids."""
        return sum(1 for call in self.calls if call.is_pause and (pids is None or call.pid in pids))

    def processes_calling(self, function: str) -> set:
        return {call.pid for call in self.calls if call.function == function}
