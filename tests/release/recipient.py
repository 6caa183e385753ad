#!/usr/bin/env python3
"""The release's date and derived codes, and the recipients' check
(packaging/verify.py) on the releases packages.py make left in WORK.

    recipient.py source-date SOURCE_DIR
    recipient.py zip-order SOURCE_DIR
    recipient.py codes WORK VERSION
    recipient.py verify CASE WORK VERSION     CASE: unsigned | signed | unchecked | reader
"""
import base64
import datetime
import hashlib
import json
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import warnings
import zipfile
import zlib

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec, padding, rsa
from cryptography.hazmat.primitives.serialization import pkcs12
from cryptography.x509.oid import ExtendedKeyUsageOID, NameOID

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from installer import in_cabinet, installed_files, packaging_module as tool, properties  # noqa: E402
from packages import CASES, case_folder, package, read, report  # noqa: E402
import authenticode  # noqa: E402
import compound  # noqa: E402
import msi_reader  # noqa: E402
import zip_reader  # noqa: E402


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


# ---- the zip: the same files give the same bytes, whatever order they are found in

def check_zip_order(source):
    bom = tool(source, "bom")
    names = ["Nightjar.exe", "b.txt", "A.txt", "a.txt", "Nightjar-task.xml", "_z"]
    with tempfile.TemporaryDirectory() as root:
        folder = os.path.join(root, "stage")
        os.makedirs(folder)
        for name in names:
            with open(os.path.join(folder, name), "wb") as f:
                f.write(name.encode() * 3)
        made = []
        for order in (names, list(reversed(names)), sorted(names, key=len)):
            # A folder's listing comes in the order its file system keeps.
            original, os.listdir = os.listdir, lambda path, order=order: list(order)
            try:
                path = os.path.join(root, f"{len(made)}.zip")
                bom.write_zip(bom.folder_entries(folder, "Nightjar-1-win64"), path, 1700000000)
            finally:
                os.listdir = original
            made.append(read(path, "rb"))
        if len(set(made)) != 1:
            yield "the same files found in another order give another zip"
        names_in_zip = [entry.name for entry in zip_reader.entries(made[0])]
        if names_in_zip != sorted(names_in_zip):
            yield f"the zip's entries are not in name order: {names_in_zip}"


# ---- the codes: the same files give the same package, others new codes

def msi_codes(msi):
    found = properties(msi)
    codes = {name: found.get(name) for name in ("ProductCode", "UpgradeCode")}
    codes["PackageCode"] = msi_reader.summary(msi).get(msi_reader.REVISION)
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
        action = msi_py.action_of(released, folder)
        for what, (build_version, stage) in builds.items():
            path = os.path.join(folder, what.replace(" ", "-") + ".msi")
            msi_py.build(build_version, stage, path, source_date, action)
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


def changed_in_zip(member):
    """The zip made again with one byte of a member changed."""
    def change(work, folder, name, source_date, signed):
        bom = tool(os.path.join(work, "tree"), "bom")
        path = os.path.join(folder, name + ".zip")
        entries = zip_reader.by_name(zip_reader.read(path))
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
        for file, data in installed_files(path).items():
            with open(os.path.join(stage, file), "xb") as f:
                f.write(data)
        msi_py.action_of(path, stage)
        change_bytes(os.path.join(stage, member), lambda path: os.path.getsize(path) // 3)
        msi_py.build(name[len("Nightjar-"):-len("-win64")], stage, path, source_date)
        shutil.rmtree(stage)
        if signed:
            ca = os.path.join(work, "ca")
            subprocess.run(["osslsigncode", "sign", "-pkcs12", os.path.join(ca, "signer.pfx"),
                            "-readpass", os.path.join(ca, "password"), "-h", "sha256", "-n", "Nightjar",
                            "-in", path, "-out", path + ".signed"], check=True, capture_output=True)
            os.replace(path + ".signed", path)
    return change


def zipped_later_with_mode(member, mode):
    """The zip made again a day later, as the build makes it but with one
    entry's mode another: more than its dates differ."""
    def change(work, folder, name, source_date, signed):
        bom = tool(os.path.join(work, "tree"), "bom")
        modes = dict(bom.ZIP_MODES)
        bom.ZIP_MODES[member] = mode
        try:
            rezipped(work, os.path.join(folder, name + ".zip"), lambda entry, data: data, source_date + 86400)
        finally:
            bom.ZIP_MODES.clear()
            bom.ZIP_MODES.update(modes)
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
        os.path.join(folder, name + ".msi"), lambda path: in_cabinet(path, read(path, "rb"))),
     {".msi"}, {False: {".zip", ".SHA256SUMS"}, True: set()}, None),
    ("one byte of the exe in the zip", changed_in_zip("Nightjar.exe"),
     {".zip"}, {False: {".msi", ".SHA256SUMS"}, True: {".msi"}}, "Nightjar.exe"),
    ("one byte of the exe in the .msi", changed_in_msi("Nightjar.exe"),
     {".msi"}, {False: {".zip", ".SHA256SUMS"}, True: set()}, "Nightjar.exe"),
    ("one byte of the check in the zip", changed_in_zip("NightjarCheck.exe"),
     {".zip"}, {False: {".msi", ".SHA256SUMS"}, True: {".msi"}}, "NightjarCheck.exe"),
    ("one byte of the check in the .msi", changed_in_msi("NightjarCheck.exe"),
     {".msi"}, {False: {".zip", ".SHA256SUMS"}, True: set()}, "NightjarCheck.exe"),
    # Run as SYSTEM by every install: held as the programs are (the unsigned
    # report names its Binary stream, the signed one the DLL).
    ("one byte of the install folder check in the .msi", changed_in_msi("NightjarFolderCheck.dll"),
     {".msi"}, {False: {".zip", ".SHA256SUMS"}, True: set()}, "NightjarFolderCheck"),
    ("one byte of the compliance script in the zip", changed_in_zip("Nightjar-Compliance.ps1"),
     {".zip"}, {False: {".msi", ".SHA256SUMS"}, True: {".msi"}}, "Nightjar-Compliance.ps1"),
    # The exe still matches: the rest of the package must be checked too.
    ("one byte of the task definition in the zip", changed_in_zip("Nightjar-task.xml"),
     {".zip"}, {False: {".msi", ".SHA256SUMS"}, True: {".msi"}}, "Nightjar-task.xml"),
    ("one byte of the task definition in the .msi", changed_in_msi("Nightjar-task.xml"),
     {".msi"}, {False: {".zip", ".SHA256SUMS"}, True: set()}, "Nightjar-task.xml"),
    ("the zip made a day later with the task definition's mode 755", zipped_later_with_mode(
        "Nightjar-task.xml", 0o755), {".zip"}, {False: {".msi", ".SHA256SUMS"}, True: {".msi"}}, "external_attr"),
    ("the first character of the checksum file", lambda work, folder, name, date, signed: change_bytes(
        os.path.join(folder, name + ".SHA256SUMS"), lambda path: 0),
     {".SHA256SUMS"}, {False: {".zip", ".msi"}, True: {".zip", ".msi"}}, None),
]


def change_bytes(path, where_of):
    where = where_of(path)
    data = read(path, "rb")
    with open(path, "wb") as f:
        f.write(flip(data, where))


# ---- hostile downloads: each is reported as differing, and the check
# writes nothing outside its own temporary folder

def signer(work, path, *options):
    """path signed in place with the test CA's key, as a build machine that
    holds it would, with the program name packaging/sign.sh gives."""
    ca = os.path.join(work, "ca")
    subprocess.run(["osslsigncode", "sign", "-pkcs12", os.path.join(ca, "signer.pfx"),
                    "-readpass", os.path.join(ca, "password"), "-h", "sha256", "-n", "Nightjar", *options,
                    "-in", path, "-out", path + ".signed"], check=True, capture_output=True)
    os.replace(path + ".signed", path)


def unsigned_copy(path):
    subprocess.run(["osslsigncode", "remove-signature", "-in", path, "-out", path + ".unsigned"],
                   check=True, capture_output=True)
    os.replace(path + ".unsigned", path)


def append(suffix, data):
    def change(work, folder, name, source_date):
        with open(os.path.join(folder, name + suffix), "ab") as f:
            f.write(data)
    return change


def msi_stream_added(stream):
    def change(work, folder, name, source_date):
        payload = os.path.join(folder, "..", "payload")
        with open(payload, "wb") as f:
            f.write(b"written where the package says\n")
        subprocess.run(["msibuild", os.path.join(folder, name + ".msi"), "-a", stream, payload],
                       check=True, capture_output=True)
        os.remove(payload)
    return change


def msi_signed_again(edit_exe, *options):
    """The .msi built again around its files, its exe changed by
    edit_exe(work, path) if given, and signed again with options."""
    def change(work, folder, name, source_date):
        msi_py = tool(os.path.join(work, "tree"), "msi")
        path = os.path.join(folder, name + ".msi")
        stage = os.path.join(folder, "..", "stage")
        os.makedirs(stage)
        for file, data in installed_files(path).items():
            with open(os.path.join(stage, file), "xb") as f:
                f.write(data)
        if edit_exe:
            edit_exe(work, os.path.join(stage, "Nightjar.exe"))
        msi_py.action_of(path, stage)
        msi_py.build(name[len("Nightjar-"):-len("-win64")], stage, path, source_date)
        shutil.rmtree(stage)
        signer(work, path, *options)
    return change


def msi_with_unsigned_action(work, folder, name, source_date):
    """The .msi built again around the unsigned release's install folder
    check, and signed again: every other byte a signed release's."""
    msi_py = tool(os.path.join(work, "tree"), "msi")
    path = os.path.join(folder, name + ".msi")
    stage = os.path.join(folder, "..", "stage")
    os.makedirs(stage)
    for file, data in installed_files(path).items():
        with open(os.path.join(stage, file), "xb") as f:
            f.write(data)
    msi_py.action_of(os.path.join(case_folder(work, CASES[0]), name + ".msi"), stage)
    msi_py.build(name[len("Nightjar-"):-len("-win64")], stage, path, source_date)
    shutil.rmtree(stage)
    signer(work, path)


def msi_with_unsigned_exe(work, folder, name, source_date):
    """The .msi built again around the unsigned release's Nightjar.exe, and
    signed again: every other byte a signed release's."""
    msi_py = tool(os.path.join(work, "tree"), "msi")
    path = os.path.join(folder, name + ".msi")
    stage = os.path.join(folder, "..", "stage")
    os.makedirs(stage)
    unsigned = installed_files(os.path.join(case_folder(work, CASES[0]), name + ".msi"))
    for file, data in installed_files(path).items():
        with open(os.path.join(stage, file), "xb") as f:
            f.write(unsigned[file] if file == "Nightjar.exe" else data)
    msi_py.action_of(path, stage)
    msi_py.build(name[len("Nightjar-"):-len("-win64")], stage, path, source_date)
    shutil.rmtree(stage)
    signer(work, path)


def unsigned_script(work, top, entries):
    """The zip's entries with the compliance script the unsigned release's."""
    script = f"{top}/Nightjar-Compliance.ps1"
    unsigned = zip_reader.by_name(zip_reader.read(os.path.join(case_folder(work, CASES[0]), top + ".zip")))[script]
    return [(n, unsigned if n == script else d, m) for n, d, m in entries]


