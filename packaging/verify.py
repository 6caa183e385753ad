#!/usr/bin/env python3
"""Checks a downloaded release against an unsigned rebuild of the same sources.

    verify.py [--signer SHA256] RELEASE_DIR REBUILT_DIR TREE SOURCE_DATE
    verify.py commit RELEASE_DIR NAME
        The commit the release's zip NAME.zip names (its DEPLOYING.txt and SPDX
        document), read in-process within bounds: the full id, "unknown" or
        "none"; exit 2, and why, when it cannot be read.
        RELEASE_DIR holds the release's Nightjar-<version>-win64.zip, .msi and
        .SHA256SUMS (or some of them); REBUILT_DIR the unsigned ones that
        scripts/release.sh made in TREE (whose build-release/ it used) with the date
        SOURCE_DATE. --signer pins the publisher's certificate by the SHA-256
        fingerprint scripts/release.sh printed. Prints "match", "differs"
        (and what) or "unchecked" (and why) for each file; exits 0 when every
        file there matches, 1 when one differs, 2 when the check could not
        be made.

An unsigned file matches when it is the rebuilt file byte for byte. A signed
file matches when it is the rebuilt file with its own signature: the
signature, read out of it here, is one the release's signing makes and
verifies (authenticode.py), and attached to the rebuilt file it gives the
download byte for byte, with the signature's digest that of the rebuilt
file. The same holds for the programs, the Binary table's DLL and the
PowerShell scripts inside the packages, each signed by the release on its
own. The rebuilt file of a signed .msi is the package built again around
its files and its DLL, each of which matches so; of a signed zip, its files
staged and zipped again as the build does, around the .msi beside it, which
must match.

The download is hostile. Its packages are read in memory, with bounds
(msi_reader.py, zip_reader.py, authenticode.py); the one tool that takes a
part of it, osslsigncode attaching a signature, runs in a sandbox (bwrap,
prlimit) that sees only the files it needs and writes only into an empty
folder of its own. Nothing is written but under fixed names in the check's
own temporary folder, and every name from the download is printed escaped.
The check as a whole is held to a time and a memory limit: past them, or past
any reader's bound, a file is "unchecked", too large to check.
scripts/verify-release.sh makes the rebuild first.
"""
import base64
import collections
import errno
import hashlib
import json
import os
import re
import resource
import shutil
import signal
import stat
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
TOOLS = {"osslsigncode": "osslsigncode", "msibuild": "msitools", "wixl": "wixl", "faketime": "faketime",
         "bwrap": "bubblewrap", "prlimit": "util-linux"}
# The streams the .msi's own signature adds; the release's signing writes the first only.
SIGNATURE_STREAM, SIGNATURE_EX_STREAM = "\x05DigitalSignature", "\x05MsiDigitalSignatureEx"
SIGNATURE_STREAMS = {SIGNATURE_STREAM, SIGNATURE_EX_STREAM}
# osslsigncode's account of a signature's digest and of the file's.
# An .msi's is "DigitalSignature", an exe's "message digest".
DIGESTS = re.compile(r"^\s*(Current|Calculated) (message digest|DigitalSignature)\s*:\s*([0-9A-Fa-f]+)", re.M)
# The whole check's bounds: far beyond what a release needs on a slow machine.
TIME_LIMIT = 120
MEMORY_LIMIT = 1 << 30
# A sandboxed tool's: its memory, processes, CPU seconds and wall-clock
# seconds, the largest file it may write, and its open files.
SANDBOX_MEMORY, SANDBOX_PROCESSES, SANDBOX_CPU, SANDBOX_TIMEOUT = 512 << 20, 16, 60, 90
SANDBOX_FILE_SIZE, SANDBOX_FILES = 2 * msi_reader.SIZE_LIMIT, 64
# What of the system a sandboxed tool sees, read-only: its programs and
# libraries, the loader's cache and OpenSSL's configuration.
SANDBOX_SYSTEM = ("/usr", "/etc/ld.so.cache", "/etc/ssl", "/etc/alternatives")
SANDBOX_LINKS = (("usr/lib", "/lib"), ("usr/lib64", "/lib64"), ("usr/bin", "/bin"), ("usr/sbin", "/sbin"))
# The files a release signs inside its packages, by how their signature is kept.
PE_SUFFIXES, SCRIPT_SUFFIXES = (".exe", ".dll"), (".ps1",)
SIGNED_SUFFIXES = PE_SUFFIXES + SCRIPT_SUFFIXES
# How osslsigncode keeps a PowerShell script's signature: base64 in comment
# lines of at most 64 characters, between these, at the script's end.
SCRIPT_BEGIN, SCRIPT_END = b"\r\n# SIG # Begin signature block\r\n", b"# SIG # End signature block\r\n"
SCRIPT_LINE = re.compile(rb"# ([A-Za-z0-9+/=]{1,64})")
# The install folder's check: in the .msi's Binary table, signed as the programs are.
ACTION_STREAM = "Binary." + os.path.splitext(installer.ACTION)[0]


