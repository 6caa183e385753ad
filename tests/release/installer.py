#!/usr/bin/env python3
"""The Windows Installer package that scripts/release.sh makes beside the zip,
as packages.py make left it in WORK: checked, and run with Wine's msiexec.

    installer.py check GROUP WORK VERSION
        GROUP: package | tables | signature
    installer.py install WORK VERSION STANDIN_POWERCFG_EXE
        installs, rebuilds, upgrades, refuses and uninstalls in a throwaway
        Wine prefix of its own
    installer.py version SOURCE_DIR
        the ProductVersion made from project(VERSION), as the README gives it
"""
import glob
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from packages import CASES, case_folder, made, package, read, report, sha256, signature_problems  # noqa: E402

FIXTURE = os.path.join(HERE, "..", "wine", "fixture.sh")
INSTALLED = ("Nightjar.exe", "Nightjar-task.xml")
UNINSTALL_KEY = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall"
# Wine's msiexec gives Windows exit codes modulo 256.
FAILED_INSTALL = 1603 % 256
WAKE_COMMANDS = 8
# Custom action types that start a program: 2 (binary), 18 (installed file),
# 34 (in a folder), 50 (named by a property); and the option bits.
PROGRAM_TYPES = {2, 18, 34, 50}
IN_SCRIPT, NO_IMPERSONATE = 0x400, 0x800


def msi_module(tree):
    """packaging/msi.py of a source tree (one tree per run)."""
    sys.path.insert(0, os.path.join(tree, "packaging"))
    sys.dont_write_bytecode = True  # nothing of a test's in the source tree
    import msi
    return msi


def release_files(work, case, version):
    folder = case_folder(work, case)
    name = f"Nightjar-{version}-win64"
    return os.path.join(folder, name + ".msi"), os.path.join(folder, name + ".SHA256SUMS")


def table(msi, name):
    """The rows of one table, as lists of fields."""
    out = subprocess.run(["msiinfo", "export", msi, name], check=True, capture_output=True, text=True).stdout
    return [line.rstrip("\r").split("\t") for line in out.splitlines()[3:] if line.strip()]


def properties(msi):
    return {row[0]: row[1] for row in table(msi, "Property")}


# ---- checks of the packages release.sh made: each yields what is wrong

def check_package(work, version, _):
    for case in CASES:
        msi, sums = release_files(work, case, version)
        if case not in made(work, version):
            for path in (msi, sums):
                if os.path.exists(path):
                    yield f"{case.name}: {os.path.basename(path)} made although the release failed"
            continue
        if not os.path.isfile(msi) or not os.path.isfile(sums):
            yield f"{case.name}: no {os.path.basename(msi)} and {os.path.basename(sums)} beside the zip"
            continue
        listed = sorted(line.split("  ", 1)[1] for line in read(sums).splitlines())
        wanted = sorted(os.path.basename(path) for path in (msi, package(work, case, version)[0]))
        if listed != wanted:
            yield f"{case.name}: {os.path.basename(sums)} covers {listed}, not {wanted}"
        checked = subprocess.run(["sha256sum", "--strict", "-c", os.path.basename(sums)],
                                 cwd=case_folder(work, case), capture_output=True, text=True)
        if checked.returncode != 0:
            yield f"{case.name}: sha256sum -c {os.path.basename(sums)} failed:\n{checked.stdout}{checked.stderr}"
        unpacked = package(work, case, version)[1]
        with tempfile.TemporaryDirectory() as extracted:
            subprocess.run(["msiextract", "-C", extracted, msi], check=True, capture_output=True)
            found = {os.path.basename(path): path for path in glob.glob(os.path.join(extracted, "**", "*"),
                                                                         recursive=True) if os.path.isfile(path)}
            if sorted(found) != sorted(INSTALLED):
                yield f"{case.name}: the .msi holds {sorted(found)}, not {sorted(INSTALLED)}"
            for name in INSTALLED:
                if name in found and sha256(found[name]) != sha256(os.path.join(unpacked, name)):
                    yield f"{case.name}: the .msi's {name} is not the zip's"
        document = json.loads(read(os.path.join(unpacked, "Nightjar.spdx.json")))
        described = [p for p in document.get("packages", [])
                     if p.get("packageFileName") == "./" + os.path.basename(msi)]
        checksums = {c["algorithm"]: c["checksumValue"] for p in described for c in p.get("checksums", [])}
        if checksums.get("SHA256") != sha256(msi) or \
                not any(p["SPDXID"] in document.get("documentDescribes", []) for p in described):
            yield f"{case.name}: the SPDX document does not describe the .msi with its SHA-256"
        if os.path.basename(sums) not in read(os.path.join(unpacked, "DEPLOYING.txt")):
            yield f"{case.name}: DEPLOYING.txt does not name {os.path.basename(sums)}"


