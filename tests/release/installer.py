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
    installer.py file-version SOURCE_DIR EXE VERSION
        packaging's reader of a program's own file version, on the built exe
        and on broken copies of it
"""
import datetime
import glob
import json
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from packages import CASES, case_folder, made, package, read, report, sha256, signature_problems  # noqa: E402
import taskdef  # noqa: E402
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
import devicetable  # noqa: E402
import msi_reader  # noqa: E402  (from packaging/, which packages.py puts on the path)

FIXTURE = os.path.join(HERE, "..", "wine", "fixture.sh")
INSTALLED = ("Nightjar.exe", "NightjarCheck.exe", "Nightjar-task.xml")
UNINSTALL_KEY = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall"
NIGHTJAR_KEY = r"HKLM\Software\Nightjar"
# Wine's msiexec gives Windows exit codes modulo 256.
FAILED_INSTALL = 1603 % 256
# A custom action that fails: 1603 on Windows, 1627 from Wine's msiexec.
FAILED_ACTION = {1603 % 256, 1627 % 256}
WAKE_COMMANDS = len(devicetable.parameters())
# Custom action types that start a program: 2 (binary), 18 (installed file),
# 34 (in a folder), 50 (named by a property); and the option bits.
PROGRAM_TYPES = {2, 18, 34, 50}
IN_SCRIPT, NO_IMPERSONATE = 0x400, 0x800
SET_PROPERTY = 51
# A DLL's function from the Binary table, and the one that judges the folder.
DLL_IN_BINARY = 1
JUDGE_ENTRY = "NightjarJudgeFolder"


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
    return msi_reader.table(msi, name).rows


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
        found = installed_files(msi)
        if sorted(found) != sorted(INSTALLED):
            yield f"{case.name}: the .msi holds {sorted(found)}, not {sorted(INSTALLED)}"
        for name in INSTALLED:
            if name in found and found[name] != read(os.path.join(unpacked, name), "rb"):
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


# ---- the package's rules that Wine's msiexec does not show: each row names
# the page of Microsoft's documentation it comes from, and reads the built
# package's tables

MSI_DOCS = "https://learn.microsoft.com/en-us/windows/win32/msi/"
ROLLBACK = 0x100
UPGRADE_ONLY_DETECT = 0x2
COMPONENT_64BIT = 0x100
HKLM = "2"
DETECTION_KEY, DETECTION_NAME = "Software\\Nightjar", "Version"
# Access rights an SDDL ACE may grant, by their two-letter names.
RIGHTS = {"FA": 0x1F01FF, "FR": 0x120089, "FW": 0x120116, "FX": 0x1200A0, "GA": 0x10000000,
          "GR": 0x80000000, "GW": 0x40000000, "GX": 0x20000000, "SD": 0x10000, "RC": 0x20000,
          "WD": 0x40000, "WO": 0x80000}
# Write data, append, write extended attributes, delete a child, write
# attributes, delete, change the access list or the owner, generic write
# and generic all: any of them lets a user replace what the folder holds.
WRITE_RIGHTS = 0x2 | 0x4 | 0x10 | 0x40 | 0x100 | 0x10000 | 0x40000 | 0x80000 | 0x40000000 | 0x10000000
FULL_CONTROL, READ_EXECUTE = 0x1F01FF, 0x1200A9
# SDDL's names and the SIDs they stand for.
TRUSTEES = {"SY": "S-1-5-18", "BA": "S-1-5-32-544", "BU": "S-1-5-32-545", "AU": "S-1-5-11",
            "WD": "S-1-1-0", "IU": "S-1-5-4", "CO": "S-1-3-0"}
MAY_WRITE = {"S-1-5-18", "S-1-5-32-544"}


class Built:
    """One built .msi, its tables read once each."""

    def __init__(self, msi, version):
        self.msi, self.version = msi, version
        self.read = {}
        self.present = msi_reader.tables(msi)

    def rows(self, name):
        if name not in self.read:
            self.read[name] = table(self.msi, name) if name in self.present else []
        return self.read[name]

    def sequence(self):
        return {row[0]: int(row[2]) for row in self.rows("InstallExecuteSequence")}

    def conditions(self):
        return {row[0]: row[1] for row in self.rows("InstallExecuteSequence")}

    def actions(self):
        """(name, type, source, target) of each custom action."""
        return [(row[0], int(row[1]), row[2], row[3]) for row in self.rows("CustomAction")]

    def extracted(self):
        """{file name: bytes} of the files the cabinet holds."""
        return installed_files(self.msi)


def own_file_version(data):
    """The version a file's own version resource gives, read with pefile;
    None when it is no PE image."""
    if data[:2] != b"MZ":
        return None
    import pefile
    image = pefile.PE(data=data, fast_load=True)
    image.parse_data_directories(directories=[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_RESOURCE"]])
    if not getattr(image, "VS_FIXEDFILEINFO", None):
        return "no version resource"
    fixed = image.VS_FIXEDFILEINFO[0]
    return "%d.%d.%d.%d" % (fixed.FileVersionMS >> 16, fixed.FileVersionMS & 0xFFFF,
                            fixed.FileVersionLS >> 16, fixed.FileVersionLS & 0xFFFF)


def rule_upgrade_removal(built):
    sequence = built.sequence()
    at = sequence.get("RemoveExistingProducts")
    if at is None or not sequence.get("InstallValidate", 1 << 30) < at < sequence.get("InstallInitialize", 0):
        yield f"RemoveExistingProducts is at {at}, not between InstallValidate " \
              f"({sequence.get('InstallValidate')}) and InstallInitialize ({sequence.get('InstallInitialize')}): " \
              "an unchanged file would be skipped by costing and then deleted by the old version's removal"


def rule_versioned_files(built):
    try:
        import pefile  # noqa: F401
    except ImportError:
        yield f"{sys.executable} has no pefile (python3-pefile): the programs' own versions cannot be read"
        return
    hashed = {row[0] for row in built.rows("MsiFileHash")}
    extracted = built.extracted()
    for key, _, file_name, _, version, *_ in built.rows("File"):
        name = file_name.split("|")[-1]
        if name not in extracted:
            yield f"{name}: not in the package's cabinet"
            continue
        own = own_file_version(extracted[name])
        if version != (own or ""):
            yield f"{name}: File.Version is {version!r}, its own version resource says {own!r}"
        if own is not None and key in hashed:
            yield f"{name}: a versioned file with an MsiFileHash row"
        if own is None and key not in hashed:
            yield f"{name}: an unversioned file without an MsiFileHash row"
        if name == "Nightjar.exe" and own != built.version:
            yield f"Nightjar.exe's own version is {own}, not the release's {built.version}"


def dacl_problems(sddl):
    """What lets anyone but SYSTEM and Administrators change the folder, or
    keeps SYSTEM, Administrators or Users from what they need."""
    match = re.fullmatch(r"(?:O:(?:\w\w|S-1-[-0-9]+))?D:([A-Z]*)((?:\([^()]*\))+)", sddl)
    if not match:
        yield f"{sddl!r} is not a DACL (D:flags(ACE)...), with or without an owner"
        return
    if "P" not in match.group(1):
        yield f"{sddl!r}: the DACL is not protected, so the parent folder's grants are inherited"
    granted = {}
    for ace in re.findall(r"\(([^()]*)\)", match.group(2)):
        fields = ace.split(";")
        if len(fields) != 6:
            yield f"ACE ({ace}) does not have six fields"
            continue
        kind, flags, rights, _, _, trustee = fields
        if kind == "D":
            continue
        if kind != "A":
            yield f"ACE ({ace}): a kind this check cannot judge"
            continue
        if rights.lower().startswith("0x"):
            mask = int(rights, 16)
        elif len(rights) % 2 == 0 and all(rights[i:i + 2] in RIGHTS for i in range(0, len(rights), 2)):
            mask = sum(RIGHTS[rights[i:i + 2]] for i in range(0, len(rights), 2))
        else:
            yield f"ACE ({ace}): rights {rights!r} this check cannot judge"
            continue
        sid = TRUSTEES.get(trustee, trustee)
        if not sid.startswith("S-1-"):
            yield f"ACE ({ace}): a trustee this check cannot judge"
            continue
        inherited = "OI" in flags and "CI" in flags and "IO" not in flags
        if sid not in MAY_WRITE and mask & WRITE_RIGHTS:
            yield f"ACE ({ace}) lets {trustee} change what the folder holds"
        if inherited:
            granted[sid] = granted.get(sid, 0) | mask
    for trustee, wanted in (("SY", FULL_CONTROL), ("BA", FULL_CONTROL), ("BU", READ_EXECUTE)):
        if granted.get(TRUSTEES[trustee], 0) & wanted != wanted and \
                not (wanted == FULL_CONTROL and granted.get(TRUSTEES[trustee], 0) & RIGHTS["GA"]):
            yield f"{sddl!r}: {trustee} lacks {wanted:#x} on the folder and what it holds"


def rule_folder_permissions(built):
    if built.rows("LockPermissions"):
        yield "the package has a LockPermissions table beside MsiLockPermissionsEx"
    component = {row[0]: row[2] for row in built.rows("Component")}
    created = [(folder, owner) for folder, owner in built.rows("CreateFolder") if folder == "INSTALLFOLDER"]
    if not created or any(component.get(owner) != "INSTALLFOLDER" for _, owner in created):
        yield "no CreateFolder row for INSTALLFOLDER, through which its permissions are set"
    locks = [row + [""] * (5 - len(row)) for row in built.rows("MsiLockPermissionsEx")
             if row[1:3] == ["INSTALLFOLDER", "CreateFolder"]]
    if len(locks) != 1:
        yield f"{len(locks)} MsiLockPermissionsEx rows for INSTALLFOLDER's CreateFolder row, not one"
        return
    if locks[0][4]:
        yield f"the folder's permissions apply only when {locks[0][4]!r}"
    yield from dacl_problems(locks[0][3])


# The action states an in-script action's condition sees: ($ action, ?
# installed, whether an older version is being replaced).
INSTALL_CASES = {"a first install": (3, 2, False), "an upgrade": (3, 3, True),
                 "a repair or reinstall": (3, 3, False)}


def holds(condition, action, installed, previous):
    """A condition of the forms the package uses, for one component's states."""
    text = re.sub(r"\$\w+=(\d)", lambda m: f" ({action}=={m.group(1)}) ", condition)
    text = re.sub(r"\?\w+<>(\d)", lambda m: f" ({installed}!={m.group(1)}) ", text)
    text = re.sub(r"\?\w+=(\d)", lambda m: f" ({installed}=={m.group(1)}) ", text)
    text = re.sub(r"\bNIGHTJAR_PREVIOUS\b", f" {previous} ", text)
    text = re.sub(r"\bAND\b", " and ", re.sub(r"\bOR\b", " or ", re.sub(r"\bNOT\b", " not ", text)))
    if not re.fullmatch(r"[\s()\d=!<>]*(?:(?:and|or|not|True|False)[\s()\d=!<>]*)*", text):
        raise ValueError(f"condition {condition!r} is not of the forms this check reads")
    return eval(text, {"__builtins__": {}})  # only comparisons, booleans and operators, checked above


