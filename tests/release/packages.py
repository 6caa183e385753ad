#!/usr/bin/env python3
"""The release zip, made through scripts/release.sh from a copy of the tree,
unsigned and signed with a throwaway CA, and checked.

    packages.py make WORK SOURCE_DIR [unsigned | rest]
        makes the CA, the packages and their logs in WORK: all of them, or the
        unsigned case first and the rest after it
    packages.py check GROUP WORK VERSION [PE_PYTHON]
        GROUP: outcomes | contents | notices | spdx | signature | secrecy | task
    packages.py version-once SOURCE_DIR VERSION
"""
import glob
import hashlib
import json
import os
import re
import shutil
import stat
import subprocess
import sys
import tarfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
# The packaging's own readers of zips and .msi files.
sys.path.insert(1, os.path.join(HERE, "..", "..", "packaging"))
sys.dont_write_bytecode = True  # nothing of a test's in the source tree
import msi_reader  # noqa: E402
import taskdef  # noqa: E402
import zip_reader  # noqa: E402
import bom  # noqa: E402
from bom import RELEASE_BUILD  # noqa: E402
CHECK_PE = os.path.join(HERE, "check-pe.py")
# Characters a shell or a quoting slip would mangle.
PASSWORD = "pa ss\"w$rd'x;1"
SCRIPTS = {"Nightjar-Compliance.ps1", "Nightjar-CustomCompliance.ps1", "Nightjar-Requirement.ps1"}
FILES = {"Nightjar.exe", "NightjarCheck.exe", "SHA256SUMS", "DEPLOYING.txt", "Nightjar-task.xml",
         "THIRD-PARTY-NOTICES.txt", "Nightjar.spdx.json", "Nightjar-CustomCompliance.json"} | SCRIPTS
# Every file a package runs, and where it is: each is signed, or none is.
SIGNED_PARTS = {"zip Nightjar.exe", "zip NightjarCheck.exe", "msi Nightjar.exe", "msi NightjarCheck.exe",
                "msi Binary.NightjarFolderCheck"} | {f"zip {script}" for script in SCRIPTS}
# The PE checks' name of each program, as it is in a package.
PE_NAMES = {"Nightjar.exe": "Nightjar.exe", "NightjarCheck.exe": "NightjarCheck.exe",
            "Binary.NightjarFolderCheck": "NightjarFolderCheck.dll"}
# What the task runs unless the package points it elsewhere.
DEFAULT_COMMAND = r"%ProgramFiles%\Nightjar\Nightjar.exe"


class Case:
    """env: variables set for the run; broken: a tool that fails when run."""

    def __init__(self, name, arguments, signed, password_env=None, succeeds=True, env=None, broken=None):
        self.name, self.arguments, self.signed = name, arguments, signed
        self.password_env, self.succeeds = password_env, succeeds
        self.env, self.broken = env or {}, broken


# Arguments are relative to WORK/ca, where release.sh is called from.
CASES = [
    # Also the first of the two builds reproducible_build compares: in a time
    # zone a day from UTC and another locale (the umask hides all from others).
    Case("unsigned", [], signed=False, env={"TZ": "Pacific/Kiritimati", "LC_ALL": "C.UTF-8"}),
    Case("pfx-password-env", ["--pfx", "signer.pfx", "--ca-file", "ca.crt"], signed=True,
         password_env=PASSWORD),
    Case("pem-password-file", ["--cert", "signer.crt", "--key", "signer-encrypted.key",
                               "--password-file", "password", "--ca-file", "ca.crt"], signed=True),
    Case("wrong-password", ["--pfx", "signer.pfx", "--ca-file", "ca.crt"], signed=True,
         password_env="not" + PASSWORD, succeeds=False),
    # Signed, but by a CA the check after signing does not trust: no zip.
    Case("untrusted", ["--pfx", "signer.pfx", "--password-file", "password", "--ca-file", "other-ca.crt"],
         signed=True, succeeds=False),
    # Nothing listens there: the time stamp must fail the release, not be skipped.
    Case("timestamp-unreachable", ["--pfx", "signer.pfx", "--password-file", "password",
                                   "--ca-file", "ca.crt", "--timestamp", "http://127.0.0.1:9/"],
         signed=True, succeeds=False),
    # A CI secret that did not arrive, and a password without its
    # certificate: a failure, never an unsigned release.
    Case("empty-certificate", [], signed=True, succeeds=False, env={"NIGHTJAR_SIGN_PFX": ""}),
    Case("password-without-certificate", ["--password-file", "password"], signed=True, succeeds=False),
    # A package tool that fails half-way: nothing of the release is left.
    Case("wixl-fails", [], signed=False, succeeds=False, broken="wixl"),
]
SIGNING_INPUTS = ["signer.pfx", "signer.crt", "signer-encrypted.key", "password"]

