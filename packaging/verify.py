#!/usr/bin/env python3
"""Checks a downloaded release against an unsigned rebuild of the same sources.

    verify.py RELEASE_DIR REBUILT_DIR TREE SOURCE_DATE
        RELEASE_DIR holds the release's Nightjar-<version>-win64.zip, .msi and
        .SHA256SUMS (or some of them); REBUILT_DIR the unsigned ones that
        scripts/release.sh made in TREE (whose build/ it used) with the date
        SOURCE_DATE. Prints "match", "differs" (and what) or "unchecked" (and
        why) for each file; exits 0 when every file there matches, 1 when one
        differs, 2 when the check could not be made.

An unsigned file matches when it is the rebuilt file byte for byte. A signed
file matches when it is the rebuilt file with its own signature: the
signature is taken out of it (osslsigncode extract-signature), must be one
a signing run makes (authenticode.py), and attached to the rebuilt file
(osslsigncode attach-signature) must give the download byte for byte, with
the signature's digest that of the rebuilt file. The rebuilt file of a
signed .msi is the package built again around its files, each of which
matches so; of a signed zip, its files staged and zipped again as the build
does, around the .msi beside it, which must match.

The download is hostile: its packages are read in memory (msi_reader.py,
zip_reader.py), and nothing is written but under fixed names in the check's
own temporary folder. scripts/verify-release.sh makes the rebuild first.
"""
import collections
import hashlib
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True  # nothing of a check's in the source tree
import authenticode  # noqa: E402
import bom  # noqa: E402
import msi as installer  # noqa: E402
import msi_reader  # noqa: E402
import zip_reader  # noqa: E402

MATCH, DIFFERS, UNCHECKED = 0, 1, 2
SUFFIXES = (".zip", ".msi", ".SHA256SUMS")
# What the check runs, and the Debian package of each.
TOOLS = {"osslsigncode": "osslsigncode", "msiinfo": "msitools", "msibuild": "msitools", "wixl": "wixl",
         "faketime": "faketime"}
# The streams the .msi's own signature adds.
SIGNATURE_STREAMS = {"\x05DigitalSignature", "\x05MsiDigitalSignatureEx"}
# Told field by field, as the summary.
SUMMARY_LABELS = {"stream '\\x05SummaryInformation'", "table '_SummaryInformation'"}
# osslsigncode's account of a signature's digest and of the file's.
# An .msi's is "DigitalSignature", an exe's "message digest".
DIGESTS = re.compile(r"^\s*(Current|Calculated) (message digest|DigitalSignature)\s*:\s*([0-9A-Fa-f]+)", re.M)


class Unchecked(Exception):
    """The check cannot be made; the message says what to do."""


def read(path):
    with open(path, "rb") as f:
        return f.read()


def read_download(path):
    """A file of the download, or Unchecked; more than any release holds is
    read only that far (a difference on its own)."""
    try:
        with open(path, "rb") as f:
            return f.read(msi_reader.SIZE_LIMIT + 1)
    except OSError as error:
        raise Unchecked(f"cannot be read ({error.strerror}): make it readable and run the check again") from None


def sha256(data):
    return hashlib.sha256(data).hexdigest()


def describe(actual, expected):
    """Where a download leaves the file it should be."""
    if len(actual) > len(expected) and actual.startswith(expected):
        return f"{len(actual) - len(expected)} bytes appended"
    if len(actual) < len(expected) and expected.startswith(actual):
        return f"{len(expected) - len(actual)} bytes cut off"
    for offset, (x, y) in enumerate(zip(actual, expected)):
        if x != y:
            return f"first at byte {offset}"
    return f"{len(actual)} bytes against {len(expected)}"


class Work:
    """The check's temporary folder: every file in it has a name made here."""

    def __init__(self, folder):
        self.folder, self.count = folder, 0

    def path(self, suffix):
        self.count += 1
        return os.path.join(self.folder, f"{self.count}{suffix}")

    def write(self, data, suffix):
        path = self.path(suffix)
        with open(path, "xb") as f:
            f.write(data)
        return path


