#!/usr/bin/env python3
"""What goes into the release zip beside Nightjar.exe.

    bom.py parts --map LINK_MAP --build BUILD_DIR --tool PATH... --parts OUT.json --notices OUT.txt
        At build time: which toolchain files the linker put into the exe,
        which Debian packages they and the build tools come from, and those
        packages' own copyright files as the third-party notices.
    bom.py stage --config STAGE.json --dir STAGE --signature signed|unsigned --source-date EPOCH
                 --commit COMMIT|unknown [--msi FILE]
        At packaging time, once the exe in STAGE is final (signed or not):
        the deployment note, the task definition, the SPDX document and
        SHA256SUMS. STAGE.json, which the build's configuration writes
        (build-release/packaging/stage.json), gives the version, the parts, the guide,
        the task definition and the unsigned exe; the build and the
        recipients' check both stage through it. With --msi, the note names
        the Windows Installer package and the SPDX document describes it too.
        The note and the SPDX document both name the commit.
    bom.py task --dir STAGE --task TASK.xml
        The task definition alone, for the Windows Installer package, which
        is made before the rest.
    bom.py source-date --source DIR
        The release's one date, seconds since 1970: SOURCE_DATE_EPOCH, else
        the time of the commit checked out in DIR.
    bom.py source-commit --source DIR
        The commit the release is built from, its full id: NIGHTJAR_SOURCE_COMMIT,
        else the commit checked out in DIR, else "unknown".
    bom.py zip --dir STAGE --top NAME --out FILE.zip --source-date EPOCH
        The zip of the files in STAGE under the folder NAME: the same files
        give the same bytes, whatever the clock, umask or file system order.
"""
import argparse
import datetime
import hashlib
import json
import os
import platform
import re
import shutil
import subprocess
import sys
import textwrap
import uuid
import zipfile
import zlib

EXE = "Nightjar.exe"
# The read-only check administrators run on a machine, shipped beside it.
CHECK_EXE = "NightjarCheck.exe"
NOTE = "DEPLOYING.txt"
NOTICES = "THIRD-PARTY-NOTICES.txt"
TASK = "Nightjar-task.xml"
SPDX = "Nightjar.spdx.json"
# The fleet's files: (file, what it is); the scripts are signed as the exe is.
FLEET_FILES = (("Nightjar-Compliance.ps1", "the fleet's compliance script"),
           ("Nightjar-CustomCompliance.ps1", "the discovery script of Intune's custom compliance"),
           ("Nightjar-CustomCompliance.json", "the rules of Intune's custom compliance"),
           ("Nightjar-Requirement.ps1", "the fleet's targeting (requirement) script"))
SUMS = "SHA256SUMS"
# Published beside the zip and the .msi, with the checksums of both.
RELEASE_SUMS = "Nightjar-{version}-win64.SHA256SUMS"
DEPLOY_HEADING = "# Deploying Nightjar"
# The release's build folder (the release preset's), apart from the one the
# tests run in, so a release leaves no test program of an older build behind.
RELEASE_BUILD = "build-release"
# The commit a release is built from, as its note and SPDX document say it.
UNKNOWN_COMMIT = "unknown"
COMMIT = re.compile(r"[0-9a-f]{40}")
NOTE_COMMIT = re.compile(r"Built from commit (\S*)\.")
NOTE_NO_COMMIT = ("Built from a source tree whose commit is unknown: it had no .git and no",
                  "NIGHTJAR_SOURCE_COMMIT.")
SPDX_COMMIT = re.compile(r"built from git commit (\S*)")
SPDX_NO_COMMIT = "built from a source tree whose commit is unknown"

# Names the release's derived codes (ProductCode, PackageCode, the SPDX
# document's namespace) are made in; never changes.
CODE_NAMESPACE = uuid.UUID("5d6f0c3e-8b1a-4c47-9e2f-7a41b6d2c918")
# The zip's entries: Unix modes, so unpacking gives the same on any machine.
ZIP_MODES = {EXE: 0o755, CHECK_EXE: 0o755}
ZIP_MODE = 0o644
ZIP_UNIX = 3