def rule_rollback_states(built):
    """The rollback deletes the task only where this install registered it
    first; a failed repair or reinstall keeps the task and points it at the
    installed exe again."""
    conditions = built.conditions()
    wanted = {"/Delete": {"a first install": True, "an upgrade": True, "a repair or reinstall": False},
              "/Change": {"a first install": False, "an upgrade": False, "a repair or reinstall": True}}
    for name, kind, _, target in built.actions():
        verb = target.split()[:1]
        if not kind & ROLLBACK or not verb or verb[0] not in wanted:
            continue
        for case, states in INSTALL_CASES.items():
            try:
                runs = holds(conditions.get(name, ""), *states)
            except ValueError as error:
                yield f"rollback action {name}: {error}"
                break
            if runs != wanted[verb[0]][case]:
                yield f"rollback action {name} ({verb[0]}) {'runs' if runs else 'does not run'} when {case} fails"


def rule_folder_owner(built):
    locks = [row for row in built.rows("MsiLockPermissionsEx") if row[1:3] == ["INSTALLFOLDER", "CreateFolder"]]
    owners = [re.match(r"O:(\w\w|S-1-[-0-9]+)D:", row[3]) for row in locks]
    if not locks or not all(owners):
        yield "the install folder's permissions name no owner: a folder there before keeps its own"
        return
    for owner in owners:
        if TRUSTEES.get(owner.group(1), owner.group(1)) not in MAY_WRITE:
            yield f"the install folder's owner is {owner.group(1)}, not SYSTEM or Administrators: " \
                  "an owner may always rewrite the list"


