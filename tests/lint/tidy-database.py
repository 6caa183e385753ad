"""Writes the compile commands of the shipped programs' own targets, from a
build folder's compile_commands.json, to OUT/compile_commands.json.

    tidy-database.py BUILD OUT TARGET...

The test executables compile some production sources again with the same
flags; clang-tidy would analyse each of those sources once per target."""
import json
import os
import re
import sys


def main(argv):
    if len(argv) < 4:
        sys.exit(__doc__)
    build, out, targets = argv[1], argv[2], set(argv[3:])
    with open(os.path.join(build, "compile_commands.json"), encoding="utf-8") as f:
        commands = json.load(f)
    kept, found = [], set()
    for command in commands:
        target = re.search(r"CMakeFiles/([^/ ]+)\.dir/", command.get("command", ""))
        if target and target.group(1) in targets:
            kept.append(command)
            found.add(target.group(1))
    missing = targets - found
    if missing:
        sys.exit(f"tidy-database.py: no compile command of {', '.join(sorted(missing))} in {build}")
    os.makedirs(out, exist_ok=True)
    with open(os.path.join(out, "compile_commands.json"), "w", encoding="utf-8") as f:
        json.dump(kept, f, indent=1)
    print(f"{len(kept)} of {len(commands)} compile commands kept")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
