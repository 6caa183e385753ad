#!/usr/bin/env python3
"""Checks a downloaded release against an unsigned rebuild of the same sources.

    verify.py RELEASE_DIR REBUILT_DIR TREE SOURCE_DATE
        RELEASE_DIR holds the release's Nightjar-<version>-win64.zip, .msi and
        .SHA256SUMS (or some of them); REBUILT_DIR the unsigned ones that
        scripts/release.sh made in TREE (whose build/ it used) with the date
        SOURCE_DATE. Prints "match" or "differs" for each file, and what
        differs; exits 1 on any difference.

An unsigned file matches byte for byte. A signed exe matches when, with its
signature removed, it is the rebuilt exe. A signed .msi matches when its
tables and streams are those of the package built again around its own
exe (which must match as above), but for the .msi's signature. A signed zip
matches when, made again around its exe and the .msi beside it, it is the
same byte for byte. scripts/verify-release.sh makes the rebuild first.
"""
import glob
import hashlib
import io
import os
import subprocess
import sys
import tempfile
import types
import zipfile
import zlib

sys.dont_write_bytecode = True  # nothing of a check's in the source tree
import bom  # noqa: E402
import msi as installer  # noqa: E402

# What reading a damaged zip raises.
UNREADABLE_ZIP = (zipfile.BadZipFile, OSError, ValueError, EOFError, zlib.error)
# The streams the .msi's own signature adds.
SIGNATURE_STREAMS = {"DigitalSignature", "MsiDigitalSignatureEx"}
# Summary fields by property id, as msidump writes them.
SUMMARY_NAMES = {"1": "code page", "2": "title", "3": "subject", "4": "author", "5": "keywords",
                 "6": "comments", "7": "template", "8": "last saved by", "9": "revision number (PackageCode)",
                 "11": "last printed", "12": "created", "13": "last saved", "14": "page count",
                 "15": "word count", "16": "character count", "18": "application", "19": "security"}


def read(path):
    with open(path, "rb") as f:
        return f.read()


def sha256(data):
    return hashlib.sha256(data).hexdigest()


def first_difference(a, b):
    for offset, (x, y) in enumerate(zip(a, b)):
        if x != y:
            return f"first at byte {offset}"
    return f"{len(a)} bytes against {len(b)}"


class Rebuild:
    def __init__(self, rebuilt, tree, source_date):
        zips = glob.glob(os.path.join(rebuilt, "Nightjar-*-win64.zip"))
        if len(zips) != 1:
            raise SystemExit(f"verify.py: no one rebuilt zip in {rebuilt}")
        self.name = os.path.basename(zips[0])[:-len(".zip")]
        self.version = self.name[len("Nightjar-"):-len("-win64")]
        self.folder, self.tree, self.source_date = rebuilt, tree, source_date
        self.zip = read(zips[0])
        self.entries = zip_entries(self.zip)
        self.exe = self.entries[f"{self.name}/{bom.EXE}"]
        self.programs = {name: self.entries[f"{self.name}/{name}"] for name in (bom.EXE, bom.CHECK_EXE)}
        self.msi_path = os.path.join(rebuilt, self.name + ".msi")

    def path(self, suffix):
        return os.path.join(self.folder, self.name + suffix)


def zip_entries(data):
    with zipfile.ZipFile(io.BytesIO(data)) as archive:
        return {info.filename: archive.read(info) for info in archive.infolist()}


def without_signature(data, work):
    """The exe with its Authenticode signature removed, or None if it has none."""
    signed, unsigned = os.path.join(work, "signed.exe"), os.path.join(work, "unsigned.exe")
    if os.path.exists(unsigned):
        os.remove(unsigned)  # of the package's other exe
    with open(signed, "wb") as f:
        f.write(data)
    done = subprocess.run(["osslsigncode", "remove-signature", "-in", signed, "-out", unsigned],
                          capture_output=True, text=True)
    if done.returncode != 0 or not os.path.isfile(unsigned) or read(unsigned) == data:
        return None
    return read(unsigned)


