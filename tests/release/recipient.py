#!/usr/bin/env python3
"""The release's date and derived codes, and the recipients' check
(packaging/verify.py) on the releases packages.py make left in WORK.

    recipient.py source-date SOURCE_DIR
    recipient.py codes WORK VERSION
    recipient.py verify CASE WORK VERSION     CASE: unsigned | signed
"""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from installer import packaging_module as tool, properties  # noqa: E402
from packages import CASES, case_folder, package, read, report  # noqa: E402


# ---- the date: SOURCE_DATE_EPOCH, else the commit's time, else a refusal

def git(folder, *args, **env):
    subprocess.run(["git", "-C", folder, *args], check=True, capture_output=True,
                   env=dict(os.environ, **env))


def check_source_date(source):
    bom = os.path.join(source, "packaging", "bom.py")
    with tempfile.TemporaryDirectory() as root:
        checkout, plain = os.path.join(root, "checkout"), os.path.join(root, "plain")
        # A source archive unpacked inside another repository's work tree.
        unpacked = os.path.join(checkout, "unpacked")
        os.makedirs(unpacked)
        os.makedirs(plain)
        git(checkout, "init", "-q")
        stamp = "1700000000 +0000"
        git(checkout, "-c", "user.name=n", "-c", "user.email=n@n", "commit", "-q", "--allow-empty", "-m", "r",
            GIT_AUTHOR_DATE="1600000000 +0000", GIT_COMMITTER_DATE=stamp)
        # (folder, SOURCE_DATE_EPOCH or None, the date printed or None for a
        # refusal, what the refusal must say)
        cases = [(checkout, None, "1700000000", None),
                 (checkout, "1234567890", "1234567890", None),
                 (plain, "1234567890", "1234567890", None),
                 (plain, None, None, "SOURCE_DATE_EPOCH"),
                 (unpacked, None, None, "SOURCE_DATE_EPOCH"),
                 (plain, "", None, "SOURCE_DATE_EPOCH"),
                 (checkout, "yesterday", None, "SOURCE_DATE_EPOCH")]
        for folder, epoch, wanted, message in cases:
            env = {k: v for k, v in os.environ.items() if k != "SOURCE_DATE_EPOCH" and not k.startswith("GIT_")}
            if epoch is not None:
                env["SOURCE_DATE_EPOCH"] = epoch
            done = subprocess.run([sys.executable, bom, "source-date", "--source", folder],
                                  capture_output=True, text=True, env=env)
            what = f"{os.path.basename(folder)} with SOURCE_DATE_EPOCH={epoch!r}"
            if wanted is not None and (done.returncode != 0 or done.stdout.strip() != wanted):
                yield f"{what}: exit {done.returncode}, {done.stdout.strip()!r}{done.stderr}; expected {wanted}"
            if wanted is None and (done.returncode == 0 or message not in done.stderr):
                yield f"{what}: exit {done.returncode}, {done.stdout.strip()!r}; expected a refusal " \
                      f"naming {message}:\n{done.stderr}"


# ---- the codes: the same files give the same package, others new codes

def msi_codes(msi):
    summary = subprocess.run(["msiinfo", "suminfo", msi], check=True, capture_output=True, text=True).stdout
    package_code = re.search(r"^Revision number \(UUID\): (\S+)$", summary, re.M)
    found = properties(msi)
    codes = {name: found.get(name) for name in ("ProductCode", "UpgradeCode")}
    codes["PackageCode"] = package_code.group(1) if package_code else None
    return codes


def spdx_namespace(unpacked):
    return json.loads(read(os.path.join(unpacked, "Nightjar.spdx.json")))["documentNamespace"]