class Rebuild:
    def __init__(self, rebuilt, tree, source_date):
        if not os.path.isdir(rebuilt):
            raise Unchecked(f"no rebuild in {rebuilt}: run scripts/verify-release.sh, which makes it")
        names = sorted(name for name in os.listdir(rebuilt) if re.fullmatch(r"Nightjar-.+-win64\.zip", name))
        if len(names) != 1:
            raise Unchecked(f"no one rebuilt zip in {rebuilt} ({names}): the rebuild did not finish; "
                            "run scripts/verify-release.sh again and read its log")
        self.name = names[0][:-len(".zip")]
        self.version = self.name[len("Nightjar-"):-len("-win64")]
        self.folder, self.tree, self.source_date = rebuilt, tree, source_date
        self.config = os.path.join(tree, "build", "packaging", "stage.json")
        try:
            self.zip, self.msi = read(self.path(".zip")), read(self.path(".msi"))
            self.entries = zip_reader.by_name(zip_reader.entries(self.zip))
            self.msi_files = dict(msi_reader.installed_files(self.path(".msi"), installer.CABINET))
            if not os.path.isfile(self.config):
                raise OSError(f"no {self.config}")
        except (OSError, msi_reader.Unreadable) as error:
            raise Unchecked(f"the rebuild in {rebuilt} is incomplete ({error}): run scripts/verify-release.sh "
                            "again") from None

    def path(self, suffix):
        return os.path.join(self.folder, self.name + suffix)

    def packaging(self, *args):
        """A step of bom.py, run as the build runs it: the same Python, the
        same inputs (its zlib shapes the zip)."""
        with open(self.config, encoding="utf-8") as f:
            python = json.load(f)["python"]
        done = subprocess.run([python, os.path.join(self.tree, "packaging", "bom.py"), *args],
                              capture_output=True, text=True, errors="replace")
        if done.returncode != 0:
            raise Unchecked(f"the packaging step {args[0]} failed again here: {done.stderr.strip()}")

    def entry(self, name):
        return f"{self.name}/{name}"


def osslsigncode(*args):
    """Its run on a file of the download; one that hangs on it counts as failed."""
    try:
        return subprocess.run(["osslsigncode", *args], capture_output=True, text=True, errors="replace",
                              timeout=msi_reader.TOOL_TIMEOUT)
    except subprocess.TimeoutExpired:
        return subprocess.CompletedProcess(args, 1, "", "")


def signature_of(data, suffix, work):
    """The signature blob of an exe or .msi, or None when it has none."""
    path, blob = work.write(data, suffix), work.path(".der")
    done = osslsigncode("extract-signature", "-in", path, "-out", blob)
    if done.returncode != 0 or not os.path.isfile(blob):
        return None
    return read(blob)


def with_signature(unsigned, signature, suffix, work):
    """(the unsigned file's bytes with the signature attached or None,
    whether the signature's digest is that file's). attach-signature also
    checks the chain against the system's CAs, which fails for a private CA
    whatever the file: only its digests count here."""
    blob, out = work.write(signature, ".der"), work.path(suffix)
    done = osslsigncode("attach-signature", "-sigin", blob, "-in", work.write(unsigned, suffix), "-out", out)
    found = DIGESTS.findall(done.stdout)
    nouns = {noun for kind, noun, _ in found if kind == "Current"}
    digest_matches = bool(nouns) and all(
        [value.upper() for kind, noun, value in found if noun == each and kind == "Current"] ==
        [value.upper() for kind, noun, value in found if noun == each and kind == "Calculated"] for each in nouns)
    return (read(out) if os.path.isfile(out) else None), digest_matches


def signed_problems(data, unsigned, suffix, work):
    """What keeps a download from being the unsigned file with its own
    signature: [] for nothing, None when it holds no signature."""
    signature = signature_of(data, suffix, work)
    if signature is None:
        return None
    problems = [f"its signature: {problem}" for problem in authenticode.problems(signature, pe=suffix == ".exe")]
    attached, digest_matches = with_signature(unsigned, signature, suffix, work)
    if attached is None:
        problems.append("its signature cannot be attached to the rebuilt file")
    elif attached != data:
        problems.append(f"not the rebuilt file with its signature attached ({describe(data, attached)})")
    elif not digest_matches:
        problems.append("its signature is not over the rebuilt file")
    return problems