# Debian packages whose versions shape the packages' bytes, beyond the
# compilers and binutils the build names: the .msi's tools and libraries,
# the signing tool, the clock the .msi is made on, zlib and CMake. Each is
# in the SPDX document with its version, so a recipient whose rebuild
# differs sees which of theirs is another.
PACKAGING_PACKAGES = ("wixl", "msitools", "libmsi0", "libgcab-1.0-0", "osslsigncode", "faketime", "libfaketime",
                      "zlib1g", "cmake")
PACKAGING_TOOL = "shapes the packages' bytes"

# A toolchain file in the map: an object, or an archive with the member taken from it.
MAP_PART = re.compile(r"(?<!\S)(/[^\s():]+?\.(?:o|obj|a))(?:\(([^()\s]+)\))?")


class Failure(Exception):
    pass


def run(command):
    done = subprocess.run(command, capture_output=True, text=True)
    return done.returncode, done.stdout


def owning_package(path):
    """The Debian package that installed a file, or None."""
    for candidate in dict.fromkeys((os.path.normpath(path), os.path.realpath(path))):
        code, out = run(["dpkg-query", "-S", candidate])
        if code == 0:
            # "name[:arch]: path"; diversions and several owners come first/last
            for line in out.splitlines():
                if not line.startswith("diversion by"):
                    return line.split(":", 1)[0].split(",")[0].strip()
    return None


def package_facts(name):
    code, out = run(["dpkg-query", "-W", "-f=${Version}\t${Architecture}", name])
    if code != 0 or "\t" not in out:
        raise Failure(f"dpkg-query knows no package {name}")
    version, architecture = out.split("\t")
    copyright_path = os.path.join("/usr/share/doc", name, "copyright")
    if not os.path.isfile(copyright_path):
        raise Failure(f"{name} has no {copyright_path}")
    return {"name": name, "version": version, "architecture": architecture,
            "copyright": copyright_path}


def linked_parts(map_text):
    """{file: set(members)} of every object and archive member the linker used.
    LOAD lines name archives searched, used or not, so they do not count."""
    parts = {}
    for line in map_text.splitlines():
        if line.startswith("LOAD "):
            continue
        for path, member in MAP_PART.findall(line):
            if path.endswith(".a") and not member:
                continue
            parts.setdefault(os.path.normpath(path), set()).update([member] if member else [])
    return parts


def command_parts(args):
    parts = {}
    for link_map in args.map:
        with open(link_map, encoding="utf-8", errors="replace") as f:
            for path, members in linked_parts(f.read()).items():
                parts.setdefault(path, set()).update(members)
    build = os.path.realpath(args.build)
    packages = {}
    for path, members in sorted(parts.items()):
        owner = owning_package(path)
        if owner is None:
            if os.path.realpath(path).startswith(build + os.sep):
                continue  # Nightjar's own code
            raise Failure(f"{path} is linked into {EXE} but no Debian package owns it")
        entry = packages.setdefault(owner, {"parts": {}})
        entry["parts"][os.path.basename(path)] = sorted(members)
    if not packages:
        raise Failure(f"{', '.join(args.map)} name no toolchain part: not link maps of {EXE}?")
    tools = {}
    for tool in args.tool:
        # A compiler may name its linker without a folder; dpkg needs the file.
        tool = tool if os.path.isabs(tool) else shutil.which(tool) or tool
        owner = owning_package(tool)
        if owner is None:
            raise Failure(f"no Debian package owns the build tool {tool}")
        tools.setdefault(owner, []).append(os.path.basename(tool))
    result = {"runtime": [], "tools": []}
    for kind, found in (("runtime", packages), ("tools", tools)):
        for name in sorted(found):
            facts = package_facts(name)
            if kind == "runtime":
                facts["parts"] = found[name]["parts"]
            else:
                facts["programs"] = sorted(set(found[name]))
            result[kind].append(facts)

    lines = [f"Third-party notices for {EXE} and {CHECK_EXE}", "",
             f"{EXE} and {CHECK_EXE} are statically linked with these parts",
             "of the toolchain they were built with. Each Debian package's copyright",
             "file follows in full.", ""]
    for package in result["runtime"]:
        lines.append(f"{package['name']} {package['version']} ({package['architecture']})")
        for part, members in package["parts"].items():
            lines += textwrap.wrap(part + (": " + ", ".join(members) if members else ""), 78,
                                   initial_indent="  ", subsequent_indent="      ", break_on_hyphens=False)
        lines.append("")
    for package in result["runtime"]:
        banner = "=" * 78
        lines += [banner, f"{package['name']}: {package['copyright']}", banner, ""]
        with open(package["copyright"], encoding="utf-8", errors="replace") as f:
            lines += f.read().rstrip("\n").splitlines()
        lines.append("")
    write_text(args.notices, "\n".join(lines) + "\n")
    write_text(args.parts, json.dumps(result, indent=2, sort_keys=True) + "\n")
    return 0