def check_tables(work, version, _):
    msi = release_files(work, CASES[0], version)[0]
    if not os.path.isfile(msi):
        yield "no unsigned .msi to read"
        return
    sequence = {row[0]: int(row[2]) for row in table(msi, "InstallExecuteSequence")}
    after, before = sequence.get("InstallFiles"), sequence.get("InstallFinalize")
    actions = table(msi, "CustomAction")
    if not actions:
        yield "the package has no custom action"
    for name, kind, *_ in actions:
        kind = int(kind)
        if name not in sequence:
            yield f"custom action {name} is not in InstallExecuteSequence"
        elif not after < sequence[name] < before:
            yield f"custom action {name} is at {sequence[name]}, not between InstallFiles ({after}) " \
                  f"and InstallFinalize ({before})"
        # Under Wine every action runs as the same user; Windows would start
        # an impersonated or immediate one as the installing user, or before
        # the files are in place.
        if kind & 0x3F in PROGRAM_TYPES and (kind & (IN_SCRIPT | NO_IMPERSONATE)) != IN_SCRIPT | NO_IMPERSONATE:
            yield f"custom action {name} (type {kind}) starts a program but is not deferred as SYSTEM"
    remove = sequence.get("RemoveExistingProducts")
    if remove is None or not sequence["InstallInitialize"] < remove < after:
        yield f"RemoveExistingProducts is at {remove}: not in the install's transaction before the files"