class Unchecked(Exception):
    """The check cannot be made; the message says what to do."""


class Absent(Unchecked):
    """None of the release's files is there to check."""


# What differs when the same sources were built on another date: the zip's
# entry dates and the files that carry the date or the commit, the .msi's
# summary dates and its cabinet (whose file times are the date).
DATED_ZIP = re.compile(r"entry \S+/(?:" + "|".join(re.escape(name) for name in (bom.NOTE, bom.SPDX, bom.SUMS))
                       + r"): its contents$|the entries' order$")
DATE_FIELD = re.compile(r"entry \S+: its date_time |summary (?:Created|Last saved): ")
DATED_MSI = re.compile(r"not the rebuilt one, and not signed$|stream '[^']*\.cab': its contents$")


def dates_only(problems):
    """Whether what differs is the date alone: the same sources built on
    another day, most likely from another commit."""
    return any(DATE_FIELD.match(problem) for problem in problems) and \
        all(DATE_FIELD.match(problem) or DATED_ZIP.match(problem) or DATED_MSI.match(problem)
            for problem in problems)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def read_download(path):
    """(the bytes, the size) of a file of the download, read once from the
    handle it was opened as, or Unchecked: a symbolic link or anything but a
    plain file is not a file of the download, and is never followed. More
    than any release holds is read only that far (a difference on its own)."""
    try:
        handle = os.open(path, os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK)
    except OSError as error:
        if error.errno == errno.ELOOP:
            raise Unchecked("a symbolic link, which the check does not follow: put the file itself in the "
                            "folder and run the check again") from None
        raise Unchecked(f"cannot be read ({error.strerror}): make it readable and run the check again") from None
    with os.fdopen(handle, "rb") as f:
        status = os.fstat(f.fileno())
        if not stat.S_ISREG(status.st_mode):
            raise Unchecked("not a plain file: put the file itself in the folder and run the check again")
        try:
            return f.read(msi_reader.SIZE_LIMIT + 1), status.st_size
        except OSError as error:
            raise Unchecked(f"cannot be read ({error.strerror}): make it readable and run the check "
                            "again") from None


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
        self.config = os.path.join(tree, bom.RELEASE_BUILD, "packaging", "stage.json")
        try:
            self.zip, self.msi = read(self.path(".zip")), read(self.path(".msi"))
            self.entries = zip_reader.by_name(zip_reader.entries(self.zip))
            self.msi_files = dict(msi_reader.installed_files(self.path(".msi"), installer.CABINET))
            self.action = msi_reader.stream(self.path(".msi"), ACTION_STREAM)
            commit, _ = bom.release_commit(self.entries.get(self.entry(bom.NOTE)),
                                           self.entries.get(self.entry(bom.SPDX)))
            self.commit = commit or bom.UNKNOWN_COMMIT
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


def shown(text):
    """text with every character a terminal could act on escaped: what a
    download names is printed, never obeyed."""
    def escaped(c):
        code = ord(c)
        return f"\\x{code:02x}" if code < 0x100 else f"\\u{code:04x}" if code < 0x10000 else f"\\U{code:08x}"
    return "".join(c if c.isprintable() else escaped(c) for c in str(text))