def rule_folder_judged(built):
    """The install folder's chain is judged as SYSTEM, from the package's own
    copy of the DLL, before anything is installed, on every install."""
    sequence = built.sequence()
    conditions = built.conditions()
    binaries = {row[0] for row in built.rows("Binary")}
    judges = [(name, kind, source, target) for name, kind, source, target in built.actions()
              if kind & 0x3F == DLL_IN_BINARY and target == JUDGE_ENTRY]
    if len(judges) != 1:
        yield f"{len(judges)} custom actions call {JUDGE_ENTRY} from a DLL in the Binary table, not one"
        return
    name, kind, source, _ = judges[0]
    if source not in binaries:
        yield f"custom action {name} names Binary row {source!r}, which the package lacks"
    if (kind & (IN_SCRIPT | NO_IMPERSONATE | ROLLBACK)) != IN_SCRIPT | NO_IMPERSONATE:
        yield f"custom action {name} (type {kind}) is not deferred without impersonation: it would not run as SYSTEM"
    first_change = min(sequence.get(step, 1 << 30) for step in
                       ("RemoveFiles", "CreateFolders", "InstallFiles", "WriteRegistryValues", "RegisterProduct"))
    others = [sequence[other] for other, other_kind, _, _ in built.actions()
              if other != name and other_kind & IN_SCRIPT and other in sequence]
    if not sequence.get("InstallInitialize", 1 << 30) < sequence.get(name, 0) < min([first_change] + others):
        yield f"custom action {name} is at {sequence.get(name)}: not first in the script, before any file, " \
              "folder, value or task"
    if conditions.get(name) != "$NightjarExe=3":
        yield f"custom action {name} runs on {conditions.get(name)!r}, not whenever Nightjar.exe is installed"
    setters = [(sequence.get(setter, 1 << 30), target) for setter, setter_kind, property_name, target
               in built.actions() if setter_kind & 0x3F == SET_PROPERTY and property_name == name]
    if len(setters) != 1 or setters[0][1] != "[INSTALLFOLDER]" or \
            not sequence.get("CostFinalize", 1 << 30) < setters[0][0] < sequence.get(name, 0):
        yield f"custom action {name}'s CustomActionData is not set to [INSTALLFOLDER] after CostFinalize: {setters}"


def rule_in_script_window(built):
    sequence = built.sequence()
    first, last = sequence["InstallInitialize"], sequence["InstallFinalize"]
    for name, kind, _, target in built.actions():
        if name not in sequence:
            yield f"custom action {name} is not in InstallExecuteSequence"
        elif kind & IN_SCRIPT and not first < sequence[name] < last:
            yield f"custom action {name} (type {kind}) runs from the script but is at {sequence[name]}, " \
                  f"not between InstallInitialize ({first}) and InstallFinalize ({last})"
        elif kind & IN_SCRIPT and "[#" in target and not kind & ROLLBACK \
                and sequence[name] < sequence["InstallFiles"]:
            yield f"custom action {name} names an installed file but runs before InstallFiles"