def write_text(path, text):
    os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
    with open(path, "w", encoding="utf-8", newline="\n") as f:
        f.write(text)


def file_digest(path, algorithm):
    with open(path, "rb") as f:
        return hashlib.new(algorithm, f.read()).hexdigest()


def deployment_section(guide):
    """The administrators' guide, DEPLOYING.md, less its title."""
    with open(guide, encoding="utf-8") as f:
        text = f.read()
    if not text.startswith(DEPLOY_HEADING + "\n"):
        raise Failure(f"{guide} does not start with '{DEPLOY_HEADING}'")
    return text[len(DEPLOY_HEADING):].strip("\n")


def deployment_note(args, exe_sha256):
    lines = [f"Nightjar {args.version}", "", deployment_section(args.guide), "", "This package", ""]
    lines += [f"Built from commit {args.commit}."] if args.commit != UNKNOWN_COMMIT else list(NOTE_NO_COMMIT)
    lines.append("")
    if args.signature == "signed":
        lines += [f"{EXE} is Authenticode-signed (SHA-256). Check it on Windows in its",
                  "Properties, Digital Signatures tab, or with",
                  f"osslsigncode verify -in {EXE}.",
                  "",
                  f"{SUMS} is of the signed {EXE} in this zip, SHA-256",
                  f"{exe_sha256}.",
                  "The unsigned build it was signed from, which a rebuild from the",
                  "same sources reproduces byte for byte, has SHA-256",
                  f"{args.unsigned_sha256}."]
    else:
        lines += [f"{EXE} is NOT signed: no code-signing certificate was given when",
                  "this package was made.",
                  "",
                  f"{SUMS} is of the unsigned {EXE} in this zip, SHA-256",
                  f"{exe_sha256},",
                  "the same file a rebuild from the same sources gives."]
    lines += ["", f"{CHECK_EXE}, signed or not as {EXE} is, checks a machine Nightjar was",
              "installed on and changes nothing (see \"Afterwards, on a machine\")."]
    scripts = [name for name, _ in FLEET_FILES if name.endswith(".ps1")]
    rules = [name for name, _ in FLEET_FILES if not name.endswith(".ps1")]
    lines += [""] + textwrap.wrap(f"{', '.join(scripts[:-1])} and {scripts[-1]}, signed or not as {EXE} is, "
                                  f"with {', '.join(rules)}: the fleet's compliance and targeting (see "
                                  "\"Fleet compliance\" and \"Targeting\").", 72, break_on_hyphens=False)
    if args.msi:
        lines += ["", f"{os.path.basename(args.msi)}, the Windows Installer package, holds the",
                  f"same {EXE}, {CHECK_EXE} and {TASK}; {RELEASE_SUMS.format(version=args.version)},",
                  "published beside it and this zip, has the SHA-256 of both."]
    lines += ["", f"Check the files with: sha256sum -c {SUMS}",
              f"{TASK}: schtasks /Create /TN Nightjar /XML {TASK}",
              f"{NOTICES}: licences of the toolchain parts inside {EXE} and {CHECK_EXE}.",
              f"{SPDX}: the software bill of materials (SPDX 2.3)."]
    return "\n".join(lines) + "\n"


def derived_uuid(role, version, paths):
    """A name-based UUID (uuid5) over the role, the version and the files'
    contents: equal inputs give it again, any other file a new one."""
    name = "\n".join([role, version] + [f"{os.path.basename(path)} {file_digest(path, 'sha256')}"
                                          for path in paths])
    return uuid.uuid5(CODE_NAMESPACE, name)