class Sandbox:
    """osslsigncode run on a part of the download: in bwrap, seeing the
    system's programs read-only and the given files read-only in /in, with
    an empty /out of its own, an empty /tmp, no network, a session of its
    own (no terminal to type into), and prlimit's bounds."""

    def __init__(self, work):
        self.work = work
        self.system = []
        for path in SANDBOX_SYSTEM:
            if os.path.exists(path):
                self.system += ["--ro-bind", path, path]
        for target, link in SANDBOX_LINKS:
            if os.path.islink(link):
                self.system += ["--symlink", target, link]
            elif os.path.isdir(link):
                self.system += ["--ro-bind", link, link]

    def run(self, args, inputs, program="osslsigncode"):
        """(the run, {name: bytes} of what it wrote in /out)."""
        folder = self.work.path(".sandbox")
        given, out = os.path.join(folder, "in"), os.path.join(folder, "out")
        os.makedirs(given)
        os.makedirs(out)
        for name, data in inputs.items():
            with open(os.path.join(given, name), "xb") as f:
                f.write(data)
        command = ["prlimit", f"--as={SANDBOX_MEMORY}", f"--nproc={SANDBOX_PROCESSES}", f"--cpu={SANDBOX_CPU}",
                   f"--fsize={SANDBOX_FILE_SIZE}", f"--nofile={SANDBOX_FILES}", "--core=0", "--",
                   "bwrap", "--unshare-all", "--die-with-parent", "--new-session", "--clearenv",
                   "--setenv", "PATH", "/usr/bin", *self.system, "--proc", "/proc", "--dev", "/dev",
                   "--tmpfs", "/tmp", "--ro-bind", given, "/in", "--bind", out, "/out", "--chdir", "/out",
                   program, *args]
        try:
            done = subprocess.run(command, capture_output=True, text=True, errors="replace",
                                  timeout=SANDBOX_TIMEOUT, stdin=subprocess.DEVNULL)
        except subprocess.TimeoutExpired:
            raise Unchecked(f"{program} did not finish within {SANDBOX_TIMEOUT} s: too large to check") from None
        if done.returncode != 0 and done.stderr.startswith(("bwrap:", "prlimit:")):
            raise Unchecked(f"the sandbox cannot be made here ({done.stderr.strip()}): the check needs "
                            "bubblewrap, prlimit and user namespaces")
        written = {}
        for name in os.listdir(out):
            with open(os.path.join(out, name), "rb") as f:
                written[name] = f.read(SANDBOX_FILE_SIZE + 1)
        return done, written


def with_signature(unsigned, signature, suffix, sandbox):
    """(the unsigned file's bytes with the signature attached or None, the
    digest osslsigncode calculates of the unsigned file or None).
    attach-signature also checks the chain against the system's CAs, which
    fails for a private CA whatever the file: only its digests count here."""
    done, written = sandbox.run(["attach-signature", "-sigin", "/in/signature.der", "-in", f"/in/unsigned{suffix}",
                                 "-out", f"/out/signed{suffix}"],
                                {"signature.der": signature, f"unsigned{suffix}": unsigned})
    # The file's digest follows the signature's under the same noun; the
    # signed content's may follow under the other.
    found = DIGESTS.findall(done.stdout)
    nouns = [noun for kind, noun, _ in found if kind == "Current"][:1]
    calculated = [value for kind, noun, value in found if kind == "Calculated" and noun in nouns][:1]
    digest = bytes.fromhex(calculated[0]) if calculated and len(calculated[0]) % 2 == 0 else None
    return written.get(f"signed{suffix}"), digest


def signed_problems(data, unsigned, suffix, blob, sandbox):
    """(what keeps a signed download from being the unsigned file with its
    own signature, [] for nothing; the signer's fingerprint). Only a
    signature that verifies, as the release makes it, reaches a tool."""
    signature = authenticode.check(blob, pe=suffix in PE_SUFFIXES, script=suffix in SCRIPT_SUFFIXES)
    problems = [f"its signature: {problem}" for problem in signature.problems]
    if problems:
        return problems, signature.signer
    attached, digest = with_signature(unsigned, blob, suffix, sandbox)
    if attached is None:
        problems.append("its signature cannot be attached to the rebuilt file")
    elif attached != data:
        problems.append(f"not the rebuilt file with its signature attached ({describe(data, attached)})")
    elif digest != signature.digest:
        problems.append("its signature is not over the rebuilt file")
    return problems, signature.signer


def script_signature(data):
    """The signature blob at a PowerShell script's end, or None when it has
    none; Malformed for a block no signing run writes."""
    at = data.rfind(SCRIPT_BEGIN)
    if at < 0:
        return None
    if not data.endswith(SCRIPT_END) or at + len(SCRIPT_BEGIN) > len(data) - len(SCRIPT_END):
        raise authenticode.Malformed("a signature block that does not end the script")
    lines = data[at + len(SCRIPT_BEGIN):len(data) - len(SCRIPT_END)].split(b"\r\n")
    found = [SCRIPT_LINE.fullmatch(line) for line in lines[:-1]]
    if lines[-1] != b"" or not found or not all(found):
        raise authenticode.Malformed("a signature block with lines no signing run writes")
    try:
        return base64.b64decode(b"".join(match.group(1) for match in found), validate=True)
    except ValueError:
        raise authenticode.Malformed("a signature block that is not base64") from None