def exe_signed_again(work, exe):
    """The exe changed and signed again with the same key."""
    unsigned_copy(exe)
    change_bytes(exe, lambda path: os.path.getsize(path) // 3)
    signer(work, exe)


# ---- signatures changed without the key: the blob edited, its lengths made
# to fit, and attached again

def signer_chain(blob):
    """[ContentInfo, its [0], SignedData, the signers, the signer] of a blob."""
    top = authenticode.element(blob, 0, len(blob))
    chain = [top, top.children()[1]]
    chain.append(chain[-1].children()[0])
    chain.append(chain[-1].children()[-1])
    chain.append(chain[-1].children()[0])
    return chain


def spliced(blob, chain, start, end, new):
    """blob with bytes [start, end) inside chain[-1] replaced by new, and
    every length around them made to fit."""
    inner = blob[chain[-1].start:start] + new + blob[end:chain[-1].end]
    for index in range(len(chain) - 1, 0, -1):
        item, parent = chain[index], chain[index - 1]
        inner = blob[parent.start:item.at] + authenticode.der(item.tag, inner) + blob[item.end:parent.end]
    return authenticode.der(chain[0].tag, inner) + blob[chain[0].end:]


def with_unauthenticated(attribute):
    def edit(work, blob):
        chain = signer_chain(blob)
        last = chain[-1].children()[-1]
        if last.tag == authenticode.CONTEXT_1:
            return spliced(blob, chain + [last], last.end, last.end, attribute)
        return spliced(blob, chain, chain[-1].end, chain[-1].end, authenticode.der(authenticode.CONTEXT_1, attribute))
    return edit


def with_certificate(work, blob):
    """Another CA's certificate added to the signature's set."""
    with open(os.path.join(work, "ca", "other-ca.crt")) as f:
        added = base64.b64decode("".join(line for line in f.read().splitlines() if "-----" not in line))
    chain = signer_chain(blob)[:3]
    certificates = [part for part in chain[-1].children() if part.tag == authenticode.CONTEXT_0][0]
    return spliced(blob, chain + [certificates], certificates.end, certificates.end, added)


def with_signature_flipped(work, blob):
    value = [part for part in signer_chain(blob)[-1].children() if part.tag == authenticode.OCTET_STRING][-1]
    return flip(blob, value.start + len(value.content) // 2)


def attached(path, blob):
    """path with its signature replaced by blob (osslsigncode writes it even
    when the digest does not fit)."""
    with tempfile.TemporaryDirectory() as folder:
        signature, unsigned, out = (os.path.join(folder, part) for part in ("s.der", "u" + path[-4:], "o" + path[-4:]))
        with open(signature, "wb") as f:
            f.write(blob)
        subprocess.run(["osslsigncode", "remove-signature", "-in", path, "-out", unsigned], check=True,
                       capture_output=True)
        subprocess.run(["osslsigncode", "attach-signature", "-sigin", signature, "-in", unsigned, "-out", out],
                       capture_output=True)
        os.replace(out, path)


def msi_signature_edited(edit):
    def change(work, folder, name, source_date):
        path = os.path.join(folder, name + ".msi")
        attached(path, edit(work, msi_reader.stream(path, "\x05DigitalSignature")))
    return change


def exe_signature_edited(edit):
    """For msi_signed_again: the exe's own signature edited."""
    def edit_exe(work, exe):
        attached(exe, edit(work, authenticode.pe_signature(read(exe, "rb"))))
    return edit_exe


# ---- signatures rebuilt whole: the blob as a tree of [tag, body], edited,
# signed again where the key is needed, and encoded

# Where an attacker hides a payload: a few kilobytes.
PAYLOAD = b"hidden payload, " * 200


def tree(item):
    return [item.tag, [tree(part) for part in item.children()] if item.tag & 0x20 else item.content]


def encoded(node):
    tag, body = node
    return authenticode.der(tag, b"".join(encoded(part) for part in body) if isinstance(body, list) else body)


def signature_parts(root):
    """(SignedData's fields, the signer's fields) of a signature's tree."""
    signed = root[1][1][1][0][1]
    return signed, signed[4][1][0][1]


def signing_key(work):
    ca = os.path.join(work, "ca")
    return pkcs12.load_key_and_certificates(read(os.path.join(ca, "signer.pfx"), "rb"),
                                            read(os.path.join(ca, "password"), "rb"))[0]


def signed_again(work, signed, signer, order=None):
    """The signer's message digest made that of the signed content again,
    and its signed attributes signed again with the test CA's key, as the
    key's holder would (in DER's order, or order(that order))."""
    indirect = signed[2][1][1][1][0]
    digest = hashlib.sha256(b"".join(encoded(part) for part in indirect[1])).digest()
    attributes = signer[3][1]
    for item in attributes:
        if item[1][0][1] == authenticode.MESSAGE_DIGEST:
            item[1][1][1] = [[authenticode.OCTET_STRING, digest]]
    attributes.sort(key=encoded)
    if order:
        attributes[:] = list(order(attributes))
    content = b"".join(encoded(item) for item in attributes)
    signer[5][1] = signing_key(work).sign(authenticode.der(authenticode.SET, content), padding.PKCS1v15(),
                                          hashes.SHA256())


def rebuilt(edit, key=False, order=None):
    """edit(work, SignedData's fields, the signer's fields) on the tree;
    signed again with the key when key (its attributes in order)."""
    def change(work, blob):
        root = tree(authenticode.element(blob, 0, len(blob)))
        signed, signer = signature_parts(root)
        edit(work, signed, signer)
        if key:
            signed_again(work, signed, signer, order)
        return encoded(root)
    return change


def payload_in_root_certificate(issuer=None):
    """An edit: the self-issued CA certificate with the same subject, serial
    and key, and an extension holding the payload, its own signature no
    longer fitting; issued by another name when issuer is given."""
    def edit(work, signed, signer):
        for certificate in signed[3][1]:
            body = certificate[1][0][1]
            if encoded(body[3]) == encoded(body[5]):
                extensions = body[-1][1][0][1]
                extensions.append([authenticode.SEQUENCE, [
                    [authenticode.OBJECT_ID, authenticode.oid("1.3.6.1.4.1.99.1")],
                    [authenticode.OCTET_STRING, authenticode.der(0x04, PAYLOAD)]]])
                if issuer:
                    body[3] = tree(authenticode.element(issuer, 0, len(issuer)))
    return edit


def field_set(path, value):
    """An edit setting the field at path (indexes from SignedData's fields,
    "signer" for the signer's) to value."""
    def edit(work, signed, signer):
        node = signer if path[0] == "signer" else signed
        for index in path[1:-1] if path[0] == "signer" else path[:-1]:
            node = node[index][1]
        node[path[-1]] = value
    return edit


def with_parameters(kind):
    return [authenticode.SEQUENCE, [[authenticode.OBJECT_ID, kind], [authenticode.OCTET_STRING, PAYLOAD]]]


def signed_attribute_added(work, signed, signer):
    signer[3][1].append([authenticode.SEQUENCE, [[authenticode.OBJECT_ID, authenticode.oid("1.3.6.1.4.1.99.2")],
                                                 [authenticode.SET, [[authenticode.OCTET_STRING, PAYLOAD]]]]])


def signing_time_of_digits(work, signed, signer):
    for item in signer[3][1]:
        if item[1][0][1] == authenticode.SIGNING_TIME:
            item[1][1][1] = [[authenticode.GENERALIZED_TIME, b"2" * 4000 + b"Z"]]


def payload_in_signed_part(work, signed, signer):
    """Bytes after the fields of the signed SpcSipInfo or SpcPeImageData."""
    signed[2][1][1][1][0][1][0][1][1][1].append([authenticode.OCTET_STRING, PAYLOAD])


# Authorities' own, made here: anyone may add a time stamp to a signature.
AUTHORITIES = {}


def made_certificate(subject, public_key, issuer, signing_key, ca):
    now = datetime.datetime.now(datetime.timezone.utc)
    builder = x509.CertificateBuilder().subject_name(subject).issuer_name(issuer).public_key(public_key) \
        .serial_number(x509.random_serial_number()).not_valid_before(now - datetime.timedelta(days=1)) \
        .not_valid_after(now + datetime.timedelta(days=2)) \
        .add_extension(x509.SubjectKeyIdentifier.from_public_key(public_key), critical=False)
    builder = builder.add_extension(x509.BasicConstraints(ca=True, path_length=None), critical=True) if ca else \
        builder.add_extension(x509.ExtendedKeyUsage([ExtendedKeyUsageOID.TIME_STAMPING]), critical=True)
    return builder.sign(signing_key, hashes.SHA256())


def authority(kind="rsa"):
    """{key, certificate, identifier, chain} of a time-stamp authority: an
    RSA or EC key's self-signed certificate, or ("issued") an RSA one
    issued by an intermediate CA below a root, its chain those two."""
    if kind not in AUTHORITIES:
        key = ec.generate_private_key(ec.SECP256R1()) if kind == "ec" else \
            rsa.generate_private_key(public_exponent=65537, key_size=2048)
        name = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, f"Nightjar Test Time Stamps {kind}")])
        issuer, issuer_key, chain = name, key, []
        if kind == "issued":
            for level in ("root", "intermediate"):
                below_key = rsa.generate_private_key(public_exponent=65537, key_size=2048)
                below = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, f"Nightjar Test Time Stamp {level}")])
                issuer, issuer_key = (below, below_key) if level == "root" else (issuer, issuer_key)
                chain.insert(0, made_certificate(below, below_key.public_key(), issuer, issuer_key, True)
                             .public_bytes(serialization.Encoding.DER))
                issuer, issuer_key = below, below_key
        certificate = made_certificate(name, key.public_key(), issuer, issuer_key, False)
        AUTHORITIES[kind] = {"key": key, "certificate": certificate.public_bytes(serialization.Encoding.DER),
                             "identifier": certificate.extensions.get_extension_for_class(
                                 x509.SubjectKeyIdentifier).value.digest, "chain": chain}
    return AUTHORITIES[kind]


def signing_certificate_v2(kind="rsa", serial=None):
    """The ESS SigningCertificateV2 attribute naming an authority's
    certificate by its SHA-256, issuer and serial (or the serial given)."""
    a, der = authority(kind), authenticode.der
    issuer, own, _ = authenticode.certificate_parts(authenticode.element(a["certificate"], 0, len(a["certificate"])))
    return authenticode.attribute(authenticode.SIGNING_CERTIFICATE_V2, der(0x30, der(0x30, der(0x30, der(
        0x04, hashlib.sha256(a["certificate"]).digest()) + der(0x30, der(0x30, der(0xA4, issuer)) + (
            own if serial is None else authenticode.integer(serial)))))))


