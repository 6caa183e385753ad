#!/usr/bin/env python3
"""The shipped PowerShell scripts against the rules they must keep, since no
PowerShell runs here:

- ASCII, with CRLF line ends only: Intune's signature check wants UTF-8
  without a byte order mark, which ASCII is, and the signature block that
  osslsigncode appends ends its lines with CRLF;
- nothing Constrained Language mode refuses: no type literal, no static
  member (::), no Add-Type or New-Object, no method call, no class or using
  statement, no Invoke-Expression
  (https://learn.microsoft.com/en-us/powershell/module/microsoft.powershell.core/about/about_language_modes);
- the requirement script's chips are exactly those of wake/WakeChipTable.cpp,
  and so are those of DEPLOYING.md's "Targeting" and its WMI filter;
- the compliance script waits for the check longer than the check's own
  deadline and less than Configuration Manager's default script timeout;
- the custom compliance script shares the compliance script's part that
  finds, runs and judges the check, word for word, ends as Intune's custom
  compliance wants, and returns the settings its JSON rules judge.

    scripts.py SOURCE_DIR
"""
import json
import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
import devicetable  # noqa: E402

COMPLIANCE = "packaging/Nightjar-Compliance.ps1"
CUSTOM = "packaging/Nightjar-CustomCompliance.ps1"
CUSTOM_RULES = "packaging/Nightjar-CustomCompliance.json"
SHARED = re.compile(r"^# ---- shared with .*?^# ---- end of the shared part\r?$", re.M | re.S)
# (https://learn.microsoft.com/en-us/intune/intune-service/protect/compliance-custom-script)
CUSTOM_END = "return $hash | ConvertTo-Json -Compress"
HASH = re.compile(r"^\$hash = @\{(.*)\}\s*$", re.M)
REQUIREMENT = "packaging/Nightjar-Requirement.ps1"
GUIDE = "DEPLOYING.md"
TARGETING = "### Targeting\n"
WMI_FILTER = "SELECT * FROM Win32_PnPEntity WHERE "
# Where NightjarCheck.exe states the deadline its whole run ends by.
CHECK_NAMES = "check/CheckNames.h"
DEADLINE = re.compile(r"^const DWORD kRunTimeLimitMs = (\d+);$", re.M)
# Configuration Manager ends a compliance script after this many seconds by
# default (https://learn.microsoft.com/en-us/intune/configmgr/core/clients/deploy/about-client-settings#compliance-settings).
ENGINE_TIMEOUT = 60

# (what, pattern over the code with its comments taken out)
FORBIDDEN = (
    ("a type literal", re.compile(r"\[\s*[A-Za-z_][\w.`]*\s*(\[\s*\]\s*)?\]")),
    ("a static member (::)", re.compile(r"::")),
    ("Add-Type", re.compile(r"\bAdd-Type\b", re.I)),
    ("New-Object", re.compile(r"\bNew-Object\b", re.I)),
    ("a method call", re.compile(r"\.\s*[A-Za-z_]\w*\s*\(")),
    ("a class", re.compile(r"^\s*class\s", re.I | re.M)),
    ("a using statement", re.compile(r"^\s*using\s", re.I | re.M)),
    ("Invoke-Expression", re.compile(r"\b(Invoke-Expression|iex)\b", re.I)),
)
CHIP = re.compile(r"VEN_[0-9A-Fa-f]{4}&DEV_[0-9A-Fa-f]{4}")
WAIT = re.compile(r"^\$waitSeconds\s*=\s*(\d+)\s*$", re.M)


def code_of(text):
    """The script less its comments: a # that starts a token outside quotes
    ends the line's code. (No block comments or here-strings are used.)"""
    lines = []
    for line in text.splitlines():
        quote, kept = None, []
        for i, c in enumerate(line):
            if quote:
                if c == quote:
                    quote = None
            elif c in "'\"":
                quote = c
            elif c == "#" and (i == 0 or line[i - 1].isspace()):
                break
            kept.append(c)
        lines.append("".join(kept))
    return "\n".join(lines)


def text_problems(name, data):
    problems = []
    if data.startswith(b"\xef\xbb\xbf"):
        problems.append("starts with a byte order mark")
    bad = [i for i, byte in enumerate(data) if byte > 0x7E or (byte < 0x20 and byte not in (0x0A, 0x0D))]
    if bad:
        problems.append(f"not ASCII: {len(bad)} bytes, the first at offset {bad[0]}")
    if re.search(rb"(?<!\r)\n|\r(?!\n)", data):
        problems.append("a line end that is not CRLF")
    if re.search(rb"<#|@['\"]", data):
        problems.append("a block comment or here-string, which this check does not read")
    text = data.decode("ascii", "replace")
    code = code_of(text)
    for what, pattern in FORBIDDEN:
        found = pattern.search(code)
        if found:
            line = code.count("\n", 0, found.start()) + 1
            problems.append(f"{what}, which Constrained Language mode refuses, on line {line}: {found.group(0)!r}")
    return [f"{name}: {problem}" for problem in problems]