def file_problems(name, data, rebuilt, sandbox):
    """(what differs, the signer's fingerprint or None) for a file found in a package."""
    if data == rebuilt:
        return [], None
    blob = None
    suffix = os.path.splitext(name.lower())[1]
    if suffix in SIGNED_SUFFIXES:
        try:
            blob = authenticode.pe_signature(data) if suffix in PE_SUFFIXES else script_signature(data)
        except authenticode.Malformed as error:
            return [f"{name} inside: not the rebuilt one, and its signature cannot be read ({error})"], None
    if blob is None:
        return [f"{name} inside: not the rebuilt one, and not signed ({describe(data, rebuilt)})"], None
    problems, signer = signed_problems(data, rebuilt, suffix, blob, sandbox)
    return [f"{name} inside: {problem}" for problem in problems], signer or "an unreadable certificate"


def unsigned_inside(found, rebuilt):
    """What a signed package holds unsigned of what a signed release signs in
    it: the unsigned rebuilt file itself, which no signed release ships."""
    return [f"{name} inside: not signed, though the package is: a signed release signs it"
            for name, data in found.items()
            if name.lower().endswith(SIGNED_SUFFIXES) and name in rebuilt and data == rebuilt[name]]


def contents(package):
    """{label: contents} of a package's tables, streams and summary, read in
    memory, or why it cannot be read. A name no release could hold is
    kept as a label that cannot match, never read."""
    try:
        found = {}
        for name in package.table_names():
            problem = msi_reader.unsafe_name(name)
            found[f"table {name!r}"] = problem if problem else package.table(name).text
        for name in sorted(package.streams):
            problem = msi_reader.unsafe_name(name)
            found[f"stream {name!r}"] = problem if problem else package.stream(name)
        found["summary"] = package.summary()
        return found
    except msi_reader.TooLarge:
        raise
    except msi_reader.Unreadable as error:
        return str(error)


def msi_differences(expected, actual):
    """What differs between two packages, table by table, stream by stream."""
    wanted, found = contents(expected), contents(actual)
    if isinstance(found, str):
        return [f"not a Windows Installer package a release could be ({found})"]
    if isinstance(wanted, str):
        raise Unchecked(f"the rebuilt package cannot be read ({wanted})")
    problems = []
    for label in sorted(set(wanted) | set(found)):
        if label == f"stream {msi_reader.SUMMARY_STREAM!r}" or wanted.get(label) == found.get(label):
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


def msi_files(package):
    """({name: bytes} the package installs, what is wrong with them)."""
    try:
        found = msi_reader.installed_files(package, installer.CABINET)
    except msi_reader.TooLarge:
        raise
    except msi_reader.Unreadable as error:
        return {}, [f"its files cannot be read ({error})"]
    names = collections.Counter(name for name, _ in found)
    problems = [f"file {name!r}: {msi_reader.unsafe_name(name)}" for name in names if msi_reader.unsafe_name(name)]
    problems += [f"file {name!r}: there {count} times" for name, count in sorted(names.items()) if count > 1]
    return dict(found), problems