def file_problems(name, data, rebuilt, work):
    """(what differs, whether it is signed) for a file found in a package."""
    if data == rebuilt:
        return [], False
    problems = signed_problems(data, rebuilt, ".exe", work) if name.lower().endswith(".exe") else None
    if problems is None:
        return [f"{name} inside: not the rebuilt one, and not signed ({describe(data, rebuilt)})"], False
    return [f"{name} inside: {problem}" for problem in problems], True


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


def msi_differences(expected_msi, actual_msi):
    """What differs between two packages, table by table, stream by stream."""
    wanted, found = contents(expected_msi), contents(actual_msi)
    if found is None:
        return ["not a Windows Installer package msiinfo can read"]
    problems = []
    for label in sorted(set(wanted) | set(found)):
        if label in SUMMARY_LABELS or wanted.get(label) == found.get(label):
            continue
        if label not in found or label not in wanted:
            problems.append(f"{label}: {'missing' if label not in found else 'not in the rebuild'}"
                            + (f", and its name {found[label]}" if isinstance(found.get(label), str) else ""))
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
            problems.append(f"{label}: its contents")
    return problems


def msi_files(path):
    """({name: bytes} the package installs, what is wrong with them)."""
    try:
        found = msi_reader.installed_files(path, installer.CABINET)
    except msi_reader.Unreadable as error:
        return {}, [f"its files cannot be read ({error})"]
    names = collections.Counter(name for name, _ in found)
    problems = [f"file {name!r}: {msi_reader.unsafe_name(name)}" for name in names if msi_reader.unsafe_name(name)]
    problems += [f"file {name!r}: there {count} times" for name, count in sorted(names.items()) if count > 1]
    return dict(found), problems


def check_msi(data, path, rebuild, work):
    """(what differs, {name: bytes} it installs)."""
    if data == rebuild.msi:
        return [], rebuild.msi_files
    files, problems = msi_files(path)
    signature = signature_of(data, ".msi", work)
    if signature is None:
        problems += [f"{name} inside: {'missing' if name not in files else 'not the rebuilt one'}"
                     for name, rebuilt in rebuild.msi_files.items() if files.get(name) != rebuilt]
        return ["not the rebuilt one, and not signed"] + problems + (msi_differences(rebuild.path(".msi"), path)
                                                                     or [describe(data, rebuild.msi)]), files
    problems += [f"its signature: {problem}" for problem in authenticode.problems(signature)]
    problems += [f"file {name!r}: not in the rebuild" for name in sorted(set(files) - set(rebuild.msi_files))]
    for name, rebuilt in rebuild.msi_files.items():
        if name not in files:
            problems.append(f"{name} inside: missing")
        else:
            problems += file_problems(name, files[name], rebuilt, work)[0]
    if problems:
        return problems, files
    # The package it was signed from: built again around its own files.
    stage = os.path.join(work.path(".stage"))
    os.makedirs(stage)
    for name in rebuild.msi_files:
        with open(os.path.join(stage, name), "xb") as f:
            f.write(files[name])
    again = work.path(".msi")
    try:
        installer.action_of(rebuild.path(".msi"), stage)
        installer.build(rebuild.version, stage, again, rebuild.source_date)
    except installer.Failure as error:
        raise Unchecked(f"the package could not be built again around its files ({error})") from None
    attached, digest_matches = with_signature(read(again), signature, ".msi", work)
    if attached is None:
        return ["its signature cannot be attached to the package built again around its files"], files
    if attached != data:
        signed_again = work.write(attached, ".msi")
        return ([f"not the package built again around its files with its signature attached "
                 f"({describe(data, attached)})"] + msi_differences(signed_again, path)), files
    if not digest_matches:
        return ["its signature is not over the package built again around its files"], files
    return [], files


