"""Nightjar's controllers as the code states them, read from wake/: the
tests and documents take the names and chips from here, never their own
copy. The one test that holds the table to the exact names is the unit
test WakeDeviceTableTest; WakeChipTableTest holds the chips' IDs."""

import os
import re
from typing import List, Tuple

WAKE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "wake")

_ENTRY = re.compile(r'^\s*"(-DEVICEENABLEWAKE \\"(.*)\\")",\s*$')
_CHIP = re.compile(r'^\s*\{L"(VEN_[0-9A-F]{4}&DEV_[0-9A-F]{4})", L"([^"]*)"\},\s*$')


def _rows(file: str, pattern: "re.Pattern[str]") -> List[Tuple[str, ...]]:
    with open(os.path.join(WAKE, file), encoding="utf-8") as source:
        rows = [m.groups() for m in map(pattern.match, source) if m]
    if not rows:
        raise ValueError(f"no table rows found in wake/{file}")
    return rows


def parameters() -> List[str]:
    """What the wake phase passes to powercfg, in order."""
    return [row[0].replace('\\"', '"') for row in _rows("WakeDeviceTable.cpp", _ENTRY)]


def names() -> List[str]:
    """The controllers' names, in the order they are run."""
    return [row[1] for row in _rows("WakeDeviceTable.cpp", _ENTRY)]


def chips() -> List[Tuple[str, str]]:
    """(\"VEN_xxxx&DEV_xxxx\", model) for each row of the chip table."""
    return [(row[0], row[1]) for row in _rows("WakeChipTable.cpp", _CHIP)]