def time_stamp_token(over, certificates=(), tst_after=b"", crl=None, signer_unsigned=None, after=b"", kind="rsa",
                     by_key_identifier=False, ess_v2=False, signing_time=True, absent=False, gen_time=None,
                     tst_extra=b"", chain=None, protection=False, named_digest=False, nonce=b"\x01\x02\x03\x04",
                     attribute_added=None, ess_after=b"", tst_version=1, serial=0x1234567, without=(),
                     value_flipped=False, ess_first=None, digests_extra=b"", signers=1, algorithm_given=None):
    """An RFC 3161 token over the bytes `over`, as an authority writes it
    (an RSA or ECDSA key; its signer named by issuer and serial or by key
    identifier; ESS SigningCertificate or V2; with or without a signing
    time; digest parameters NULL or absent; chain: how much of the
    authority's chain it carries, all of it by default; nonce None for
    none), or with one of the additions given (signed attributes left out
    by type, its signature value changed, a certificate's hash before its
    own in the ESS attribute, another digest algorithm in SignedData's set,
    its signer there more than once, another signature algorithm's DER)."""
    a, der = authority(kind), authenticode.der
    sha256 = authenticode.algorithm(authenticode.SHA256, b"" if absent else authenticode.NULL)
    now = datetime.datetime.now(datetime.timezone.utc)
    tst_info = der(0x30, authenticode.integer(tst_version) + der(0x06, authenticode.oid("1.2.3.4.1")) + der(
        0x30, sha256 + der(0x04, hashlib.sha256(over).digest())) + authenticode.integer(serial) + der(
        authenticode.GENERALIZED_TIME, gen_time or now.strftime("%Y%m%d%H%M%SZ").encode()) + der(
        0x30, authenticode.integer(1)) + (der(0x02, nonce) if nonce is not None else b"") + tst_extra) + tst_after
    issuer, serial_der, _ = authenticode.certificate_parts(authenticode.element(a["certificate"], 0,
                                                                                len(a["certificate"])))
    if ess_v2:
        ess = signing_certificate_v2(kind)
    else:
        first = der(0x30, der(0x04, hashlib.sha1(ess_first).digest())) if ess_first else b""
        ess = authenticode.attribute(authenticode.SIGNING_CERTIFICATE, der(0x30, der(0x30, first + der(0x30, der(
            0x04, hashlib.sha1(a["certificate"]).digest()))) + ess_after))
    attributes = [authenticode.attribute(authenticode.CONTENT_TYPE, der(0x06, authenticode.TST_INFO)), ess,
                  authenticode.attribute(authenticode.MESSAGE_DIGEST, der(0x04, hashlib.sha256(tst_info).digest()))]
    attributes = [item for item in attributes if authenticode.element(item, 0, len(item)).children()[0].content
                  not in without]
    if signing_time:
        attributes.append(authenticode.attribute(authenticode.SIGNING_TIME, der(
            authenticode.UTC_TIME, now.strftime("%y%m%d%H%M%SZ").encode())))
    if kind == "ec":
        algorithm = authenticode.algorithm(authenticode.oid("1.2.840.10045.4.3.2"), b"")
    else:
        algorithm = authenticode.algorithm(authenticode.oid("1.2.840.113549.1.1.11") if named_digest
                                           else authenticode.RSA_ENCRYPTION)
    if attribute_added:
        attributes.append(attribute_added)
    if algorithm_given:
        algorithm = algorithm_given
    if protection:
        attributes.append(authenticode.attribute(authenticode.ALGORITHM_PROTECTION, der(
            0x30, sha256 + der(0xA1, algorithm[2:]))))
    attributes.sort()
    to_sign = der(0x31, b"".join(attributes))
    value = a["key"].sign(to_sign, ec.ECDSA(hashes.SHA256())) if kind == "ec" else \
        a["key"].sign(to_sign, padding.PKCS1v15(), hashes.SHA256())
    if value_flipped:
        value = flip(value, len(value) // 2)
    named = authenticode.integer(3) + der(0x80, a["identifier"]) if by_key_identifier else \
        authenticode.integer(1) + der(0x30, issuer + serial_der)
    signer = named + sha256 + der(0xA0, b"".join(attributes)) + algorithm + der(0x04, value)
    if signer_unsigned:
        signer += der(0xA1, signer_unsigned)
    signed = authenticode.integer(3) + der(0x31, sha256 + digests_extra) + der(0x30, der(
        0x06, authenticode.TST_INFO) + der(0xA0, der(0x04, tst_info))) + der(
        0xA0, a["certificate"] + b"".join(a["chain"][:chain] + list(certificates)))
    if crl is not None:
        signed += der(0xA1, crl)
    signed += der(0x31, der(0x30, signer) * signers) + after
    return der(0x30, der(0x06, authenticode.SIGNED_DATA) + der(0xA0, der(0x30, signed)))


def time_stamp_added(over_another=False, **additions):
    """An edit of a signature adding a time stamp of an authority made here
    over its signature value (or over another signature's)."""
    def edit(work, blob):
        value = signature_parts(tree(authenticode.element(blob, 0, len(blob))))[1][5][1]
        over = hashlib.sha256(value).digest() * 8 if over_another else value
        token = time_stamp_token(over, **{name: make(work) if callable(make) else make
                                          for name, make in additions.items()})
        return with_unauthenticated(authenticode.attribute(authenticode.RFC3161_TIME_STAMP, token))(work, blob)
    return edit


def time_stamped_here(over_another=False, **additions):
    return msi_signature_edited(time_stamp_added(over_another, **additions))


def other_ca(work):
    with open(os.path.join(work, "ca", "other-ca.crt")) as f:
        return base64.b64decode("".join(line for line in f.read().splitlines() if "-----" not in line))


def zip_exe_signature_edited(edit):
    """The zip with its exe's signature edited by edit(work, blob)."""
    def change(work, folder, name, source_date):
        def replace(exe):
            with tempfile.TemporaryDirectory() as scratch:
                path = os.path.join(scratch, "Nightjar.exe")
                with open(path, "wb") as f:
                    f.write(exe)
                attached(path, edit(work, authenticode.pe_signature(exe)))
                return read(path, "rb")
        exe_edited(replace)(work, folder, name, source_date)
    return change


# ---- packages made to exhaust or trip a reader, beside the signature

def zip64_record_added(count):
    """The zip with a zip64 end record before its classic one that gives
    another central directory: its last entry `count` times, after its own."""
    def change(work, folder, name, source_date):
        path = os.path.join(folder, name + ".zip")
        data = read(path, "rb")
        end = data.rfind(b"PK\x05\x06")
        size, offset = struct.unpack_from("<II", data, end + 12)
        last = data.rfind(b"PK\x01\x02", offset, end)
        copies = data[offset:end] + data[last:end] * count
        record = struct.pack("<4sQHHIIQQQQ", b"PK\x06\x06", 44, 45, 45, 0, 0, *[copies.count(b"PK\x01\x02")] * 2,
                             len(copies), end)
        locator = struct.pack("<4sIQI", b"PK\x06\x07", 0, end + len(copies), 1)
        with open(path, "wb") as f:
            f.write(data[:end] + copies + record + locator + data[end:])
    return change


def msi_linked(work, folder, name, source_date):
    """The .msi a symbolic link to the genuine one elsewhere."""
    path = os.path.join(folder, name + ".msi")
    elsewhere = os.path.join(folder, "..", "elsewhere.msi")
    os.replace(path, elsewhere)
    os.symlink(os.path.abspath(elsewhere), path)


def without_mini_fat(streams):
    """Only the streams of a sector or more: a compound file without a
    mini FAT, read as such (its tables are gone, so it differs)."""
    return {name: data for name, data in streams.items() if len(data) >= compound.CUTOFF}, ()


def one_folder_of_zeros(streams):
    """A cabinet of one MSZIP folder of 65,535 blocks of 32 KiB of zeros:
    3 MB that would inflate to 2 GiB, each folder within its limits."""
    block = zlib.compressobj(9, zlib.DEFLATED, -15)
    packed = b"CK" + block.compress(bytes(32768)) + block.flush()
    blocks, name = 0xFFFF, b"Nightjar.exe\0"
    files_at = 36 + 8
    data_at = files_at + 16 + len(name)
    data = struct.pack("<IHH", 0, len(packed), 32768) + packed
    size = data_at + blocks * len(data)
    cabinet = b"MSCF" + struct.pack("<IIIIIBBHHHHH", 0, size, 0, files_at, 0, 3, 1, 1, 1, 0, 0, 0)
    cabinet += struct.pack("<IHH", data_at, blocks, 1)
    cabinet += struct.pack("<IIHHHH", 32768 * blocks, 0, 0, 0, 0, 0) + name + data * blocks
    streams[compound.encode_name("nightjar.cab", False)] = cabinet
    return streams, ()


# ---- packages made to exhaust a reader: small files that decode to much

def msi_streams_changed(edit):
    """The .msi written again from its streams as edit(streams) -> (streams,
    shared) gives them."""
    def change(work, folder, name, source_date):
        path = os.path.join(folder, name + ".msi")
        streams, clsid = compound.streams_of(path)
        streams, shared = edit(dict(streams))
        with open(path, "wb") as f:
            f.write(compound.write(list(streams.items()), clsid, shared))
    return change


def many_folders(streams):
    """A cabinet of 100 folders over the same MSZIP blocks of zeros: 130 KB
    that would decode to gigabytes."""
    block = zlib.compressobj(9, zlib.DEFLATED, -15)
    packed = b"CK" + block.compress(bytes(32768)) + block.flush()
    blocks, folders, name = 1000, 100, b"Nightjar.exe\0"
    files_at = 36 + 8 * folders
    data_at = files_at + 16 + len(name)
    data = struct.pack("<IHH", 0, len(packed), 32768) + packed
    size = data_at + blocks * len(data)
    cabinet = b"MSCF" + struct.pack("<IIIIIBBHHHHH", 0, size, 0, files_at, 0, 3, 1, folders, 1, 0, 0, 0)
    cabinet += struct.pack("<IHH", data_at, blocks, 1) * folders
    cabinet += struct.pack("<IIHHHH", 32768 * blocks, 0, 0, 0, 0, 0) + name + data * blocks
    streams[compound.encode_name("nightjar.cab", False)] = cabinet
    return streams, ()


def huge_string(streams):
    """One string of 60,000 characters, pointed to by each field of 200,000
    rows of the Property table."""
    pool_name, data_name = (compound.encode_name(table, True) for table in ("_StringPool", "_StringData"))
    pool = bytearray(streams[pool_name])
    length = struct.unpack_from("<H", pool, 4)[0]
    struct.pack_into("<H", pool, 4, 60000)
    streams[pool_name] = bytes(pool)
    streams[data_name] = streams[data_name][:length] + b"A" * (60000 - length) + streams[data_name][length:]
    streams[compound.encode_name("Property", True)] = struct.pack("<H", 1) * 400000
    return streams, ()


def shared_sectors(streams):
    """Forty streams claiming the sectors of one of a megabyte."""
    big = compound.encode_name("Big", False)
    streams[big] = os.urandom(1 << 20)
    return streams, [(compound.encode_name(f"Share{i}", False), big) for i in range(40)]


def binary_key_climbing(work, folder, name, source_date):
    """A Binary row whose key climbs out of the folder a table's streams
    would be exported to, toward the canary beside the check's folders."""
    with tempfile.TemporaryDirectory() as tables:
        os.makedirs(os.path.join(tables, "Binary"))
        with open(os.path.join(tables, "Binary", "payload.bin"), "wb") as f:
            f.write(b"written where the package says\n")
        with open(os.path.join(tables, "Binary.idt"), "w") as f:
            f.write("Name\tData\ns72\tv0\nBinary\tName\n../../../../../canary/planted\tpayload.bin\n")
        subprocess.run(["msibuild", os.path.join(folder, name + ".msi"), "-i", "Binary.idt"], cwd=tables,
                       check=True, capture_output=True)


def spdx_tool_changed(work, folder, name, source_date):
    """The zip's SPDX document naming another version of a tool that made it."""
    def edit(top, entries):
        out = []
        for entry_name, data, mode in entries:
            if entry_name.endswith("/Nightjar.spdx.json"):
                document = json.loads(data)
                tool_ids = {relation["spdxElementId"] for relation in document["relationships"]
                            if relation.get("relationshipType") == "BUILD_TOOL_OF"}
                changed = [package for package in document["packages"] if package.get("SPDXID") in tool_ids]
                changed[0]["versionInfo"] = "0.0-another"
                data = json.dumps(document).encode()
            out.append((entry_name, data, mode))
        return out
    zip_entries_changed(edit)(work, folder, name, source_date)


def time_stamped(work, folder, name, source_date):
    """The .msi signed again and time-stamped by a throwaway authority
    (osslsigncode's own, at a fixed time)."""
    with tempfile.TemporaryDirectory() as ca:
        with open(os.path.join(ca, "openssl.cnf"), "w") as f:
            f.write("[req]\ndistinguished_name = dn\n[dn]\n[tsa]\nbasicConstraints = CA:FALSE\n"
                    "extendedKeyUsage = critical,timeStamping\n")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "tsa.key",
                        "-out", "tsa.crt", "-days", "2", "-subj", "/CN=Nightjar Test Time Stamps",
                        "-config", "openssl.cnf", "-extensions", "tsa"], cwd=ca, check=True, capture_output=True)
        msi_signed_again(None, "-TSA-certs", os.path.join(ca, "tsa.crt"), "-TSA-key", os.path.join(ca, "tsa.key"),
                         "-TSA-time", "1700000000")(work, folder, name, source_date)


def zip_removed(work, folder, name, source_date):
    os.remove(os.path.join(folder, name + ".zip"))


def msi_nested(*options):
    """The signed .msi with a nested signature added by the key's holder."""
    def change(work, folder, name, source_date):
        signer(work, os.path.join(folder, name + ".msi"), "-nest", *options)
    return change


def msi_nested_by_anyone(work, folder, name, source_date):
    """The signed .msi with a nested signature made with another key."""
    ca, path = os.path.join(work, "ca"), os.path.join(folder, name + ".msi")
    subprocess.run(["osslsigncode", "sign", "-certs", os.path.join(ca, "other-ca.crt"), "-key",
                    os.path.join(ca, "other-ca.key"), "-h", "sha256", "-n", "Nightjar", "-nest",
                    "-in", path, "-out", path + ".signed"], check=True, capture_output=True)
    os.replace(path + ".signed", path)