def exe_problems(data, rebuild, work, name=bom.EXE):
    """(what differs, whether it is signed) for an exe found in a package."""
    rebuilt = rebuild.programs[name]
    if data is None:
        return [f"{name} inside: missing or unreadable"], False
    if data == rebuilt:
        return [], False
    stripped = without_signature(data, work)
    if stripped is None:
        return [f"{name} inside: not the rebuilt one, and no signature to remove "
                f"({first_difference(data, rebuilt)})"], False
    if stripped != rebuilt:
        return [f"{name} inside: with its signature removed, not the rebuilt one "
                f"({first_difference(stripped, rebuilt)})"], True
    return [], True


def programs_problems(found, rebuild, work):
    """(what differs, whether any is signed) for every exe a package holds,
    found: {name: bytes or None}."""
    problems, signed = [], False
    for name, data in found.items():
        these, this_signed = exe_problems(data, rebuild, work, name)
        problems += these
        signed = signed or this_signed
    return problems, signed


def zip_differences(expected, actual):
    try:
        found = zipfile.ZipFile(io.BytesIO(actual))
    except UNREADABLE_ZIP as error:
        return [f"not a readable zip ({error})"]
    wanted = zipfile.ZipFile(io.BytesIO(expected))
    names, wanted_names = found.namelist(), wanted.namelist()
    problems = [f"entry {name}: missing" for name in wanted_names if name not in names]
    problems += [f"entry {name}: not in the rebuild" for name in names if name not in wanted_names]
    common = [name for name in names if name in wanted_names]
    if common != [name for name in wanted_names if name in names]:
        problems.append("the entries' order")
    for name in common:
        mine, theirs = found.getinfo(name), wanted.getinfo(name)
        try:
            if found.read(name) != wanted.read(name):
                problems.append(f"entry {name}: its contents")
        except UNREADABLE_ZIP as error:
            problems.append(f"entry {name}: unreadable ({error})")
        for field in ("date_time", "external_attr", "compress_type", "create_system", "extra", "comment"):
            if getattr(mine, field) != getattr(theirs, field):
                problems.append(f"entry {name}: its {field} {getattr(mine, field)!r}, "
                                f"rebuilt {getattr(theirs, field)!r}")
    return problems or [f"the bytes between or around the entries ({first_difference(actual, expected)})"]


def dump(msi, folder):
    """{table.idt or _Streams/name: bytes} of a package, None if msidump cannot read it."""
    done = subprocess.run(["msidump", "-t", "-s", "-d", folder, msi], capture_output=True)
    if done.returncode != 0:
        return None
    found = {}
    for path in glob.glob(os.path.join(folder, "**", "*"), recursive=True):
        if os.path.isfile(path):
            # Stream names may start with a control character (\x05).
            found["".join(c for c in os.path.relpath(path, folder) if c >= " ")] = read(path)
    return found


def summary_fields(idt):
    lines = idt.decode("utf-8", "replace").splitlines()[3:]
    return dict(line.split("\t", 1) for line in lines if "\t" in line)