def check_signature(work, version, _):
    def in_cabinet(msi, data):
        # One byte of the embedded cabinet, which holds the exe; the
        # signature covers the streams' contents, not the file's free space.
        cabinet = subprocess.run(["msiinfo", "extract", msi, "nightjar.cab"], check=True,
                                 capture_output=True).stdout
        where = data.find(cabinet[len(cabinet) // 2:len(cabinet) // 2 + 64])
        return where if where >= 0 else None

    yield from signature_problems(work, version, "the .msi",
                                  lambda case: release_files(work, case, version)[0], in_cabinet)


# ---- the package under Wine's msiexec

def temp_root():
    """$TMPDIR, or /tmp when it is unset or in the home folder."""
    root = os.environ.get("TMPDIR", "")
    home = os.environ.get("HOME", "")
    if not os.path.isdir(root) or (home and (root + "/").startswith(home.rstrip("/") + "/")):
        return "/tmp"
    return root


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


class Prefix:
    """A throwaway prefix made like the test run's (tests/wine/fixture.sh,
    with the recording powercfg), so that installing and uninstalling
    disturbs no other test."""

    def __init__(self):
        self.folder = tempfile.mkdtemp(prefix="nightjar-wine-msi.", dir=temp_root())
        self.path = os.path.join(self.folder, "prefix")
        self.env = {k: v for k, v in os.environ.items() if k != "NIGHTJAR_WINE_FIXTURE"}
        self.env.update(WINEPREFIX=self.path, TMPDIR=self.folder, WINEDEBUG="-all",
                        WINEDLLOVERRIDES="mscoree,mshtml=")

    def make(self, powercfg):
        code, output = self.run([FIXTURE, "setup", powercfg], timeout=300)
        if code != 0:
            raise RuntimeError(f"the prefix could not be made:\n{output}")
        self.work = os.path.join(self.folder, "work")
        os.makedirs(self.work)
        # Wine starts no service while the session that made the prefix
        # lasts, and schtasks needs the task scheduler's. The next session's
        # server is kept up, so the many short Wine processes start quickly.
        self.run(["wineserver", "-k"])
        self.run(["wineserver", "-w"])
        self.run(["wineserver", "-p60"])
        self.launches_log = os.path.join(self.work, "powercfg.log")
        self.env["NIGHTJAR_POWERCFG_LOG"] = windows_path(self.launches_log)
        drive = os.path.join(self.path, "drive_c")
        self.install_folder = os.path.join(drive, "Program Files", "Nightjar")
        self.task_file = os.path.join(drive, "windows", "system32", "tasks", "Nightjar")
        self.cache = os.path.join(drive, "windows", "Installer")
        self.powercfg = os.path.join(drive, "windows", "system32", "powercfg.exe")

    def run(self, command, timeout=120):
        """(exit code, output). The output goes through a file: a Windows
        process left running, such as a service, would hold a pipe open."""
        with tempfile.TemporaryFile() as output:
            code = subprocess.run(command, env=self.env, stdin=subprocess.DEVNULL, stdout=output,
                                  stderr=subprocess.STDOUT, timeout=timeout).returncode
            output.seek(0)
            return code, output.read().decode("utf-8", "replace")

    def msiexec(self, option, msi, log_name):
        log = os.path.join(self.work, log_name + ".log")
        code = self.run(["wine", "msiexec", option, windows_path(msi), "/qn", "/l*v", windows_path(log)])[0]
        return code, (read(log, "rb").decode("utf-8", "replace") if os.path.exists(log) else "")

    def entries(self):
        """{key: {value name: data}} of the Programs entries named Nightjar."""
        out = self.run(["wine", "reg", "query", UNINSTALL_KEY, "/s"])[1]
        entries, values = {}, None
        for line in out.splitlines():
            line = line.rstrip("\r")
            if line.startswith("HKEY_"):
                values = entries.setdefault(line.rsplit("\\", 1)[1], {})
            elif values is not None and line.startswith("    "):
                fields = line.strip().split("    ")
                values[fields[0]] = fields[2] if len(fields) > 2 else ""
        return {key: values for key, values in entries.items() if values.get("DisplayName") == "Nightjar"}

    def launches(self):
        return len(read(self.launches_log).splitlines()) if os.path.exists(self.launches_log) else 0

    def running(self, program):
        """Whether a process of this prefix runs the program: Wine shows a
        Windows process's command line as the Linux one."""
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                with open(f"/proc/{pid}/cmdline", "rb") as f:
                    if program.encode() not in f.read():
                        continue
                with open(f"/proc/{pid}/environ", "rb") as f:
                    if f"WINEPREFIX={self.path}".encode() in f.read().split(b"\0"):
                        return True
            except OSError:
                pass
        return False

    def wait_for_exit(self, program):
        deadline = time.monotonic() + 60
        while self.running(program) and time.monotonic() < deadline:
            time.sleep(0.1)

    def remove(self):
        self.run([FIXTURE, "cleanup"])
        shutil.rmtree(self.folder, ignore_errors=True)


def raised(version):
    fields = version.split(".")
    return ".".join(fields[:3] + [str(int(fields[3]) + 1)])


def install_scenario(prefix, work, version):
    # The tree the release was made from.
    builder = msi_module(os.path.join(work, "tree"))
    release_msi = release_files(work, CASES[0], version)[0]
    unpacked = package(work, CASES[0], version)[1]
    if not os.path.isfile(release_msi):
        yield "no unsigned .msi from release.sh to install"
        return
    staged = {name: sha256(os.path.join(unpacked, name)) for name in INSTALLED}
    source_date = int(read(os.path.join(work, "source-date")))

    # From the zip's files: a rebuild of the same version (with an exe that
    # differs, as a rebuild's would: the same files give the same package),
    # one a build higher, and one whose task definition Task Scheduler rejects.
    rebuilt_stage = os.path.join(prefix.work, "rebuilt")
    os.makedirs(rebuilt_stage)
    shutil.copy(os.path.join(unpacked, "Nightjar-task.xml"), rebuilt_stage)
    with open(os.path.join(rebuilt_stage, "Nightjar.exe"), "wb") as f:
        f.write(read(os.path.join(unpacked, "Nightjar.exe"), "rb") + b"\0" * 8)
    rebuilt_files = {name: sha256(os.path.join(rebuilt_stage, name)) for name in INSTALLED}
    rebuilt, higher = (os.path.join(prefix.work, name) for name in ("rebuilt.msi", "higher.msi"))
    builder.build(version, rebuilt_stage, rebuilt, source_date)
    builder.build(raised(version), unpacked, higher, source_date)
    broken_stage = os.path.join(prefix.work, "broken")
    os.makedirs(broken_stage)
    shutil.copy(os.path.join(unpacked, "Nightjar.exe"), broken_stage)
    task = read(os.path.join(unpacked, "Nightjar-task.xml"), "rb").decode("utf-16")
    with open(os.path.join(broken_stage, "Nightjar-task.xml"), "wb") as f:
        f.write(b"\xff\xfe" + task.replace("</Settings>", "", 1).encode("utf-16-le"))
    broken = os.path.join(prefix.work, "broken.msi")
    builder.build(version, broken_stage, broken, source_date)

    def nothing_left(after):
        if os.path.exists(prefix.install_folder):
            yield f"{after}: {prefix.install_folder} is left: {os.listdir(prefix.install_folder)}"
        if os.path.exists(prefix.task_file):
            yield f"{after}: the task file is left"
        if prefix.entries():
            yield f"{after}: Programs entries are left: {sorted(prefix.entries())}"
        if glob.glob(os.path.join(prefix.cache, "*.msi")):
            yield f"{after}: a cached package is left in C:\\windows\\Installer"

    def installed_as(after, msi, product_version, files=staged):
        found = [name for name in INSTALLED
                 if not os.path.isfile(os.path.join(prefix.install_folder, name))
                 or sha256(os.path.join(prefix.install_folder, name)) != files[name]]
        if found:
            yield f"{after}: in Program Files\\Nightjar, {found} missing or not the staged files"
        if not os.path.isfile(prefix.task_file):
            yield f"{after}: no task file C:\\windows\\system32\\tasks\\Nightjar"
        entries = prefix.entries()
        code = properties(msi)["ProductCode"]
        if list(entries) != [code]:
            yield f"{after}: Programs entries {sorted(entries)}, not just {code}"
            return
        entry = entries[code]
        for name, wanted in (("DisplayVersion", product_version), ("Publisher", "Nightjar"),
                             ("InstallLocation", "C:\\Program Files\\Nightjar\\"),
                             ("NoModify", "0x1"), ("NoRepair", "0x1")):
            if entry.get(name) != wanted:
                yield f"{after}: the Programs entry's {name} is {entry.get(name)!r}, not {wanted!r}"

    def failed(what, code, log):
        tail = "\n".join(log.splitlines()[-12:])
        return f"{what}: msiexec exit {code}\n{tail}"

    product_version = builder.product_version(version)

    code, log = prefix.msiexec("/i", broken, "broken")
    if code == 0:
        yield failed("a task definition schtasks rejects was installed", code, log)
    if "NightjarRegisterTask" not in log:
        yield failed("the install with a rejected task definition failed before registering it", code, log)
    yield from nothing_left("the failed task registration")
    if prefix.launches():
        yield f"the failed install ran Nightjar.exe: {prefix.launches()} powercfg runs"

    code, log = prefix.msiexec("/i", release_msi, "install")
    if code != 0:
        yield failed("silent install", code, log)
        return
    # Nightjar.exe pauses 300 ms 16 times, so it cannot have finished its
    # eight commands unless msiexec waited for it.
    if prefix.launches() >= WAKE_COMMANDS:
        yield "silent install: msiexec waited for Nightjar.exe to end"
    yield from installed_as("silent install", release_msi, product_version)
    deadline = time.monotonic() + 60
    while prefix.launches() < WAKE_COMMANDS and time.monotonic() < deadline:
        time.sleep(0.2)
    # The next install replaces the exe, so this run ends first.
    prefix.wait_for_exit("Nightjar.exe")
    first_run = prefix.launches()
    if first_run != WAKE_COMMANDS:
        yield f"silent install: the stand-in powercfg ran {first_run} times, " \
              f"not {WAKE_COMMANDS}: Nightjar.exe did not run once"

    code, log = prefix.msiexec("/i", rebuilt, "rebuilt")
    if code != 0:
        yield failed("a rebuild of the same version", code, log)
    yield from installed_as("a rebuild of the same version", rebuilt, product_version, rebuilt_files)

    code, log = prefix.msiexec("/i", higher, "higher")
    if code != 0:
        yield failed(f"the upgrade to {raised(version)}", code, log)
    yield from installed_as(f"the upgrade to {raised(version)}", higher,
                            builder.product_version(raised(version)))

    code, log = prefix.msiexec("/i", release_msi, "lower")
    if code != FAILED_INSTALL:
        yield failed(f"{version} over {raised(version)}: not refused with 1603", code, log)
    yield from installed_as(f"{version} refused over {raised(version)}", higher,
                            builder.product_version(raised(version)))
    if prefix.launches() != first_run:
        yield f"a rebuild, an upgrade or a refused install ran Nightjar.exe: " \
              f"{prefix.launches() - first_run} more powercfg runs"

    code, log = prefix.msiexec("/x", higher, "uninstall")
    if code != 0:
        yield failed("uninstall", code, log)
    yield from nothing_left("uninstall")

    # Nightjar.exe's run is not the point here: without powercfg it ends at once.
    os.remove(prefix.powercfg)
    code, log = prefix.msiexec("/i", release_msi, "again")
    prefix.wait_for_exit("Nightjar.exe")
    if code != 0 or not os.path.isfile(prefix.task_file):
        yield failed("a second install", code, log)
        return
    os.remove(prefix.task_file)
    code, log = prefix.msiexec("/x", release_msi, "task-gone")
    if code != 0:
        yield failed("uninstall with the task already gone", code, log)
    yield from nothing_left("uninstall with the task already gone")


def command_install(work, version, powercfg):
    started = time.monotonic()
    prefix = Prefix()
    try:
        prefix.make(powercfg)
        problems = list(install_scenario(prefix, work, version))
    finally:
        prefix.remove()
    print(f"({time.monotonic() - started:.1f} s)")
    return report(problems, "install, rebuild, upgrade, refusal, uninstall and rollback under Wine's msiexec")


# project(VERSION) -> ProductVersion, or None where Windows Installer's
# limits refuse it.
ENCODINGS = [("2.4.1.15", "2.4.1015"), ("3.1.0.0", "3.1.0"), ("3", "3.0.0"), ("2.5.7", "2.5.7000"),
             ("255.255.65.535", "255.255.65535"),
             ("256.0.0.0", None), ("1.256.0.0", None), ("1.0.0.1000", None), ("1.0.65.536", None),
             ("1.0.66.0", None), ("1.0.0.0.1", None), ("1.0.x.0", None), ("", None)]
# Each first version is lower than the second, and must stay so.
ORDERED = [("2.0.0.3", "2.0.0.4"), ("2.0.0.999", "2.0.1.0"), ("2.0.65.535", "2.1.0.0"), ("2.9.9.9", "3.0.0.0")]


def command_version(source):
    builder = msi_module(source)

    def encoded(version):
        try:
            return builder.product_version(version)
        except builder.Failure:
            return None

    problems = []
    for version, wanted in ENCODINGS:
        if encoded(version) != wanted:
            problems.append(f"{version!r} gives ProductVersion {encoded(version)}, not {wanted or 'a refusal'}")
    for lower, higher in ORDERED:
        pair = [tuple(map(int, (encoded(v) or "0.0.0").split("."))) for v in (lower, higher)]
        if not pair[0] < pair[1]:
            problems.append(f"{lower} and {higher} give {pair}: Windows Installer would not see the upgrade")
    return report(problems, "ProductVersion is major.minor.(patch*1000+build) within Windows Installer's limits")


def command_check(group, work, version):
    checks = {"package": check_package, "tables": check_tables, "signature": check_signature}
    problems = list(checks[group](work, version, None))
    return report(problems, group)


def main(argv):
    if len(argv) == 5 and argv[1] == "check":
        return command_check(argv[2], os.path.abspath(argv[3]), argv[4])
    if len(argv) == 3 and argv[1] == "version":
        return command_version(os.path.abspath(argv[2]))
    if len(argv) == 5 and argv[1] == "install":
        return command_install(os.path.abspath(argv[2]), argv[3], os.path.abspath(argv[4]))
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