def zip_entries_changed(edit):
    """The zip written again, entry by entry as edit(top, [(name, bytes, mode)])
    gives them, duplicates and all."""
    def change(work, folder, name, source_date):
        path = os.path.join(folder, name + ".zip")
        entries = [(entry.name, entry.data, entry.info.external_attr >> 16) for entry in zip_reader.read(path)]
        with warnings.catch_warnings(), zipfile.ZipFile(path, "w") as archive:
            warnings.simplefilter("ignore")  # a name twice is the point
            for entry_name, data, mode in edit(name, entries):
                info = zipfile.ZipInfo(entry_name, (2020, 1, 1, 0, 0, 0))
                info.create_system, info.external_attr = 3, mode << 16
                archive.writestr(info, data)
    return change


def exe_edited(edit):
    """The zip with its Nightjar.exe changed by edit(bytes)."""
    return zip_entries_changed(lambda top, entries: [
        (name, edit(data) if name == f"{top}/Nightjar.exe" else data, mode) for name, data, mode in entries])


def junk_after_signature(exe):
    """A PE whose certificate entry holds bytes after the signature's DER,
    its lengths made to fit."""
    data = bytearray(exe)
    pe = int.from_bytes(data[0x3C:0x40], "little")
    directory = pe + 24 + 112 + 4 * 8  # PE32+: the certificate table's entry
    start, size = (int.from_bytes(data[directory + i:directory + i + 4], "little") for i in (0, 4))
    junk = b"JUNKJUNK"
    data[directory + 4:directory + 8] = (size + len(junk)).to_bytes(4, "little")
    data[start:start + 4] = (size + len(junk)).to_bytes(4, "little")
    return bytes(data[:start + size]) + junk + bytes(data[start + size:])


def foreign_signature(work, exe):
    """The release's exe, unsigned again, carrying the signature of another
    build signed with the same key: every byte is the rebuilt exe's or a
    signature's, but the signature is not over it."""
    with tempfile.TemporaryDirectory() as folder:
        rebuilt, other = os.path.join(folder, "rebuilt.exe"), os.path.join(folder, "other.exe")
        with open(rebuilt, "wb") as f:
            f.write(exe)
        unsigned_copy(rebuilt)
        with open(other, "wb") as f:
            f.write(flip(read(rebuilt, "rb"), len(exe) // 3))
        signer(work, other)
        blob, out = os.path.join(folder, "other.der"), os.path.join(folder, "out.exe")
        subprocess.run(["osslsigncode", "extract-signature", "-in", other, "-out", blob], check=True,
                       capture_output=True)
        # It says the signature does not fit, and writes the file all the same.
        subprocess.run(["osslsigncode", "attach-signature", "-sigin", blob, "-in", rebuilt, "-out", out],
                       capture_output=True)
        return read(out, "rb")


def not_a_zip(work, folder, name, source_date):
    with open(os.path.join(folder, name + ".zip"), "wb") as f:
        f.write(b"PK\x03\x04" + os.urandom(4096))


def huge_msi(work, folder, name, source_date):
    with open(os.path.join(folder, name + ".msi"), "r+b") as f:
        f.truncate(msi_reader.SIZE_LIMIT + 4096)


SYMLINK = 0o120777
D, M, U = "differs", "match", "unchecked"
TIME_STAMP = authenticode.attribute(authenticode.RFC3161_TIME_STAMP,
                                    authenticode.der(0x30, authenticode.der(0x04, b"any content")))
# (what, change(work, folder, name, source_date), {suffix: verdict} of the
# files that must be so, what the report must name, verify.py's options).
# The exit is 1 when one differs, else 2 when one is unchecked, else 0.
HOSTILE = [
    ("bytes appended to the signed .msi", append(".msi", b"appended by anyone"),
     {".msi": D, ".zip": D}, ["appended", ".msi beside it"]),
    # The sums name the signed zip: when it differs, so does its line.
    ("bytes appended to the signed zip", append(".zip", b"appended by anyone"),
     {".zip": D, ".SHA256SUMS": D, ".msi": M}, ["cannot be confirmed"]),
    ("a stream whose name climbs out with ../", msi_stream_added("../../../../../escaped-stream"),
     {".msi": D}, ["escaped-stream", "path separator"]),
    ("a stream whose name holds a control character", msi_stream_added("Nightjar\x1b[2Jcab"),
     {".msi": D}, ["control character"]),
    ("a Binary row whose key climbs out with ../ toward a canary", binary_key_climbing,
     {".msi": D}, ["Binary"]),
    ("the exe changed, signed again with the same key, the .msi built around it and signed again",
     msi_signed_again(exe_signed_again), {".msi": D}, ["Nightjar.exe"]),
    ("the .msi signed again with an unauthenticated attribute of the signer's",
     msi_signed_again(None, "-addUnauthenticatedBlob"), {".msi": D}, ["unauthenticated attribute"]),
    ("the .msi signed again with a more-info URL", msi_signed_again(None, "-i", "https://example.invalid/"),
     {".msi": D}, ["program name and URL"]),
    ("the exe's signature given another certificate, the .msi built around it and signed again",
     msi_signed_again(exe_signature_edited(with_certificate)), {".msi": D}, ["Nightjar.exe", "its certificates"]),
    ("a time-stamp attribute of any content added to the .msi's signature",
     msi_signature_edited(with_unauthenticated(TIME_STAMP)), {".msi": D, ".zip": D}, ["time stamp"]),
    ("a certificate added to the .msi's signature", msi_signature_edited(with_certificate),
     {".msi": D, ".zip": D}, ["its certificates"]),
    ("the .msi's signature value changed", msi_signature_edited(with_signature_flipped),
     {".msi": D, ".zip": D}, ["does not verify"]),
    # The release's signing makes one signature: a nested one is not its.
    ("a nested signature added to the signed .msi by the key's holder", msi_nested(),
     {".msi": D, ".zip": D}, ["nested signature"]),
    ("a nested signature made with another key", msi_nested_by_anyone,
     {".msi": D, ".zip": D}, ["nested signature"]),
    # A time stamp that verifies over the signature is what signing with a
    # time-stamp server adds: the .msi still matches; the zip names the
    # .msi it was made with, so it differs.
    ("the .msi signed again with a time stamp that verifies", time_stamped,
     {".msi": M, ".zip": D}, ["Nightjar.spdx.json"]),
    ("a cabinet of 100 folders over the same compressed data", msi_streams_changed(many_folders),
     {".msi": U}, ["too large to check", "cabinet"]),
    ("every row of a table pointing to one 60,000-character string", msi_streams_changed(huge_string),
     {".msi": U}, ["too large to check", "Property"]),
    ("forty streams sharing one stream's sectors", msi_streams_changed(shared_sectors),
     {".msi": D}, ["shares a sector"]),
    # A signed release signs every program and script in its packages: the
    # unsigned rebuilt one inside a signed package is not the release's.
    ("the unsigned install folder check in the .msi, signed again", msi_with_unsigned_action,
     {".msi": D}, ["NightjarFolderCheck.dll", "not signed"]),
    ("the unsigned exe in the .msi, signed again", msi_with_unsigned_exe,
     {".msi": D}, ["Nightjar.exe", "not signed"]),
    ("a second signature stream added to the signed .msi", msi_stream_added("\x05MsiDigitalSignatureEx"),
     {".msi": D}, ["a second signature stream"]),
    ("the unsigned compliance script in the signed zip", lambda work, folder, name, source_date:
     zip_entries_changed(lambda top, entries: unsigned_script(work, top, entries))(work, folder, name, source_date),
     {".zip": D, ".msi": M}, ["Nightjar-Compliance.ps1", "not signed"]),
    ("a line after the compliance script's signature block", zip_entries_changed(
        lambda top, entries: [(n, d + b"Write-Output 'ARMED'\r\n" if n.endswith("Nightjar-Compliance.ps1") else d, m)
                              for n, d, m in entries]),
     {".zip": D, ".msi": M}, ["Nightjar-Compliance.ps1", "signature"]),
    ("bytes appended to the signed exe in the zip", exe_edited(lambda exe: exe + b"appended by anyone"),
     {".zip": D, ".msi": M}, ["Nightjar.exe"]),
    ("the rebuilt exe carrying another build's signature", lambda work, folder, name, source_date: exe_edited(
        lambda exe: foreign_signature(work, exe))(work, folder, name, source_date),
     {".zip": D, ".msi": M}, ["Nightjar.exe", "not over the rebuilt file"]),
    ("bytes after the signature inside the exe's certificate entry", exe_edited(junk_after_signature),
     {".zip": D, ".msi": M}, ["Nightjar.exe"]),
    ("a zip entry that climbs out with ../", zip_entries_changed(
        lambda top, entries: entries + [(f"{top}/../../../../escaped-entry", b"x", 0o644)]),
     {".zip": D, ".msi": M}, ["escaped-entry"]),
    ("the exe twice in the zip, the second changed", zip_entries_changed(
        lambda top, entries: entries + [(f"{top}/Nightjar.exe", flip(dict((n, d) for n, d, _ in entries)[
            f"{top}/Nightjar.exe"], 4096), 0o755)]),
     {".zip": D, ".msi": M}, ["there 2 times"]),
    ("a zip entry that is a symbolic link out of the folder", zip_entries_changed(
        lambda top, entries: entries + [(f"{top}/escaped-link", b"../../../../../etc", SYMLINK)]),
     {".zip": D, ".msi": M}, ["escaped-link"]),
    ("a zip entry whose name holds a control character", zip_entries_changed(
        lambda top, entries: entries + [(f"{top}/note\x1b[2J.txt", b"x", 0o644)]),
     {".zip": D, ".msi": M}, ["note"]),
    ("a zip entry whose name draws a line of its own", zip_entries_changed(
        lambda top, entries: entries + [(f"{top}/x\nmatch     {top}.zip", b"x", 0o644)]),
     {".zip": D, ".msi": M}, ["not in the rebuild"]),
    ("a zip of 5000 entries", zip_entries_changed(
        lambda top, entries: entries + [(f"{top}/e{i}", b"", 0o644) for i in range(5000)]),
     {".zip": U, ".msi": M}, ["too large to check"]),
    ("a zip that is not a zip", not_a_zip, {".zip": D, ".msi": M}, ["not a readable zip"]),
    ("an .msi larger than any release", huge_msi, {".msi": U, ".zip": U}, ["too large to check"]),
    # The tools' versions are told beside the verdict, which stands on the bytes.
    ("another tool version in the zip's SPDX document", spdx_tool_changed,
     {".zip": D, ".msi": M}, ["note, beside the verdict", "Nightjar.spdx.json: its contents"]),
    ("the signed .msi and its sums without the zip", zip_removed,
     {".msi": M, ".SHA256SUMS": U, ".zip": "absent"}, ["zip is not here"]),
    # A payload hidden in the .msi's signature, where it would still verify
    # and install: every byte must have its place in the shape signing makes.
    ("the root certificate rebuilt with the same subject, serial and key and a payload",
     msi_signature_edited(rebuilt(payload_in_root_certificate())), {".msi": D}, ["own signature does not verify"]),
    ("the root certificate rebuilt as issued by another name, with a payload", msi_signature_edited(rebuilt(
        payload_in_root_certificate(x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, "Elsewhere")]).public_bytes()))),
     {".msi": D}, ["whose issuer is not there to check it"]),
    ("a payload as SignedData's version", msi_signature_edited(rebuilt(field_set(
        (0,), [authenticode.INTEGER, b"\x01" + PAYLOAD]))), {".msi": D}, ["SignedData's version"]),
    ("a payload as the signer's version", msi_signature_edited(rebuilt(field_set(
        ("signer", 0), [authenticode.INTEGER, b"\x01" + PAYLOAD]))), {".msi": D}, ["the signer's version"]),
    ("a payload as the parameters of SignedData's digest algorithm", msi_signature_edited(rebuilt(field_set(
        (1, 0), with_parameters(authenticode.SHA256)))), {".msi": D}, ["its digest algorithms"]),
    ("a payload as the parameters of the signer's digest algorithm", msi_signature_edited(rebuilt(field_set(
        ("signer", 2), with_parameters(authenticode.SHA256)))), {".msi": D}, ["the signer's digest algorithm"]),
    ("a payload as the parameters of the signer's signature algorithm", msi_signature_edited(rebuilt(field_set(
        ("signer", 4), with_parameters(authenticode.RSA_ENCRYPTION)))), {".msi": D},
     ["the signer's signature algorithm"]),
    # Anyone may add a time stamp of their own authority's: one made here,
    # over the signature, is what signing with a time-stamp server adds.
    ("a time stamp of an authority made here, over the signature", time_stamped_here(),
     {".msi": M, ".zip": D}, ["Nightjar.spdx.json"]),
    ("a time stamp moved over from another signature", time_stamped_here(over_another=True),
     {".msi": D}, ["not over the signature"]),
    ("a time stamp with a nested signature on the authority's signer", time_stamped_here(
        signer_unsigned=authenticode.attribute(authenticode.oid("1.3.6.1.4.1.311.2.4.1"), authenticode.der(
            0x30, authenticode.der(0x04, PAYLOAD)))), {".msi": D}, ["nested signature"]),
    ("a time stamp whose certificates are not a chain", time_stamped_here(certificates=lambda work: [other_ca(work)]),
     {".msi": D}, ["not the signer's chain"]),
    ("a time stamp with a CRL field", time_stamped_here(crl=authenticode.der(0x30, authenticode.der(0x04, PAYLOAD))),
     {".msi": D}, ["CRL"]),
    ("a time stamp with bytes after its TSTInfo", time_stamped_here(tst_after=PAYLOAD),
     {".msi": D}, ["after TSTInfo"]),
    ("a time stamp with bytes after its own fields", time_stamped_here(after=authenticode.der(0x04, PAYLOAD)),
     {".msi": D}, ["fields other than an authority's"]),
    # With the key: what it signs must still be the release's shape.
    ("a payload in the signed SpcSipInfo, signed again with the key", msi_signature_edited(rebuilt(
        payload_in_signed_part, key=True)), {".msi": D}, ["SpcSipInfo"]),
    ("a payload in the exe's signed SpcPeImageData, signed again with the key", zip_exe_signature_edited(rebuilt(
        payload_in_signed_part, key=True)), {".zip": D, ".msi": M}, ["Nightjar.exe", "SpcPeImageData"]),
    ("a payload as the parameters of the file digest's algorithm, signed again with the key",
     msi_signature_edited(rebuilt(field_set((2, 1, 0, 1, 0), with_parameters(authenticode.SHA256)), key=True)),
     {".msi": D}, ["the file digest's algorithm"]),
    ("a signing time of 4,000 digits, signed again with the key", msi_signature_edited(rebuilt(
        signing_time_of_digits, key=True)), {".msi": D}, ["signing time"]),
    ("a signed attribute the release never adds, signed again with the key", msi_signature_edited(rebuilt(
        signed_attribute_added, key=True)), {".msi": D}, ["which the release's signing does not add"]),
    # Beside the signature.
    ("a zip64 end record giving a central directory of 5000 entries beside the classic one",
     zip64_record_added(5000), {".zip": U, ".msi": M}, ["too large to check", "central directory"]),
    ("a zip64 end record giving one entry more than the classic one", zip64_record_added(1),
     {".zip": D, ".msi": M}, ["disagrees with the classic one"]),
    ("the .msi a symbolic link to the genuine one elsewhere", msi_linked,
     {".msi": U, ".zip": U}, ["symbolic link"]),
    ("a compound file without a mini FAT", msi_streams_changed(without_mini_fat),
     {".msi": D}, ["string pool"]),
    ("a cabinet of one folder of blocks of zeros that inflate to gigabytes", msi_streams_changed(one_folder_of_zeros),
     {".msi": U}, ["too large to check", "the cabinet decodes"]),
]