def rule_rollback_first(built):
    sequence = built.sequence()
    conditions = built.conditions()
    actions = built.actions()
    rollbacks = [(sequence.get(name, 0), target.split()) for name, kind, _, target in actions
                 if kind & IN_SCRIPT and kind & ROLLBACK]
    # On an upgrade a shared component reads as installed (?Component=3),
    # the old version's, which the upgrade has already removed: a rollback
    # that waits on its installed state alone would keep a task for no exe.
    removed = [row[6] for row in built.rows("Upgrade") if not int(row[4]) & UPGRADE_ONLY_DETECT]
    deleting = {name for name, kind, _, target in actions if kind & ROLLBACK and target.startswith("/Delete ")}
    for name, kind, _, _ in actions:
        condition = conditions.get(name, "")
        if name not in deleting:
            continue
        if kind & IN_SCRIPT and kind & ROLLBACK and "?" in condition and \
                not all(re.search(rf"\bOR\s+{re.escape(found)}\b", condition) for found in removed):
            yield f"rollback action {name} runs on {condition!r}: not when an upgrade of {removed} fails"
        # The old version's task is kept by its removal: a failure as early
        # as the folder's permissions or the files must delete it too.
        if kind & IN_SCRIPT and kind & ROLLBACK and \
                sequence.get(name, 0) > min(sequence.get(step, 1 << 30) for step in ("CreateFolders", "InstallFiles")):
            yield f"rollback action {name} is at {sequence.get(name)}: after CreateFolders or InstallFiles, " \
                  "whose failure would leave the task"
    for name, kind, _, target in actions:
        words = target.split()
        if kind & IN_SCRIPT and not kind & ROLLBACK and words[:1] == ["/Create"]:
            undo = [at for at, rolled in rollbacks if rolled[:3] == ["/Delete", "/TN", words[2]]]
            if not undo or min(undo) > sequence.get(name, 0):
                yield f"no rollback action deletes task {words[2]} before {name} registers it"
            # A repair keeps the task; registered again from the definition,
            # it must be pointed at the installed exe again on a rollback.
            points = [(target, sequence.get(other, 1 << 30), conditions.get(other, "")) for other, other_kind, _, target
                      in actions if other_kind & IN_SCRIPT and not other_kind & ROLLBACK
                      and target.startswith("/Change ")]
            repoints = [(target, sequence.get(other, 1 << 30), conditions.get(other, "")) for other, other_kind, _, target
                        in actions if other_kind & ROLLBACK and target.startswith("/Change ")]
            if not any(target == point[0] and at < sequence.get(name, 0) and "?" in condition
                       and "NOT NIGHTJAR_PREVIOUS" in condition
                       for target, at, condition in repoints for point in points):
                yield f"no rollback action points task {words[2]} at the installed exe again before {name} " \
                      "registers it on a repair"


def rule_no_impersonation(built):
    setters = {source: target for _, kind, source, target in built.actions() if kind & 0x3F == SET_PROPERTY}
    sequence = built.sequence()
    for name, kind, source, _ in built.actions():
        if kind & 0x3F not in PROGRAM_TYPES:
            continue
        if not (kind & 0x3F == 50 and re.search(r"[]\\]schtasks\.exe$", setters.get(source, "").lower())):
            yield f"custom action {name} starts a program that is not schtasks: Nightjar.exe runs through its task"
        # Under Wine every action runs as the same user; Windows would start
        # an impersonated or immediate one as the installing user.
        if (kind & (IN_SCRIPT | NO_IMPERSONATE)) != IN_SCRIPT | NO_IMPERSONATE:
            yield f"custom action {name} (type {kind}) starts a program but is not deferred as SYSTEM"
        set_at = [sequence.get(setter, 1 << 30) for setter, setter_kind, property_name, _ in built.actions()
                  if setter_kind & 0x3F == SET_PROPERTY and property_name == source]
        if kind & 0x3F == 50 and (not set_at or min(set_at) > sequence.get(name, 0)):
            yield f"custom action {name} is scripted before {source} is set: it would start nothing"


def rule_component_states(built):
    conditions = built.conditions()
    for name, kind, _, _ in built.actions():
        # Installed and REMOVE mislead on an advertised install and on a
        # feature removed by name; the component's action state does not.
        condition = conditions.get(name, "")
        if kind & IN_SCRIPT and (not re.search(r"\$\w+=[23]\b", condition)
                                 or re.search(r"\b(Installed|REMOVE)\b", condition)):
            yield f"custom action {name} runs on {condition!r}, not on a component's action state"
    sequence = built.sequence()
    actions = built.actions()
    run = [name for name, _, _, target in actions if target.lower().startswith("/run ")]
    registered = [sequence[name] for name, _, _, target in actions
                  if target.lower().startswith(("/create ", "/change ")) and name in sequence]
    if len(run) != 1 or not registered or sequence.get(run[0], 0) < max(registered):
        yield "no one schtasks /Run after the task's registration"


def rule_all_users(built):
    launch = [row for row in built.rows("LaunchCondition") if "ALLUSERS" in row[0] and "MSIINSTALLPERUSER" in row[0]]
    if not launch or "all users" not in launch[0][1]:
        yield "no launch condition refuses a per-user install with a message"


def rule_detection_value(built):
    files = {row[2].split("|")[-1]: row for row in built.rows("File")}
    exe = files.get("Nightjar.exe")
    components = {row[0]: int(row[3] or 0) for row in built.rows("Component")}
    values = [row for row in built.rows("Registry")
              if row[1] == HKLM and row[2].lower() == DETECTION_KEY.lower() and row[3] == DETECTION_NAME]
    if exe is None or len(values) != 1:
        yield f"no one {DETECTION_KEY}\\{DETECTION_NAME} value in HKLM beside Nightjar.exe"
        return
    _, _, _, _, value, component = values[0]
    if value != exe[4] or value != built.version:
        yield f"{DETECTION_NAME} is {value!r}, not Nightjar.exe's File.Version {exe[4]!r} and the release's " \
              f"{built.version}"
    if component != exe[1]:
        yield f"{DETECTION_NAME} is written by component {component}, not by Nightjar.exe's {exe[1]}"
    if not components.get(component, 0) & COMPONENT_64BIT:
        yield f"component {component} is not 64-bit: {DETECTION_NAME} would land under WOW6432Node"