def msi_differences(expected_msi, actual_msi, work, ignored=()):
    """What differs between two packages, table by table, stream by stream."""
    wanted = dump(expected_msi, tempfile.mkdtemp(dir=work))
    found = dump(actual_msi, tempfile.mkdtemp(dir=work))
    if found is None:
        return ["not a Windows Installer package msidump can read"]
    problems = []
    for name in sorted(set(wanted) | set(found)):
        if name in ignored or wanted.get(name) == found.get(name):
            continue
        label = f"stream {name[len('_Streams/'):]}" if name.startswith("_Streams/") else \
            f"table {name[:-len('.idt')]}"
        if name == "_Streams/SummaryInformation":
            continue  # told field by field
        if name not in found or name not in wanted:
            problems.append(f"{label}: {'missing' if name not in found else 'not in the rebuild'}")
        elif name == "_SummaryInformation.idt":
            mine, theirs = summary_fields(found[name]), summary_fields(wanted[name])
            for key in sorted(set(mine) | set(theirs), key=int):
                if mine.get(key) != theirs.get(key):
                    problems.append(f"summary {SUMMARY_NAMES.get(key, key)}: {mine.get(key)!r}, "
                                    f"rebuilt {theirs.get(key)!r}")
        elif name.endswith(".idt"):
            mine, theirs = found[name].splitlines(), wanted[name].splitlines()
            rows = [row.decode("utf-8", "replace") for row in mine if row not in theirs]
            problems.append(f"{label}: rows {rows[:3]}" if rows else f"{label}: rows missing")
        else:
            problems.append(label)
            if name == "_Streams/" + installer.CABINET:
                problems += [f"{installer.CABINET}: {file}" for file in cabinet_differences(expected_msi, actual_msi,
                                                                                           work)]
    return problems


def cabinet_differences(expected_msi, actual_msi, work):
    """The installed files that differ between two packages."""
    files = []
    for msi in (expected_msi, actual_msi):
        folder = tempfile.mkdtemp(dir=work)
        subprocess.run(["msiextract", "-C", folder, msi], capture_output=True)
        files.append({os.path.basename(path): read(path) for path in glob.glob(os.path.join(folder, "**", "*"),
                                                                                recursive=True)
                      if os.path.isfile(path)})
    wanted, found = files
    return [f"{name} {'missing' if name not in found else 'not in the rebuild' if name not in wanted else 'differs'}"
            for name in sorted(set(wanted) | set(found)) if wanted.get(name) != found.get(name)]


def msi_programs(path, work):
    """{name: bytes or None} of the exes the .msi holds."""
    folder = os.path.join(work, "extracted")
    done = subprocess.run(["msiextract", "-C", folder, path], capture_output=True)
    programs = {}
    for name in (bom.EXE, bom.CHECK_EXE):
        found = glob.glob(os.path.join(folder, "**", name), recursive=True)
        programs[name] = read(found[0]) if done.returncode == 0 and found else None
    return programs


def staged(work, files):
    """A new stage folder in work holding files ({name: bytes})."""
    stage = os.path.join(work, "stage")
    os.makedirs(stage)
    for name, data in files.items():
        with open(os.path.join(stage, name), "wb") as f:
            f.write(data)
    return stage


def check_msi(path, rebuild, work):
    """(what differs, the exe it holds)."""
    data = read(path)
    expected = read(rebuild.msi_path)
    programs = msi_programs(path, work)
    exe = programs[bom.EXE]
    if data == expected:
        return [], exe
    problems, signed = programs_problems(programs, rebuild, work)
    if signed and not problems:
        # Built again around its own signed exes, it differs only by its signature.
        stage = staged(work, dict(programs, **{bom.TASK: rebuild.entries[f"{rebuild.name}/{bom.TASK}"]}))
        again = os.path.join(work, "again.msi")
        installer.build(rebuild.version, stage, again, rebuild.source_date)
        problems = msi_differences(again, path, work, {"_Streams/" + name for name in SIGNATURE_STREAMS})
    else:
        problems += msi_differences(rebuild.msi_path, path, work)
        if not problems:
            problems = [f"the bytes outside its tables and streams ({first_difference(data, expected)})"]
    return problems, exe