def check_msi(data, rebuild, work, sandbox):
    """(what differs, {name: bytes} it installs, its signers' fingerprints)."""
    if data == rebuild.msi:
        return [], rebuild.msi_files, set()
    try:
        package = msi_reader.Package(data)
    except msi_reader.TooLarge:
        raise
    except msi_reader.Unreadable as error:
        return [f"not the rebuilt one, and not a package a release could be ({error})"], {}, set()
    files, problems = msi_files(package)
    blob = package.stream(SIGNATURE_STREAM) if SIGNATURE_STREAM in package.streams else None
    if blob is None:
        problems += [f"{name} inside: {'missing' if name not in files else 'not the rebuilt one'}"
                     for name, rebuilt in rebuild.msi_files.items() if files.get(name) != rebuilt]
        return ["not the rebuilt one, and not signed"] + problems + (
            msi_differences(msi_reader.Package(rebuild.msi), package) or [describe(data, rebuild.msi)]), files, set()
    signature = authenticode.check(blob)
    signers = {signature.signer or "an unreadable certificate"}
    problems += [f"its signature: {problem}" for problem in signature.problems]
    if SIGNATURE_EX_STREAM in package.streams:
        problems.append("a second signature stream (MsiDigitalSignatureEx), which the release's signing does not add")
    problems += [f"file {name!r}: not in the rebuild" for name in sorted(set(files) - set(rebuild.msi_files))]
    for name, rebuilt in rebuild.msi_files.items():
        if name not in files:
            problems.append(f"{name} inside: missing")
        else:
            found, signer = file_problems(name, files[name], rebuilt, sandbox)
            problems += found
            signers |= {signer} - {None}
    # The install folder's check, in the Binary table: signed as the programs.
    action = package.stream(ACTION_STREAM) if ACTION_STREAM in package.streams else None
    if action is None:
        problems.append(f"{installer.ACTION} inside: missing")
    else:
        found, signer = file_problems(installer.ACTION, action, rebuild.action, sandbox)
        problems += found
        signers |= {signer} - {None}
        problems += unsigned_inside({installer.ACTION: action}, {installer.ACTION: rebuild.action})
    problems += unsigned_inside(files, rebuild.msi_files)
    if problems:
        return problems, files, signers
    # The package it was signed from: built again around its own files.
    stage = os.path.join(work.path(".stage"))
    os.makedirs(stage)
    for name in rebuild.msi_files:
        with open(os.path.join(stage, name), "xb") as f:
            f.write(files[name])
    again = work.path(".msi")
    with open(os.path.join(stage, installer.ACTION), "xb") as f:
        f.write(action)
    try:
        installer.build(rebuild.version, stage, again, rebuild.source_date)
    except installer.Failure as error:
        raise Unchecked(f"the package could not be built again around its files ({error})") from None
    attached, digest = with_signature(read(again), blob, ".msi", sandbox)
    if attached is None:
        return ["its signature cannot be attached to the package built again around its files"], files, signers
    if attached != data:
        return ([f"not the package built again around its files with its signature attached "
                 f"({describe(data, attached)})"] + msi_differences(msi_reader.Package(attached), package)), \
            files, signers
    if digest != signature.digest:
        return ["its signature is not over the package built again around its files"], files, signers
    return [], files, signers


def check_zip(data, rebuild, msi, work, sandbox):
    """(what differs, {name: bytes} of its entries, its signers'
    fingerprints). msi: (path, its result) of the .msi beside it, or None."""
    if data == rebuild.zip:
        return [], rebuild.entries, set()
    try:
        entries = zip_reader.entries(data)
    except msi_reader.TooLarge:
        raise
    except msi_reader.Unreadable as error:
        return [str(error)], {}, set()
    names = collections.Counter(entry.name for entry in entries)
    found = {entry.name: entry.data for entry in entries}
    problems = [f"entry {name!r}: there {count} times" for name, count in sorted(names.items()) if count > 1]
    problems += [f"entry {name!r}: not in the rebuild" for name in sorted(set(found) - set(rebuild.entries))]
    problems += [f"entry {name}: missing" for name in rebuild.entries if name not in found]
    signers = set()
    for name, rebuilt in rebuild.entries.items():
        if name.lower().endswith(SIGNED_SUFFIXES) and name in found:
            exe_problems, signer = file_problems(name, found[name], rebuilt, sandbox)
            problems += exe_problems
            signers |= {signer} - {None}
    if not signers:
        return problems + zip_differences(rebuild.zip, data, entries), found, signers
    problems += unsigned_inside(found, rebuild.entries)
    if problems:
        return problems, found, signers
    if msi is None:
        raise Unchecked(f"a signed zip names the .msi published with it: put {rebuild.name}.msi beside it "
                        "and run the check again")
    if isinstance(msi[1], Unchecked):
        raise Unchecked("a signed zip names the .msi published with it, which could not be checked")
    if msi[1]:
        return ["it is made around the .msi beside it (its SPDX document gives its SHA-256), which differs"], \
            found, signers
    # Staged and zipped again as the build does, around its own signed files.
    stage = work.path(".stage")
    os.makedirs(stage)
    for name, rebuilt in rebuild.entries.items():
        with open(os.path.join(stage, name[len(rebuild.name) + 1:]), "xb") as f:
            f.write(found[name] if name.lower().endswith(SIGNED_SUFFIXES) else rebuilt)
    again = work.path(".zip")
    rebuild.packaging("stage", "--config", rebuild.config, "--dir", stage, "--signature", "signed",
                      "--msi", msi[0], "--source-date", str(rebuild.source_date), "--commit", rebuild.commit)
    rebuild.packaging("zip", "--dir", stage, "--top", rebuild.name, "--out", again,
                      "--source-date", str(rebuild.source_date))
    expected = read(again)
    if data == expected:
        return [], found, signers
    return zip_differences(expected, data, entries), found, signers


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


class TimeUp(Exception):
    pass


def time_up(signum, frame):
    raise TimeUp()


