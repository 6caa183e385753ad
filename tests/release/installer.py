#!/usr/bin/env python3
"""The Windows Installer package that scripts/release.sh makes beside the zip,
as packages.py make left it in WORK: checked, and run with Wine's msiexec.

    installer.py check GROUP WORK VERSION
        GROUP: package | tables | signature
    installer.py prefix make FOLDER STANDIN_POWERCFG_EXE STANDIN_SCHTASKS_EXE
    installer.py prefix remove FOLDER
        a throwaway Wine prefix in FOLDER (nightjar-wine*, in the temporary
        folder), with the recording powercfg and schtasks
    installer.py install WORK VERSION FOLDER PATH [TASK_SCHEDULER_STANDIN_DLL]
        one PATH of installs, repairs, upgrades, refusals and removals (see
        PATHS), in the prefix made in FOLDER; with the stand-in, a step
        marked for it then runs the installed NightjarCheck.exe, which must
        pass
    installer.py version SOURCE_DIR
        the ProductVersion made from project(VERSION), as the README gives it
"""
import glob
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from packages import CASES, case_folder, made, package, read, report, sha256, signature_problems  # noqa: E402
import taskdef  # noqa: E402

FIXTURE = os.path.join(HERE, "..", "wine", "fixture.sh")
INSTALLED = ("Nightjar.exe", "NightjarCheck.exe", "Nightjar-task.xml")
UNINSTALL_KEY = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall"
# Wine's msiexec gives Windows exit codes modulo 256.
FAILED_INSTALL = 1603 % 256
# A custom action that fails: 1603 on Windows, 1627 from Wine's msiexec.
FAILED_ACTION = {1603 % 256, 1627 % 256}
WAKE_COMMANDS = 8
# Custom action types that start a program: 2 (binary), 18 (installed file),
# 34 (in a folder), 50 (named by a property); and the option bits.
PROGRAM_TYPES = {2, 18, 34, 50}
IN_SCRIPT, NO_IMPERSONATE = 0x400, 0x800
SET_PROPERTY = 51


def packaging_module(tree, name="msi"):
    """A module of a source tree's packaging/ (one tree per run)."""
    sys.path.insert(0, os.path.join(tree, "packaging"))
    sys.dont_write_bytecode = True  # nothing of a test's in the source tree
    return __import__(name)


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
    conditions = {row[0]: row[1] for row in table(msi, "InstallExecuteSequence")}
    setters = {source: target for _, kind, source, target, *_ in actions if int(kind) & 0x3F == SET_PROPERTY}
    for name, kind, source, target, *_ in actions:
        kind = int(kind)
        if name not in sequence:
            yield f"custom action {name} is not in InstallExecuteSequence"
        # A property set before the folders are resolved acts on nothing yet.
        elif kind & 0x3F == SET_PROPERTY and not kind & IN_SCRIPT and sequence[name] < sequence["CostFinalize"]:
            pass
        elif not after < sequence[name] < before:
            yield f"custom action {name} is at {sequence[name]}, not between InstallFiles ({after}) " \
                  f"and InstallFinalize ({before})"
        if kind & IN_SCRIPT:
            # Installed and REMOVE mislead on an advertised install and on a
            # feature removed by name; the component's action state does not.
            condition = conditions.get(name, "")
            if not re.search(r"\$\w+=[23]\b", condition) or re.search(r"\b(Installed|REMOVE)\b", condition):
                yield f"custom action {name} runs on {condition!r}, not on a component's action state"
        if kind & 0x3F in PROGRAM_TYPES and not (kind & 0x3F == 50 and
                                                   re.search(r"[]\\]schtasks\.exe$", setters.get(source, "").lower())):
            yield f"custom action {name} starts a program that is not schtasks: Nightjar.exe runs through its task"
        # Under Wine every action runs as the same user; Windows would start
        # an impersonated or immediate one as the installing user, or before
        # the files are in place.
        if kind & 0x3F in PROGRAM_TYPES and (kind & (IN_SCRIPT | NO_IMPERSONATE)) != IN_SCRIPT | NO_IMPERSONATE:
            yield f"custom action {name} (type {kind}) starts a program but is not deferred as SYSTEM"
    run = [name for name, _, _, target, *_ in actions if target.lower().startswith("/run ")]
    registered = [sequence[name] for name, _, _, target, *_ in actions
                  if target.lower().startswith(("/create ", "/change ")) and name in sequence]
    if len(run) != 1 or not registered or sequence.get(run[0], 0) < max(registered):
        yield "no one schtasks /Run after the task's registration"
    launch = [row for row in table(msi, "LaunchCondition") if "ALLUSERS" in row[0] and "MSIINSTALLPERUSER" in row[0]]
    if not launch or "all users" not in launch[0][1]:
        yield "no launch condition refuses a per-user install with a message"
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