def source_date(source):
    """SOURCE_DATE_EPOCH, else the checked-out commit's time; never the clock."""
    epoch = os.environ.get("SOURCE_DATE_EPOCH")
    if epoch is not None:
        if not epoch.isdigit():
            raise Failure(f"SOURCE_DATE_EPOCH is {epoch!r}, not seconds since 1970")
        return int(epoch)
    found = git_of(source, "log", "-1", "--format=%ct")
    if found is None or not found.isdigit():
        raise Failure(f"no date for the release: SOURCE_DATE_EPOCH is not set and {source} is not a git "
                      "checkout with a commit. A build from a source archive without .git needs "
                      "SOURCE_DATE_EPOCH, the release commit's time in seconds since 1970 "
                      "(git log -1 --format=%ct on a checkout of it); the clock is never taken")
    return int(found)


def git_of(source, *args):
    """What git says of the tree's own repository, or None: an unpacked
    source archive may sit inside another one."""
    try:
        top = subprocess.run(["git", "-C", source, "rev-parse", "--show-toplevel"], capture_output=True, text=True)
        done = subprocess.run(["git", "-C", source, *args], capture_output=True, text=True)
    except FileNotFoundError:
        return None
    if top.returncode != 0 or os.path.realpath(top.stdout.strip()) != os.path.realpath(source) \
            or done.returncode != 0:
        return None
    return done.stdout.strip()


def source_commit(source):
    """NIGHTJAR_SOURCE_COMMIT, else the checked-out commit, else "unknown"."""
    given = os.environ.get("NIGHTJAR_SOURCE_COMMIT")
    if given is not None:
        if not COMMIT.fullmatch(given):
            raise Failure(f"NIGHTJAR_SOURCE_COMMIT is {given!r}, not a full commit id (40 hex digits, "
                          "git rev-parse HEAD)")
        return given
    found = git_of(source, "rev-parse", "--verify", "HEAD")
    return found if found and COMMIT.fullmatch(found) else UNKNOWN_COMMIT


def release_commit(note, spdx):
    """The commit a release names, read from its note and SPDX document
    (bytes, each already bounded): (the full id, "unknown", or None when
    neither says it; what is wrong, or None). The two must agree."""
    said = set()
    for line in (note or b"").decode("utf-8", "replace").splitlines():
        found = NOTE_COMMIT.fullmatch(line.strip())
        if found:
            said.add(found.group(1))
        elif line.strip() == NOTE_NO_COMMIT[0]:
            said.add(UNKNOWN_COMMIT)
    try:
        packages = json.loads(spdx)["packages"] if spdx else []
        infos = [package.get("sourceInfo") for package in packages if package.get("name") == "Nightjar"]
    except (ValueError, KeyError, TypeError, AttributeError):
        infos = []
    for info in infos:
        if isinstance(info, str):
            found = SPDX_COMMIT.fullmatch(info)
            said.add(found.group(1) if found else UNKNOWN_COMMIT if info == SPDX_NO_COMMIT else info)
    if not said:
        return None, None
    if len(said) > 1:
        return None, f"its note and SPDX document name different commits: {', '.join(sorted(said))}"
    commit = said.pop()
    if commit != UNKNOWN_COMMIT and not COMMIT.fullmatch(commit):
        return None, f"it names the commit {commit!r}, which is no full commit id"
    return commit, None


def write_zip(entries, out, epoch):
    """entries: {name in the zip: bytes}. In name order, each with the source
    date (UTC) and a fixed mode."""
    stamp = datetime.datetime.fromtimestamp(max(epoch, 315532800), datetime.timezone.utc).timetuple()[:6]
    partial = out + ".part"
    try:
        with zipfile.ZipFile(partial, "w") as archive:
            for name in sorted(entries):
                info = zipfile.ZipInfo(name, stamp)
                info.create_system = ZIP_UNIX
                info.external_attr = (0o100000 | ZIP_MODES.get(os.path.basename(name), ZIP_MODE)) << 16
                info.compress_type = zipfile.ZIP_DEFLATED
                archive.writestr(info, entries[name], compresslevel=9)
        os.replace(partial, out)
    finally:
        if os.path.exists(partial):
            os.remove(partial)