def signer_fingerprint(work):
    with open(os.path.join(work, "ca", "signer.crt")) as f:
        pem = "".join(line for line in f.read().splitlines() if "-----" not in line)
    return hashlib.sha256(base64.b64decode(pem)).hexdigest().upper()


def pinned_rows(work):
    """The untouched signed release with its signer pinned, and with another."""
    fingerprint = signer_fingerprint(work)
    same = lambda work, folder, name, source_date: None
    return [("the signed release, its signer pinned", same, {".zip": M, ".msi": M, ".SHA256SUMS": M},
             [fingerprint], ["--signer", ":".join(fingerprint[i:i + 2] for i in range(0, 64, 2)).lower()]),
            ("the signed release, another signer pinned", same, {".zip": D, ".msi": D},
             [fingerprint, "not the pinned"], ["--signer", "AB" * 32])]


def check_hostile(work, root, original, name, version, source_date):
    rows = [row + ([],) for row in HOSTILE] + pinned_rows(work)
    for index, (what, change, wanted, named, options) in enumerate(rows):
        code, verdicts, output, written = checked_in_sandbox(
            work, root, f"hostile-{index}", original, name, lambda folder: change(work, folder, name, source_date),
            options)
        expected = 1 if D in wanted.values() else 2 if U in wanted.values() else 0
        wrong = {suffix: verdicts.get(suffix) for suffix, verdict in wanted.items() if verdicts.get(suffix) != verdict}
        reported = [line for line in output.splitlines() if name in line]
        missing = [text for text in named if not any(text in line for line in reported)]
        raw = [c for c in output if ord(c) < 0x20 and c != "\n" or 0x7F <= ord(c) < 0xA0]
        drawn = [line for line in output.splitlines() if re.match(r"^match +" + re.escape(name) + r"\.zip", line)]
        if code != expected or wrong or written or missing or raw or "Traceback" in output or \
                (wanted.get(".zip") != M and drawn):
            yield f"hostile download, {what}: exit {code}; expected {expected}, {wanted} (not {wrong}), a report " \
                  f"naming {missing or named} without raw control characters ({raw}), and nothing written " \
                  f"outside its folder ({written}):\n{output!r}"


def verify(work, release, name, env=None, options=(), cwd=None):
    """(exit code, {suffix: verdict}, output) of verify.py on a release folder,
    against the unsigned release as the rebuild."""
    tree = os.path.join(work, "tree")
    done = subprocess.run([sys.executable, os.path.join(tree, "packaging", "verify.py"), *options, release,
                           case_folder(work, CASES[0]), tree, read(os.path.join(work, "source-date")).strip()],
                          capture_output=True, text=True, errors="replace", env=env, cwd=cwd)
    verdicts = {}
    for line in done.stdout.splitlines():
        found = re.match(r"^(match|differs|absent|unchecked) +" + re.escape(name) + r"(\.zip|\.msi|\.SHA256SUMS)(:|$)",
                         line)
        if found:
            verdicts[found.group(2)] = found.group(1)
    return done.returncode, verdicts, done.stdout + done.stderr


def closing(output):
    """The verdict of the report's one closing line, or what stands there instead."""
    found = re.findall(r"^verdict: (\w+):", output, re.M)
    return found[0] if len(found) == 1 else f"{len(found)} verdict lines"


def rezipped(work, path, edit, date):
    """The zip at path made again as the build makes it, with each entry's
    bytes edit(entry name, bytes) and the date given."""
    bom = tool(os.path.join(work, "tree"), "bom")
    entries = {entry.name: edit(entry.name, entry.data) for entry in zip_reader.entries(read(path, "rb"))}
    bom.write_zip(entries, path, date)


def snapshot(*folders):
    """Every path under the folders, each file with its size and time."""
    found = {}
    for top in folders:
        for folder, subfolders, files in os.walk(top):
            found.update((os.path.join(folder, entry), "folder") for entry in subfolders)
            for entry in files:
                status = os.lstat(os.path.join(folder, entry))
                found[os.path.join(folder, entry)] = (status.st_size, status.st_mtime_ns)
    return found


def checked_in_sandbox(work, root, index, original, name, change, options=()):
    """verify.py on a copy of a release changed by change(folder), with TMPDIR
    a fresh folder and the current folder one deep inside the watched ones:
    (exit code, verdicts, output, what it wrote outside its temporary folder
    or changed, in the current folder, the checkout, the rebuild or the
    canary beside them all)."""
    sandbox = os.path.join(root, str(index))
    folder, temp = os.path.join(sandbox, "release", "download"), os.path.join(sandbox, "tmp")
    current, canary = os.path.join(sandbox, "current", "a", "b"), os.path.join(root, "canary")
    for made in (folder, temp, current, canary):
        os.makedirs(made, exist_ok=True)
    for suffix in (".zip", ".msi", ".SHA256SUMS"):
        shutil.copy(os.path.join(original, name + suffix), folder)
    change(folder)
    watched = (sandbox, canary, case_folder(work, CASES[0]), os.path.join(work, "tree"))
    before = snapshot(*watched)
    code, verdicts, output = verify(work, folder, name, env=dict(os.environ, TMPDIR=temp), options=options,
                                    cwd=current)
    after = snapshot(*watched)
    written = sorted(path for path in set(before) | set(after) if before.get(path) != after.get(path))
    return code, verdicts, output, written


def check_verify(which, work, version):
    signed = which == "signed"
    case = CASES[1] if signed else CASES[0]
    name = f"Nightjar-{version}-win64"
    source_date = int(read(os.path.join(work, "source-date")))
    original = case_folder(work, case)
    code, verdicts, output = verify(work, original, name)
    if code != 0 or set(verdicts.values()) != {"match"} or len(verdicts) != 3 or closing(output) != "match":
        yield f"the {which} release made from this tree: exit {code}, not a match for each file and a " \
              f"closing 'verdict: match':\n{output}"
    with tempfile.TemporaryDirectory() as root:
        for index, (what, change, differ, still, named) in enumerate(TAMPERED):
            code, verdicts, output, written = checked_in_sandbox(
                work, root, index, original, name, lambda folder: change(work, folder, name, source_date, signed))
            wrong = [s for s in differ if verdicts.get(s) != "differs"] + \
                [s for s in still[signed] if verdicts.get(s) != "match"]
            if code != 1 or wrong or written or closing(output) != "differs":
                yield f"{which} release, {what}: exit {code}; expected 1, 'differs' for {sorted(differ)} " \
                      f"and 'match' for {sorted(still[signed])}, a closing 'verdict: differs', nothing written " \
                      f"outside its folder ({written}):\n{output}"
            elif named and not any(named in line and line.lstrip().startswith(name) for line in output.splitlines()):
                yield f"{which} release, {what}: the report does not name {named}:\n{output}"
        if signed:
            yield from check_hostile(work, root, original, name, version, source_date)
        else:
            yield from check_misplaced(work, root, original, name, source_date)
    if signed:
        line = f"signer certificate SHA-256 {signer_fingerprint(work)}"
        if line not in read(os.path.join(original, "log")).splitlines():
            yield f"release.sh did not print the signer's fingerprint as {line!r}"


def check_misplaced(work, root, original, name, source_date):
    """A genuine release that this rebuild cannot confirm: built on another
    date (as from another commit), or beside a file a browser renamed."""
    def dated(folder):
        rezipped(work, os.path.join(folder, name + ".zip"), lambda entry, data: data, source_date + 86400)

    def renamed(folder):
        shutil.copy(os.path.join(folder, name + ".msi"), os.path.join(folder, name + " (1).msi"))
    rows = [("the zip made a day later", dated, {".zip": "unchecked", ".msi": "match"},
             "probably built from another commit"),
            ("a second download renamed by the browser", renamed, {".zip": "match", ".msi": "match"},
             f"unplaced  {name} (1).msi: ")]
    for index, (what, change, wanted, named) in enumerate(rows):
        code, verdicts, output, written = checked_in_sandbox(work, root, f"misplaced-{index}", original, name,
                                                             change)
        wrong = {suffix: verdicts.get(suffix) for suffix, verdict in wanted.items() if verdicts.get(suffix) != verdict}
        if code != 2 or wrong or named not in output or closing(output) != "unchecked" or \
                re.search(r"^differs", output, re.M) or written:
            yield f"{what}: exit {code}; expected 2, {wanted} (not {wrong}), no 'differs', a line naming " \
                  f"{named!r} and a closing 'verdict: unchecked':\n{output}"


