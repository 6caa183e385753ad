"""Fails when the build lets a product source reach a folder above its own,
from a build folder's compile_commands.json:

    layers.py SOURCE BUILD

Each folder is a layer's target; a source may see its own folder and those
of the layers below, is compiled by its own folder's targets (or by a test),
and names the headers it includes by file name alone, so that only the
include path decides what it can reach."""
import json
import os
import re
import shlex
import sys

# Lowest first. A folder sees its own and those of the layers below it.
LAYERS = [("framework", "shared"), ("wake", "wmi", "access"), ("app", "check", "action")]
RANK = {folder: rank for rank, folders in enumerate(LAYERS) for folder in folders}


def folder_of(path, root):
    relative = os.path.relpath(path, root)
    return relative.split(os.sep)[0] if not relative.startswith("..") else None


def include_dirs(command):
    words = shlex.split(command["command"])
    for word in list(words):
        if word.startswith("@"):  # CMake's response file of -I options
            with open(os.path.join(command["directory"], word[1:]), encoding="utf-8") as f:
                words += shlex.split(f.read())
    for word, after in zip(words, words[1:] + [""]):
        if word == "-I" or word == "-isystem":
            yield after
        elif word.startswith("-I"):
            yield word[2:]


def faults(root, build):
    with open(os.path.join(build, "compile_commands.json"), encoding="utf-8") as f:
        commands = json.load(f)
    for command in commands:
        source = command["file"]
        folder = folder_of(source, root)
        if folder not in RANK:
            continue
        built_in = os.path.relpath(command["directory"], build).split(os.sep)[0]
        if built_in not in (folder, "tests"):
            where = "the top folder" if built_in == "." else built_in + "/"
            yield f"{os.path.relpath(source, root)} is compiled by a target of {where}"
        for directory in include_dirs(command):
            seen = folder_of(directory, root)
            if seen in RANK and seen != folder and RANK[seen] >= RANK[folder]:
                yield f"{os.path.relpath(source, root)} sees {seen}/, which is not below {folder}/"
    for folder in RANK:
        if not os.path.isdir(os.path.join(root, folder)):
            continue
        for name in sorted(os.listdir(os.path.join(root, folder))):
            if not name.endswith((".cpp", ".h")):
                continue
            with open(os.path.join(root, folder, name), encoding="utf-8") as f:
                for number, line in enumerate(f, 1):
                    include = re.match(r'\s*#\s*include\s*"([^"]*)"', line)
                    if include and ("/" in include.group(1) or "\\" in include.group(1)):
                        yield f"{folder}/{name}:{number} includes {include.group(1)} by its path"


def main(argv):
    if len(argv) != 3:
        sys.exit(__doc__)
    found = sorted(set(faults(os.path.realpath(argv[1]), os.path.realpath(argv[2]))))
    for fault in found:
        print(f"FAIL {fault}")
    if found:
        return 1
    print("every product source sees only its own folder and those below it")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