def folder_entries(folder, top):
    entries = {}
    for name in os.listdir(folder):
        with open(os.path.join(folder, name), "rb") as f:
            entries[f"{top}/{name}"] = f.read()
    return entries


def packaging_tools():
    """[(name, version, Debian facts or None)] of what shapes the packages'
    bytes besides the compilers and binutils parts.json names: the Debian
    packages of PACKAGING_PACKAGES, and the Python that runs the packaging
    (which may not be Debian's) with its zlib."""
    found = []
    for name in PACKAGING_PACKAGES:
        code, out = run(["dpkg-query", "-W", "-f=${Version}\t${Architecture}", name])
        if code == 0 and "\t" in out:
            version, architecture = out.split("\t")
            found.append((name, version, {"name": name, "version": version, "architecture": architecture}))
        else:
            found.append((name, "not installed", None))
    found.append(("python", platform.python_version(), None))
    found.append(("zlib (Python's)", zlib.ZLIB_RUNTIME_VERSION, None))
    return found


def spdx_id(kind, name):
    return f"SPDXRef-{kind}-" + re.sub(r"[^A-Za-z0-9.-]", "-", name)


def purl(package):
    version = package["version"].replace("+", "%2B").replace(":", "%3A")
    return f"pkg:deb/debian/{package['name']}@{version}?arch={package['architecture']}"