# ---- the in-process reader against msiinfo, on the packages the build made
# (the build machine's own: msiinfo may read them)

def msiinfo(folder, *args):
    return subprocess.run(["msiinfo", *args], cwd=folder, check=True, capture_output=True).stdout


# Time stamps on the signed release's signature in the forms authorities
# write, each of which holds; and what no authority writes, named.
STAMP_FORMS = [
    ("an RSA authority's, as osslsigncode's own writes it", {}, None),
    ("an ECDSA authority's", {"kind": "ec"}, None),
    ("its signer named by key identifier", {"by_key_identifier": True}, None),
    ("ESS SigningCertificateV2 with issuer and serial", {"ess_v2": True}, None),
    ("no signing time, digest parameters absent", {"signing_time": False, "absent": True}, None),
    ("a time with a fraction of a second", {"gen_time": b"20270102030405.25Z"}, None),
    ("an authority below an intermediate CA and a root, with both", {"kind": "issued"}, None),
    ("an authority below an intermediate CA and a root, with the intermediate alone",
     {"kind": "issued", "chain": 1}, None),
    ("the algorithms' protection, sha256WithRSAEncryption", {"protection": True, "named_digest": True}, None),
    ("the authority's name", {"tst_extra": authenticode.der(0xA0, authenticode.der(0xA4, x509.Name(
        [x509.NameAttribute(NameOID.COMMON_NAME, "Nightjar Test Time Stamps")]).public_bytes()))}, None),
    ("a fraction of a second ending in zero", {"gen_time": b"20270102030405.250Z"}, "TSTInfo's time"),
    ("a nonce of a payload", {"nonce": b"\x01" + PAYLOAD}, "TSTInfo of"),
    ("a nonce past its bound within TSTInfo's", {"nonce": b"\x01" * 40}, "TSTInfo's nonce"),
    ("an authority's name of a payload", {"tst_extra": authenticode.der(0xA0, authenticode.der(0xA4, x509.Name(
        [x509.NameAttribute(NameOID.ORGANIZATIONAL_UNIT_NAME, "x" * 64)] * 50).public_bytes()))}, "TSTInfo of"),
    ("a signed attribute no authority writes", {"attribute_added": authenticode.attribute(
        authenticode.oid("1.3.6.1.4.1.99.4"), authenticode.der(0x04, PAYLOAD))}, "an authority does not write"),
    ("policies in its signing certificate", {"ess_after": authenticode.der(0x30, authenticode.der(
        0x30, authenticode.der(0x06, authenticode.oid("1.3.6.1.4.1.99.5"))))}, "signing certificate"),
    ("a time without its seconds", {"gen_time": b"202701020304Z"}, "TSTInfo's time"),
    ("extensions in its TSTInfo", {"tst_extra": authenticode.der(0xA1, authenticode.der(0x30, authenticode.der(
        0x30, authenticode.der(0x06, authenticode.oid("1.3.6.1.4.1.99.3")) + authenticode.der(0x04, PAYLOAD))))},
     "TSTInfo"),
    ("a serial number of 20 bytes", {"serial": (1 << 159) - 1}, None),
    ("a serial number past its bound", {"serial": 1 << 160}, "TSTInfo's serial number"),
    ("TSTInfo of version 2", {"tst_version": 2}, "TSTInfo: not version 1"),
    ("a second nonce", {"tst_extra": authenticode.der(authenticode.INTEGER, b"\x05")}, "TSTInfo: a field of tag"),
    ("ordering, no nonce", {"nonce": None, "tst_extra": authenticode.der(authenticode.BOOLEAN, b"\xff")}, None),
    ("ordering FALSE, which DER leaves out", {"nonce": None, "tst_extra": authenticode.der(
        authenticode.BOOLEAN, b"\x00")}, "TSTInfo's ordering"),
    ("its signature value changed", {"value_flipped": True}, "signature does not verify"),
    ("no message digest", {"without": (authenticode.MESSAGE_DIGEST,)}, "without its content type or digest"),
    ("a message digest not its TSTInfo's", {"without": (authenticode.MESSAGE_DIGEST,), "attribute_added":
     authenticode.attribute(authenticode.MESSAGE_DIGEST, authenticode.der(0x04, bytes(32)))},
     "digest is not its content's"),
    ("SigningCertificate and SigningCertificateV2 both", {"attribute_added": lambda work: signing_certificate_v2()},
     "naming its signing certificate twice"),
    ("SigningCertificateV2 with another serial", {"ess_v2": True, "without": (authenticode.SIGNING_CERTIFICATE_V2,),
                                                  "attribute_added": lambda work: signing_certificate_v2(serial=5)},
     "an issuer and serial not its certificate's"),
    ("its intermediate CA's hash before its own", {"kind": "issued", "ess_first": lambda work: authority(
        "issued")["chain"][0]}, "not its signer's first"),
    ("SHA-384 beside SHA-256 in its digest algorithms", {"digests_extra": authenticode.algorithm(
        authenticode.oid("2.16.840.1.101.3.4.2.2"))}, "digest algorithms are not its signer's one"),
    ("its signer there twice", {"signers": 2}, "more than one signer"),
    ("a payload as its signature algorithm's parameters", {"algorithm_given": authenticode.algorithm(
        authenticode.RSA_ENCRYPTION, authenticode.der(0x04, PAYLOAD))}, "the time stamp's signature algorithm"),
    ("the algorithms' protection naming another", {"attribute_added": authenticode.attribute(
        authenticode.ALGORITHM_PROTECTION, authenticode.der(0x30, authenticode.SHA256_ALGORITHM + authenticode.der(
            0xA1, authenticode.algorithm(authenticode.oid("1.2.840.113549.1.1.12"))[2:])))}, "algorithm protection"),
]


# The signed release's signature edited as no signing run writes it, each
# problem named (None: it still holds); on the .msi's blob, or the exe's.
def reencoded_top(work, blob):
    """The outermost length in a long form one byte longer, led by a zero."""
    count = blob[1] & 0x7F
    return bytes([blob[0], 0x80 | (count + 1), 0]) + blob[2:]


def long_form_version(work, blob):
    chain = signer_chain(blob)[:3]
    version = chain[-1].children()[0]
    return spliced(blob, chain, version.at, version.end, b"\x02\x81\x01\x01")


def root_twice(work, signed, signer):
    roots = [c for c in signed[3][1] if encoded(c[1][0][1][3]) == encoded(c[1][0][1][5])]
    signed[3][1].append(roots[0])


def signer_certificate_twice(work, signed, signer):
    issued = [c for c in signed[3][1] if encoded(c[1][0][1][3]) != encoded(c[1][0][1][5])]
    signed[3][1].append(issued[0])


def certificate_algorithm_changed(work, signed, signer):
    other = authenticode.algorithm(authenticode.oid("1.2.840.113549.1.1.12"))
    signed[3][1][0][1][1] = tree(authenticode.element(other, 0, len(other)))


def signed_attribute(kind, change):
    """An edit: change(attributes, the attribute of kind) on the signer's signed attributes."""
    def edit(work, signed, signer):
        attributes = signer[3][1]
        change(attributes, [item for item in attributes if item[1][0][1] == kind][0])
    return edit


def after_der(padding):
    def edit(work, blob):
        top = authenticode.element(blob, 0, len(blob))
        return blob[:top.end] + padding
    return edit


def stamped_twice(work, blob):
    value = signature_parts(tree(authenticode.element(blob, 0, len(blob))))[1][5][1]
    stamp = authenticode.attribute(authenticode.RFC3161_TIME_STAMP, time_stamp_token(value))
    return with_unauthenticated(stamp)(work, with_unauthenticated(stamp)(work, blob))


def stamp_with_second_value(work, blob):
    value = signature_parts(tree(authenticode.element(blob, 0, len(blob))))[1][5][1]
    return with_unauthenticated(authenticode.attribute(authenticode.RFC3161_TIME_STAMP, time_stamp_token(value),
                                                       authenticode.der(0x04, PAYLOAD)))(work, blob)


def empty_unauthenticated(work, blob):
    chain = signer_chain(blob)
    return spliced(blob, chain, chain[-1].end, chain[-1].end, authenticode.der(authenticode.CONTEXT_1, b""))


SIGNATURE_FORMS = [
    ("the outer length with a leading zero", "msi", reencoded_top, "a length that is not DER"),
    ("SignedData's version in a long form", "msi", long_form_version, "a long form for a short length"),
    ("a certificate whose outer signature algorithm is not its body's", "msi",
     rebuilt(certificate_algorithm_changed), "two signature algorithms differ"),
    ("the root certificate twice", "msi", rebuilt(root_twice), "a certificate there twice"),
    ("the signer's certificate twice", "msi", rebuilt(signer_certificate_twice), "not there once"),
    ("a signing time with a fraction of a second, signed again with the key", "msi", rebuilt(signed_attribute(
        authenticode.SIGNING_TIME, lambda attributes, item: item[1][1].__setitem__(1, [[
            authenticode.GENERALIZED_TIME, b"20270102030405.5Z"]])), key=True), "its signing time"),
    ("a signing time of two values, signed again with the key", "msi", rebuilt(signed_attribute(
        authenticode.SIGNING_TIME, lambda attributes, item: item[1][1][1].append(item[1][1][1][0])), key=True),
     "a signing time of more than one value"),
    ("the statement type twice, signed again with the key", "msi", rebuilt(signed_attribute(
        authenticode.STATEMENT_TYPE, lambda attributes, item: attributes.append(item)), key=True),
     "an attribute there twice"),
    ("no statement type, signed again with the key", "msi", rebuilt(signed_attribute(
        authenticode.STATEMENT_TYPE, lambda attributes, item: attributes.remove(item)), key=True),
     "signed attributes missing: statement type"),
    ("the signed attributes out of DER's order, signed again with the key", "msi", rebuilt(
        lambda work, signed, signer: None, key=True, order=reversed), "not in the order DER gives a set"),
    ("a file digest of 33 bytes, signed again with the key", "msi", rebuilt(field_set(
        (2, 1, 0, 1, 1), [authenticode.OCTET_STRING, bytes(33)]), key=True), "not SHA-256's size"),
    ("two time stamps over the signature", "msi", stamped_twice, "more than one time stamp"),
    ("a time-stamp attribute of a token and a second value", "msi", stamp_with_second_value,
     "an unauthenticated attribute the release's signing does not add"),
    ("empty unauthenticated attributes", "msi", empty_unauthenticated, "empty unauthenticated attributes"),
    ("a PE's signature padded with 7 zeros", "exe", after_der(bytes(7)), None),
    ("a PE's signature followed by 8 zeros", "exe", after_der(bytes(8)), "8 bytes after the signature"),
]


# The readers at each bound and one past it: (what, the read, what it
# raises: None, TooLarge or Unreadable). Made here, small: what is bounded
# is what they decode.
def cabinet(folders=(), files=0):
    """A cabinet of MSZIP folders of the given counts of 32 KiB blocks of
    zeros (each the same compressed block) and empty files in the first."""
    block = zlib.compressobj(9, zlib.DEFLATED, -15)
    packed = b"CK" + block.compress(bytes(32768)) + block.flush()
    data = struct.pack("<IHH", 0, len(packed), 32768) + packed
    files_at = 36 + 8 * len(folders)
    data_at = files_at + 18 * files
    size = data_at + sum(folders) * len(data)
    out = b"MSCF" + struct.pack("<IIIIIBBHHHHH", 0, size, 0, files_at, 0, 3, 1, len(folders), files, 0, 0, 0)
    at = data_at
    for blocks in folders:
        out += struct.pack("<IHH", at, blocks, 1)
        at += blocks * len(data)
    out += struct.pack("<IIHHHH", 0, 0, 0, 0, 0, 0) + b"f\0" if files else b""
    out += (struct.pack("<IIHHHH", 0, 0, 0, 0, 0, 0) + b"f\0") * (files - 1)
    return out + b"".join(data * blocks for blocks in folders)