# (what must hold, the page it comes from, the check)
TABLE_RULES = [
    ("RemoveExistingProducts between InstallValidate and InstallInitialize",
     MSI_DOCS + "removeexistingproducts-action", rule_upgrade_removal),
    ("each program has its own version as File.Version and no MsiFileHash row; other files have a hash",
     MSI_DOCS + "msifilehash-table", rule_versioned_files),
    ("the install folder's permissions: protected, only SYSTEM and Administrators write, Users read and run",
     MSI_DOCS + "msilockpermissionsex-table", rule_folder_permissions),
    ("the install folder's owner is SYSTEM or Administrators, written with its list (O: in the SDDL)",
     "https://learn.microsoft.com/en-us/windows/win32/secauthz/security-descriptor-string-format",
     rule_folder_owner),
    ("the install folder's chain judged by a Binary-table DLL, deferred as SYSTEM, first in the script",
     MSI_DOCS + "custom-action-in-script-execution-options", rule_folder_judged),
    ("every deferred, rollback and commit action between InstallInitialize and InstallFinalize",
     MSI_DOCS + "deferred-execution-custom-actions", rule_in_script_window),
    ("the rollback action before the action it undoes",
     MSI_DOCS + "rollback-custom-actions", rule_rollback_first),
    ("a failed first install or upgrade deletes the task; a failed repair keeps it, on the installed exe",
     MSI_DOCS + "conditional-statement-syntax", rule_rollback_states),
    ("actions that start programs run deferred, without impersonation, from a path set before them",
     MSI_DOCS + "custom-action-in-script-execution-options", rule_no_impersonation),
    ("in-script actions follow their component's action state; one /Run after the registration",
     MSI_DOCS + "conditional-statement-syntax", rule_component_states),
    ("a per-user install is refused with a message",
     MSI_DOCS + "allusers", rule_all_users),
    ("HKLM\\Software\\Nightjar\\Version is Nightjar.exe's version, in the 64-bit view",
     MSI_DOCS + "registry-table", rule_detection_value),
]


def check_tables(work, version, _):
    msi = release_files(work, CASES[0], version)[0]
    if not os.path.isfile(msi):
        yield "no unsigned .msi to read"
        return
    built = Built(msi, version)
    for rule, page, check in TABLE_RULES:
        for problem in check(built):
            yield f"{rule} ({page}): {problem}"