def spdx_document(args, stage, parts):
    exe = os.path.join(stage, EXE)
    sha256 = file_digest(exe, "sha256")
    created = datetime.datetime.fromtimestamp(args.source_date, datetime.timezone.utc)
    product = spdx_id("Package", "Nightjar")
    file_id = spdx_id("File", EXE)
    check = os.path.join(stage, CHECK_EXE)
    check_id = spdx_id("File", CHECK_EXE)
    packages = [{"name": "Nightjar", "SPDXID": product, "versionInfo": args.version,
                 "sourceInfo": f"built from git commit {args.commit}" if args.commit != UNKNOWN_COMMIT
                 else SPDX_NO_COMMIT,
                 "downloadLocation": "NOASSERTION", "filesAnalyzed": False,
                 "licenseConcluded": "NOASSERTION", "licenseDeclared": "NOASSERTION",
                 "copyrightText": "NOASSERTION"}]
    relationships = [
        {"spdxElementId": "SPDXRef-DOCUMENT", "relationshipType": "DESCRIBES", "relatedSpdxElement": product},
        {"spdxElementId": product, "relationshipType": "CONTAINS", "relatedSpdxElement": file_id},
        {"spdxElementId": product, "relationshipType": "CONTAINS", "relatedSpdxElement": check_id}]
    relationships += [{"spdxElementId": product, "relationshipType": "CONTAINS",
                       "relatedSpdxElement": spdx_id("File", script)} for script, _ in FLEET_FILES]
    seen = {}
    for kind in ("runtime", "tools"):
        for package in parts[kind]:
            ident = spdx_id("Package", "deb-" + package["name"])
            if ident not in seen:
                comment = []
                seen[ident] = {"name": package["name"], "SPDXID": ident, "versionInfo": package["version"],
                               "downloadLocation": "NOASSERTION", "filesAnalyzed": False,
                               "licenseConcluded": "NOASSERTION", "licenseDeclared": "NOASSERTION",
                               "copyrightText": "NOASSERTION",
                               "externalRefs": [{"referenceCategory": "PACKAGE-MANAGER",
                                                 "referenceType": "purl", "referenceLocator": purl(package)}],
                               "comment": comment}
                packages.append(seen[ident])
            if kind == "runtime":
                seen[ident]["comment"].append("linked into " + EXE + ": " + ", ".join(package["parts"]))
                relationships += [{"spdxElementId": program, "relationshipType": "STATIC_LINK",
                                   "relatedSpdxElement": ident} for program in (file_id, check_id)]
            else:
                seen[ident]["comment"].append("builds " + EXE + ": " + ", ".join(package["programs"]))
                relationships += [{"spdxElementId": ident, "relationshipType": "BUILD_TOOL_OF",
                                   "relatedSpdxElement": program} for program in (file_id, check_id)]
    for name, version, debian in packaging_tools():
        ident = spdx_id("Package", ("deb-" if debian else "tool-") + name)
        if ident in seen:
            continue
        seen[ident] = {"name": name, "SPDXID": ident, "versionInfo": version,
                       "downloadLocation": "NOASSERTION", "filesAnalyzed": False,
                       "licenseConcluded": "NOASSERTION", "licenseDeclared": "NOASSERTION",
                       "copyrightText": "NOASSERTION", "comment": [PACKAGING_TOOL]}
        if debian:
            seen[ident]["externalRefs"] = [{"referenceCategory": "PACKAGE-MANAGER", "referenceType": "purl",
                                            "referenceLocator": purl(debian)}]
        packages.append(seen[ident])
        relationships.append({"spdxElementId": ident, "relationshipType": "BUILD_TOOL_OF",
                              "relatedSpdxElement": product})
    for package in packages[1:]:
        package["comment"] = "; ".join(package["comment"])
    described = [product]
    if args.msi:
        installer = spdx_id("Package", "Nightjar-msi")
        described.append(installer)
        packages.append({"name": "Nightjar Windows Installer package", "SPDXID": installer,
                         "versionInfo": args.version, "packageFileName": "./" + os.path.basename(args.msi),
                         "downloadLocation": "NOASSERTION", "filesAnalyzed": False,
                         "checksums": [{"algorithm": "SHA1", "checksumValue": file_digest(args.msi, "sha1")},
                                       {"algorithm": "SHA256", "checksumValue": file_digest(args.msi, "sha256")}],
                         "licenseConcluded": "NOASSERTION", "licenseDeclared": "NOASSERTION",
                         "copyrightText": "NOASSERTION",
                         "comment": f"{args.signature} package, published beside the zip; installs {EXE}"})
        relationships += [
            {"spdxElementId": "SPDXRef-DOCUMENT", "relationshipType": "DESCRIBES", "relatedSpdxElement": installer},
            {"spdxElementId": installer, "relationshipType": "CONTAINS", "relatedSpdxElement": file_id},
            {"spdxElementId": installer, "relationshipType": "CONTAINS", "relatedSpdxElement": check_id}]
    name = f"Nightjar-{args.version}-win64"
    namespace = derived_uuid("SPDX " + args.commit, args.version, [exe] + ([args.msi] if args.msi else []))
    return {
        "spdxVersion": "SPDX-2.3",
        "dataLicense": "CC0-1.0",
        "SPDXID": "SPDXRef-DOCUMENT",
        "name": name,
        "documentNamespace": f"https://nightjar.invalid/spdx/{name}-{namespace}",
        "creationInfo": {"created": created.strftime("%Y-%m-%dT%H:%M:%SZ"),
                         "creators": ["Tool: Nightjar packaging/bom.py"]},
        "documentDescribes": described,
        "packages": packages,
        "files": [{"fileName": "./" + EXE, "SPDXID": file_id,
                   "checksums": [{"algorithm": "SHA1", "checksumValue": file_digest(exe, "sha1")},
                                 {"algorithm": "SHA256", "checksumValue": sha256}],
                   "licenseConcluded": "NOASSERTION", "copyrightText": "NOASSERTION",
                   "comment": f"{args.signature} build"},
                  {"fileName": "./" + CHECK_EXE, "SPDXID": check_id,
                   "checksums": [{"algorithm": "SHA1", "checksumValue": file_digest(check, "sha1")},
                                 {"algorithm": "SHA256", "checksumValue": file_digest(check, "sha256")}],
                   "licenseConcluded": "NOASSERTION", "copyrightText": "NOASSERTION",
                   "comment": f"{args.signature} build"}] + [
                  {"fileName": "./" + script, "SPDXID": spdx_id("File", script),
                   "checksums": [{"algorithm": kind.upper(), "checksumValue": file_digest(os.path.join(stage, script),
                                                                                          kind)}
                                 for kind in ("sha1", "sha256")],
                   "licenseConcluded": "NOASSERTION", "copyrightText": "NOASSERTION",
                   "comment": f"{args.signature}; {what}"} for script, what in FLEET_FILES],
        "relationships": relationships,
    }