def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


class Prefix:
    """A throwaway prefix made like the test run's (tests/wine/fixture.sh,
    with the recording powercfg), with the recording schtasks in place of
    Wine's, so that installing and uninstalling disturbs no other test."""

    def __init__(self, folder):
        self.folder = folder
        self.path = os.path.join(self.folder, "prefix")
        self.work = os.path.join(self.folder, "work")
        self.launches_log = os.path.join(self.work, "powercfg.log")
        self.schtasks_log = os.path.join(self.work, "schtasks.log")
        self.drive = os.path.join(self.path, "drive_c")
        system = os.path.join(self.drive, "windows", "system32")
        self.system_schtasks = os.path.join(system, "schtasks.exe")
        self.task_file = os.path.join(system, "tasks", "Nightjar")
        self.cache = os.path.join(self.drive, "windows", "Installer")
        self.powercfg = os.path.join(system, "powercfg.exe")
        self.env = {k: v for k, v in os.environ.items() if k != "NIGHTJAR_WINE_FIXTURE"}
        # Wine takes a native program from the system folder only when told to.
        self.env.update(WINEPREFIX=self.path, TMPDIR=self.folder, WINEDEBUG="-all",
                        WINEDLLOVERRIDES="mscoree,mshtml=;schtasks.exe=n",
                        NIGHTJAR_POWERCFG_LOG=windows_path(self.launches_log),
                        NIGHTJAR_SCHTASKS_LOG=windows_path(self.schtasks_log))
        self.printed = []  # what Wine printed on stderr, command by command

    def make(self, powercfg, schtasks):
        code, output = self.run([FIXTURE, "setup", powercfg], timeout=300)
        if code != 0:
            raise RuntimeError(f"the prefix could not be made:\n{output}")
        os.makedirs(self.work)
        # Wine starts no service while the session that made the prefix
        # lasts, and msiexec needs some.
        self.run(["wineserver", "-k"])
        self.run(["wineserver", "-w"])
        shutil.copy(schtasks, self.system_schtasks)

    def unix_path(self, windows):
        """C:\\... in this prefix."""
        return os.path.join(self.drive, *windows[3:].rstrip("\\").split("\\"))

    def run(self, command, timeout=120):
        """(exit code, output). The output goes through a file: a Windows
        process left running, such as a service, would hold a pipe open.
        With WINEDEBUG=-all, whatever a Windows program's run prints on
        stderr is a crash report or Wine's own error, which may come with
        exit code 0: it is kept in printed."""
        with tempfile.TemporaryFile() as output, tempfile.TemporaryFile() as errors:
            code = subprocess.run(command, env=self.env, stdin=subprocess.DEVNULL, stdout=output,
                                  stderr=errors, timeout=timeout).returncode
            output.seek(0)
            errors.seek(0)
            printed = errors.read().decode("utf-8", "replace")
            if command[0] == "wine" and printed.strip():
                self.printed.append(f"{' '.join(command[:2])}: {printed.strip()}")
            return code, output.read().decode("utf-8", "replace") + printed

    def msiexec(self, option, target, log_name, properties=()):
        log = os.path.join(self.work, log_name + ".log")
        # Wine's msiexec takes properties only after the options.
        code = self.run(["wine", "msiexec", option, target, "/qn", "/l*v", windows_path(log), *properties])[0]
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

    def schtasks_records(self):
        """[(kind, field, field)] from the stand-in's log, in order."""
        if not os.path.exists(self.schtasks_log):
            return []
        return [tuple(line.split("\t", 2)) for line in read(self.schtasks_log).splitlines() if line.count("\t") >= 2]

    def handed_definitions(self):
        """Every definition given to /Create so far, oldest first."""
        copies = glob.glob(glob.escape(self.schtasks_log) + ".*.xml")
        return sorted(copies, key=lambda path: int(path.rsplit(".", 2)[1]))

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