def check_zip(data, rebuild, msi, work):
    """(what differs, {name: bytes} of its entries). msi: (path, its result)
    of the .msi beside it, or None."""
    if data == rebuild.zip:
        return [], rebuild.entries
    try:
        entries = zip_reader.entries(data)
    except msi_reader.Unreadable as error:
        return [str(error)], {}
    names = collections.Counter(entry.name for entry in entries)
    found = {entry.name: entry.data for entry in entries}
    problems = [f"entry {name!r}: there {count} times" for name, count in sorted(names.items()) if count > 1]
    problems += [f"entry {name!r}: not in the rebuild" for name in sorted(set(found) - set(rebuild.entries))]
    problems += [f"entry {name}: missing" for name in rebuild.entries if name not in found]
    signed = False
    for name, rebuilt in rebuild.entries.items():
        if name.lower().endswith(".exe") and name in found:
            exe_problems, exe_signed = file_problems(name, found[name], rebuilt, work)
            problems += exe_problems
            signed |= exe_signed
    if not signed:
        return problems + zip_differences(rebuild.zip, data, entries), found
    if problems:
        return problems, found
    if msi is None:
        raise Unchecked(f"a signed zip names the .msi published with it: put {rebuild.name}.msi beside it "
                        "and run the check again")
    if isinstance(msi[1], Unchecked):
        raise Unchecked("a signed zip names the .msi published with it, which could not be checked")
    if msi[1]:
        return ["it is made around the .msi beside it (its SPDX document gives its SHA-256), which differs"], found
    # Staged and zipped again as the build does, around its own signed files.
    stage = work.path(".stage")
    os.makedirs(stage)
    for name, rebuilt in rebuild.entries.items():
        with open(os.path.join(stage, name[len(rebuild.name) + 1:]), "xb") as f:
            f.write(found[name] if name.lower().endswith(".exe") else rebuilt)
    again = work.path(".zip")
    rebuild.packaging("stage", "--config", rebuild.config, "--dir", stage, "--signature", "signed",
                      "--msi", msi[0], "--source-date", str(rebuild.source_date))
    rebuild.packaging("zip", "--dir", stage, "--top", rebuild.name, "--out", again,
                      "--source-date", str(rebuild.source_date))
    expected = read(again)
    if data == expected:
        return [], found
    return zip_differences(expected, data, entries), found


def zip_differences(expected, actual, found):
    """What differs between the zip it should be and the download's entries."""
    wanted = {entry.name: entry for entry in zip_reader.entries(expected)}
    mine = {entry.name: entry for entry in found}
    problems = []
    common = [name for name in mine if name in wanted]
    if common != [name for name in wanted if name in mine]:
        problems.append("the entries' order")
    for name in common:
        if mine[name].data != wanted[name].data:
            problems.append(f"entry {name}: its contents")
        for field in zip_reader.FIELDS:
            ours, theirs = getattr(mine[name].info, field), getattr(wanted[name].info, field)
            if ours != theirs:
                problems.append(f"entry {name}: its {field} {ours!r}, rebuilt {theirs!r}")
    return problems or [f"the bytes between or around the entries ({describe(actual, expected)})"]


def tools_of(spdx):
    """{name: version} of the tools an SPDX document says made the release."""
    try:
        document = json.loads(spdx)
        tools = {relation["spdxElementId"] for relation in document["relationships"]
                 if relation.get("relationshipType") == "BUILD_TOOL_OF"}
        return {package["name"]: package.get("versionInfo") for package in document["packages"]
                if package.get("SPDXID") in tools}
    except (ValueError, KeyError, TypeError, AttributeError):
        return {}


def tool_differences(entries, rebuild):
    """The tools whose versions the zip's SPDX document gives otherwise than
    this machine's rebuild: with another tool, the same sources make other
    bytes, so a difference may be this machine's."""
    theirs = tools_of(entries.get(bom.SPDX, b""))
    ours = tools_of(rebuild.entries[rebuild.entry(bom.SPDX)])
    return [f"made with {name} {theirs[name]}, rebuilt here with {ours.get(name) or 'no such tool'}: "
            "a rebuild with other tools differs on its own"
            for name in sorted(theirs) if ours.get(name) != theirs[name]]