UTF8_DECLARATION = '<?xml version="1.0" encoding="UTF-8"?>'
UTF16_DECLARATION = '<?xml version="1.0" encoding="UTF-16"?>'


def command_task(args):
    # Task Scheduler writes and expects UTF-16 with a byte order mark; the
    # declaration must say what the bytes are, in the source and the copy.
    with open(args.task, encoding="utf-8") as f:
        task = f.read().replace("\r\n", "\n").replace("\n", "\r\n")
    if not task.startswith(UTF8_DECLARATION):
        raise Failure(f"{args.task} does not start with {UTF8_DECLARATION}")
    task = UTF16_DECLARATION + task[len(UTF8_DECLARATION):]
    with open(os.path.join(args.dir, TASK), "wb") as f:
        f.write(b"\xff\xfe" + task.encode("utf-16-le"))
    return 0


def stage(config, folder, signature, source_date, commit, msi=None):
    """The staging step, as the build runs it and the recipients' check
    runs it again: the rest of its inputs come from the configuration."""
    with open(config, encoding="utf-8") as f:
        settings = json.load(f)
    return command_stage(argparse.Namespace(
        dir=folder, signature=signature, source_date=source_date, commit=commit, msi=msi,
        version=settings["version"],
        parts=settings["parts"], guide=settings["guide"], task=settings["task"],
        unsigned_sha256=file_digest(settings["built_exe"], "sha256")))


def command_stage(args):
    stage = args.dir
    exe = os.path.join(stage, EXE)
    if not os.path.isfile(exe):
        raise Failure(f"no {EXE} in {stage}")
    with open(args.parts, encoding="utf-8") as f:
        parts = json.load(f)
    write_text(os.path.join(stage, NOTE), deployment_note(args, file_digest(exe, "sha256")))
    command_task(args)
    write_text(os.path.join(stage, SPDX), json.dumps(spdx_document(args, stage, parts), indent=2) + "\n")
    names = sorted(name for name in os.listdir(stage) if name != SUMS)
    write_text(os.path.join(stage, SUMS),
               "".join(f"{file_digest(os.path.join(stage, name), 'sha256')}  {name}\n" for name in names))
    return 0


def command_source_date(args):
    print(source_date(args.source))
    return 0


def command_source_commit(args):
    print(source_commit(args.source))
    return 0


def command_zip(args):
    write_zip(folder_entries(args.dir, args.top), args.out, args.source_date)
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    commands = parser.add_subparsers(dest="command", required=True)
    parts = commands.add_parser("parts")
    parts.add_argument("--map", required=True, action="append")
    parts.add_argument("--build", required=True)
    parts.add_argument("--tool", action="append", default=[])
    parts.add_argument("--parts", required=True)
    parts.add_argument("--notices", required=True)
    staging = commands.add_parser("stage")
    staging.add_argument("--config", required=True)
    staging.add_argument("--dir", required=True)
    staging.add_argument("--signature", required=True, choices=["signed", "unsigned"])
    staging.add_argument("--msi")
    staging.add_argument("--source-date", required=True, type=int)
    staging.add_argument("--commit", required=True)
    task = commands.add_parser("task")
    task.add_argument("--dir", required=True)
    task.add_argument("--task", required=True)
    date = commands.add_parser("source-date")
    date.add_argument("--source", required=True)
    commit = commands.add_parser("source-commit")
    commit.add_argument("--source", required=True)
    archive = commands.add_parser("zip")
    archive.add_argument("--dir", required=True)
    archive.add_argument("--top", required=True)
    archive.add_argument("--out", required=True)
    archive.add_argument("--source-date", required=True, type=int)
    args = parser.parse_args()
    try:
        if args.command == "stage":
            if args.commit != UNKNOWN_COMMIT and not COMMIT.fullmatch(args.commit):
                raise Failure(f"--commit {args.commit!r}: a full commit id or {UNKNOWN_COMMIT}")
            return stage(args.config, args.dir, args.signature, args.source_date, args.commit, args.msi)
        return {"parts": command_parts, "task": command_task,
                "source-date": command_source_date, "source-commit": command_source_commit,
                "zip": command_zip}[args.command](args)
    except Failure as failure:
        print(f"bom.py: {failure}", file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(main())