DEFAULT_FOLDER = "C:\\Program Files\\Nightjar\\"
CHOSEN_FOLDER = "C:\\Tools\\Night jar\\"
# Any product but this one: what Windows sets when an upgrade removes the old version.
OTHER_PRODUCT = "{5C1D2D3E-8F4A-4B6C-9D7E-0A1B2C3D4E5F}"
# The task definition as shipped names the default folder through the environment.
SHIPPED_COMMAND = "%ProgramFiles%\\Nightjar\\Nightjar.exe"


class Step:
    """One msiexec run and what it must leave. package: which .msi; target:
    the package's file, or its ProductCode. installed: the folder the product
    is in afterwards, or None. task: "installed" (registered, runs the
    installed exe), "kept" (left registered) or None. calls: the schtasks
    verbs the step makes, in order, as a regular expression."""

    def __init__(self, name, option, package, installed, task, calls, target="file", properties=(),
                 refused=False, before=None, check=False):
        self.name, self.option, self.package, self.target = name, option, package, target
        self.installed, self.task, self.calls = installed, task, calls
        self.properties, self.refused, self.before = properties, refused, before
        self.check = check


def without_powercfg(prefix):
    """Nightjar.exe's run is not the point of a step: without powercfg it
    ends at once, so no file is in use by the next one."""
    if os.path.exists(prefix.powercfg):
        os.remove(prefix.powercfg)


def without_task(prefix):
    os.remove(prefix.task_file)


# Each path an administrator or an engine takes, one prefix per list.
PATHS = {
    # Install, rebuild, upgrade, downgrade refused, uninstall; and the
    # rollback when schtasks rejects the definition.
    "lifecycle": [
        Step("a definition schtasks rejects", "/i", "broken", None, None, "Create Delete", refused=FAILED_ACTION),
        Step("silent install", "/i", "release", DEFAULT_FOLDER, "installed", "Create Change Run", check=True),
        Step("a rebuild of the same version", "/i", "rebuilt", DEFAULT_FOLDER, "installed",
             "(Delete )?Create Change"),
        Step("the upgrade one build higher", "/i", "higher", DEFAULT_FOLDER, "installed", "(Delete )?Create Change"),
        Step("the lower version over it", "/i", "release", DEFAULT_FOLDER, "installed", "", refused=True),
        Step("uninstall by package", "/x", "higher", None, None, "Delete"),
        Step("a second first install", "/i", "release", DEFAULT_FOLDER, "installed", "Create Change Run",
             before=without_powercfg),
        Step("uninstall with the task already gone", "/x", "release", None, None, "Delete", before=without_task),
    ],
    # A folder of the administrator's, with a space in it, kept through a
    # repair, a second install and an upgrade.
    "folder": [
        Step("install into a chosen folder", "/i", "release", CHOSEN_FOLDER, "installed", "Create Change Run",
             properties=(f"INSTALLFOLDER={CHOSEN_FOLDER}",)),
        Step("REINSTALL=ALL", "/i", "release", CHOSEN_FOLDER, "installed", "Create Change",
             properties=("REINSTALL=ALL",)),
        Step("the same package again", "/i", "release", CHOSEN_FOLDER, "installed", "(Create Change)?"),
        Step("the upgrade one build higher", "/i", "higher", CHOSEN_FOLDER, "installed", "(Delete )?Create Change"),
        Step("uninstall by ProductCode", "/x", "higher", None, None, "Delete", target="code"),
    ],
    # Refused per-user installs, the feature removed by name, and the removal
    # an upgrade makes on Windows.
    "removal": [
        Step("ALLUSERS empty", "/i", "release", None, None, "", properties=("ALLUSERS=",), refused=True,
             before=without_powercfg),
        Step("ALLUSERS=2 MSIINSTALLPERUSER=1", "/i", "release", None, None, "",
             properties=("ALLUSERS=2", "MSIINSTALLPERUSER=1"), refused=True),
        Step("install", "/i", "release", DEFAULT_FOLDER, "installed", "Create Change Run"),
        Step("REMOVE=Nightjar", "/i", "release", None, None, "Delete", properties=("REMOVE=Nightjar",)),
        Step("install again", "/i", "release", DEFAULT_FOLDER, "installed", "Create Change Run"),
        Step("removal with UPGRADINGPRODUCTCODE", "/x", "release", None, "kept", "", target="code",
             properties=(f"UPGRADINGPRODUCTCODE={OTHER_PRODUCT}",)),
    ],
}