def check(release, rebuild, work):
    """{suffix: [what differs] or an Unchecked} of each file present."""
    paths = {suffix: os.path.join(release, rebuild.name + suffix) for suffix in SUFFIXES}
    present = {suffix: path for suffix, path in paths.items() if os.path.isfile(path)}
    if not present:
        raise Unchecked(f"{release} holds none of {rebuild.name}.zip, .msi, .SHA256SUMS")
    results, files, downloads = {}, {}, {}
    for suffix in (".msi", ".zip", ".SHA256SUMS"):
        if suffix not in present:
            continue
        try:
            data = downloads[suffix] = read_download(present[suffix])
            if len(data) > msi_reader.SIZE_LIMIT:
                results[suffix] = [f"larger than any release ({os.path.getsize(present[suffix])} bytes)"]
            elif suffix == ".msi":
                results[suffix], files[suffix] = check_msi(data, present[suffix], rebuild, work)
            elif suffix == ".zip":
                beside = (present[".msi"], results[".msi"]) if ".msi" in results else None
                results[suffix], entries = check_zip(data, rebuild, beside, work)
                files[suffix] = {name[len(rebuild.name) + 1:]: data for name, data in entries.items()}
                if results[suffix]:
                    results[suffix] = tool_differences(files[suffix], rebuild) + results[suffix]
            else:
                results[suffix] = check_sums(data, rebuild, results, downloads)
        except Unchecked as reason:
            results[suffix] = reason
    # Each may carry its own signature; one release signs each file once.
    if results.get(".zip") == [] and results.get(".msi") == []:
        for name, data in files[".msi"].items():
            if files[".zip"].get(name, data) != data:
                results[".msi"] = [f"{name} inside: not the one in the zip"]
    return present, results


def check_sums(text, rebuild, results, downloads):
    """The checksums of the packages beside it where they match (signed ones
    too), else of the rebuilt ones: an unsigned release's is the rebuilt file."""
    rebuilt = {".zip": rebuild.zip, ".msi": rebuild.msi}
    listed = "".join(f"{sha256(downloads[suffix] if results.get(suffix) == [] else rebuilt[suffix])}"
                     f"  {rebuild.name}{suffix}\n" for suffix in (".zip", ".msi")).encode()
    if text == listed:
        return []
    unchecked = [suffix[1:] for suffix in (".zip", ".msi") if isinstance(results.get(suffix), Unchecked)]
    if unchecked:
        raise Unchecked(f"its lines cannot be confirmed while the {' and '.join(unchecked)} could not be checked")
    return [f"not the SHA-256 of the zip and .msi as the release lists them ({describe(text, listed)})"] + \
        [f"its line for the {suffix[1:]} cannot be confirmed: the {suffix[1:]} differs"
         for suffix in (".zip", ".msi") if isinstance(results.get(suffix), list) and results[suffix]]


def report(release, rebuild, present, results):
    for suffix in SUFFIXES:
        name = rebuild.name + suffix
        result = results.get(suffix)
        if suffix not in present:
            print(f"absent    {name}: not in {release}, not checked")
        elif isinstance(result, Unchecked):
            print(f"unchecked {name}: {result}")
        elif result:
            print(f"differs   {name}")
            for problem in result:
                print(f"          {name}: {problem}")
        else:
            print(f"match     {name}")
    if any(isinstance(result, list) and result for result in results.values()):
        return DIFFERS
    return UNCHECKED if any(isinstance(result, Unchecked) for result in results.values()) else MATCH


def main(argv):
    if len(argv) != 5 or not argv[4].isdigit():
        print(__doc__, file=sys.stderr)
        return UNCHECKED
    release, rebuilt, tree, source_date = argv[1], argv[2], argv[3], int(argv[4])
    try:
        for tool, package in TOOLS.items():
            if shutil.which(tool) is None:
                raise Unchecked(f"{tool} is missing: install Debian's {package} (scripts/install-deps.sh does, "
                                "as root) and run the check again")
        rebuild = Rebuild(rebuilt, tree, source_date)
        with tempfile.TemporaryDirectory(prefix="nightjar-verify.") as folder:
            present, results = check(release, rebuild, Work(folder))
        return report(release, rebuild, present, results)
    except (Unchecked, msi_reader.MissingTool) as reason:
        print(f"verify.py: nothing was checked: {reason}", file=sys.stderr)
    except Exception as error:  # the verdict is never a traceback
        print(f"verify.py: the check failed ({type(error).__name__}: {error}); nothing was decided. "
              "Run scripts/verify-release.sh again; if it fails the same way, report it with this line",
              file=sys.stderr)
    return UNCHECKED


if __name__ == "__main__":
    sys.exit(main(sys.argv))
