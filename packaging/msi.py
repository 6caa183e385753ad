#!/usr/bin/env python3
"""The Windows Installer package, built with Debian's wixl from Nightjar.wxs.

    msi.py build --version VERSION --stage DIR --action DLL --out FILE.msi --source-date EPOCH
        From the staged Nightjar.exe and Nightjar-task.xml in DIR, with the
        install folder's check DLL (NightjarFolderCheck.dll); VERSION is
        project(VERSION), major.minor.patch.build. The same files, version and
        source date (seconds since 1970, see bom.py source-date) give the same
        bytes.
    msi.py product-version VERSION
        Prints the ProductVersion the package carries for VERSION.
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # nothing of a build's in the source tree
import bom  # noqa: E402
import msi_reader  # noqa: E402
import peversion  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
WXS = os.path.join(HERE, "Nightjar.wxs")
FILES = ("Nightjar.exe", "NightjarCheck.exe", "Nightjar-task.xml")
# The custom action DLL in the Binary table: run by the install, never installed.
ACTION = "NightjarFolderCheck.dll"
# Media/@Cabinet in Nightjar.wxs: the stream that holds them.
CABINET = "nightjar.cab"
# Windows Installer's limits on the three fields it compares.
MAJOR_MAX, MINOR_MAX, THIRD_MAX = 255, 255, 65535
# The build number's share of the third field: decimal, so 2.4.1.15 reads
# as 2.4.1015.
BUILD_SPAN = 1000
# Custom action type bits: run from the install script, and only on rollback.
IN_SCRIPT, ROLLBACK = 0x400, 0x100
# The summary fields wixl fills in and msibuild -s writes back with the
# PackageCode, which wixl draws at random whatever the .wxs says.
SUMMARY_FIELDS = ("Subject", "Author", "Template")
# The install folder's owner and access list, protected from what its parent
# grants: the boot task runs what is inside as SYSTEM, so only SYSTEM and
# Administrators change it, and Users read and execute (0x1200a9). The owner
# may always rewrite the list, so a folder that was there before the install
# is given one: SYSTEM. MsiLockPermissionsEx takes a whole security
# descriptor string, owner included
# (https://learn.microsoft.com/en-us/windows/win32/msi/msilockpermissionsex-table,
# https://learn.microsoft.com/en-us/windows/win32/secauthz/security-descriptor-string-format).
FOLDER_SDDL = "O:SYD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)"
# (MsiLockPermissionsEx key, Directory of a CreateFolder row, SDDL)
LOCKED_FOLDERS = (("NightjarInstallFolder", "INSTALLFOLDER", FOLDER_SDDL),)
LOCK_TABLE = ("CREATE TABLE `MsiLockPermissionsEx` (`MsiLockPermissionsEx` CHAR(72) NOT NULL, "
              "`LockObject` CHAR(72) NOT NULL, `Table` CHAR(32) NOT NULL, `SDDLText` LONGCHAR NOT NULL, "
              "`Condition` CHAR(255) PRIMARY KEY `MsiLockPermissionsEx`)")
TOOLS = (("wixl", "wixl"), ("msibuild", "msitools"), ("faketime", "faketime"))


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


def package_codes(version, stage, action):
    """(ProductCode, PackageCode): the same files and version give the same
    codes; any other build, a rebuild with another exe included, new ones."""
    paths = [os.path.join(stage, name) for name in FILES] + [action]
    return tuple("{%s}" % str(bom.derived_uuid(role, version, paths)).upper()
                 for role in ("ProductCode", "PackageCode"))


def summary(msi):
    try:
        fields = msi_reader.summary(msi)
    except msi_reader.Unreadable as error:
        raise Failure(f"the package wixl made cannot be read: {error}") from None
    return [fields.get(name, "") for name in SUMMARY_FIELDS]


def action_of(msi, folder):
    """Writes a built package's install folder check to folder, as a package
    built again around its files needs it; returns its path."""
    try:
        data = msi_reader.stream(msi, "Binary." + os.path.splitext(ACTION)[0])
    except msi_reader.Unreadable as error:
        raise Failure(f"{msi} has no install folder check to build again with: {error}") from None
    path = os.path.join(folder, ACTION)
    with open(path, "wb") as f:
        f.write(data)
    return path


def build(version, stage, out, source_date, action=None):
    """action: the install folder check DLL; None, the stage's own."""
    action = action or os.path.join(stage, ACTION)
    for name in FILES:
        if not os.path.isfile(os.path.join(stage, name)):
            raise Failure(f"no {name} in {stage}")
    if not os.path.isfile(action):
        raise Failure(f"no install folder check {action}")
    product_code, package_code = package_codes(version, stage, action)
    versions = staged_versions(stage)
    partial = os.path.abspath(out + ".part")
    # The cabinet keeps each file's modification time, in local time; the
    # summary the clock's. Both come from the source date, in UTC, on a
    # clock that stands still (faketime -f with an absolute time).
    clock = time.strftime("%Y-%m-%d %H:%M:%S", time.gmtime(source_date))
    # A faketime the caller runs under (the reproducibility test's) must not
    # reach wixl through its preload and shared clock.
    env = {key: value for key, value in os.environ.items()
           if not key.startswith("FAKETIME") and key != "LD_PRELOAD"}
    env.update(TZ="UTC", LC_ALL="C")
    # wixl drops some custom actions with no more than a warning.
    env["G_DEBUG"] = "fatal-warnings"
    for tool, package in TOOLS:
        if shutil.which(tool) is None:
            raise Failure(f"{tool} is missing (Debian package {package}; scripts/install-deps.sh installs it)")
    with tempfile.TemporaryDirectory(prefix="nightjar-msi.") as files:
        for name in FILES:
            shutil.copyfile(os.path.join(stage, name), os.path.join(files, name))
            os.utime(os.path.join(files, name), (source_date, source_date))
        shutil.copyfile(action, os.path.join(files, ACTION))
        # wixl takes the files' paths only relative to where it runs.
        done = subprocess.run(["faketime", "-f", clock, "wixl", "-a", "x64",
                               "-D", "Version=" + product_version(version), "-D", "Stage=.",
                               "-D", "ProductCode=" + product_code, "-D", "PackageCode=" + package_code,
                               "-D", "ExeVersion=" + versions["Nightjar.exe"],
                               "-o", partial, WXS],
                              cwd=files, env=env, capture_output=True, text=True)
        if done.returncode == 0 and os.path.isfile(partial):
            done = mark_rollback_actions(partial, clock, env)
        if done.returncode == 0:
            done = mark_versioned_files(partial, versions, clock, env)
        if done.returncode == 0:
            done = lock_folders(partial, clock, env)
        if done.returncode == 0:
            done = subprocess.run(["faketime", "-f", clock, "msibuild", partial, "-s", *summary(partial), package_code],
                                  env=env, capture_output=True, text=True)
    if done.returncode != 0 or not os.path.isfile(partial):
        if os.path.exists(partial):
            os.remove(partial)
        raise Failure(f"{done.args[3]} failed with exit code {done.returncode}:\n{done.stdout}{done.stderr}")
    os.replace(partial, out)