# After an install, on this prefix's stand-ins: the recording powercfg lists
# no device and Wine's WMI has no T_RoutineEntry, so those two are skipped;
# the package writes a Version value or none.
CHECK_AFTER_INSTALL = {
    "install-folder": {"PASS"}, "program": {"PASS"}, "version-value": {"PASS", "SKIP"}, "task": {"PASS"},
    "permissions-folder": {"PASS"}, "permissions-program": {"PASS"}, "wake-armed": {"SKIP"},
    "magic-packet-only": {"SKIP"},
}


def check_problems(prefix, standin, version):
    """The installed NightjarCheck.exe run on the machine, with Task
    Scheduler's interface served by the stand-in that reads the task the
    recording schtasks stored (Wine's own does not say who a task runs as)."""
    check_exe = DEFAULT_FOLDER + "NightjarCheck.exe"
    folder = os.path.join(prefix.drive, "nightjar-tests")
    os.makedirs(folder, exist_ok=True)
    shutil.copy(standin, os.path.join(folder, "nightjar_taskschd_standin.dll"))
    with open(os.path.join(folder, "taskschd.reg"), "w", encoding="ascii", newline="\r\n") as f:
        f.write("REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Classes\\CLSID\\"
                "{0F87369F-A4E5-4CFC-BD3E-73E6154572DD}\\InprocServer32]\n"
                '@="C:\\\\nightjar-tests\\\\nightjar_taskschd_standin.dll"\n"ThreadingModel"="Both"\n')
    code, output = prefix.run(["wine", "regedit", "/S", "C:\\nightjar-tests\\taskschd.reg"])
    if code != 0:
        yield f"the stand-in Task Scheduler could not be registered: {output}"
        return
    code, output = prefix.run(["wine", check_exe, "/json"], timeout=180)
    try:
        lines = {line["check"]: (line["result"], line["detail"]) for line in json.loads(output)["checks"]}
    except (ValueError, KeyError, TypeError) as error:
        yield f"NightjarCheck.exe /json printed no report ({error}): {output!r}"
        return
    for check, results in CHECK_AFTER_INSTALL.items():
        result, detail = lines.get(check, ("nothing", ""))
        if result not in results:
            yield f"NightjarCheck.exe: {result} {check}: {detail}"
    if lines.get("program", ("", ""))[1] != DEFAULT_FOLDER + f"Nightjar.exe, version {version}":
        yield f"NightjarCheck.exe read the installed program as {lines.get('program')}"
    if code != 0:
        yield f"NightjarCheck.exe ended with exit code {code}, not 0"