def chip_problems(where, text, once=True):
    """text names exactly the chips of the code's table (each once)."""
    listed = [chip.upper() for chip in CHIP.findall(text)]
    wanted = [chip for chip, _ in devicetable.chips()]
    problems = []
    if sorted(set(listed)) != sorted(set(wanted)):
        missing, extra = sorted(set(wanted) - set(listed)), sorted(set(listed) - set(wanted))
        problems.append(f"its chips are not wake/WakeChipTable.cpp's: missing {missing}, not in the table {extra}")
    if once and len(listed) != len(set(listed)):
        problems.append(f"a chip listed twice: {sorted(c for c in set(listed) if listed.count(c) > 1)}")
    if re.search(r"VEN_(11AB|1969)(?!&DEV_)", text, re.I):
        problems.append("matches a vendor alone, which brings in its other devices")
    return [f"{where}: {problem}" for problem in problems]


def guide_problems(text):
    """The guide's targeting names the same chips, its WMI filter each once."""
    if TARGETING not in text:
        return [f"{GUIDE}: no section {TARGETING.strip()!r}"]
    section = text.split(TARGETING, 1)[1].split("\n### ", 1)[0]
    filters = [line.strip() for line in section.splitlines() if line.strip().startswith(WMI_FILTER)]
    if len(filters) != 1:
        return [f"{GUIDE}: not one WMI filter query {WMI_FILTER!r} in its targeting ({len(filters)} found)"]
    return chip_problems(f"{GUIDE}, targeting", section, once=False) + \
        chip_problems(f"{GUIDE}, its WMI filter", filters[0])


def check_deadline(root):
    """The check's deadline in seconds, as its code states it."""
    with open(os.path.join(root, CHECK_NAMES), encoding="utf-8") as f:
        found = DEADLINE.findall(f.read())
    if len(found) != 1:
        sys.exit(f"scripts.py: no one kRunTimeLimitMs in {CHECK_NAMES}")
    return int(found[0]) / 1000


def wait_problems(code, deadline):
    found = WAIT.findall(code)
    if len(found) != 1:
        return [f"{COMPLIANCE}: no one '$waitSeconds = N' line ({len(found)} found)"]
    wait = int(found[0])
    if not deadline < wait < ENGINE_TIMEOUT:
        return [f"{COMPLIANCE}: waits {wait} s, not more than the check's {deadline:g} s and less than "
                f"Configuration Manager's {ENGINE_TIMEOUT} s"]
    if not re.search(r"-Timeout\s+\$waitSeconds\b", code):
        return [f"{COMPLIANCE}: $waitSeconds is not the wait's -Timeout"]
    return []


def custom_problems(compliance, custom, rules):
    problems = []
    shared = [SHARED.findall(text) for text in (compliance, custom)]
    if any(len(found) != 1 for found in shared):
        problems.append(f"{COMPLIANCE} and {CUSTOM} must each hold one shared part between its markers")
    elif shared[0] != shared[1]:
        problems.append(f"{CUSTOM}: its shared part is not {COMPLIANCE}'s, word for word")
    if custom.rstrip().splitlines()[-1:] != [CUSTOM_END]:
        problems.append(f"{CUSTOM}: does not end with {CUSTOM_END!r}")
    found = HASH.findall(code_of(custom))
    keys = set(re.findall(r"(\w+)\s*=", found[0])) if len(found) == 1 else set()
    try:
        names = {rule["SettingName"] for rule in json.loads(rules)["Rules"]}
    except (ValueError, KeyError, TypeError) as error:
        return problems + [f"{CUSTOM_RULES}: not custom compliance rules ({error})"]
    if not names or not names <= keys:
        problems.append(f"{CUSTOM_RULES} judges {sorted(names)}, {CUSTOM} returns only {sorted(keys)}")
    return problems


def main(argv):
    if len(argv) != 2:
        sys.exit(__doc__)
    problems, codes = [], {}
    for name in (COMPLIANCE, CUSTOM, REQUIREMENT):
        with open(os.path.join(argv[1], name), "rb") as f:
            data = f.read()
        problems += text_problems(name, data)
        codes[name] = data.decode("ascii", "replace")
    problems += chip_problems(REQUIREMENT, code_of(codes[REQUIREMENT]))
    problems += wait_problems(code_of(codes[COMPLIANCE]), check_deadline(argv[1]))
    with open(os.path.join(argv[1], CUSTOM_RULES), encoding="utf-8") as f:
        problems += custom_problems(codes[COMPLIANCE], codes[CUSTOM], f.read())
    with open(os.path.join(argv[1], GUIDE), encoding="utf-8") as f:
        problems += guide_problems(f.read())
    for problem in problems:
        print("FAIL", problem)
    if not problems:
        print(f"ok: {COMPLIANCE}, {CUSTOM} and {REQUIREMENT} keep their rules, and {GUIDE}'s targeting names "
              "the same chips")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