def check(release, rebuild, work, sandbox, pinned):
    """({suffix: path} present, {suffix: [what differs] or an Unchecked},
    {suffix: notes beside the verdict}, {suffix: signers' fingerprints})."""
    paths = {suffix: os.path.join(release, rebuild.name + suffix) for suffix in SUFFIXES}
    present = {suffix: path for suffix, path in paths.items() if os.path.lexists(path)}
    if not present:
        raise Absent(f"{release} holds none of {rebuild.name}.zip, .msi, .SHA256SUMS")
    results, files, downloads, notes, signers = {}, {}, {}, {}, {}
    late = False
    for suffix in (".msi", ".zip", ".SHA256SUMS"):
        if suffix not in present:
            continue
        if late:
            results[suffix] = Unchecked(f"the check ran past {TIME_LIMIT} s: too large to check")
            continue
        try:
            data, size = read_download(present[suffix])
            downloads[suffix] = data
            if len(data) > msi_reader.SIZE_LIMIT:
                raise msi_reader.TooLarge(f"too large to check: larger than any release ({size} bytes)")
            if suffix == ".msi":
                results[suffix], files[suffix], signers[suffix] = check_msi(data, rebuild, work, sandbox)
            elif suffix == ".zip":
                # The .msi as it was read, never read again by its name; its
                # name is the release's, which the staging writes down.
                msi = None
                if results.get(".msi") == []:
                    msi = os.path.join(work.path(".download"), rebuild.name + ".msi")
                    os.makedirs(os.path.dirname(msi))
                    with open(msi, "xb") as f:
                        f.write(downloads[".msi"])
                beside = (msi, results[".msi"]) if ".msi" in results else None
                results[suffix], entries, signers[suffix] = check_zip(data, rebuild, beside, work, sandbox)
                files[suffix] = {name[len(rebuild.name) + 1:]: data for name, data in entries.items()}
                if results[suffix]:
                    notes[suffix] = tool_differences(files[suffix], rebuild)
            else:
                results[suffix] = check_sums(data, rebuild, results, downloads)
        except Unchecked as reason:
            results[suffix] = reason
        except msi_reader.TooLarge as reason:
            results[suffix] = Unchecked(str(reason))
        except TimeUp:
            results[suffix], late = Unchecked(f"the check ran past {TIME_LIMIT} s: too large to check"), True
        except MemoryError:
            results[suffix] = Unchecked(f"the check needed more than {MEMORY_LIMIT >> 20} MiB: too large to check")
        except Exception as error:  # the verdict is never a traceback
            results[suffix] = Unchecked(f"the check failed ({type(error).__name__}: {error}); nothing was "
                                        "decided. Report it with this line")
        if suffix in signers and isinstance(results[suffix], list):
            results[suffix] += signer_problems(signers[suffix], pinned)
        if suffix != ".SHA256SUMS" and isinstance(results[suffix], list) and dates_only(results[suffix]):
            dated = next(problem for problem in results[suffix] if DATE_FIELD.match(problem))
            results[suffix] = Unchecked(
                f"only its dates differ from this rebuild's ({dated}): it was probably built from another "
                f"commit than {rebuild.commit}, not changed. Rebuild from the release's own commit "
                "(DEPLOYING.md, \"Checking a download against the source\") and run the check again")
    # Each may carry its own signature; one release signs each file once.
    if results.get(".zip") == [] and results.get(".msi") == []:
        for name, data in files[".msi"].items():
            if files[".zip"].get(name, data) != data:
                results[".msi"] = [f"{name} inside: not the one in the zip"]
    return present, results, notes, signers


def signer_problems(found, pinned):
    """What the signers of one file say against the one the recipient pinned."""
    problems = []
    if len(found) > 1:
        problems.append(f"signed by more than one certificate: {', '.join(sorted(found))}")
    if pinned and found and found != {pinned}:
        problems.append(f"signed by certificate SHA-256 {', '.join(sorted(found))}, not the pinned {pinned}")
    return problems


SUMS_LINE = re.compile(r"([0-9a-f]{64})  (.+)")