def install_scenario(prefix, work, version, path, checker=None):
    # The tree the release was made from.
    builder = packaging_module(os.path.join(work, "tree"))
    release_msi = release_files(work, CASES[0], version)[0]
    unpacked = package(work, CASES[0], version)[1]
    if not os.path.isfile(release_msi):
        yield "no unsigned .msi from release.sh to install"
        return
    source_date = int(read(os.path.join(work, "source-date")))

    def staged_files(stage):
        return {name: sha256(os.path.join(stage, name)) for name in INSTALLED}

    def made(name, made_version, stage):
        packages[name] = (os.path.join(prefix.work, name + ".msi"), made_version, staged_files(stage))
        builder.build(made_version, stage, packages[name][0], source_date)

    def stage_of(name, exe, task):
        stage = os.path.join(prefix.work, name)
        os.makedirs(stage)
        check = read(os.path.join(unpacked, "NightjarCheck.exe"), "rb")
        for file_name, content in (("Nightjar.exe", exe), ("NightjarCheck.exe", check),
                                   ("Nightjar-task.xml", task)):
            with open(os.path.join(stage, file_name), "wb") as f:
                f.write(content)
        return stage

    # From the zip's files: a rebuild of the same version (with an exe that
    # differs, as a rebuild's would: the same files give the same package),
    # one a build higher, and one whose task definition Task Scheduler rejects.
    packages = {"release": (release_msi, version, staged_files(unpacked))}
    steps = PATHS[path]
    wanted = {step.package for step in steps}
    exe = read(os.path.join(unpacked, "Nightjar.exe"), "rb")
    task = read(os.path.join(unpacked, "Nightjar-task.xml"), "rb")
    if "rebuilt" in wanted:
        made("rebuilt", version, stage_of("rebuilt", exe + b"\0" * 8, task))
    if "higher" in wanted:
        made("higher", raised(version), unpacked)
    if "broken" in wanted:
        text = task.decode("utf-16")
        broken_task = b"\xff\xfe" + text.lstrip("\ufeff").replace("</Settings>", "", 1).encode("utf-16-le")
        made("broken", version, stage_of("broken", exe, broken_task))

    def failed(what, code, log):
        tail = "\n".join(log.splitlines()[-12:])
        return f"{what}: msiexec exit {code}\n{tail}"

    checked_definitions = 0
    for step in steps:
        if step.before:
            step.before(prefix)
        msi = packages[step.package][0]
        code_of_product = properties(msi)["ProductCode"]
        target = code_of_product if step.target == "code" else windows_path(msi)
        records_before, launches_before = len(prefix.schtasks_records()), prefix.launches()
        code, log = prefix.msiexec(step.option, target, step.name.replace(" ", "-"), step.properties)
        wanted_codes = step.refused if isinstance(step.refused, set) else {FAILED_INSTALL} if step.refused else {0}
        if code not in wanted_codes:
            yield failed(f"{step.name}: not {'refused with 1603' if step.refused else 'done'}", code, log)
        records = prefix.schtasks_records()[records_before:]
        if "Run" in step.calls and prefix.launches() - launches_before >= WAKE_COMMANDS:
            # Nightjar.exe pauses 300 ms 16 times: it cannot have finished its
            # eight commands unless msiexec waited for it.
            yield f"{step.name}: msiexec waited for Nightjar.exe to end"

        # What the package asked of schtasks, and every definition it handed over.
        verbs = " ".join(record[2].split()[1].lstrip("/-").capitalize() for record in records
                         if record[0] == "call" and len(record[2].split()) > 1)
        if not re.fullmatch(step.calls, verbs):
            yield f"{step.name}: schtasks was asked for {verbs or 'nothing'!r}, not {step.calls or 'nothing'!r}"
        handed = prefix.handed_definitions()
        for copy in handed[checked_definitions:]:
            if step.package == "broken":
                continue
            for problem in taskdef.problems(read(copy, "rb"), SHIPPED_COMMAND):
                yield f"{step.name}: the definition handed to schtasks: {problem}"
        checked_definitions = len(handed)

        # The files and the Programs entry.
        for folder in (DEFAULT_FOLDER, CHOSEN_FOLDER):
            present = os.path.exists(prefix.unix_path(folder))
            if folder != step.installed and present:
                yield f"{step.name}: {folder} is there: {os.listdir(prefix.unix_path(folder))}"
        entries = prefix.entries()
        if step.installed is None:
            if entries:
                yield f"{step.name}: Programs entries are left: {sorted(entries)}"
            if glob.glob(os.path.join(prefix.cache, "*.msi")):
                yield f"{step.name}: a cached package is left in C:\\windows\\Installer"
        else:
            folder = prefix.unix_path(step.installed)
            installed_msi, installed_version, staged = packages["higher" if step.refused else step.package]
            wrong = [name for name in INSTALLED if not os.path.isfile(os.path.join(folder, name))
                     or sha256(os.path.join(folder, name)) != staged[name]]
            if wrong:
                yield f"{step.name}: in {step.installed}, {wrong} missing or not the staged files"
            code_installed = properties(installed_msi)["ProductCode"]
            entry = entries.get(code_installed)
            if list(entries) != [code_installed]:
                yield f"{step.name}: Programs entries {sorted(entries)}, not just {code_installed}"
            else:
                shown = builder.product_version(installed_version)
                for name, value in (("DisplayVersion", shown), ("Publisher", "Nightjar"),
                                    ("InstallLocation", step.installed), ("NoModify", "0x1"), ("NoRepair", "0x1")):
                    if entry.get(name) != value:
                        yield f"{step.name}: the Programs entry's {name} is {entry.get(name)!r}, not {value!r}"

        # The task, and what it runs.
        if step.task is None and os.path.exists(prefix.task_file):
            yield f"{step.name}: the task is left"
        elif step.task is not None and not os.path.isfile(prefix.task_file):
            yield f"{step.name}: no task registered"
        elif step.task == "installed":
            exe = step.installed + "Nightjar.exe"
            for problem in taskdef.problems(read(prefix.task_file, "rb"), exe):
                yield f"{step.name}: the registered task: {problem}"
        started = [record[2] for record in records if record[0] == "started"]
        if "Run" in step.calls and started != [step.installed + "Nightjar.exe"]:
            yield f"{step.name}: the task's /Run started {started}, not the installed Nightjar.exe"
        if "Run" in step.calls and os.path.exists(prefix.powercfg):
            deadline = time.monotonic() + 60
            while prefix.launches() < launches_before + WAKE_COMMANDS and time.monotonic() < deadline:
                time.sleep(0.2)
            if prefix.launches() != launches_before + WAKE_COMMANDS:
                yield f"{step.name}: the stand-in powercfg ran {prefix.launches() - launches_before} times, " \
                      f"not {WAKE_COMMANDS}: the task did not run Nightjar.exe once"
        # The next step may replace the exe, so this run ends first.
        prefix.wait_for_exit("Nightjar.exe")
        if "Run" not in step.calls and prefix.launches() != launches_before:
            yield f"{step.name}: Nightjar.exe ran: {prefix.launches() - launches_before} powercfg runs"
        if step.check and checker:
            for problem in check_problems(prefix, checker, version):
                yield f"{step.name}: {problem}"