def in_cabinet(msi, data):
    """The offset of a byte inside the package's cabinet, which holds the exe,
    or None; the signature covers the streams' contents, not the file's free
    space."""
    cabinet = msi_reader.stream(msi, "nightjar.cab")
    where = data.find(cabinet[len(cabinet) // 2:len(cabinet) // 2 + 64])
    return where if where >= 0 and len(cabinet) >= 128 else None


def installed_files(msi):
    """{name: bytes} of the files the package installs."""
    return dict(msi_reader.installed_files(msi, "nightjar.cab"))


def check_signature(work, version, _):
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

    def run(self, command, timeout=120, env=None):
        """(exit code, output). The output goes through a file: a Windows
        process left running, such as a service, would hold a pipe open.
        With WINEDEBUG=-all, whatever a Windows program's run prints on
        stderr is a crash report or Wine's own error, which may come with
        exit code 0: it is kept in printed."""
        with tempfile.TemporaryFile() as output, tempfile.TemporaryFile() as errors:
            code = subprocess.run(command, env=env or self.env, stdin=subprocess.DEVNULL, stdout=output,
                                  stderr=errors, timeout=timeout).returncode
            output.seek(0)
            errors.seek(0)
            printed = errors.read().decode("utf-8", "replace")
            if command[0] == "wine" and printed.strip():
                self.printed.append(f"{' '.join(command[:2])}: {printed.strip()}")
            return code, output.read().decode("utf-8", "replace") + printed

    def msiexec(self, option, target, log_name, properties=(), failing=()):
        """failing: the schtasks verbs the stand-in refuses during this run."""
        log = os.path.join(self.work, log_name + ".log")
        env = dict(self.env, NIGHTJAR_SCHTASKS_FAIL=",".join(failing))
        # A refusal "-once" is made once per run.
        for marker in glob.glob(glob.escape(self.schtasks_log) + ".*-once"):
            os.remove(marker)
        # Wine's msiexec takes properties only after the options.
        code = self.run(["wine", "msiexec", option, target, "/qn", "/l*v", windows_path(log), *properties],
                        env=env)[0]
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

    def value(self, key, name):
        """The data of one registry value, or None."""
        code, out = self.run(["wine", "reg", "query", key, "/v", name])
        for line in out.splitlines():
            fields = line.strip().split("    ")
            if code == 0 and len(fields) == 3 and fields[0] == name:
                return fields[2]
        return None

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
CHOSEN_PARENT = "C:\\Tools"
CHOSEN_FOLDER = CHOSEN_PARENT + "\\Night jar\\"
# A parent anyone may change, and one that is not there.
SHARED_PARENT = "C:\\Shared"
SHARED_FOLDER = SHARED_PARENT + "\\Nightjar\\"
MISSING_FOLDER = "C:\\Not made\\Nightjar\\"
# Any product but this one: what Windows sets when an upgrade removes the old version.
OTHER_PRODUCT = "{5C1D2D3E-8F4A-4B6C-9D7E-0A1B2C3D4E5F}"
# The task definition as shipped names the default folder through the environment.
SHIPPED_COMMAND = "%ProgramFiles%\\Nightjar\\Nightjar.exe"


class Step:
    """One msiexec run and what it must leave. package: which .msi; target:
    the package's file, or its ProductCode. installed: the folder the product
    is in afterwards, or None. task: "installed" (registered, runs the
    installed exe), "repaired" (the same, or in the default folder the
    definition's command, which names it), "kept" (left registered) or None. calls: the schtasks
    verbs the step makes, in order, as a regular expression. failing: the
    verbs the stand-in schtasks refuses during the step."""

    def __init__(self, name, option, package, installed, task, calls, target="file", properties=(),
                 refused=False, before=None, failing=(), check=False, logged=None, kept=None):
        self.name, self.option, self.package, self.target = name, option, package, target
        self.installed, self.task, self.calls = installed, task, calls
        self.properties, self.refused, self.before, self.failing = properties, refused, before, failing
        # Whether the task's /Run starts Nightjar.exe.
        self.runs = "Run" in calls and "Run" not in failing
        # Whether the installed NightjarCheck.exe is run afterwards.
        self.check = check
        # What the verbose log must say, as a regular expression.
        self.logged = logged
        # The package installed after a refused step, when not the "higher" one.
        self.kept = kept

    def folders(self):
        """The install folder the step's command line names, if any."""
        return [value.split("=", 1)[1] for value in self.properties if value.startswith("INSTALLFOLDER=")]


def without_powercfg(prefix):
    """Nightjar.exe's run is not the point of a step: without powercfg it
    ends at once, so no file is in use by the next one."""
    if os.path.exists(prefix.powercfg):
        os.remove(prefix.powercfg)


def without_task(prefix):
    os.remove(prefix.task_file)


def unix_folder(prefix, windows, mode):
    """Under Wine a folder's Unix mode is all its permissions: 0777 shows as
    Everyone: full control, 0755 as its owner's alone."""
    path = prefix.unix_path(windows)
    os.makedirs(path, exist_ok=True)
    os.chmod(path, mode)


def tools_folder(prefix):
    unix_folder(prefix, CHOSEN_PARENT, 0o755)


def shared_folder(prefix):
    unix_folder(prefix, SHARED_PARENT, 0o777)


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
    # Refused first, with nothing left, where a user could replace the folder:
    # under a parent anyone may change, or under one not made yet.
    "folder": [
        # Wine's msiexec runs every rollback action of the script, Windows
        # only those before the failure: here the task's /Delete.
        Step("a chosen folder under a world-writable parent", "/i", "release", None, None, "(Delete)?",
             properties=(f"INSTALLFOLDER={SHARED_FOLDER}",), refused=FAILED_ACTION, before=shared_folder,
             logged=r"Nightjar: the install folder is refused: C:\\Shared: Everyone \(S-1-1-0\) may delete "
                    r"or rename it"),
        Step("a chosen folder whose parent is not there", "/i", "release", None, None, "(Delete)?",
             properties=(f"INSTALLFOLDER={MISSING_FOLDER}",), refused=FAILED_ACTION,
             logged=r"Nightjar: the install folder is refused: C:\\Not made does not exist"),
        Step("install into a chosen folder", "/i", "release", CHOSEN_FOLDER, "installed", "Create Change Run",
             properties=(f"INSTALLFOLDER={CHOSEN_FOLDER}",), before=tools_folder,
             logged=r"Nightjar: the install folder is accepted: " + re.escape(CHOSEN_FOLDER[:-1])),
        Step("REINSTALL=ALL", "/i", "release", CHOSEN_FOLDER, "installed", "Create Change",
             properties=("REINSTALL=ALL",)),
        # Wine's msiexec reinstalls an installed product on a plain /i.
        # Windows changes no feature's state, so no action runs: each one
        # depends on its component's action state, which release_msi.tables
        # holds; DEPLOYING.md lists it as needing real Windows.
        Step("the same package again", "/i", "release", CHOSEN_FOLDER, "installed", "Create Change"),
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


# Each schtasks step that can fail, failed once: the /Create is failed
# above, by a definition Task Scheduler rejects. A failed registration
# fails the install or the upgrade and leaves nothing, not even the old
# version's task; a failed /Run or /Delete is ignored.
PATHS["failures"] = [
    Step("/Change refused on a first install", "/i", "release", None, None, "Create Change Delete",
         refused=FAILED_ACTION, failing=("Change",), before=without_powercfg),
    # The rollback's own /Delete refused too: the install still fails and
    # removes its files, but the task stays, pointing at no exe.
    Step("/Change and the rollback's /Delete refused", "/i", "release", None, "kept", "Create Change Delete",
         refused=FAILED_ACTION, failing=("Change", "Delete")),
    Step("/Run refused on a first install", "/i", "release", DEFAULT_FOLDER, "installed", "Create Change Run",
         failing=("Run",)),
    Step("the upgrade with /Change refused", "/i", "higher", None, None, "(Delete )?Create Change Delete",
         refused=FAILED_ACTION, failing=("Change",)),
    Step("install after the failed upgrade", "/i", "release", DEFAULT_FOLDER, "installed", "Create Change Run"),
    # A reinstall registers the task again, then fails: the rollback keeps
    # the installed version, and its task with it. On Windows the rollback's
    # own /Change points it at the installed exe again; Wine's msiexec runs
    # no rollback action of a failed reinstall, so the task keeps the
    # definition's command, which in the default folder names the same exe.
    # (Wine's msiexec /f repairs nothing: exit 1 or 1605; DEPLOYING.md lists
    # the repair as needing real Windows.)
    Step("REINSTALL=ALL with /Change refused", "/i", "release", DEFAULT_FOLDER, "repaired", "Create Change( Change)?",
         properties=("REINSTALL=ALL",), refused=FAILED_ACTION, failing=("Change-once",), kept="release"),
    # The task stays, pointing at a removed exe: it fails at each start.
    Step("uninstall with /Delete refused", "/x", "release", None, "kept", "Delete", failing=("Delete",)),
]


# After an install, on this prefix's stand-ins: the recording powercfg lists
# no device and Wine's WMI has no T_RoutineEntry, so those two are skipped;
# the package's Version value is Nightjar.exe's. Wine shows every file as
# owned by the prefix's user (S-1-5-21-0-0-0-1000, with full control), an
# account the check must not trust, so the permission lines fail here and
# name it; DEPLOYING.md lists their PASS as needing real Windows.
WINE_OWNER = "S-1-5-21-0-0-0-1000"
CHECK_AFTER_INSTALL = {
    "install-folder": {"PASS"}, "program": {"PASS"}, "version-value": {"PASS"}, "task": {"PASS"},
    "permissions-folder": {"FAIL"}, "permissions-program": {"FAIL"}, "permissions-chain": {"FAIL"},
    "wake-armed": {"SKIP"}, "magic-packet-only": {"SKIP"},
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
    # The install's /Run started Nightjar.exe, which was seen to run and
    # always exits 0: the stand-in answers that run, as Task Scheduler would.
    ran_at = (datetime.datetime.now() - datetime.datetime(1899, 12, 30)).total_seconds() / 86400
    env = dict(prefix.env, NIGHTJAR_TASKSCHD_LAST_RUN=f"{ran_at:.6f}", NIGHTJAR_TASKSCHD_LAST_RESULT="0")
    code, output = prefix.run(["wine", check_exe, "/json"], timeout=180, env=env)
    try:
        lines = {line["check"]: (line["result"], line["detail"]) for line in json.loads(output)["checks"]}
    except (ValueError, KeyError, TypeError) as error:
        yield f"NightjarCheck.exe /json printed no report ({error}): {output!r}"
        return
    for check, results in CHECK_AFTER_INSTALL.items():
        result, detail = lines.get(check, ("nothing", ""))
        if result not in results:
            yield f"NightjarCheck.exe: {result} {check}: {detail}"
        if check.startswith("permissions-") and f"({WINE_OWNER}), who may rewrite its permissions" not in detail:
            yield f"NightjarCheck.exe: {check} does not name Wine's owner {WINE_OWNER}: {detail}"
    if lines.get("program", ("", ""))[1] != DEFAULT_FOLDER + f"Nightjar.exe, version {version}":
        yield f"NightjarCheck.exe read the installed program as {lines.get('program')}"
    failures = sum(1 for results in CHECK_AFTER_INSTALL.values() if results == {"FAIL"})
    if code != failures:
        yield f"NightjarCheck.exe ended with exit code {code}, not {failures}, its number of FAILs"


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

    # Every package made here carries the release's install folder check.
    action = builder.action_of(release_msi, prefix.work)

    def made(name, made_version, stage):
        packages[name] = (os.path.join(prefix.work, name + ".msi"), made_version, staged_files(stage))
        builder.build(made_version, stage, packages[name][0], source_date, action)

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
        # What went wrong is rarely at the end of a verbose log: the lines
        # that name an error or a failed action come first, then the end.
        lines = log.splitlines()
        errors = [line for line in lines if re.search(r"Return value 3|[Ee]rror|[Ff]ailed", line)][:12]
        tail = "\n".join(errors + ["..."] + lines[-12:] if errors else lines[-12:])
        return f"{what}: msiexec exit {code} (the low byte of its code under Wine)\n{tail}"

    checked_definitions = 0
    for step in steps:
        if step.before:
            step.before(prefix)
        msi = packages[step.package][0]
        code_of_product = properties(msi)["ProductCode"]
        target = code_of_product if step.target == "code" else windows_path(msi)
        records_before, launches_before = len(prefix.schtasks_records()), prefix.launches()
        code, log = prefix.msiexec(step.option, target, step.name.replace(" ", "-"), step.properties, step.failing)
        wanted_codes = step.refused if isinstance(step.refused, set) else {FAILED_INSTALL} if step.refused else {0}
        if code not in wanted_codes:
            yield failed(f"{step.name}: not {'refused with 1603' if step.refused else 'done'}", code, log)
        records = prefix.schtasks_records()[records_before:]
        if step.runs and prefix.launches() - launches_before >= WAKE_COMMANDS:
            # Nightjar.exe pauses 300 ms twice per command: it cannot have finished its
            # table's commands unless msiexec waited for it.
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

        if step.logged and not re.search(step.logged, log):
            yield f"{step.name}: the verbose log does not say {step.logged!r}"
        # The files and the Programs entry.
        for folder in (DEFAULT_FOLDER, CHOSEN_FOLDER, *step.folders()):
            present = os.path.exists(prefix.unix_path(folder))
            if folder != step.installed and present:
                yield f"{step.name}: {folder} is there: {os.listdir(prefix.unix_path(folder))}"
        entries = prefix.entries()
        if step.installed is None:
            if entries:
                yield f"{step.name}: Programs entries are left: {sorted(entries)}"
            if glob.glob(os.path.join(prefix.cache, "*.msi")):
                yield f"{step.name}: a cached package is left in C:\\windows\\Installer"
            if prefix.value(NIGHTJAR_KEY, DETECTION_NAME) is not None:
                yield f"{step.name}: the detection value {DETECTION_NAME} is left"
        else:
            folder = prefix.unix_path(step.installed)
            installed_msi, installed_version, staged = \
                packages[step.kept or ("higher" if step.refused else step.package)]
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
            exe_version = {row[2].split("|")[-1]: row[4] for row in table(installed_msi, "File")}["Nightjar.exe"]
            detected = prefix.value(NIGHTJAR_KEY, DETECTION_NAME)
            if detected != exe_version:
                yield f"{step.name}: the detection value {DETECTION_NAME} is {detected!r}, not {exe_version!r}"

        # The task, and what it runs.
        if step.task is None and os.path.exists(prefix.task_file):
            yield f"{step.name}: the task is left"
        elif step.task is not None and not os.path.isfile(prefix.task_file):
            yield f"{step.name}: no task registered"
        elif step.task == "installed":
            exe = step.installed + "Nightjar.exe"
            for problem in taskdef.problems(read(prefix.task_file, "rb"), exe):
                yield f"{step.name}: the registered task: {problem}"
        elif step.task == "repaired":
            # The installed exe, by its path or, in the default folder, by the definition's.
            exe = step.installed + "Nightjar.exe"
            problems = list(taskdef.problems(read(prefix.task_file, "rb"), exe))
            if problems and (step.installed != DEFAULT_FOLDER
                             or list(taskdef.problems(read(prefix.task_file, "rb"), SHIPPED_COMMAND))):
                for problem in problems:
                    yield f"{step.name}: the task kept: {problem}"
        started = [record[2] for record in records if record[0] == "started"]
        wanted_start = [step.installed + "Nightjar.exe"] if step.runs else []
        if started != wanted_start:
            yield f"{step.name}: the task's /Run started {started}, not {wanted_start}"
        if step.runs and os.path.exists(prefix.powercfg):
            deadline = time.monotonic() + 60
            while prefix.launches() < launches_before + WAKE_COMMANDS and time.monotonic() < deadline:
                time.sleep(0.2)
            if prefix.launches() != launches_before + WAKE_COMMANDS:
                yield f"{step.name}: the stand-in powercfg ran {prefix.launches() - launches_before} times, " \
                      f"not {WAKE_COMMANDS}: the task did not run Nightjar.exe once"
        # The next step may replace the exe, so this run ends first.
        prefix.wait_for_exit("Nightjar.exe")
        if not step.runs and prefix.launches() != launches_before:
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


def patched(data, offset, form, *values):
    data = bytearray(data)
    struct.pack_into(form, data, offset, *values)
    return bytes(data)


def file_version_cases(exe):
    """(what, bytes, version wanted: a string, None for no program, or
    "refused") from the built exe: the reader meets downloaded exes too."""
    header = struct.unpack_from("<I", exe, 0x3C)[0]
    resources = header + 24 + 112 + 2 * 8  # PE32+: the resource directory's entry
    return [
        ("not a program", b"<?xml version='1.0'?><Task/>", None),
        ("an empty file", b"", None),
        ("MZ and nothing more", b"MZ", "refused"),
        ("the PE header past the end", patched(exe, 0x3C, "<I", len(exe) + 64), "refused"),
        ("no resource directory", patched(exe, resources, "<II", 0, 0), "refused"),
        ("the resource directory past the sections", patched(exe, resources, "<I", 0x7FFFFF00), "refused"),
        ("cut short", exe[:len(exe) // 2], "refused"),
    ]


def command_file_version(source, exe_path, version):
    reader = packaging_module(source, "peversion")
    exe = read(exe_path, "rb")
    problems = []
    with tempfile.TemporaryDirectory() as folder:
        for what, data, wanted in [("the built exe", exe, version)] + file_version_cases(exe):
            path = os.path.join(folder, "file")
            with open(path, "wb") as f:
                f.write(data)
            try:
                found = reader.file_version(path)
            except reader.NotVersioned:
                found = "refused"
            if found != wanted:
                problems.append(f"{what}: the file version reader gives {found!r}, not {wanted!r}")
    return report(problems, "the file version is read from the version resource; a broken image is refused")


def command_check(group, work, version):
    checks = {"package": check_package, "tables": check_tables, "signature": check_signature}
    problems = list(checks[group](work, version, None))
    return report(problems, group)


def main(argv):
    if len(argv) == 5 and argv[1] == "check":
        return command_check(argv[2], os.path.abspath(argv[3]), argv[4])
    if len(argv) == 3 and argv[1] == "version":
        return command_version(os.path.abspath(argv[2]))
    if len(argv) == 5 and argv[1] == "file-version":
        return command_file_version(os.path.abspath(argv[2]), argv[3], argv[4])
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
