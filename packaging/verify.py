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
import os
import subprocess
import sys
import tempfile
import types

sys.dont_write_bytecode = True  # nothing of a check's in the source tree
import bom  # noqa: E402
import msi as installer  # noqa: E402
import msi_reader  # noqa: E402
import zip_reader  # noqa: E402

# The streams the .msi's own signature adds.
SIGNATURE_STREAMS = {"\x05DigitalSignature", "\x05MsiDigitalSignatureEx"}
# Told field by field, as the summary.
SUMMARY_LABELS = {"stream '\\x05SummaryInformation'", "table '_SummaryInformation'"}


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
        self.msi_path = os.path.join(rebuilt, self.name + ".msi")

    def path(self, suffix):
        return os.path.join(self.folder, self.name + suffix)


def zip_entries(data):
    return zip_reader.by_name(zip_reader.entries(data))


def without_signature(data, work):
    """The exe with its Authenticode signature removed, or None if it has none."""
    signed, unsigned = os.path.join(work, "signed.exe"), os.path.join(work, "unsigned.exe")
    with open(signed, "wb") as f:
        f.write(data)
    done = subprocess.run(["osslsigncode", "remove-signature", "-in", signed, "-out", unsigned],
                          capture_output=True, text=True)
    if done.returncode != 0 or not os.path.isfile(unsigned) or read(unsigned) == data:
        return None
    return read(unsigned)


def exe_problems(data, rebuild, work):
    """(what differs, whether it is signed) for the exe found in a package."""
    if data is None:
        return [f"{bom.EXE} inside: missing or unreadable"], False
    if data == rebuild.exe:
        return [], False
    stripped = without_signature(data, work)
    if stripped is None:
        return [f"{bom.EXE} inside: not the rebuilt one, and no signature to remove "
                f"({first_difference(data, rebuild.exe)})"], False
    if stripped != rebuild.exe:
        return [f"{bom.EXE} inside: with its signature removed, not the rebuilt one "
                f"({first_difference(stripped, rebuild.exe)})"], True
    return [], True


def zip_differences(expected, actual):
    try:
        found = zip_reader.entries(actual)
    except msi_reader.Unreadable as error:
        return [str(error)]
    wanted = zip_reader.entries(expected)
    names, wanted_names = [entry.name for entry in found], [entry.name for entry in wanted]
    problems = [f"entry {name!r}: there {names.count(name)} times" for name in sorted(set(names))
                if names.count(name) > 1]
    found, wanted = ({entry.name: entry for entry in entries} for entries in (found, wanted))
    problems += [f"entry {name}: missing" for name in wanted_names if name not in names]
    problems += [f"entry {name}: not in the rebuild" for name in names if name not in wanted_names]
    common = list(dict.fromkeys(name for name in names if name in wanted_names))
    if common != [name for name in wanted_names if name in names]:
        problems.append("the entries' order")
    for name in common:
        mine, theirs = found[name].info, wanted[name].info
        if found[name].data != wanted[name].data:
            problems.append(f"entry {name}: its contents")
        for field in zip_reader.FIELDS:
            if getattr(mine, field) != getattr(theirs, field):
                problems.append(f"entry {name}: its {field} {getattr(mine, field)!r}, "
                                f"rebuilt {getattr(theirs, field)!r}")
    return problems or [f"the bytes between or around the entries ({first_difference(actual, expected)})"]


def contents(msi):
    """{label: contents} of a package's tables, streams and summary, read in
    memory; None if it cannot be read. A name no release could hold is
    kept as a label that cannot match, never read."""
    try:
        found = {}
        for name in msi_reader.tables(msi):
            problem = msi_reader.unsafe_name(name)
            found[f"table {name!r}"] = problem if problem else msi_reader.table(msi, name).text
        for name in msi_reader.streams(msi):
            problem = msi_reader.unsafe_name(name)
            found[f"stream {name!r}"] = problem if problem else msi_reader.stream(msi, name)
        found["summary"] = msi_reader.summary(msi)
        return found
    except msi_reader.Unreadable:
        return None


def msi_differences(expected_msi, actual_msi, ignored=()):
    """What differs between two packages, table by table, stream by stream."""
    wanted, found = contents(expected_msi), contents(actual_msi)
    if found is None:
        return ["not a Windows Installer package msiinfo can read"]
    problems = []
    for label in sorted(set(wanted) | set(found)):
        if label in ignored or label in SUMMARY_LABELS or wanted.get(label) == found.get(label):
            continue
        if label not in found or label not in wanted:
            problems.append(f"{label}: {'missing' if label not in found else 'not in the rebuild'}")
        elif isinstance(found[label], str):
            problems.append(f"{label}: its name {found[label]}")
        elif label == "summary":
            problems += [f"summary {key}: {found[label].get(key)!r}, rebuilt {wanted[label].get(key)!r}"
                         for key in sorted(set(wanted[label]) | set(found[label]))
                         if found[label].get(key) != wanted[label].get(key)]
        elif label.startswith("table "):
            theirs = wanted[label].splitlines()
            rows = [row.decode("utf-8", "replace") for row in found[label].splitlines() if row not in theirs]
            problems.append(f"{label}: rows {rows[:3]}" if rows else f"{label}: rows missing")
        else:
            problems.append(label)
            if label == f"stream {installer.CABINET!r}":
                problems += [f"{installer.CABINET}: {file}" for file in cabinet_differences(expected_msi, actual_msi)]
    return problems


def cabinet_differences(expected_msi, actual_msi):
    """The installed files that differ between two packages."""
    try:
        wanted, found = (dict(msi_reader.installed_files(msi, installer.CABINET))
                         for msi in (expected_msi, actual_msi))
    except msi_reader.Unreadable as error:
        return [f"unreadable ({error})"]
    return [f"{name} {'missing' if name not in found else 'not in the rebuild' if name not in wanted else 'differs'}"
            for name in sorted(set(wanted) | set(found)) if wanted.get(name) != found.get(name)]


def msi_exe(path):
    try:
        return dict(msi_reader.installed_files(path, installer.CABINET)).get(bom.EXE)
    except msi_reader.Unreadable:
        return None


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
    exe = msi_exe(path)
    if data == expected:
        return [], exe
    problems, signed = exe_problems(exe, rebuild, work)
    if signed and not problems:
        # Built again around its own signed exe, it differs only by its signature.
        stage = staged(work, {bom.EXE: exe, bom.TASK: rebuild.entries[f"{rebuild.name}/{bom.TASK}"]})
        again = os.path.join(work, "again.msi")
        installer.build(rebuild.version, stage, again, rebuild.source_date)
        problems = msi_differences(again, path, {f"stream {name!r}" for name in SIGNATURE_STREAMS})
    else:
        problems += msi_differences(rebuild.msi_path, path)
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
    except msi_reader.Unreadable as error:
        return [str(error)], None
    exe = entries.get(f"{rebuild.name}/{bom.EXE}")
    problems, signed = exe_problems(exe, rebuild, work)
    expected = rebuild.zip
    if signed and not problems:
        if msi_path is None:
            return [f"a signed zip is checked with the .msi published beside it, {rebuild.name}.msi"], exe
        # Made again around its own signed exe and the .msi: the note, the
        # SPDX document and the checksums follow from them.
        stage = staged(work, {bom.EXE: exe, bom.NOTICES: rebuild.entries[f"{rebuild.name}/{bom.NOTICES}"]})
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