def mark_rollback_actions(msi, clock, env):
    """wixl writes an Execute="rollback" action as an immediate one, which
    would run at once instead of only when the install rolls back. The last
    tool's run: a failed one names what failed."""
    with open(WXS, encoding="utf-8") as f:
        names = re.findall(r'<CustomAction Id="(\w+)"[^>]*Execute="rollback"', f.read())
    done = subprocess.CompletedProcess(["faketime", "-f", clock, "msibuild"], 0, "", "")
    for name in names:
        try:
            kinds = [int(row[1]) for row in msi_reader.table(msi, "CustomAction").rows if row[0] == name]
        except msi_reader.Unreadable as error:
            done.returncode, done.stderr = 1, f"{error}\n"
            return done
        if len(kinds) != 1:
            done.returncode, done.stderr = 1, f"custom action {name} not found in the package\n"
            return done
        query = f"UPDATE CustomAction SET Type = {kinds[0] | IN_SCRIPT | ROLLBACK} WHERE Action = '{name}'"
        done = subprocess.run(["faketime", "-f", clock, "msibuild", msi, "-q", query],
                              env=env, capture_output=True, text=True)
        if done.returncode != 0:
            return done
    return done


def staged_versions(stage):
    """{staged file: its own file version, or None when it is no program}.
    A program without a version would be copied by hash, as a data file."""
    versions = {}
    for name in FILES:
        try:
            versions[name] = peversion.file_version(os.path.join(stage, name))
        except peversion.NotVersioned as error:
            raise Failure(f"{error}: each program the package installs needs its own file version")
    if versions.get("Nightjar.exe") is None:
        raise Failure(f"{os.path.join(stage, 'Nightjar.exe')} is not a Windows program")
    return versions


def run_queries(msi, queries, clock, env):
    """Each query in turn through msibuild; the last run, or the failed one."""
    done = subprocess.CompletedProcess(["faketime", "-f", clock, "msibuild"], 0, "", "")
    for query in queries:
        done = subprocess.run(["faketime", "-f", clock, "msibuild", msi, "-q", query],
                              env=env, capture_output=True, text=True)
        if done.returncode != 0:
            return done
    return done


def mark_versioned_files(msi, versions, clock, env):
    """wixl reads no version resource: it gives every file a hash and no
    version, so Windows Installer would treat a program as a data file. A
    versioned file is compared by its version, and a hash row is for
    unversioned files only."""
    with open(WXS, encoding="utf-8") as f:
        files = re.findall(r'<File Id="(\w+)" Name="([^"]+)"', f.read())
    queries = []
    for key, name in files:
        if versions.get(name) is not None:
            queries += [f"UPDATE `File` SET `Version` = '{versions[name]}' WHERE `File` = '{key}'",
                        f"DELETE FROM `MsiFileHash` WHERE `File_` = '{key}'"]
    return run_queries(msi, queries, clock, env)


def lock_folders(msi, clock, env):
    """wixl writes no permissions; a folder chosen under a drive's root would
    otherwise keep the grants its parent hands down."""
    queries = [LOCK_TABLE] + [
        "INSERT INTO `MsiLockPermissionsEx` (`MsiLockPermissionsEx`, `LockObject`, `Table`, `SDDLText`) "
        f"VALUES ('{key}', '{folder}', 'CreateFolder', '{sddl}')" for key, folder, sddl in LOCKED_FOLDERS]
    return run_queries(msi, queries, clock, env)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    commands = parser.add_subparsers(dest="command", required=True)
    make = commands.add_parser("build")
    make.add_argument("--version", required=True)
    make.add_argument("--stage", required=True)
    make.add_argument("--action")
    make.add_argument("--out", required=True)
    make.add_argument("--source-date", required=True, type=int)
    show = commands.add_parser("product-version")
    show.add_argument("version")
    args = parser.parse_args()
    try:
        if args.command == "build":
            build(args.version, args.stage, args.out, args.source_date, args.action)
        else:
            print(product_version(args.version))
    except Failure as failure:
        print(f"msi.py: {failure}", file=sys.stderr)
        return 1
    finally:
        # Whatever stopped a build, no half-made package is left.
        if args.command == "build" and os.path.exists(args.out + ".part"):
            os.remove(args.out + ".part")
    return 0


if __name__ == "__main__":
    sys.exit(main())