def command_prefix(action, folder, powercfg=None, schtasks=None):
    """Made while release_packages still runs, removed after the path's test."""
    prefix = Prefix(folder)
    if action == "make":
        prefix.make(powercfg, schtasks)
    else:
        prefix.remove()
    return 0


def command_install(work, version, folder, path, checker=None):
    started = time.monotonic()
    prefix = Prefix(folder)
    if not os.path.isdir(prefix.work):
        print(f"FAIL: no prefix made in {folder} (installer.py prefix make)")
        return 1
    # The session's server is kept up, so the many short Wine processes start quickly.
    prefix.run(["wineserver", "-p60"])
    problems = list(install_scenario(prefix, work, version, path, checker))
    problems += [f"Wine printed on stderr (a crash report?), whatever the exit code: {text}"
                 for text in prefix.printed]
    print(f"({time.monotonic() - started:.1f} s)")
    return report(problems, f"{path}: " + ", ".join(step.name for step in PATHS[path]) + " under Wine's msiexec")


# project(VERSION) -> ProductVersion, or None where Windows Installer's
# limits refuse it.
ENCODINGS = [("2.4.1.15", "2.4.1015"), ("3.1.0.0", "3.1.0"), ("3", "3.0.0"), ("2.5.7", "2.5.7000"),
             ("255.255.65.535", "255.255.65535"),
             ("256.0.0.0", None), ("1.256.0.0", None), ("1.0.0.1000", None), ("1.0.65.536", None),
             ("1.0.66.0", None), ("1.0.0.0.1", None), ("1.0.x.0", None), ("", None)]
# Each first version is lower than the second, and must stay so.
ORDERED = [("2.0.0.3", "2.0.0.4"), ("2.0.0.999", "2.0.1.0"), ("2.0.65.535", "2.1.0.0"), ("2.9.9.9", "3.0.0.0")]


def command_version(source):
    builder = packaging_module(source)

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
    if len(argv) in (6, 7) and argv[1] == "install" and argv[5] in PATHS:
        checker = os.path.abspath(argv[6]) if len(argv) == 7 else None
        return command_install(os.path.abspath(argv[2]), argv[3], os.path.abspath(argv[4]), argv[5], checker)
    if len(argv) == 6 and argv[1:3] == ["prefix", "make"]:
        return command_prefix("make", os.path.abspath(argv[3]), os.path.abspath(argv[4]), os.path.abspath(argv[5]))
    if len(argv) == 4 and argv[1:3] == ["prefix", "remove"]:
        return command_prefix("remove", os.path.abspath(argv[3]))
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