def check_codes(work, version):
    msi_py = tool(os.path.join(work, "tree"), "msi")
    source_date = int(read(os.path.join(work, "source-date")))
    name = f"Nightjar-{version}-win64"
    unsigned, signed = (case_folder(work, case) for case in (CASES[0], CASES[1]))
    released = os.path.join(unsigned, name + ".msi")
    upgrade = re.search(r'UpgradeCode = "([0-9A-F-]+)"', read(msi_py.WXS)).group(1)
    with tempfile.TemporaryDirectory() as folder:
        changed = os.path.join(folder, "changed")
        os.makedirs(changed)
        unpacked = package(work, CASES[0], version)[1]
        exe = bytearray(read(os.path.join(unpacked, "Nightjar.exe"), "rb"))
        exe[len(exe) // 3] ^= 0x01
        with open(os.path.join(changed, "Nightjar.exe"), "wb") as f:
            f.write(exe)
        for unchanged in ("NightjarCheck.exe", "Nightjar-task.xml"):
            shutil.copy(os.path.join(unpacked, unchanged), changed)
        builds = {"again": (version, unpacked), "another exe": (version, changed),
                  "a build higher": (version[:-1] + str(int(version[-1]) + 1), unpacked)}
        codes = {"released": msi_codes(released), "signed": msi_codes(os.path.join(signed, name + ".msi"))}
        # A wixl that starts late: on a clock that runs, its times would move.
        slow = os.path.join(folder, "slow")
        os.makedirs(slow)
        with open(os.path.join(slow, "wixl"), "w") as f:
            f.write(f'#!/bin/sh\nsleep 1.5\nexec {shutil.which("wixl")} "$@"\n')
        os.chmod(os.path.join(slow, "wixl"), 0o755)
        os.environ["PATH"] = slow + os.pathsep + os.environ["PATH"]
        for what, (build_version, stage) in builds.items():
            path = os.path.join(folder, what.replace(" ", "-") + ".msi")
            msi_py.build(build_version, stage, path, source_date)
            codes[what] = msi_codes(path)
            if what == "again" and read(path, "rb") != read(released, "rb"):
                yield "the .msi built again from the release's files is not the released one byte for byte"
    for what, found in codes.items():
        if found["UpgradeCode"] != "{" + upgrade + "}":
            yield f"{what}: UpgradeCode {found['UpgradeCode']}, not the fixed {{{upgrade}}}"
        if found["ProductCode"] == found["PackageCode"]:
            yield f"{what}: the ProductCode is the PackageCode"
    for field in ("ProductCode", "PackageCode"):
        if codes["again"][field] != codes["released"][field]:
            yield f"the same files and version give another {field}: {codes['again'][field]}, " \
                  f"released {codes['released'][field]}"
        for other in ("signed", "another exe", "a build higher"):
            if codes[other][field] == codes["released"][field]:
                yield f"{other}: the same {field} as the release, {codes[other][field]}"
    namespaces = [spdx_namespace(package(work, case, version)[1]) for case in (CASES[0], CASES[1])]
    if namespaces[0] == namespaces[1]:
        yield f"the signed and unsigned packages' SPDX documents share the namespace {namespaces[0]}"


# ---- the recipients' check: a signed release matches, a changed one does not

def flip(data, where):
    data = bytearray(data)
    data[where] ^= 0x01
    return bytes(data)


def in_cabinet(msi):
    """An offset inside the .msi's cabinet, which holds the exe."""
    cabinet = subprocess.run(["msiinfo", "extract", msi, "nightjar.cab"], check=True, capture_output=True).stdout
    data = read(msi, "rb")
    return data.find(cabinet[len(cabinet) // 2:len(cabinet) // 2 + 64])


def changed_in_zip(member):
    """The zip made again with one byte of a member changed."""
    def change(work, folder, name, source_date, signed):
        bom = tool(os.path.join(work, "tree"), "bom")
        path = os.path.join(folder, name + ".zip")
        with zipfile.ZipFile(path) as archive:
            entries = {info.filename: archive.read(info) for info in archive.infolist()}
        entry = f"{name}/{member}"
        entries[entry] = flip(entries[entry], len(entries[entry]) // 3)
        bom.write_zip(entries, path, source_date)
    return change


def changed_in_msi(member):
    """The .msi built again around its files with one byte of a member
    changed, and signed again with the same certificate when the release was."""
    def change(work, folder, name, source_date, signed):
        msi_py = tool(os.path.join(work, "tree"), "msi")
        path = os.path.join(folder, name + ".msi")
        stage = os.path.join(folder, "stage")
        os.makedirs(stage)
        subprocess.run(["msiextract", "-C", stage, path], check=True, capture_output=True)
        for found, _, files in os.walk(stage):
            for file in files:
                if found != stage:
                    shutil.move(os.path.join(found, file), os.path.join(stage, file))
        change_bytes(os.path.join(stage, member), lambda path: os.path.getsize(path) // 3)
        msi_py.build(name[len("Nightjar-"):-len("-win64")], stage, path, source_date)
        shutil.rmtree(stage)
        if signed:
            ca = os.path.join(work, "ca")
            subprocess.run(["osslsigncode", "sign", "-pkcs12", os.path.join(ca, "signer.pfx"),
                            "-readpass", os.path.join(ca, "password"), "-h", "sha256",
                            "-in", path, "-out", path + ".signed"], check=True, capture_output=True)
            os.replace(path + ".signed", path)
    return change


# (what is changed, how, the files that must differ, the files that must
# still match by whether the release is signed, what the report must name).
# An unsigned release's checksum file is the rebuilt one and still matches;
# a signed zip is made around the .msi beside it, so it differs with it.
TAMPERED = [
    ("one byte of the zip", lambda work, folder, name, date, signed: change_bytes(
        os.path.join(folder, name + ".zip"), lambda path: os.path.getsize(path) // 2),
     {".zip"}, {False: {".msi", ".SHA256SUMS"}, True: {".msi"}}, None),
    ("one byte of the .msi's cabinet", lambda work, folder, name, date, signed: change_bytes(
        os.path.join(folder, name + ".msi"), in_cabinet),
     {".msi"}, {False: {".zip", ".SHA256SUMS"}, True: set()}, None),
    ("one byte of the exe in the zip", changed_in_zip("Nightjar.exe"),
     {".zip"}, {False: {".msi", ".SHA256SUMS"}, True: {".msi"}}, "Nightjar.exe"),
    ("one byte of the exe in the .msi", changed_in_msi("Nightjar.exe"),
     {".msi"}, {False: {".zip", ".SHA256SUMS"}, True: set()}, "Nightjar.exe"),
    ("one byte of the check in the zip", changed_in_zip("NightjarCheck.exe"),
     {".zip"}, {False: {".msi", ".SHA256SUMS"}, True: {".msi"}}, "NightjarCheck.exe"),
    ("one byte of the check in the .msi", changed_in_msi("NightjarCheck.exe"),
     {".msi"}, {False: {".zip", ".SHA256SUMS"}, True: set()}, "NightjarCheck.exe"),
    # The exe still matches: the rest of the package must be checked too.
    ("one byte of the task definition in the zip", changed_in_zip("Nightjar-task.xml"),
     {".zip"}, {False: {".msi", ".SHA256SUMS"}, True: {".msi"}}, "Nightjar-task.xml"),
    ("one byte of the task definition in the .msi", changed_in_msi("Nightjar-task.xml"),
     {".msi"}, {False: {".zip", ".SHA256SUMS"}, True: set()}, "Nightjar-task.xml"),
    ("the first character of the checksum file", lambda work, folder, name, date, signed: change_bytes(
        os.path.join(folder, name + ".SHA256SUMS"), lambda path: 0),
     {".SHA256SUMS"}, {False: {".zip", ".msi"}, True: {".zip", ".msi"}}, None),
]


def change_bytes(path, where_of):
    where = where_of(path)
    data = read(path, "rb")
    with open(path, "wb") as f:
        f.write(flip(data, where))


def verify(work, release, name):
    tree = os.path.join(work, "tree")
    done = subprocess.run([sys.executable, os.path.join(tree, "packaging", "verify.py"), release,
                           case_folder(work, CASES[0]), tree, read(os.path.join(work, "source-date")).strip()],
                          capture_output=True, text=True)
    verdicts = {}
    for line in done.stdout.splitlines():
        found = re.match(r"^(match|differs|absent) +" + re.escape(name) + r"(\.zip|\.msi|\.SHA256SUMS)$", line)
        if found:
            verdicts[found.group(2)] = found.group(1)
    return done.returncode, verdicts, done.stdout + done.stderr


def check_verify(which, work, version):
    signed = which == "signed"
    case = CASES[1] if signed else CASES[0]
    name = f"Nightjar-{version}-win64"
    source_date = int(read(os.path.join(work, "source-date")))
    original = case_folder(work, case)
    if signed:
        code, verdicts, output = verify(work, original, name)
        if code != 0 or set(verdicts.values()) != {"match"} or len(verdicts) != 3:
            yield f"the signed release made from this tree: exit {code}, not a match for each file:\n{output}"
    with tempfile.TemporaryDirectory() as root:
        for index, (what, change, differ, still, named) in enumerate(TAMPERED):
            folder = os.path.join(root, str(index))
            os.makedirs(folder)
            for suffix in (".zip", ".msi", ".SHA256SUMS"):
                shutil.copy(os.path.join(original, name + suffix), folder)
            change(work, folder, name, source_date, signed)
            code, verdicts, output = verify(work, folder, name)
            wrong = [s for s in differ if verdicts.get(s) != "differs"] + \
                [s for s in still[signed] if verdicts.get(s) != "match"]
            if code != 1 or wrong:
                yield f"{which} release, {what}: exit {code}; expected 1, 'differs' for {sorted(differ)} " \
                      f"and 'match' for {sorted(still[signed])}:\n{output}"
            elif named and not any(named in line and line.lstrip().startswith(name) for line in output.splitlines()):
                yield f"{which} release, {what}: the report does not name {named}:\n{output}"


def main(argv):
    if len(argv) == 3 and argv[1] == "source-date":
        return report(list(check_source_date(os.path.abspath(argv[2]))),
                      "SOURCE_DATE_EPOCH, else the commit's time, else a refusal that says so")
    if len(argv) == 4 and argv[1] == "codes":
        return report(list(check_codes(os.path.abspath(argv[2]), argv[3])),
                      "the same files give the same package and codes, any other build new ones")
    if len(argv) == 5 and argv[1] == "verify" and argv[2] in ("unsigned", "signed"):
        return report(list(check_verify(argv[2], os.path.abspath(argv[3]), argv[4])),
                      f"the {argv[2]} release and its changed copies, checked by verify.py")
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