def check_sums(text, rebuild, results, downloads):
    """Each line against its file: the rebuilt file's SHA-256 (an unsigned
    release's file is the rebuilt one), else that of the download where it
    matches (a signed one). A line for a file absent or unchecked here that
    is not the rebuilt one's cannot be confirmed."""
    order = [rebuild.name + suffix for suffix in (".zip", ".msi")]
    lines = text.decode("utf-8", "replace").split("\n")
    found = [SUMS_LINE.fullmatch(line) for line in lines[:-1]]
    if lines[-1] != "" or not all(found) or [match.group(2) for match in found] != order:
        listed = "".join(f"{'0' * 64}  {name}\n" for name in order)
        return [f"not the lines of the zip and .msi as the release lists them ({describe(text, listed.encode())})"]
    problems, unconfirmed = [], []
    rebuilt = {".zip": rebuild.zip, ".msi": rebuild.msi}
    for suffix, match in zip((".zip", ".msi"), found):
        result, line, what = results.get(suffix), match.group(1), suffix[1:]
        if line == sha256(rebuilt[suffix]):
            continue
        if result == []:
            if line != sha256(downloads[suffix]):
                problems.append(f"its line for the {what} is neither that file's SHA-256 nor the rebuilt one's")
        elif isinstance(result, list):
            problems.append(f"its line for the {what} cannot be confirmed: the {what} differs")
        elif isinstance(result, Unchecked):
            unconfirmed.append(f"the {what} could not be checked")
        else:
            unconfirmed.append(f"the {what} is not here, and its line is not the rebuilt one's "
                               "(a signed release's): put it beside the sums to check it")
    if problems:
        return problems
    if unconfirmed:
        raise Unchecked(f"its lines cannot all be confirmed: {'; '.join(unconfirmed)}")
    return []


def unplaced(release, rebuild):
    """The files in the download that are none of the release's names."""
    names = {rebuild.name + suffix for suffix in SUFFIXES}
    try:
        return sorted(name for name in os.listdir(release) if name not in names)
    except OSError:
        return []


def place_of(name, rebuild):
    """What a file that could not be placed may be, in words."""
    for suffix in SUFFIXES:
        if name.lower().endswith(suffix.lower()) and name.lower().startswith("nightjar"):
            return (f"not a name of this release's files; if it is the release's {suffix} (a browser renames a second "
                    f"download \"... (1){suffix}\"), rename it {rebuild.name}{suffix} and run the check again")
    return "not a name of this release's files, not checked"


def counts(suffixes, rebuild):
    return ", ".join(rebuild.name + suffix for suffix in suffixes)


def verdict(status, rebuild, present, results, signers, pinned, strays):
    """The closing line: the outcome, and what to do."""
    differing = [s for s in SUFFIXES if isinstance(results.get(s), list) and results[s]]
    unchecked = [s for s in SUFFIXES if isinstance(results.get(s), Unchecked)]
    matching = [s for s in SUFFIXES if results.get(s) == []]
    absent = [s for s in SUFFIXES if s not in present]
    if status == DIFFERS:
        return (f"verdict: differs: {counts(differing, rebuild)} not what commit {rebuild.commit} builds (what "
                "differs is on the lines above). Do not deploy it; download it again from the publisher and "
                "check again, and if it still differs, report it to the publisher with these lines")
    if status == UNCHECKED:
        what = [counts(unchecked, rebuild)] if unchecked else []
        what += [shown(name) for name in strays]
        return (f"verdict: unchecked: {', '.join(what)} could not be checked (why, on its line above): nothing "
                "was found changed and nothing confirmed. Do what that line says and run the check again; do not "
                "deploy on this result")
    line = f"verdict: match: {counts(matching, rebuild)} are what commit {rebuild.commit} builds"
    signed = set().union(*(signers.get(s, set()) for s in matching))
    if signed and pinned:
        line += ", signed by the pinned certificate"
    line += ". You may deploy them"
    if signed and not pinned:
        line += ("; they are signed, but by whom is not checked: run it again with --signer and the "
                 "fingerprint the publisher published")
    if absent:
        line += f"; {counts(absent, rebuild)} absent, not checked: put it beside them to check it too"
    return line


def report(release, rebuild, present, results, notes, signers, pinned=None):
    strays = unplaced(release, rebuild)
    for name in strays:
        print(shown(f"unplaced  {name}: {place_of(name, rebuild)}"))
    for suffix in SUFFIXES:
        name = rebuild.name + suffix
        result = results.get(suffix)
        signed = f": signed by certificate SHA-256 {', '.join(sorted(signers[suffix]))}" \
            if signers.get(suffix) else ""
        if suffix not in present:
            print(shown(f"absent    {name}: not in {release}, not checked"))
        elif isinstance(result, Unchecked):
            print(shown(f"unchecked {name}: {result}"))
        elif result:
            print(shown(f"differs   {name}{signed}"))
            for problem in result:
                print(shown(f"          {name}: {problem}"))
        else:
            print(shown(f"match     {name}{signed}"))
        for note in notes.get(suffix, []):
            print(shown(f"          {name}: note, beside the verdict: {note}"))
    if any(isinstance(result, list) and result for result in results.values()):
        status = DIFFERS
    elif any(isinstance(result, Unchecked) for result in results.values()) or \
            any(name.lower().startswith("nightjar") for name in strays):
        status = UNCHECKED
    else:
        status = MATCH
    print(verdict(status, rebuild, present, results, signers, pinned,
                  [name for name in strays if name.lower().startswith("nightjar")]))
    return status