# A tool that writes half of its output (-o FILE) and fails.
BROKEN_TOOL = """#!/bin/sh
while [ $# -gt 0 ]; do
    [ "$1" != -o ] || echo half >"$2"
    shift
done
exit 1
"""

# Records how osslsigncode was started and whether the password was in its
# environment, then runs the real one.
SPY = """#!/bin/bash
here="$(dirname "$0")"
{ printf '%s\\n' "$*"; [ -z "${NIGHTJAR_SIGN_PASSWORD+set}" ] || echo "PASSWORD IN ENVIRONMENT"; } >>"$here/calls"
exec /usr/bin/osslsigncode "$@"
"""

OPENSSL_CONFIG = """[req]
distinguished_name = dn
[dn]
[ca]
basicConstraints = critical,CA:TRUE
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash
[signer]
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature
extendedKeyUsage = codeSigning
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
"""


def sh(command, **kwargs):
    return subprocess.run(command, check=True, capture_output=True, text=True, **kwargs)


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def make_ca(folder):
    """A throwaway code-signing CA and a certificate from it, as PFX and as PEM."""
    os.makedirs(folder)
    config = os.path.join(folder, "openssl.cnf")
    with open(config, "w") as f:
        f.write(OPENSSL_CONFIG)
    with open(os.path.join(folder, "password"), "w") as f:
        f.write(PASSWORD)
    run = lambda *args: sh(["openssl", *args], cwd=folder)
    run("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out", "ca.crt",
        "-days", "2", "-subj", "/CN=Nightjar Test CA", "-config", config, "-extensions", "ca")
    run("req", "-new", "-newkey", "rsa:2048", "-nodes", "-keyout", "signer.key", "-out", "signer.csr",
        "-subj", "/CN=Nightjar Test Signer", "-config", config)
    run("x509", "-req", "-in", "signer.csr", "-CA", "ca.crt", "-CAkey", "ca.key", "-CAcreateserial",
        "-out", "signer.crt", "-days", "2", "-extfile", config, "-extensions", "signer")
    run("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "other-ca.key", "-out", "other-ca.crt",
        "-days", "2", "-subj", "/CN=Nightjar Other CA", "-config", config, "-extensions", "ca")
    run("pkcs12", "-export", "-inkey", "signer.key", "-in", "signer.crt", "-certfile", "ca.crt",
        "-out", "signer.pfx", "-passout", "file:password")
    run("pkey", "-in", "signer.key", "-aes256", "-passout", "file:password", "-out", "signer-encrypted.key")
    os.remove(os.path.join(folder, "signer.key"))


def command_make(work, source, stage=None):
    """stage: "unsigned", the tree and the unsigned case, which the
    installer paths need alone; "rest", the other cases, after it; None,
    both."""
    if stage in (None, "unsigned"):
        status = make_unsigned(work, source)
        if status != 0 or stage == "unsigned":
            return status
    return make_rest(work)


def work_folders(work):
    """The tree the cases build in, the CA, the osslsigncode spy and the
    cases' temporary folder, as both stages of make find them."""
    return tuple(os.path.join(work, name) for name in ("tree", "ca", "spy", "tmp"))


