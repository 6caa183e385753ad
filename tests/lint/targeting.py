#!/usr/bin/env python3
"""DEPLOYING.md's targeting script must find exactly Nightjar's chips, as the
chip table in wake/ states them: its PNPDeviceID pattern is the one made from
that table, so the guide's copy cannot drift from the code's.

    targeting.py DEPLOYING.md
"""

import os
import re
import sys
from collections import OrderedDict

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
import devicetable  # noqa: E402

SCRIPT_MATCH = re.compile(r"PNPDeviceID -match '([^']*)'")
# The vendors' devices that are none of Nightjar's chips: a Killer
# controller and a Marvell Wi-Fi card.
OTHERS = ["PCI\\VEN_1969&DEV_E091&SUBSYS_00000000&REV_10", "PCI\\VEN_11AB&DEV_2B38&SUBSYS_00000000&REV_00"]


def pattern_from_table() -> str:
    by_vendor = OrderedDict()
    for hardware, _ in devicetable.chips():
        vendor, device = hardware.split("&")
        by_vendor.setdefault(vendor, []).append(device[len("DEV_"):])
    return "|".join(f"{vendor}&DEV_({'|'.join(devices)})" for vendor, devices in by_vendor.items())


def main() -> int:
    with open(sys.argv[1], encoding="utf-8") as guide:
        found = SCRIPT_MATCH.findall(guide.read())
    wanted = pattern_from_table()
    problems = []
    if found != [wanted]:
        problems.append(f"the targeting script matches PNPDeviceID against {found!r}, not [{wanted!r}]")
    for hardware, model in devicetable.chips():
        if found and not re.search(found[0], "PCI\\" + hardware + "&SUBSYS_00000000&REV_00", re.IGNORECASE):
            problems.append(f"the targeting script misses {model} ({hardware})")
    for other in OTHERS:
        if found and re.search(found[0], other, re.IGNORECASE):
            problems.append(f"the targeting script takes {other}, none of Nightjar's chips")
    for problem in problems:
        print("FAIL:", problem)
    if not problems:
        print(f"ok: the targeting script finds the {len(devicetable.chips())} device IDs of the chip table")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
