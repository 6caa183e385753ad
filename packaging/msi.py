#!/usr/bin/env python3
"""The Windows Installer package, built with Debian's wixl from Nightjar.wxs.

    msi.py build --version VERSION --stage DIR --out FILE.msi
        From the staged Nightjar.exe and Nightjar-task.xml in DIR; VERSION is
        project(VERSION), major.minor.patch.build.
    msi.py product-version VERSION
        Prints the ProductVersion the package carries for VERSION.
"""
import argparse
import os
import re
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
WXS = os.path.join(HERE, "Nightjar.wxs")
FILES = ("Nightjar.exe", "Nightjar-task.xml")
# Windows Installer's limits on the three fields it compares.
MAJOR_MAX, MINOR_MAX, THIRD_MAX = 255, 255, 65535
# The build number's share of the third field: decimal, so 2.4.1.15 reads
# as 2.4.1015.
BUILD_SPAN = 1000
# Custom action type bits: run from the install script, and only on rollback.
IN_SCRIPT, ROLLBACK = 0x400, 0x100


class Failure(Exception):
    pass


def product_version(version):
    """Windows Installer ignores a fourth field, so patch and build share the
    third: major.minor.(patch * 1000 + build)."""
    fields = version.split(".")
    if not 1 <= len(fields) <= 4 or not all(field.isdigit() for field in fields):
        raise Failure(f"version {version!r} is not major[.minor[.patch[.build]]]")
    major, minor, patch, build = [int(field) for field in fields] + [0] * (4 - len(fields))
    third = patch * BUILD_SPAN + build
    if major > MAJOR_MAX or minor > MINOR_MAX or build >= BUILD_SPAN or third > THIRD_MAX:
        raise Failure(f"version {version} does not fit Windows Installer's: major and minor at most "
                      f"{MAJOR_MAX}, build at most {BUILD_SPAN - 1}, patch * {BUILD_SPAN} + build at most {THIRD_MAX}")
    return f"{major}.{minor}.{third}"


def build(version, stage, out):
    for name in FILES:
        if not os.path.isfile(os.path.join(stage, name)):
            raise Failure(f"no {name} in {stage}")
    partial = os.path.abspath(out + ".part")
    # wixl drops some custom actions with no more than a warning.
    env = dict(os.environ, G_DEBUG="fatal-warnings")
    try:
        # wixl takes the files' paths only relative to where it runs.
        done = subprocess.run(["wixl", "-a", "x64", "-D", "Version=" + product_version(version),
                               "-D", "Stage=.", "-o", partial, WXS],
                              cwd=stage, env=env, capture_output=True, text=True)
    except FileNotFoundError:
        raise Failure("wixl is missing (Debian package wixl; scripts/install-deps.sh installs it)")
    if done.returncode != 0 or not os.path.isfile(partial):
        if os.path.exists(partial):
            os.remove(partial)
        raise Failure(f"wixl failed with exit code {done.returncode}:\n{done.stdout}{done.stderr}")
    try:
        mark_rollback_actions(partial)
    except Failure:
        os.remove(partial)
        raise
    os.replace(partial, out)


def mark_rollback_actions(msi):
    """wixl writes an Execute="rollback" action as an immediate one, which
    would run at once instead of only when the install rolls back."""
    with open(WXS, encoding="utf-8") as f:
        names = re.findall(r'<CustomAction Id="(\w+)"[^>]*Execute="rollback"', f.read())
    for name in names:
        done = subprocess.run(["msiinfo", "export", msi, "CustomAction"], capture_output=True, text=True)
        kinds = [int(row.split("\t")[1]) for row in done.stdout.splitlines()[3:] if row.split("\t")[0] == name]
        if done.returncode != 0 or len(kinds) != 1:
            raise Failure(f"custom action {name} not found in the package (msitools' msiinfo)")
        query = f"UPDATE CustomAction SET Type = {kinds[0] | IN_SCRIPT | ROLLBACK} WHERE Action = '{name}'"
        if subprocess.run(["msibuild", msi, "-q", query], capture_output=True).returncode != 0:
            raise Failure(f"msibuild could not make {name} a rollback action")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    commands = parser.add_subparsers(dest="command", required=True)
    make = commands.add_parser("build")
    make.add_argument("--version", required=True)
    make.add_argument("--stage", required=True)
    make.add_argument("--out", required=True)
    show = commands.add_parser("product-version")
    show.add_argument("version")
    args = parser.parse_args()
    try:
        if args.command == "build":
            build(args.version, args.stage, args.out)
        else:
            print(product_version(args.version))
    except Failure as failure:
        print(f"msi.py: {failure}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