def make_unsigned(work, source):
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    os.umask(0o077)  # the keys and the password
    tree, ca, spy, temp = work_folders(work)
    os.makedirs(tree)
    with tarfile.open(os.path.join(work, "tree.tar"), "w") as tar:
        for name in os.listdir(source):
            # Build folders (build/, build-clang/) stay behind.
            if name != ".git" and not name.startswith("build"):
                tar.add(os.path.join(source, name), arcname=name)
    with tarfile.open(os.path.join(work, "tree.tar")) as tar:
        tar.extractall(tree)
    # Dated now, not as in the checkout, which the recipients' check's own
    # copy keeps: a file's date that slips into a package shows up in
    # reproducible_build.
    for folder, _, names in os.walk(tree):
        for name in names:
            os.utime(os.path.join(folder, name), follow_symlinks=False)
    os.remove(os.path.join(work, "tree.tar"))
    make_ca(ca)
    os.makedirs(spy)
    with open(os.path.join(spy, "osslsigncode"), "w") as f:
        f.write(SPY)
    os.chmod(os.path.join(spy, "osslsigncode"), 0o700)
    os.makedirs(temp)
    # The copy has no .git: the release's date is the checkout's, given.
    date = subprocess.run([sys.executable, os.path.join(source, "packaging", "bom.py"), "source-date",
                           "--source", source], stdout=subprocess.PIPE, text=True)
    if date.returncode != 0:
        return 1
    with open(os.path.join(work, "source-date"), "w") as f:
        f.write(date.stdout)
    # And its commit, given too.
    commit = subprocess.run([sys.executable, os.path.join(source, "packaging", "bom.py"), "source-commit",
                             "--source", source], stdout=subprocess.PIPE, text=True)
    if commit.returncode != 0:
        return 1
    with open(os.path.join(work, "source-commit"), "w") as f:
        f.write(commit.stdout)

    # A developer's build folder, configured with the tests: a release must
    # leave it as it is, or the documented test commands would run the test
    # programs of an older build.
    os.makedirs(os.path.join(tree, "build"))
    with open(os.path.join(tree, "build", "CMakeCache.txt"), "w") as f:
        f.write(DEVELOPER_CACHE)

    # The first case builds in the tree; the others then build in it again,
    # one after another, and so compile nothing: a copy of the tree would
    # compile everything again, as the flags name the tree's own path.
    run_case(work, tree, ca, spy, temp, date.stdout.strip(), CASES[0])
    return 0


def make_rest(work):
    os.umask(0o077)
    tree, ca, spy, temp = work_folders(work)
    if not os.path.isdir(os.path.join(work, "cases", CASES[0].name)):
        print(f"no {CASES[0].name} case in {work}: make it first", file=sys.stderr)
        return 1
    with open(os.path.join(work, "source-date")) as f:
        source_date = f.read().strip()
    for case in CASES[1:]:
        run_case(work, tree, ca, spy, temp, source_date, case)
    return 0


DEVELOPER_CACHE = "# a developer's build folder\nBUILD_TESTING:BOOL=ON\n"
RELEASE_GLOB = re.compile(r"Nightjar-.*-win64\.(zip|msi|SHA256SUMS)$")