def compound_of(entries):
    """A compound file of its root and entries - 1 empty streams."""
    return compound.write([(compound.encode_name(f"s{i}", False), b"") for i in range(entries - 1)], bytes(16))


def zip_of(names, sizes=None):
    out = tempfile.SpooledTemporaryFile()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as archive:
        for i, name in enumerate(names):
            archive.writestr(name, bytes(sizes[i]) if sizes else b"")
    out.seek(0)
    return out.read()


def end_record(entries, size):
    return b"PK\x05\x06" + struct.pack("<HHHHIIH", 0, 0, entries, entries, size, 0, 0)


# The decode budget per package as CONTRIBUTING gives it, 128 MiB, in blocks.
BUDGET_BLOCKS = (128 << 20) // 32768


def mini_sectors_shared():
    """A compound file whose second small stream starts at the first's mini
    sector, both read."""
    data = bytearray(compound.write([(compound.encode_name(n, False), n.encode() * 40) for n in ("A", "B")],
                                    bytes(16)))
    entry = data.index(compound.encode_name("B", False).encode("utf-16-le") + b"\0\0")
    first = data.index(compound.encode_name("A", False).encode("utf-16-le") + b"\0\0")
    data[entry + 0x74:entry + 0x78] = data[first + 0x74:first + 0x78]
    package = msi_reader.Package(bytes(data))
    return package.stream("A"), package.stream("B")


def summary_of(count):
    """A compound file whose summary holds count VT_I4 properties."""
    section = struct.pack("<II", 8 + 16 * count, count) + b"".join(
        struct.pack("<II", 2 + i, 8 + 8 * count + 8 * i) for i in range(count)) + struct.pack("<Ii", 3, 7) * count
    stream = struct.pack("<HHI", 0xFFFE, 0, 0) + bytes(16) + struct.pack("<I", 1) + bytes(16) + \
        struct.pack("<I", 48) + section
    return msi_reader.Package(compound.write([(msi_reader.SUMMARY_STREAM, stream)], bytes(16))).summary()