def download_commit(release, name):
    """(the commit the download's zip names: its id, "unknown" or "none";
    why it could not be read, or None)."""
    path = os.path.join(release, name + ".zip")
    if not os.path.isfile(path):
        return "none", None
    try:
        data, _ = read_download(path)
        entries = zip_reader.by_name(zip_reader.entries(data))
    except Unchecked as reason:
        return "none", str(reason)
    except (msi_reader.TooLarge, msi_reader.Unreadable) as error:
        return "none", f"its zip cannot be read ({error})"
    commit, problem = bom.release_commit(entries.get(f"{name}/{bom.NOTE}"), entries.get(f"{name}/{bom.SPDX}"))
    return commit or "none", problem


def limit_memory():
    soft, hard = resource.getrlimit(resource.RLIMIT_AS)
    if hard == resource.RLIM_INFINITY or hard > MEMORY_LIMIT:
        resource.setrlimit(resource.RLIMIT_AS, (MEMORY_LIMIT, hard))


def main(argv):
    args, pinned = argv[1:], None
    if args[:1] == ["commit"] and len(args) == 3:
        limit_memory()
        signal.alarm(TIME_LIMIT)
        commit, problem = download_commit(args[1], args[2])
        if problem:
            print(shown(f"verify.py: the commit of {args[2]}.zip cannot be read: {problem}"), file=sys.stderr)
        print(shown(commit))
        return MATCH
    if args[:1] == ["--signer"] and len(args) > 1:
        pinned, args = args[1].replace(":", "").strip().upper(), args[2:]
        if not re.fullmatch(r"[0-9A-F]{64}", pinned):
            print("verify.py: --signer takes the certificate's SHA-256 fingerprint, 64 hex digits", file=sys.stderr)
            return UNCHECKED
    if len(args) != 4 or not args[3].isdigit():
        print(__doc__, file=sys.stderr)
        return UNCHECKED
    release, rebuilt, tree, source_date = args[0], args[1], args[2], int(args[3])
    try:
        for tool, package in TOOLS.items():
            if shutil.which(tool) is None:
                raise Unchecked(f"{tool} is missing: install Debian's {package} (scripts/install-deps.sh does, "
                                "as root) and run the check again")
        if authenticode.x509 is None:
            raise Unchecked("python3-cryptography is missing: install Debian's python3-cryptography "
                            "(scripts/install-deps.sh does, as root) and run the check again")
        rebuild = Rebuild(rebuilt, tree, source_date)
        limit_memory()
        signal.signal(signal.SIGALRM, time_up)
        signal.alarm(TIME_LIMIT)
        with tempfile.TemporaryDirectory(prefix="nightjar-verify.") as folder:
            work = Work(folder)
            sandbox = Sandbox(work)
            present, results, notes, signers = check(release, rebuild, work, sandbox, pinned)
        signal.alarm(0)
        return report(release, rebuild, present, results, notes, signers, pinned)
    except Absent as reason:
        print(shown(f"verify.py: nothing was checked: {reason}"), file=sys.stderr)
        print(shown(f"verdict: absent: {reason}. Put the downloaded files there under their own names and run "
                    "the check again"))
        for name in unplaced(release, rebuild):
            print(shown(f"unplaced  {name}: {place_of(name, rebuild)}"))
    except Unchecked as reason:
        print(shown(f"verify.py: nothing was checked: {reason}"), file=sys.stderr)
        print("verdict: unchecked: nothing was checked (why, on the line above). Do what it says and run the "
              "check again; do not deploy on this result")
    except Exception as error:  # the verdict is never a traceback
        print(shown(f"verify.py: the check failed ({type(error).__name__}: {error}); nothing was decided. "
                    "Run scripts/verify-release.sh again; if it fails the same way, report it with this line"),
              file=sys.stderr)
        print("verdict: unchecked: nothing was decided (why, on the line above). Do what it says; do not deploy "
              "on this result")
    return UNCHECKED


if __name__ == "__main__":
    sys.exit(main(sys.argv))