def run_case(work, tree, ca, spy, temp, source_date, case):
    """scripts/release.sh of tree for one case; its log, exit code, what it
    left in build-release/ and the packages it made go to WORK/cases/NAME."""
    env = {k: v for k, v in os.environ.items() if not k.startswith("NIGHTJAR_SIGN_")}
    env["PATH"] = spy + os.pathsep + env["PATH"]
    env["TMPDIR"] = temp
    env["SOURCE_DATE_EPOCH"] = source_date
    with open(os.path.join(work, "source-commit")) as f:
        commit = f.read().strip()
    env.pop("NIGHTJAR_SOURCE_COMMIT", None)
    if commit != "unknown":
        env["NIGHTJAR_SOURCE_COMMIT"] = commit
    if case.password_env is not None:
        env["NIGHTJAR_SIGN_PASSWORD"] = case.password_env
    env.update(case.env)
    if case.broken:
        broken = os.path.join(work, "broken", case.name)
        os.makedirs(broken, exist_ok=True)
        with open(os.path.join(broken, case.broken), "w") as f:
            f.write(BROKEN_TOOL)
        os.chmod(os.path.join(broken, case.broken), 0o755)
        env["PATH"] = broken + os.pathsep + env["PATH"]
    done = subprocess.run(["bash", os.path.join(tree, "scripts", "release.sh"), *case.arguments],
                          cwd=ca, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    folder = os.path.join(work, "cases", case.name)
    os.makedirs(folder)
    with open(os.path.join(folder, "log"), "w") as f:
        f.write(done.stdout)
    with open(os.path.join(folder, "exit"), "w") as f:
        f.write(str(done.returncode))
    # What of the release is left in build/ besides the packages: CPack's
    # own, or a half-made file anywhere in it.
    left = [name for name in os.listdir(os.path.join(tree, RELEASE_BUILD))
            if name.startswith("Nightjar-") and not RELEASE_GLOB.match(name)]
    left += [os.path.relpath(os.path.join(found, name), tree) for found, _, names in
             os.walk(os.path.join(tree, RELEASE_BUILD)) for name in names if name.endswith(".part")]
    with open(os.path.join(folder, "left"), "w") as f:
        f.write("".join(name + "\n" for name in left))
    for name in os.listdir(os.path.join(tree, RELEASE_BUILD)):
        if not RELEASE_GLOB.match(name):
            continue
        shutil.move(os.path.join(tree, RELEASE_BUILD, name), os.path.join(folder, name))
        if name.endswith(".zip"):
            unpack(os.path.join(folder, name), os.path.join(folder, "unpacked"), name[:-len(".zip")])
    print(f"{case.name}: release.sh exit {done.returncode}", flush=True)


def unpack(path, folder, top):
    """The zip's files into folder/top; an entry that is not one plain file
    under top stops it."""
    os.makedirs(os.path.join(folder, top))
    for entry in zip_reader.read(path):
        name = zip_reader.safe_name(entry.name, top)
        if name is None:
            raise RuntimeError(f"{path}: entry {entry.name!r} is not a file under {top}/")
        with open(os.path.join(folder, top, name), "xb") as f:
            f.write(entry.data)


# ---- checks: each yields what is wrong

def case_folder(work, case):
    return os.path.join(work, "cases", case.name)


def package(work, case, version):
    """(zip path or None, unpacked folder)."""
    folder = case_folder(work, case)
    name = f"Nightjar-{version}-win64"
    path = os.path.join(folder, name + ".zip")
    return (path if os.path.exists(path) else None), os.path.join(folder, "unpacked", name)


def made(work, version):
    return [case for case in CASES if case.succeeds and package(work, case, version)[0]]


def read(path, mode="r"):
    with open(path, mode, **({} if "b" in mode else {"encoding": "utf-8"})) as f:
        return f.read()


def check_outcomes(work, version, _):
    for case in CASES:
        code = int(read(os.path.join(case_folder(work, case), "exit")))
        zips = [n for n in os.listdir(case_folder(work, case)) if n.endswith(".zip")]
        if case.succeeds and (code != 0 or zips != [f"Nightjar-{version}-win64.zip"]):
            yield f"{case.name}: release.sh exit {code}, zips {zips}; expected exit 0 and " \
                  f"Nightjar-{version}-win64.zip\n" + read(os.path.join(case_folder(work, case), "log"))[-3000:]
        if not case.succeeds and (code == 0 or zips):
            yield f"{case.name}: release.sh exit {code}, zips {zips}; expected a failure and no zip"
        left = read(os.path.join(case_folder(work, case), "left")).split()
        if left:
            yield f"{case.name}: release.sh left {left} in build-release/"
    # build/ is the tests' folder: the releases built in their own.
    developer = os.path.join(work, "tree", "build")
    if sorted(os.listdir(developer)) != ["CMakeCache.txt"] or \
            read(os.path.join(developer, "CMakeCache.txt")) != DEVELOPER_CACHE:
        yield f"release.sh changed build/, where the tests are built and run ({sorted(os.listdir(developer))}): " \
              "after a release, ctest --preset mingw would run the test programs of an older build"
    # The build's own exe is never the signed one.
    built = os.path.join(work, "tree", RELEASE_BUILD, "Nightjar.exe")
    unsigned_zip, unsigned = package(work, CASES[0], version)
    if unsigned_zip and sha256(built) != sha256(os.path.join(unsigned, "Nightjar.exe")):
        yield "build-release/Nightjar.exe differs from the unsigned package's exe: signing touched the build"


def check_contents(work, version, _):
    for case in made(work, version):
        path, unpacked = package(work, case, version)
        names = {entry.name for entry in zip_reader.read(path)}
        expected = {f"Nightjar-{version}-win64/{name}" for name in FILES}
        if names != expected:
            yield f"{case.name}: zip holds {sorted(names)}, expected {sorted(expected)}"
            continue
        checked = subprocess.run(["sha256sum", "--strict", "-c", "SHA256SUMS"], cwd=unpacked,
                                 capture_output=True, text=True)
        if checked.returncode != 0:
            yield f"{case.name}: sha256sum -c SHA256SUMS failed:\n{checked.stdout}{checked.stderr}"
        listed = {line.split("  ", 1)[1] for line in read(os.path.join(unpacked, "SHA256SUMS")).splitlines()}
        if listed != FILES - {"SHA256SUMS"}:
            yield f"{case.name}: SHA256SUMS covers {sorted(listed)}, not every other file"
        note = read(os.path.join(unpacked, "DEPLOYING.txt"))
        exe_sha = sha256(os.path.join(unpacked, "Nightjar.exe"))
        built_sha = sha256(os.path.join(work, "tree", RELEASE_BUILD, "Nightjar.exe"))
        for needed, why in ((f"Nightjar {version}", "the version"),
                            ("Run as administrator", "the administrators' guide, DEPLOYING.md"),
                            ("powercfg -devicequery wake_armed", "how to check the result"),
                            ("Nightjar-task.xml", "the task definition"),
                            (exe_sha, "the SHA-256 of the exe in the zip"),
                            ("NOT signed" if not case.signed else "Authenticode-signed", "whether it is signed")):
            if needed not in note:
                yield f"{case.name}: DEPLOYING.txt lacks {why} ({needed!r})"
        # An administrator gets deployment only, nothing that points into
        # the developers' README or the test bed.
        for developer in ("README", "below", "release_msi", "tests/", "## Tests", "## Building"):
            if developer in note:
                yield f"{case.name}: DEPLOYING.txt has developers' text ({developer!r})"
        if case.signed and built_sha not in note:
            yield f"{case.name}: DEPLOYING.txt does not give the unsigned build's SHA-256"
        if (("NOT signed" in note) == case.signed):
            yield f"{case.name}: DEPLOYING.txt says the wrong thing about the signature"
        # Both name the commit the tree was given, and the one reader of
        # them, the recipients' check's, reads it back.
        given = read(os.path.join(work, "source-commit")).strip()
        spdx = read(os.path.join(unpacked, "Nightjar.spdx.json"), "rb")
        named = bom.release_commit(note.encode(), spdx)
        if f"Built from commit {given}." not in note.splitlines() or named != (given, None):
            yield f"{case.name}: DEPLOYING.txt and the SPDX document do not both name commit {given}: {named}"


def map_parts(map_text, build):
    """{path: members} from GNU ld's list of archive members it took, and the
    object files it loaded, leaving out the project's own."""
    parts = {}
    lines = map_text.splitlines()
    if "Archive member included to satisfy reference by file (symbol)" in lines:
        start = lines.index("Archive member included to satisfy reference by file (symbol)") + 1
        for line in lines[start:]:
            if line and not line[0].isspace() and not line.startswith("/"):
                break
            found = re.match(r"(/\S+\.a)\((\S+)\)", line)
            if found:
                parts.setdefault(os.path.normpath(found.group(1)), set()).add(found.group(2))
    for line in lines:
        found = re.match(r"LOAD (/\S+\.o)$", line)
        if found:
            parts.setdefault(os.path.normpath(found.group(1)), set())
    return {path: members for path, members in parts.items() if not path.startswith(build)}


def owner(path):
    out = sh(["dpkg-query", "-S", path]).stdout
    return out.splitlines()[0].split(":", 1)[0]


def dpkg_version(name):
    return sh(["dpkg-query", "-W", "-f=${Version}", name]).stdout


def linked_parts_of(build):
    """The toolchain parts of both shipped exes, from their link maps."""
    parts = {}
    for name in ("Nightjar.map", "NightjarCheck.map"):
        for path, members in map_parts(read(os.path.join(build, name)), build).items():
            parts.setdefault(path, set()).update(members)
    return parts


def check_notices(work, version, _):
    build = os.path.join(work, "tree", RELEASE_BUILD)
    parts = linked_parts_of(build)
    if not parts:
        yield "the link map names no toolchain part"
        return
    by_package = {}
    for path, members in parts.items():
        by_package.setdefault(owner(path), []).append((path, members))
    for case in made(work, version):
        notices = read(os.path.join(package(work, case, version)[1], "THIRD-PARTY-NOTICES.txt"))
        header = notices.split("=" * 78)[0]
        for name, files in sorted(by_package.items()):
            if f"{name} {dpkg_version(name)} " not in header:
                yield f"{case.name}: the notices do not name {name} {dpkg_version(name)}"
            for path, members in files:
                missing = [m for m in members if m not in header]
                if os.path.basename(path) not in header or missing:
                    yield f"{case.name}: the notices do not name {os.path.basename(path)} {missing}"
            copyright_text = read(f"/usr/share/doc/{name}/copyright").rstrip("\n")
            if copyright_text not in notices:
                yield f"{case.name}: the notices lack {name}'s copyright file"
        # And nothing that is not inside, e.g. libstdc++ or winpthreads of old.
        for named in re.findall(r"^(\S+) \S+ \(\S+\)$", header, re.M):
            if named not in by_package:
                yield f"{case.name}: the notices name {named}, but nothing of it is in the exe"
        for absent in ("libstdc++", "libwinpthread"):
            if absent in header and not any(absent in p for p in parts):
                yield f"{case.name}: the notices claim {absent}, which is not linked in"


# Debian packages whose versions shape the release's bytes.
SHAPING_PACKAGES = ("binutils-mingw-w64-x86-64", "wixl", "msitools", "libmsi0", "libgcab-1.0-0", "osslsigncode",
                    "faketime", "libfaketime", "zlib1g", "cmake")


def shaping_tools(build):
    """[(name, version)] of the tools the release's SPDX document must give:
    the Debian packages above and the Python the packaging ran, with its zlib."""
    python = json.loads(read(os.path.join(build, "packaging", "stage.json")))["python"]
    versions = sh([python, "-c", "import platform, zlib; print(platform.python_version(), zlib.ZLIB_RUNTIME_VERSION)"])
    python_version, zlib_version = versions.stdout.split()
    return [(name, dpkg_version(name)) for name in SHAPING_PACKAGES] + \
        [("python", python_version), ("zlib (Python's)", zlib_version)]


def check_spdx(work, version, _):
    build = os.path.join(work, "tree", RELEASE_BUILD)
    runtime = {owner(path) for path in linked_parts_of(build)}
    # The compiler CMake found, as it wrote it down.
    compiler_file = glob.glob(os.path.join(build, "CMakeFiles", "*", "CMakeCXXCompiler.cmake"))[0]
    compiler = re.search(r'^set\(CMAKE_CXX_COMPILER "(.+)"\)$', read(compiler_file), re.M).group(1)
    compiler_package = owner(os.path.realpath(compiler))
    for case in made(work, version):
        unpacked = package(work, case, version)[1]
        try:
            document = json.loads(read(os.path.join(unpacked, "Nightjar.spdx.json")))
        except ValueError as error:
            yield f"{case.name}: the SPDX document is not JSON: {error}"
            continue
        if document.get("spdxVersion") != "SPDX-2.3" or document.get("SPDXID") != "SPDXRef-DOCUMENT":
            yield f"{case.name}: not an SPDX 2.3 document"
        if version not in document.get("name", ""):
            yield f"{case.name}: the document's name {document.get('name')!r} lacks the version"
        files = {f["fileName"]: f for f in document.get("files", [])}
        for name in ["Nightjar.exe", "NightjarCheck.exe", "Nightjar-CustomCompliance.json"] + sorted(SCRIPTS):
            checksums = {c["algorithm"]: c["checksumValue"] for c in files.get("./" + name, {}).get("checksums", [])}
            if checksums.get("SHA256") != sha256(os.path.join(unpacked, name)):
                yield f"{case.name}: the SPDX SHA-256 of {name} is not that of the file in the zip"
        packages = {p["name"]: p for p in document.get("packages", [])}
        if packages.get("Nightjar", {}).get("versionInfo") != version:
            yield f"{case.name}: the SPDX Nightjar package is not version {version}"
        linked = {r["relatedSpdxElement"] for r in document.get("relationships", [])
                  if r["relationshipType"] == "STATIC_LINK"}
        for name in sorted(runtime | {compiler_package}):
            entry = packages.get(name)
            if entry is None or entry.get("versionInfo") != dpkg_version(name):
                yield f"{case.name}: the SPDX document lacks {name} {dpkg_version(name)}"
            elif name in runtime and entry["SPDXID"] not in linked:
                yield f"{case.name}: the SPDX document does not say {name} is linked in"
        # Every tool that shapes the bytes, with this machine's version, so a
        # recipient whose rebuild differs sees which of theirs is another.
        tools = {r["spdxElementId"] for r in document.get("relationships", [])
                 if r["relationshipType"] == "BUILD_TOOL_OF"}
        for name, wanted in shaping_tools(build):
            entry = packages.get(name)
            if entry is None or entry.get("versionInfo") != wanted or entry["SPDXID"] not in tools:
                yield f"{case.name}: the SPDX document does not give {name} {wanted} as a tool that made it " \
                      f"({entry and entry.get('versionInfo')})"


def run_check_pe(pe_python, exe, version, name="Nightjar.exe"):
    done = subprocess.run([pe_python, CHECK_PE, exe, version, name], capture_output=True, text=True)
    return done.returncode, done.stdout + done.stderr


def signature_problems(work, version, what, path_of, flip_at):
    """What is wrong with the signatures of one file of every package made:
    path_of(case) names it. It must verify against the test CA when the
    package is signed, not at all when not, and no longer once the byte at
    flip_at(path, data) is changed."""
    ca = os.path.join(work, "ca", "ca.crt")
    if not any(case.signed for case in made(work, version)):
        yield "no signed package was made"
    for case in made(work, version):
        path = path_of(case)
        verified = subprocess.run(["osslsigncode", "verify", "-CAfile", ca, "-in", path],
                                  capture_output=True, text=True)
        if case.signed and verified.returncode != 0:
            yield f"{case.name}: {what}'s signature does not verify against the test CA:\n{verified.stdout[-1500:]}"
        if not case.signed and verified.returncode == 0:
            yield f"{case.name}: the unsigned package's {what} verifies as signed"
        if not case.signed:
            continue
        if "SHA256" not in verified.stdout.split("Signer's certificate")[0]:
            yield f"{case.name}: {what}'s signature's digest is not SHA-256"
        data = bytearray(read(path, "rb"))
        where = flip_at(path, data)
        if where is None:
            yield f"{case.name}: no byte of {what} to change was found"
            continue
        data[where] ^= 0x01
        changed = os.path.join(work, f"{case.name}-changed-{os.path.basename(path)}")
        with open(changed, "wb") as f:
            f.write(data)
        if subprocess.run(["osslsigncode", "verify", "-CAfile", ca, "-in", changed],
                          capture_output=True).returncode == 0:
            yield f"{case.name}: a copy of {what} with one byte changed still verifies"


def check_signature(work, version, pe_python):
    def exe_of(case):
        return os.path.join(package(work, case, version)[1], "Nightjar.exe")

    # The byte changed is inside the code, well before the signature.
    yield from signature_problems(work, version, "the exe", exe_of, lambda path, data: len(data) // 3)
    for case in made(work, version):
        if case.signed:
            code, output = run_check_pe(pe_python, exe_of(case), version)
            if code != 0:
                yield f"{case.name}: the signed exe fails the PE checks:\n{output}"
    yield from check_every_part_signed(work, version, pe_python)


def signed_parts(work, case, version):
    """{"zip NAME" | "msi NAME": (suffix, bytes)} of every program and script
    the zip and the .msi hold: the cabinet's files and the Binary table's
    streams that are Windows programs, and the zip's."""
    found = {}
    zip_path = package(work, case, version)[0]
    for entry in zip_reader.read(zip_path):
        base = entry.name.rsplit("/", 1)[-1]
        if entry.data[:2] == b"MZ" or base.endswith(".ps1"):
            found[f"zip {base}"] = (os.path.splitext(base)[1], entry.data)
    msi = os.path.join(case_folder(work, case), f"Nightjar-{version}-win64.msi")
    for name, data in msi_reader.installed_files(msi, "nightjar.cab"):
        if data[:2] == b"MZ":
            found[f"msi {name}"] = (os.path.splitext(name)[1], data)
    installer = msi_reader.read_package(msi)
    for stream in sorted(installer.streams):
        if stream.startswith("Binary.") and installer.stream(stream)[:2] == b"MZ":
            found[f"msi {stream}"] = (".dll", installer.stream(stream))
    return found


def check_every_part_signed(work, version, pe_python):
    """Every program and script a package holds, the .msi's Binary-table DLL
    among them, verifies against the test CA when the release is signed, and
    carries no signature when not; each signed program passes the PE checks."""
    ca = os.path.join(work, "ca", "ca.crt")
    for case in made(work, version):
        parts = signed_parts(work, case, version)
        if set(parts) != SIGNED_PARTS:
            yield f"{case.name}: the programs and scripts in the packages are {sorted(parts)}, " \
                  f"expected {sorted(SIGNED_PARTS)}"
        for index, (where, (suffix, data)) in enumerate(sorted(parts.items())):
            path = os.path.join(work, f"{case.name}-part-{index}{suffix}")
            with open(path, "wb") as f:
                f.write(data)
            verified = subprocess.run(["osslsigncode", "verify", "-CAfile", ca, "-in", path],
                                      capture_output=True, text=True)
            if case.signed and verified.returncode != 0:
                yield f"{case.name}: {where} does not verify against the test CA:\n{verified.stdout[-1500:]}"
            if not case.signed and verified.returncode == 0:
                yield f"{case.name}: {where} of the unsigned release verifies as signed"
            name = PE_NAMES.get(where.split(" ", 1)[1])
            if case.signed and name and where.startswith("msi "):
                code, output = run_check_pe(pe_python, path, version, name)
                if code != 0:
                    yield f"{case.name}: the signed {where} fails the PE checks:\n{output}"
            os.remove(path)


def check_secrecy(work, version, _):
    ca = os.path.join(work, "ca")
    secrets = [PASSWORD, "not" + PASSWORD] + [os.path.join(ca, name) for name in SIGNING_INPUTS]
    for case in CASES:
        log = read(os.path.join(case_folder(work, case), "log"))
        for secret in secrets:
            if secret in log:
                yield f"{case.name}: the release output shows a signing input ({secret[:2]}...)"
    calls = read(os.path.join(work, "spy", "calls"))
    if "sign " not in calls:
        yield "osslsigncode was never started through PATH, so nothing here was checked"
    for secret in (PASSWORD, "not" + PASSWORD):
        if secret in calls:
            yield "the password was on osslsigncode's command line"
    if "PASSWORD IN ENVIRONMENT" in calls:
        yield "osslsigncode inherited NIGHTJAR_SIGN_PASSWORD"
    left = os.listdir(os.path.join(work, "tmp"))
    if left:
        yield f"temporary files left behind: {left}"


def check_task(work, version, _):
    unsigned_zip, unpacked = package(work, CASES[0], version)
    if not unsigned_zip:
        yield "no unsigned package to take the task definition from"
        return
    data = read(os.path.join(unpacked, "Nightjar-task.xml"), "rb")
    for problem in taskdef.problems(data, DEFAULT_COMMAND):
        yield f"Nightjar-task.xml in the zip: {problem}"
    # The source is what an administrator reads and may register by hand.
    source = os.path.join(work, "tree", "packaging", "Nightjar-task.xml")
    for problem in taskdef.problems(read(source, "rb"), DEFAULT_COMMAND, utf16=False):
        yield f"packaging/Nightjar-task.xml: {problem}"
    checked = subprocess.run(["xmllint", "--noout", source], capture_output=True, text=True)
    if checked.returncode != 0:
        yield f"xmllint rejects packaging/Nightjar-task.xml:\n{checked.stderr}"


def report(problems, passed):
    """Prints each problem, or that all of what passed names is right; the exit code."""
    for problem in problems:
        print("FAIL:", problem)
    if not problems:
        print(f"ok: {passed}")
    return 1 if problems else 0


def command_check(group, work, version, pe_python):
    checks = {"outcomes": check_outcomes, "contents": check_contents, "notices": check_notices,
              "spdx": check_spdx, "signature": check_signature, "secrecy": check_secrecy,
              "task": check_task}
    problems = list(checks[group](work, version, pe_python))
    return report(problems, group)


def command_version_once(source, version):
    """The version is written in CMakeLists.txt's project() and nowhere else."""
    spellings = [version.encode(), version.replace(".", ",").encode(), version.replace(".", ", ").encode()]
    found = []
    for folder, subfolders, files in os.walk(source):
        subfolders[:] = [s for s in subfolders if s != ".git" and not s.startswith("build")]
        for name in files:
            path = os.path.join(folder, name)
            if stat.S_ISREG(os.lstat(path).st_mode) and any(s in read(path, "rb") for s in spellings):
                found.append(os.path.relpath(path, source))
    if found != ["CMakeLists.txt"]:
        print(f"FAIL: the version {version} is written in {sorted(found)}; only CMakeLists.txt should")
        return 1
    print(f"ok: {version} is written in CMakeLists.txt only")
    return 0


def main(argv):
    if len(argv) in (4, 5) and argv[1] == "make" and (len(argv) == 4 or argv[4] in ("unsigned", "rest")):
        return command_make(os.path.abspath(argv[2]), os.path.abspath(argv[3]),
                            argv[4] if len(argv) == 5 else None)
    if len(argv) >= 5 and argv[1] == "check":
        return command_check(argv[2], os.path.abspath(argv[3]), argv[4], argv[5] if len(argv) > 5 else None)
    if len(argv) == 4 and argv[1] == "version-once":
        return command_version_once(os.path.abspath(argv[2]), argv[3])
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