def check_zip(path, rebuild, msi_path, work):
    """(what differs, the exe it holds)."""
    data = read(path)
    if data == rebuild.zip:
        return [], rebuild.exe
    try:
        entries = zip_entries(data)
    except UNREADABLE_ZIP as error:
        return [f"not a readable zip ({error})"], None
    programs = {name: entries.get(f"{rebuild.name}/{name}") for name in (bom.EXE, bom.CHECK_EXE)}
    exe = programs[bom.EXE]
    problems, signed = programs_problems(programs, rebuild, work)
    expected = rebuild.zip
    if signed and not problems:
        if msi_path is None:
            return [f"a signed zip is checked with the .msi published beside it, {rebuild.name}.msi"], exe
        # Made again around its own signed exe and the .msi: the note, the
        # SPDX document and the checksums follow from them.
        stage = staged(work, dict(programs, **{bom.NOTICES: rebuild.entries[f"{rebuild.name}/{bom.NOTICES}"]}))
        bom.command_stage(types.SimpleNamespace(
            dir=stage, version=rebuild.version, signature="signed", source_date=rebuild.source_date,
            parts=os.path.join(rebuild.tree, "build", "packaging", "parts.json"),
            guide=os.path.join(rebuild.tree, "DEPLOYING.md"),
            task=os.path.join(rebuild.tree, "packaging", "Nightjar-task.xml"),
            unsigned_sha256=sha256(rebuild.exe), msi=msi_path))
        again = os.path.join(work, "again.zip")
        bom.write_zip(bom.folder_entries(stage, rebuild.name), again, rebuild.source_date)
        expected = read(again)
        if data == expected:
            return [], exe
    return problems + zip_differences(expected, data), exe


def main(argv):
    if len(argv) != 5:
        print(__doc__, file=sys.stderr)
        return 2
    release, rebuilt, tree, source_date = argv[1], argv[2], argv[3], int(argv[4])
    rebuild = Rebuild(rebuilt, tree, source_date)
    paths = {suffix: os.path.join(release, rebuild.name + suffix) for suffix in (".zip", ".msi", ".SHA256SUMS")}
    present = {suffix: path for suffix, path in paths.items() if os.path.isfile(path)}
    if not present:
        print(f"verify.py: {release} holds none of {rebuild.name}.zip, .msi, .SHA256SUMS", file=sys.stderr)
        return 2
    results = {}
    exes = {}
    with tempfile.TemporaryDirectory(prefix="nightjar-verify.") as work:
        if ".msi" in present:
            os.makedirs(os.path.join(work, "msi"))
            results[".msi"], exes[".msi"] = check_msi(present[".msi"], rebuild, os.path.join(work, "msi"))
        if ".zip" in present:
            os.makedirs(os.path.join(work, "zip"))
            results[".zip"], exes[".zip"] = check_zip(present[".zip"], rebuild, present.get(".msi"),
                                                      os.path.join(work, "zip"))
    # Each may carry its own signature; one release signs its exe once.
    if exes.get(".zip") and exes.get(".msi") and exes[".zip"] != exes[".msi"] and \
            not results[".msi"] and not results[".zip"]:
        results[".msi"] = [f"{bom.EXE} inside: not the one in the zip"]
    if ".SHA256SUMS" in present:
        # Of the packages beside it where they match (signed ones too), else
        # of the rebuilt ones: an unsigned release's is the rebuilt file.
        listed = "".join(f"{sha256(read(present[suffix] if results.get(suffix) == [] else rebuild.path(suffix)))}"
                         f"  {rebuild.name}{suffix}\n" for suffix in (".zip", ".msi"))
        text = read(present[".SHA256SUMS"])
        results[".SHA256SUMS"] = [] if text == listed.encode() else \
            [f"not the SHA-256 of the zip and .msi as the release lists them "
             f"({first_difference(text, listed.encode())})"] + \
            [f"its line for the {suffix[1:]} cannot be confirmed: the {suffix[1:]} differs"
             for suffix in (".zip", ".msi") if results.get(suffix)]
    for suffix in (".zip", ".msi", ".SHA256SUMS"):
        name = rebuild.name + suffix
        if suffix not in present:
            print(f"absent   {name}: not in {release}, not checked")
        elif results[suffix]:
            print(f"differs  {name}")
            for problem in results[suffix]:
                print(f"         {name}: {problem}")
        else:
            print(f"match    {name}")
    return 1 if any(results.values()) else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