READER_BOUNDS = [
    ("a compound file of 4096 directory entries", lambda: msi_reader.Package(compound_of(4096)), None),
    ("a compound file of 4097 directory entries", lambda: msi_reader.Package(compound_of(4097)), "TooLarge"),
    ("a cabinet of 16 folders", lambda: msi_reader.cabinet_files(cabinet(folders=(0,) * 16)), None),
    ("a cabinet of 17 folders", lambda: msi_reader.cabinet_files(cabinet(folders=(0,) * 17)), "TooLarge"),
    ("a cabinet of 4096 files", lambda: msi_reader.cabinet_files(cabinet(folders=(0,), files=4096)), None),
    ("a cabinet of 4097 files", lambda: msi_reader.cabinet_files(cabinet(folders=(0,), files=4097)), "TooLarge"),
    ("a cabinet that decodes to the whole budget", lambda: msi_reader.cabinet_files(
        cabinet(folders=(BUDGET_BLOCKS,))), None),
    ("a cabinet that decodes to a block past the budget", lambda: msi_reader.cabinet_files(
        cabinet(folders=(BUDGET_BLOCKS + 1,))), "TooLarge"),
    ("a zip of 1024 entries", lambda: zip_reader.entries(zip_of([f"e{i}" for i in range(1024)])), None),
    ("a zip of 1025 entries", lambda: zip_reader.entries(zip_of([f"e{i}" for i in range(1025)])), "TooLarge"),
    ("a zip whose entries unpack to a byte more than any release", lambda: zip_reader.entries(zip_of(
        ["a", "b"], [msi_reader.SIZE_LIMIT // 2, msi_reader.SIZE_LIMIT // 2 + 1])), "TooLarge"),
    ("an end record of 2000 entries in a small central directory", lambda: zip_reader.entries(
        end_record(2000, 100)), "TooLarge"),
    ("an end record of a central directory past its bound", lambda: zip_reader.entries(
        end_record(10, zip_reader.CENTRAL_LIMIT + 1)), "TooLarge"),
    ("two small streams in one mini sector", mini_sectors_shared, "Unreadable"),
    ("a summary of 64 properties", lambda: summary_of(64), None),
    ("a summary of 65 properties", lambda: summary_of(65), "Unreadable"),
]


def check_reader(work, version):
    name = f"Nightjar-{version}-win64.msi"
    for case in (CASES[0], CASES[1]):
        msi = os.path.join(case_folder(work, case), name)
        package = msi_reader.read_package(msi)
        with tempfile.TemporaryDirectory() as folder:  # export writes a stream column's files here
            theirs = [line for line in msiinfo(folder, "tables", msi).decode().splitlines()
                      if line not in ("_SummaryInformation", "_ForceCodepage")]
            if package.table_names() != theirs:
                yield f"{case.name}: tables {package.table_names()}, msiinfo {theirs}"
            for table in theirs:
                lines = msiinfo(folder, "export", msi, table).decode().split("\r\n")
                mine = package.table(table)
                header = [line.split("\t") for line in lines[:3]]
                if [mine.columns, mine.types, mine.keys] != header:
                    yield f"{case.name}: table {table}: {[mine.columns, mine.types, mine.keys]}, msiinfo {header}"
                    continue
                streamed = [i for i, kind in enumerate(mine.types) if kind.lower() == "v0"]
                rows = [[cell for i, cell in enumerate(line.split("\t")) if i not in streamed]
                        for line in lines[3:] if line]
                ours = [[cell for i, cell in enumerate(row) if i not in streamed] for row in mine.rows]
                if ours != rows:
                    yield f"{case.name}: table {table}: rows {ours[:3]}, msiinfo {rows[:3]}"
            streams = sorted(msiinfo(folder, "streams", msi).decode().splitlines())
            if sorted(package.streams) != streams:
                yield f"{case.name}: streams {sorted(package.streams)!r}, msiinfo {streams!r}"
            for stream in set(streams) & set(package.streams):
                if package.stream(stream) != msiinfo(folder, "extract", msi, stream):
                    yield f"{case.name}: stream {stream!r} is not msiinfo's"
            summary = dict(line.split(": ", 1) for line in msiinfo(folder, "suminfo", msi).decode().splitlines()
                           if ": " in line)
            mine = package.summary()
            for field in ("Title", "Subject", "Author", "Keywords", "Comments", "Template", msi_reader.REVISION,
                          "Application"):
                if mine.get(field) != summary.get(field):
                    yield f"{case.name}: summary {field} {mine.get(field)!r}, msiinfo {summary.get(field)!r}"
            if len(mine) < 8:
                yield f"{case.name}: a summary of {len(mine)} fields: {mine}"
    blob = msi_reader.stream(os.path.join(case_folder(work, CASES[1]), name), "\x05DigitalSignature")
    for what, additions, named in STAMP_FORMS:
        found = authenticode.check(time_stamp_added(**additions)(work, blob)).problems
        if (named is None) != (found == []) or named and not any(named in problem for problem in found):
            yield f"a time stamp, {what}: {found or 'no problem'}; expected {named or 'none'}"
    top = case_folder(work, CASES[1])
    exe = zip_reader.by_name(zip_reader.read(os.path.join(top, name[:-len(".msi")] + ".zip")))[
        f"{name[:-len('.msi')]}/Nightjar.exe"]
    blobs = {"msi": (blob, False), "exe": (authenticode.pe_signature(exe), True)}
    for what, read_it, raised in READER_BOUNDS:
        try:
            read_it()
            found = "read"
        except msi_reader.Unreadable as error:  # which one it is, is the point
            found = f"{type(error).__name__}: {error}"
        if found.split(":")[0] != (raised or "read"):
            yield f"the reader, {what}: {found}; expected {raised or 'it read'}"
    for what, which, edit, named in SIGNATURE_FORMS:
        signature, pe = blobs[which]
        found = authenticode.check(edit(work, signature), pe=pe).problems
        if (named is None) != (found == []) or named and not any(named in problem for problem in found):
            yield f"a signature, {what}: {found or 'no problem'}; expected {named or 'none'}"
    # A compound file without a mini FAT: every stream a sector or more.
    data = bytes(range(256)) * 20
    try:
        written = compound.write([(compound.encode_name("Big", False), data)], bytes(16))
        found = msi_reader.Package(written).stream("Big")
    except Exception as error:  # what the reader raises on it is the point
        found = f"{type(error).__name__}: {error}"
    if found != data:
        yield f"a compound file without a mini FAT: its stream read as {found!r:.200}"


# ---- the sandbox a tool runs in on a part of a download: it writes only
# into its own empty folders, sees no network, and runs within limits

SANDBOX_PROBE = """
for path in "$CANARY/planted" "$CHECKOUT/planted" /usr/planted /tmp/planted /out/planted /in/planted; do
    if echo x >"$path" 2>/dev/null; then echo "wrote $path"; fi
done
echo "network: $(tail -n +3 /proc/net/dev | cut -d: -f1 | tr -d ' ' | tr '\\n' ' ')"
grep -E '^Max (address space|processes|cpu time)' /proc/self/limits | tr -s ' ' | cut -d' ' -f2-
"""


# The sandbox's soft limits as CONTRIBUTING gives them, at most: its
# address space, processes and seconds of CPU.
SANDBOX_LIMITS = {"address space": 512 << 20, "processes": 16, "cpu time": 60}


def check_sandbox(work):
    sys.path.insert(0, os.path.join(work, "tree", "packaging"))
    import verify as verify_py
    with tempfile.TemporaryDirectory() as root:
        canary, folder = os.path.join(root, "canary"), os.path.join(root, "check")
        os.makedirs(canary)
        os.makedirs(folder)
        watched = (canary, os.path.join(work, "tree"))
        before = snapshot(*watched)
        sandbox = verify_py.Sandbox(verify_py.Work(folder))
        script = SANDBOX_PROBE.replace("$CANARY", canary).replace("$CHECKOUT", os.path.join(work, "tree"))
        done, written = sandbox.run(["-c", script], {"given": b"x"}, program="sh")
        after = snapshot(*watched)
        changed = sorted(path for path in set(before) | set(after) if before.get(path) != after.get(path))
        lines = done.stdout.splitlines()
        wrote = sorted(line for line in lines if line.startswith("wrote "))
        if changed or wrote != ["wrote /out/planted", "wrote /tmp/planted"] or set(written) != {"planted"}:
            yield f"the sandbox wrote {wrote} and changed {changed}; expected /tmp and /out only:\n{done.stdout}"
        if "network: lo " not in lines and "network: lo" not in lines:
            yield f"the sandbox sees a network beside its own loopback: {lines}"
        found = dict(re.findall(r"^(address space|processes|cpu time) (\d+) ", done.stdout, re.M))
        wrong = {what: found.get(what) for what, most in SANDBOX_LIMITS.items()
                 if what not in found or int(found[what]) > most}
        if wrong:
            yield f"the sandbox runs past the limits the guide gives ({wrong}, at most {SANDBOX_LIMITS}): {lines}"


# ---- a check that cannot be made: exit 2, a message that says what to do,
# never a traceback

def tools_but(folder, left_out):
    """A folder for PATH with every tool the check runs but one."""
    os.makedirs(folder)
    for name in ("bwrap", "prlimit", "msibuild", "wixl", "faketime", "osslsigncode", "python3", "git", "bash",
                 "sed", "tar", "ls", "grep", "mktemp", "rm", "tail", "dirname", "cat", "mkdir", "env"):
        found = shutil.which(name)
        if found and name != left_out:
            os.symlink(found, os.path.join(folder, name))
    return folder


def without_msi(work, root, name):
    release = os.path.join(root, "release")
    os.makedirs(release)
    for suffix in (".zip", ".SHA256SUMS"):
        shutil.copy(os.path.join(case_folder(work, CASES[1]), name + suffix), release)
    return release, case_folder(work, CASES[0]), {}


def without_tool(tool):
    def setup(work, root, name):
        return case_folder(work, CASES[1]), case_folder(work, CASES[0]), \
            {"PATH": tools_but(os.path.join(root, "bin"), tool)}
    return setup


def empty_rebuild(work, root, name):
    os.makedirs(os.path.join(root, "rebuilt"))
    return case_folder(work, CASES[1]), os.path.join(root, "rebuilt"), {}


def planted_fault(target):
    """The check's own code failing where it calls target (a module's
    function, "module.name"): a sitecustomize of the test's makes it raise."""
    def setup(work, root, name):
        site = os.path.join(root, "site")
        os.makedirs(site)
        module, function = target.split(".")
        with open(os.path.join(site, "sitecustomize.py"), "w") as f:
            f.write(f"import {module}\n\n\nclass Planted(Exception):\n    pass\n\n\n"
                    f"def planted(*args, **kwargs):\n    raise Planted('a fault planted in the check')\n\n\n"
                    f"{module}.{function} = planted\n")
        return case_folder(work, CASES[1]), case_folder(work, CASES[0]), {"PYTHONPATH": site}
    return setup


def empty_release(work, root, name):
    os.makedirs(os.path.join(root, "release"))
    return os.path.join(root, "release"), case_folder(work, CASES[0]), {}


# (what, setup(work, root, name) -> (release folder, rebuild folder, the
# environment's changes), what the message must name).
UNCHECKED = [
    ("a signed zip without the .msi published with it", without_msi, ".msi"),
    ("osslsigncode missing", without_tool("osslsigncode"), "osslsigncode"),
    ("bubblewrap missing", without_tool("bwrap"), "bubblewrap"),
    ("a rebuild that made no zip", empty_rebuild, "verify-release.sh"),
    ("a release folder holding none of the files", empty_release, "none of"),
    # A fault of the check's own is no verdict on the files: never match.
    ("a fault in the check of each file", planted_fault("hashlib.sha256"), "Planted"),
    ("a fault in the check around the files", planted_fault("tempfile.TemporaryDirectory"), "Planted"),
]
# The closing line each of those ends with.
CLOSING = {"a release folder holding none of the files": "absent"}


# The whole check's bounds as CONTRIBUTING gives them, at most: its seconds
# of wall clock and its address space.
CHECK_LIMITS = {"seconds": 120, "address space": 1 << 30}


def check_whole_limits(work):
    """The bounds verify.py holds itself to, as it runs (on its commit
    reading, which sets them as the check does)."""
    probe = ("import resource, signal, sys\nsys.path.insert(0, sys.argv[1])\nimport verify\n"
             "verify.download_commit = lambda release, name: ("
             "f'{signal.alarm(0)} {resource.getrlimit(resource.RLIMIT_AS)[0]}', None)\n"
             "sys.exit(verify.main(['verify.py', 'commit', '.', 'x']))\n")
    done = subprocess.run([sys.executable, "-c", probe, os.path.join(work, "tree", "packaging")],
                          capture_output=True, text=True)
    found = dict(zip(CHECK_LIMITS, (int(part) for part in done.stdout.split()))) if done.returncode == 0 else {}
    wrong = {what: found.get(what) for what, most in CHECK_LIMITS.items()
             if not 0 < found.get(what, 0) <= most}
    if wrong:
        yield f"the check runs past the bounds the guide gives ({wrong}, at most {CHECK_LIMITS}):" \
              f"{done.stdout}{done.stderr}"


def commit_note(commit, *before):
    return "\n".join([*before, f"Built from commit {commit}."]).encode()


def commit_spdx(commit):
    return json.dumps({"packages": [{"name": "Nightjar", "sourceInfo": f"built from git commit {commit}"}]}).encode()


# (what, the note, the SPDX document, the commit read or None, what the
# problem must name or None)
RELEASE_COMMITS = [
    ("both naming one commit", commit_note("a" * 40), commit_spdx("a" * 40), "a" * 40, None),
    ("the note alone", commit_note("a" * 40), None, "a" * 40, None),
    ("the two naming two commits", commit_note("a" * 40), commit_spdx("b" * 40), None, "different commits"),
    ("a line that only holds the note's words", commit_note("a" * 40, f"Not Built from commit {'b' * 40}."),
     commit_spdx("a" * 40), "a" * 40, None),
    ("a commit that is no full id", commit_note("a" * 39), None, None, "no full commit id"),
]


def check_release_commits(tree):
    bom = tool(tree, "bom")
    for what, note, spdx, commit, named in RELEASE_COMMITS:
        found, problem = bom.release_commit(note, spdx)
        if found != commit or (named is None) != (problem is None) or named and named not in problem:
            yield f"the commit read from a release, {what}: {found!r}, {problem!r}; expected {commit!r}, " \
                  f"{named or 'no problem'}"


def check_unchecked(work, version):
    name = f"Nightjar-{version}-win64"
    tree = os.path.join(work, "tree")
    yield from check_sandbox(work)
    yield from check_whole_limits(work)
    yield from check_release_commits(tree)
    for what, setup, named in UNCHECKED:
        with tempfile.TemporaryDirectory() as root:
            release, rebuilt, env = setup(work, root, name)
            done = subprocess.run([sys.executable, os.path.join(tree, "packaging", "verify.py"), release, rebuilt,
                                   tree, read(os.path.join(work, "source-date")).strip()],
                                  capture_output=True, text=True, env=dict(os.environ, **env))
        output = done.stdout + done.stderr
        wanted = CLOSING.get(what, "unchecked")
        if done.returncode != 2 or named not in output or "Traceback" in output or \
                re.search(r"^match", output, re.M) or closing(done.stdout) != wanted:
            yield f"{what}: exit {done.returncode}; expected 2, no match, a message naming {named} and a " \
                  f"closing 'verdict: {wanted}':\n{output}"
    # The recipients' script names what it found instead, escaped: a name
    # that would clear the screen and draw a line of its own.
    with tempfile.TemporaryDirectory() as root:
        drawn = f"Nightjar-\x1b[2J\nmatch     {name}.zip\x1b[8m-win64.zip"
        with open(os.path.join(root, drawn), "w") as f:
            f.write("x")
        done = subprocess.run(["bash", os.path.join(tree, "scripts", "verify-release.sh"), root],
                              capture_output=True, text=True, errors="replace")
        output = done.stdout + done.stderr
        if done.returncode != 2 or "\x1b" in output or re.search(r"^match", output, re.M) or \
                "unplaced  Nightjar-" not in output or closing(done.stdout) != "absent":
            yield f"verify-release.sh on a folder holding only {drawn!r}: exit {done.returncode}; expected 2 " \
                  f"and the name escaped:\n{output!r}"
    yield from check_before_rebuild(work, name)
    # The recipients' script itself: a tree without .git, and no date given.
    with tempfile.TemporaryDirectory() as root:
        env = {k: v for k, v in os.environ.items() if k != "SOURCE_DATE_EPOCH"}
        done = subprocess.run(["bash", os.path.join(tree, "scripts", "verify-release.sh"),
                               case_folder(work, CASES[1])], capture_output=True, text=True,
                              env=dict(env, TMPDIR=root))
        if done.returncode != 2 or "SOURCE_DATE_EPOCH" not in done.stderr or os.listdir(root):
            yield f"verify-release.sh without a date: exit {done.returncode}; expected 2, a message naming " \
                  f"SOURCE_DATE_EPOCH and nothing left in {root} ({os.listdir(root)}):\n{done.stdout}{done.stderr}"


def check_before_rebuild(work, name):
    """What the recipients' script refuses before it builds anything: a
    download of another commit than the checkout's (here a clone one
    commit ahead of the release's), and a --signer that is no fingerprint."""
    tree = os.path.join(work, "tree")
    released = read(os.path.join(work, "source-commit")).strip()
    with tempfile.TemporaryDirectory() as root:
        clone, download, here, temp = (os.path.join(root, folder) for folder in ("clone", "download", "here", "tmp"))
        os.makedirs(temp)
        shutil.copytree(tree, clone, ignore=lambda folder, names: [n for n in names if n.startswith("build")]
                        if folder == tree else [])
        author = ("-c", "user.name=n", "-c", "user.email=n@n")
        git(clone, "init", "-q")
        git(clone, "add", "-A")
        git(clone, *author, "commit", "-q", "-m", "the release")
        release_commit = subprocess.run(["git", "-C", clone, "rev-parse", "HEAD"], capture_output=True,
                                        text=True, check=True).stdout.strip()
        with open(os.path.join(clone, "README.md"), "a") as f:
            f.write("\nA line of documentation.\n")
        git(clone, *author, "commit", "-q", "-am", "documentation only")
        checkout = subprocess.run(["git", "-C", clone, "rev-parse", "HEAD"], capture_output=True, text=True,
                                  check=True).stdout.strip()
        # The release as that first commit made it, which names that commit;
        # and one that names the checkout's, so only the argument stops it.
        for folder, commit in ((download, release_commit), (here, checkout)):
            shutil.copytree(case_folder(work, CASES[0]), folder,
                            ignore=lambda top, names: [n for n in names if not n.startswith(name)])
            rezipped(work, os.path.join(folder, name + ".zip"),
                     lambda entry, data, commit=commit: data.replace(released.encode(), commit.encode()),
                     int(read(os.path.join(work, "source-date"))))
        env = {k: v for k, v in os.environ.items() if not k.startswith(("GIT_", "NIGHTJAR_SOURCE"))}
        runs = [("a checkout one commit after the release's", [download],
                 [release_commit, checkout, f"git checkout {release_commit}", f"--commit {release_commit}"]),
                ("--signer that is no fingerprint", ["--signer", "00112233", here], ["--signer", "00112233"]),
                ("--signer of 65 hex digits", ["--signer", "A" * 65, here], ["--signer", "A" * 65]),
                ("--commit of the checkout's commit, for a download of the one before", ["--commit", checkout,
                                                                                         download],
                 [release_commit, checkout, f"--commit {release_commit}"])]
        for what, args, named in runs:
            done = subprocess.run(["bash", os.path.join(clone, "scripts", "verify-release.sh"), *args],
                                  capture_output=True, text=True, errors="replace", env=dict(env, TMPDIR=temp))
            output = done.stdout + done.stderr
            missing = [text for text in named if text not in output]
            if done.returncode != 2 or missing or re.search(r"^(differs|match)", output, re.M) or \
                    closing(done.stdout) != "unchecked" or os.listdir(temp) or "rebuilding" in output:
                yield f"verify-release.sh, {what}: exit {done.returncode}; expected 2 before any rebuild " \
                      f"({os.listdir(temp)} made), no differs or match, a message naming {missing} and a closing " \
                      f"'verdict: unchecked':\n{output}"


def main(argv):
    if len(argv) == 3 and argv[1] == "source-date":
        return report(list(check_source_date(os.path.abspath(argv[2]))),
                      "SOURCE_DATE_EPOCH, else the commit's time, else a refusal that says so")
    if len(argv) == 3 and argv[1] == "zip-order":
        return report(list(check_zip_order(os.path.abspath(argv[2]))),
                      "the zip's bytes do not depend on the order its files are found in")
    if len(argv) == 4 and argv[1] == "codes":
        return report(list(check_codes(os.path.abspath(argv[2]), argv[3])),
                      "the same files give the same package and codes, any other build new ones")
    if len(argv) == 5 and argv[1:3] == ["verify", "reader"]:
        return report(list(check_reader(os.path.abspath(argv[3]), argv[4])),
                      "the packages' tables, streams and summary, read in-process, are msiinfo's")
    if len(argv) == 5 and argv[1:3] == ["verify", "unchecked"]:
        return report(list(check_unchecked(os.path.abspath(argv[3]), argv[4])),
                      "checks that cannot be made exit 2 and say what to do")
    if len(argv) == 5 and argv[1] == "verify" and argv[2] in ("unsigned", "signed"):
        return report(list(check_verify(argv[2], os.path.abspath(argv[3]), argv[4])),
                      f"the {argv[2]} release and its changed copies, checked by verify.py")
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
