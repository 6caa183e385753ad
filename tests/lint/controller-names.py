"""Holds the documents and the tests to the code's controller table: the
README's list is the table's names in their order, and no document or test
names a controller the table lacks or states how many there are. Only
WakeDeviceTableTest.HoldsTheControllersInOrder states the names; everything
else reads them (tests/e2e/devicetable.py) or leaves the number unsaid.

    controller-names.py SOURCE_DIR

Prints each place that disagrees, as FILE:LINE, and exits 1 if there is one."""
import os
import re
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
import devicetable  # noqa: E402

DOCUMENTS = ("README.md", "CONTRIBUTING.md", "DEPLOYING.md")
TEST_FOLDERS = ("tests", "scripts")
TEST_SUFFIXES = (".py", ".cpp", ".h", ".sh", ".txt", ".md")
# The pinning test: the one place that states the names.
PINNING_FILE = os.path.join("tests", "unit", "WakePhaseTests.cpp")
PINNING_TEST = "TEST(WakeDeviceTableTest, HoldsTheControllersInOrder)"
# The README's list: the bullets of this section.
README_SECTION = "## The controllers"
# A controller's name as the table spells them.
NAME = re.compile(r"(?:Marvell Yukon|Atheros AR)\w* [^\"`\n\\|]*?Controller(?: \(NDIS 6\.20\))?")
# A number of controllers, commands or launches, in words or digits.
NUMBER = r"(?:one|two|three|four|five|six|seven|eight|nine|ten|eleven|twelve|\d+)"
COUNT = re.compile(rf"\b{NUMBER}\s+(?:(?:known|wake|powercfg|Marvell|and|Atheros|failed|controllers')\s+){{0,3}}"
                   rf"(?:controllers|commands|launches|controller names)\b"
                   rf"|\b(?:all|none of) the {NUMBER}\b", re.I)


def readme_list(path):
    """The bullets of the README's controller section, or None."""
    with open(path, encoding="utf-8") as f:
        lines = f.read().splitlines()
    if README_SECTION not in lines:
        return None
    found = []
    for line in lines[lines.index(README_SECTION) + 1:]:
        if line.startswith("## "):
            break
        if line.startswith("- "):
            found.append(line[2:].strip().strip("`"))
    return found


def pinned_lines(path):
    """The line numbers of the pinning test's body."""
    with open(path, encoding="utf-8") as f:
        lines = f.read().splitlines()
    if PINNING_TEST not in lines:
        return None
    start = lines.index(PINNING_TEST)
    end = next(i for i in range(start, len(lines)) if lines[i] == "}")
    return set(range(start + 1, end + 2))


def scanned(source):
    for name in DOCUMENTS:
        yield name
    for folder in TEST_FOLDERS:
        for top, folders, names in os.walk(os.path.join(source, folder)):
            folders[:] = sorted(f for f in folders if f != "__pycache__")
            for name in sorted(names):
                if name.endswith(TEST_SUFFIXES):
                    yield os.path.relpath(os.path.join(top, name), source)


def problems(source):
    names = devicetable.names()
    if not names:
        yield "wake/WakeDeviceTable.cpp: no controller found in the table"
        return
    listed = readme_list(os.path.join(source, "README.md"))
    if listed is None:
        yield f"README.md: no section '{README_SECTION}' listing the controllers"
    elif listed != names:
        for i in range(max(len(listed), len(names))):
            theirs = listed[i] if i < len(listed) else "nothing"
            ours = names[i] if i < len(names) else "nothing"
            if theirs != ours:
                yield f"README.md, '{README_SECTION}' entry {i + 1}: {theirs!r}, the table has {ours!r}"
    pinned = pinned_lines(os.path.join(source, PINNING_FILE))
    if pinned is None:
        yield f"{PINNING_FILE}: no {PINNING_TEST}, the one test that holds the table to its names"
        pinned = set()
    known = set(names)
    this = os.path.relpath(os.path.abspath(__file__), os.path.abspath(source))
    for relative in scanned(source):
        if relative == this:
            continue
        with open(os.path.join(source, relative), encoding="utf-8", errors="replace") as f:
            for number, line in enumerate(f, 1):
                if relative == PINNING_FILE and number in pinned:
                    continue
                for name in NAME.findall(line):
                    if name not in known:
                        yield f"{relative}:{number}: names {name!r}, which the table does not hold"
                for count in COUNT.finditer(line):
                    yield f"{relative}:{number}: states a number of controllers ({count.group(0)!r}); " \
                          "say it without the number, or read it from the table"


def main(argv):
    if len(argv) != 2:
        sys.exit(__doc__)
    found = list(problems(argv[1]))
    for problem in found:
        print(problem)
    if found:
        print(f"FAIL: {len(found)} places disagree with wake/WakeDeviceTable.cpp")
        return 1
    print(f"the documents and tests agree with the table's {len(devicetable.names())} controllers")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
