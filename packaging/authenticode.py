"""Reads and verifies an Authenticode signature (PKCS #7 SignedData, DER)
against the one shape the release's signing (packaging/sign.sh, through
osslsigncode) makes: the one judgement of a signature's shape for the
recipients' check.

check(blob, kind) -> Signature: its problems ([] when it is one the
release's signing makes and it verifies), the signer certificate's SHA-256
fingerprint, and the file digest it signs. A signature as the release makes
it is strict DER with nothing after it beyond a PE's alignment; one signer,
SHA-256, whose signature verifies over its signed attributes; those
attributes exactly the content type, signing time, statement type
(individual), the program name and no URL, and the message digest of the
signed content; a certificate set that is exactly the signer's chain, each
certificate issued by the next, and no CRLs; and unauthenticated attributes
holding at most one RFC 3161 time stamp that verifies over the signature.
A nested signature or a legacy countersignature is not made by it.
"""
import hashlib
import struct
import sys

try:
    from cryptography import x509
    from cryptography.exceptions import InvalidSignature
    from cryptography.hazmat.primitives import hashes
    from cryptography.hazmat.primitives.asymmetric import ec, padding, rsa
except ImportError:  # said as a check that cannot be made, where it is needed
    x509 = None

# The program name packaging/sign.sh gives osslsigncode (-n).
PROGRAM_NAME = "Nightjar"
# Larger than any signature with its chain and a time stamp.
SIGNATURE_LIMIT = 256 << 10
CERTIFICATE_LIMIT = 8


def oid(dotted):
    """The DER contents of an object identifier."""
    numbers = [int(part) for part in dotted.split(".")]
    out = bytearray([numbers[0] * 40 + numbers[1]])
    for number in numbers[2:]:
        chunk = [number & 0x7F]
        while number > 0x7F:
            number >>= 7
            chunk.append(0x80 | (number & 0x7F))
        out += bytes(reversed(chunk))
    return bytes(out)


SIGNED_DATA = oid("1.2.840.113549.1.7.2")
SPC_INDIRECT_DATA = oid("1.3.6.1.4.1.311.2.1.4")
CONTENT_TYPE, MESSAGE_DIGEST, SIGNING_TIME = (oid(f"1.2.840.113549.1.9.{n}") for n in (3, 4, 5))
STATEMENT_TYPE, OPUS_INFO = oid("1.3.6.1.4.1.311.2.1.11"), oid("1.3.6.1.4.1.311.2.1.12")
INDIVIDUAL = oid("1.3.6.1.4.1.311.2.1.21")
RFC3161_TIME_STAMP, TST_INFO = oid("1.3.6.1.4.1.311.3.3.1"), oid("1.2.840.113549.1.9.16.1.4")
# Unauthenticated attributes the release's signing never adds, said by name.
NOT_MADE = {oid("1.2.840.113549.1.9.6"): "a legacy countersignature",
            oid("1.3.6.1.4.1.311.2.4.1"): "a nested signature"}
DIGESTS = {oid("2.16.840.1.101.3.4.2.1"): hashlib.sha256, oid("2.16.840.1.101.3.4.2.2"): hashlib.sha384,
           oid("2.16.840.1.101.3.4.2.3"): hashlib.sha512, oid("1.3.14.3.2.26"): hashlib.sha1}
SHA256 = oid("2.16.840.1.101.3.4.2.1")
SEQUENCE, SET, OBJECT_ID, OCTET_STRING, INTEGER = 0x30, 0x31, 0x06, 0x04, 0x02
CONTEXT_0, CONTEXT_1 = 0xA0, 0xA1
UTC_TIME, GENERALIZED_TIME = 0x17, 0x18
# A PE's certificate entry is padded to eight bytes. Its certificate table:
# its data directory entry, and the one kind of entry a signing run writes
# (revision 2.0, PKCS #7 SignedData).
PE_ALIGNMENT = 8
PE_CERTIFICATE_DIRECTORY = 4
PE_CERTIFICATE_REVISION, PE_CERTIFICATE_PKCS7 = 0x0200, 0x0002


class Malformed(Exception):
    pass


class Element:
    def __init__(self, data, tag, at, start, end):
        self.data, self.tag, self.at, self.start, self.end = data, tag, at, start, end

    @property
    def content(self):
        return self.data[self.start:self.end]

    @property
    def der(self):
        return self.data[self.at:self.end]

    def children(self):
        if not self.tag & 0x20:
            raise Malformed(f"tag {self.tag:#x} holds no elements")
        return elements(self.data, self.start, self.end)


def element(data, at, limit):
    """The element at `at`, strict DER: one-byte tags, definite and minimal lengths."""
    if at + 2 > limit:
        raise Malformed(f"an element cut short at byte {at}")
    begin, tag, first = at, data[at], data[at + 1]
    if tag & 0x1F == 0x1F:
        raise Malformed(f"a multi-byte tag at byte {at}")
    at += 2
    if first < 0x80:
        length = first
    elif first == 0x80:
        raise Malformed(f"an indefinite length at byte {at - 2}")
    else:
        count = first & 0x7F
        if count > 4 or at + count > limit or data[at] == 0:
            raise Malformed(f"a length that is not DER at byte {at - 2}")
        length = int.from_bytes(data[at:at + count], "big")
        if length < 0x80:
            raise Malformed(f"a long form for a short length at byte {at - 2}")
        at += count
    if at + length > limit:
        raise Malformed(f"an element running past its container at byte {at}")
    return Element(data, tag, begin, at, at + length)


def elements(data, start, end):
    found, at = [], start
    while at < end:
        found.append(element(data, at, end))
        at = found[-1].end
    return found


def well_formed(item):
    """Every constructed element exactly filled by its elements."""
    pending = [item]
    while pending:
        current = pending.pop()
        if current.tag & 0x20:
            pending += current.children()


def expect(item, tag, what):
    if item.tag != tag:
        raise Malformed(f"{what}: tag {item.tag:#x}, not {tag:#x}")
    return item


def der(tag, content):
    length = len(content)
    if length < 0x80:
        return bytes([tag, length]) + content
    size = (length.bit_length() + 7) // 8
    return bytes([tag, 0x80 | size]) + length.to_bytes(size, "big") + content


def attribute(kind, *values):
    return der(SEQUENCE, der(OBJECT_ID, kind) + der(SET, b"".join(values)))


# The signed attributes whose every byte the release's signing fixes.
FIXED_ATTRIBUTES = {
    CONTENT_TYPE: attribute(CONTENT_TYPE, der(OBJECT_ID, SPC_INDIRECT_DATA)),
    STATEMENT_TYPE: attribute(STATEMENT_TYPE, der(SEQUENCE, der(OBJECT_ID, INDIVIDUAL))),
    # SpcSpOpusInfo: the program name as an ASCII SpcString, and no URL.
    OPUS_INFO: attribute(OPUS_INFO, der(SEQUENCE, der(CONTEXT_0, der(0x81, PROGRAM_NAME.encode())))),
}
ATTRIBUTE_NAMES = {CONTENT_TYPE: "content type", MESSAGE_DIGEST: "message digest", SIGNING_TIME: "signing time",
                   STATEMENT_TYPE: "statement type", OPUS_INFO: "program name and URL"}


class Signature:
    """What a signature says: its problems, its signer's fingerprint (None
    when there is none to tell) and the file digest it signs."""

    def __init__(self, problems, signer=None, digest=None):
        self.problems, self.signer, self.digest = problems, signer, digest


def certificate_parts(certificate):
    """(issuer, serial, subject) of a certificate, as DER."""
    tbs = expect(expect(certificate, SEQUENCE, "a certificate").children()[0], SEQUENCE, "its body").children()
    if tbs and tbs[0].tag == CONTEXT_0:
        tbs = tbs[1:]
    if len(tbs) < 6:
        raise Malformed("a certificate cut short")
    return tbs[2].der, expect(tbs[0], INTEGER, "a serial number").der, tbs[4].der


def verifies(certificate, signature, data, digest):
    """Whether signature is certificate's key's over data, hashed with
    digest (a DIGESTS key)."""
    algorithm = {hashlib.sha256: hashes.SHA256, hashlib.sha384: hashes.SHA384, hashlib.sha512: hashes.SHA512,
                 hashlib.sha1: hashes.SHA1}[DIGESTS[digest]]()
    key = certificate.public_key()
    try:
        if isinstance(key, rsa.RSAPublicKey):
            key.verify(signature, data, padding.PKCS1v15(), algorithm)
        elif isinstance(key, ec.EllipticCurvePublicKey):
            key.verify(signature, data, ec.ECDSA(algorithm))
        else:
            return False
        return True
    except (InvalidSignature, ValueError, TypeError):
        return False


def load(item):
    try:
        return x509.load_der_x509_certificate(item.der)
    except Exception as error:  # what cryptography says of a certificate it cannot read
        raise Malformed(f"a certificate that cannot be read ({type(error).__name__})") from None


def hash_oid(certificate):
    name = certificate.signature_hash_algorithm.name if certificate.signature_hash_algorithm else ""
    return {"sha256": SHA256, "sha384": oid("2.16.840.1.101.3.4.2.2"), "sha512": oid("2.16.840.1.101.3.4.2.3"),
            "sha1": oid("1.3.14.3.2.26")}.get(name)


def chain_problems(certificates, signer_index):
    """What keeps a certificate set from being exactly the signer's chain."""
    parts = [certificate_parts(item) for item in certificates]
    if len({item.der for item in certificates}) != len(certificates):
        return ["a certificate there twice"]
    loaded = [load(item) for item in certificates]
    used, current = {signer_index}, signer_index
    while parts[current][0] != parts[current][2]:  # up to a self-signed certificate, if there is one
        issuers = [i for i in range(len(parts)) if i not in used and parts[i][2] == parts[current][0]]
        issuers = [i for i in issuers if hash_oid(loaded[current]) and verifies(
            loaded[i], loaded[current].signature, loaded[current].tbs_certificate_bytes, hash_oid(loaded[current]))]
        if not issuers:
            break
        current = issuers[0]
        used.add(current)
    if len(used) != len(certificates):
        return [f"{len(certificates) - len(used)} certificates that are not the signer's chain"]
    return []


def signer_info(signed, what, stamp=False):
    """(SignerInfo's fields, the certificate elements, the signer's index).
    The release's signature names its signer by issuer and serial number,
    with its certificate there once; a time stamp's authority may name its
    own by key identifier and give its certificate twice."""
    signers = expect(signed[-1], SET, f"{what}: its signers").children()
    if len(signers) != 1:
        raise Malformed(f"{what}: {len(signers)} signers, not one")
    info = expect(signers[0], SEQUENCE, f"{what}: the signer").children()
    certificates = [part for part in signed if part.tag == CONTEXT_0]
    items = certificates[0].children() if certificates else []
    if len(items) > CERTIFICATE_LIMIT:
        raise Malformed(f"{what}: {len(items)} certificates")
    if len(info) < 5:
        raise Malformed(f"{what}: a signer cut short")
    if stamp and info[1].tag == 0x80:
        matches = [i for i, item in enumerate(items) if key_identifier(load(item)) == info[1].content]
    else:
        issuer_serial = expect(info[1], SEQUENCE, f"{what}: the signer's issuer and serial").children()
        if len(issuer_serial) != 2:
            raise Malformed(f"{what}: a signer not named by issuer and serial number")
        wanted = (issuer_serial[0].der, issuer_serial[1].der)
        matches = [i for i, item in enumerate(items) if certificate_parts(item)[:2] == wanted]
    if not matches or (len(matches) != 1 and not stamp):
        raise Malformed(f"{what}: the signer's certificate is not there once")
    return info, items, matches[0]


def key_identifier(certificate):
    try:
        return certificate.extensions.get_extension_for_class(x509.SubjectKeyIdentifier).value.digest
    except x509.ExtensionNotFound:
        return None


def signed_attributes(info, what):
    """(the signed attributes as DER to verify, {type: attribute element})."""
    block = info[3]
    if block.tag != CONTEXT_0:
        raise Malformed(f"{what}: no signed attributes")
    found = {}
    for item in block.children():
        parts = expect(item, SEQUENCE, f"{what}: an attribute").children()
        if len(parts) != 2 or parts[0].tag != OBJECT_ID or parts[1].tag != SET:
            raise Malformed(f"{what}: an attribute of another shape")
        if parts[0].content in found:
            raise Malformed(f"{what}: an attribute there twice")
        found[parts[0].content] = item
    return bytes([SET]) + block.der[1:], found


def signer_signature(info, what):
    tail = info[4:]
    if len(tail) < 2 or tail[1].tag != OCTET_STRING:
        raise Malformed(f"{what}: no signature value")
    return tail[1].content, tail[2:]


def time_stamp_problems(token, signature_value):
    """What keeps an RFC 3161 token from being a time stamp over signature_value."""
    parts = expect(token, SEQUENCE, "the time stamp").children()
    if len(parts) != 2 or parts[0].content != SIGNED_DATA:
        return ["a time stamp that is not SignedData"]
    body = expect(parts[1], CONTEXT_0, "the time stamp").children()
    signed = expect(body[0], SEQUENCE, "the time stamp").children()
    content = expect(signed[2], SEQUENCE, "the time stamp's content").children()
    if len(content) != 2 or content[0].content != TST_INFO:
        return ["a time stamp without its time-stamp information"]
    tst_info = expect(expect(content[1], CONTEXT_0, "the time stamp").children()[0], OCTET_STRING, "TSTInfo").content
    fields = expect(element(tst_info, 0, len(tst_info)), SEQUENCE, "TSTInfo").children()
    imprint = expect(fields[2], SEQUENCE, "the message imprint").children()
    algorithm = expect(imprint[0], SEQUENCE, "its algorithm").children()[0].content
    if algorithm not in DIGESTS or DIGESTS[algorithm](signature_value).digest() != imprint[1].content:
        return ["a time stamp that is not over the signature"]
    info, items, index = signer_info(signed, "the time stamp", stamp=True)
    digest = expect(info[2], SEQUENCE, "its digest").children()[0].content
    to_verify, attributes = signed_attributes(info, "the time stamp")
    value, _ = signer_signature(info, "the time stamp")
    digest_attribute = attributes.get(MESSAGE_DIGEST)
    if digest not in DIGESTS or digest_attribute is None or \
            digest_attribute.children()[1].children()[0].content != DIGESTS[digest](tst_info).digest():
        return ["a time stamp whose digest is not its content's"]
    if not verifies(load(items[index]), value, to_verify, digest):
        return ["a time stamp whose signature does not verify"]
    return []


def check(blob, pe=False):
    """The Signature a blob holds."""
    if x509 is None:
        raise ImportError("python3-cryptography is missing (scripts/install-deps.sh installs it)")
    if len(blob) > SIGNATURE_LIMIT:
        return Signature([f"{len(blob)} bytes, larger than any signature the release's signing makes"])
    try:
        top = element(blob, 0, len(blob))
        rest = blob[top.end:]
        padded = pe and len(rest) < PE_ALIGNMENT and not rest.strip(b"\0")
        if rest and not padded:
            return Signature([f"{len(rest)} bytes after the signature"])
        well_formed(top)
        return signed_data(top)
    except (Malformed, ValueError, IndexError, KeyError, RecursionError) as error:
        return Signature([f"not a signature as the release's signing makes it: {error}"])


def signed_data(top):
    parts = expect(top, SEQUENCE, "the signature").children()
    if len(parts) != 2 or expect(parts[0], OBJECT_ID, "its type").content != SIGNED_DATA:
        raise Malformed("not PKCS #7 SignedData")
    body = expect(parts[1], CONTEXT_0, "its content").children()
    if len(body) != 1:
        raise Malformed("SignedData wrapped more than once")
    signed = expect(body[0], SEQUENCE, "SignedData").children()
    problems = []
    if any(part.tag == CONTEXT_1 for part in signed):
        problems.append("it holds CRLs, which the release's signing does not add")
    algorithms = [expect(item, SEQUENCE, "a digest algorithm").children()[0].content
                  for item in expect(signed[1], SET, "its digest algorithms").children()]
    if algorithms != [SHA256]:
        problems.append("digest algorithms other than SHA-256 alone")
    content = expect(signed[2], SEQUENCE, "its content").children()
    if len(content) != 2 or content[0].content != SPC_INDIRECT_DATA:
        raise Malformed("content that is not Authenticode's")
    indirect = expect(expect(content[1], CONTEXT_0, "its content").children()[0], SEQUENCE, "SpcIndirectData")
    digest_info = expect(indirect.children()[1], SEQUENCE, "its digest").children()
    if expect(digest_info[0], SEQUENCE, "its algorithm").children()[0].content != SHA256:
        problems.append("a file digest other than SHA-256")
    file_digest = expect(digest_info[1], OCTET_STRING, "the file digest").content
    info, items, index = signer_info(signed, "the signature")
    fingerprint = hashlib.sha256(items[index].der).hexdigest().upper()
    problems += [f"its certificates: {problem}" for problem in chain_problems(items, index)]
    if expect(info[2], SEQUENCE, "its digest").children()[0].content != SHA256:
        problems.append("a signer's digest other than SHA-256")
    to_verify, attributes = signed_attributes(info, "the signature")
    for kind, item in sorted(attributes.items()):
        name = ATTRIBUTE_NAMES.get(kind, f"a signed attribute ({kind.hex()})")
        if kind in FIXED_ATTRIBUTES and item.der != FIXED_ATTRIBUTES[kind]:
            problems.append(f"its {name} is not the release's (a URL or other value added)")
        elif kind == SIGNING_TIME:
            values = item.children()[1].children()
            if len(values) != 1 or values[0].tag not in (UTC_TIME, GENERALIZED_TIME):
                problems.append("a signing time of another shape")
        elif kind not in FIXED_ATTRIBUTES and kind != MESSAGE_DIGEST:
            problems.append(f"{name}, which the release's signing does not add")
    missing = [ATTRIBUTE_NAMES[kind] for kind in (CONTENT_TYPE, MESSAGE_DIGEST, STATEMENT_TYPE, OPUS_INFO)
               if kind not in attributes]
    if missing:
        problems.append(f"signed attributes missing: {', '.join(missing)}")
    digest = attributes.get(MESSAGE_DIGEST)
    if digest is not None:
        values = digest.children()[1].children()
        if len(values) != 1 or values[0].content != hashlib.sha256(indirect.content).digest():
            problems.append("its message digest is not that of what it signs")
    value, tail = signer_signature(info, "the signature")
    if not verifies(load(items[index]), value, to_verify, SHA256):
        problems.append("its signature does not verify with the signer's certificate")
    unauthenticated = tail[0].children() if tail and tail[0].tag == CONTEXT_1 else []
    if len(tail) > (1 if unauthenticated or (tail and tail[0].tag == CONTEXT_1) else 0):
        raise Malformed("fields after the signer's unauthenticated attributes")
    stamps = 0
    for item in unauthenticated:
        parts = expect(item, SEQUENCE, "an attribute").children()
        if len(parts) != 2 or parts[0].tag != OBJECT_ID or parts[1].tag != SET:
            raise Malformed("an unauthenticated attribute of another shape")
        kind, values = parts[0].content, parts[1].children()
        if kind == RFC3161_TIME_STAMP and len(values) == 1:
            stamps += 1
            problems += [f"its time stamp: {problem}" for problem in time_stamp_problems(values[0], value)]
        elif kind in NOT_MADE:
            problems.append(f"{NOT_MADE[kind]}, which the release's signing does not add")
        else:
            problems.append(f"an unauthenticated attribute the release's signing does not add ({kind.hex()})")
    if stamps > 1:
        problems.append("more than one time stamp")
    return Signature(problems, fingerprint, file_digest)


def problems(blob, pe=False):
    """What in a signature blob the release's signing does not make; [] for none."""
    return check(blob, pe).problems


def fingerprint(blob):
    """The signer certificate's SHA-256 fingerprint, as a signing run prints it."""
    return check(blob).signer


def pe_signature(data):
    """The signature blob in a PE's certificate table, or None when it has
    none; Unreadable for a table no signing run writes (one entry, PKCS #7,
    at the file's end)."""
    try:
        if data[:2] != b"MZ":
            raise Malformed("not a Windows program")
        header = struct.unpack_from("<I", data, 0x3C)[0]
        if data[header:header + 4] != b"PE\0\0":
            raise Malformed("an MZ header without a PE image")
        magic = struct.unpack_from("<H", data, header + 24)[0]
        if magic not in (0x10B, 0x20B):
            raise Malformed(f"an optional header of magic {magic:#x}")
        directories = header + 24 + (96 if magic == 0x10B else 112)
        if struct.unpack_from("<I", data, directories - 4)[0] <= PE_CERTIFICATE_DIRECTORY:
            return None
        start, size = struct.unpack_from("<II", data, directories + 8 * PE_CERTIFICATE_DIRECTORY)
        if start == 0 and size == 0:
            return None
        length, revision, kind = struct.unpack_from("<IHH", data, start)
    except struct.error:
        raise Malformed("headers that point past the file") from None
    if start + size != len(data) or not 8 < length <= size or size - length >= 8 or \
            (revision, kind) != (PE_CERTIFICATE_REVISION, PE_CERTIFICATE_PKCS7):
        raise Malformed("a certificate table no signing run writes (more than one entry, "
                                    "another kind, or bytes after it)")
    return data[start + 8:start + size]


def msi_signature(path):
    """The signature blob of an .msi, or None; the build's own package."""
    import msi_reader
    package = msi_reader.read_package(path)
    name = "\x05DigitalSignature"
    return package.stream(name) if name in package.streams else None


def main(argv):
    """authenticode.py fingerprint FILE.msi: what release.sh prints of the
    certificate that signed it, for the publisher to publish."""
    if len(argv) != 3 or argv[1] != "fingerprint":
        print(main.__doc__, file=sys.stderr)
        return 2
    blob = msi_signature(argv[2])
    if blob is None:
        print("unsigned")
        return 0
    signature = check(blob)
    if signature.problems or signature.signer is None:
        print(f"authenticode.py: {argv[2]}: {'; '.join(signature.problems)}", file=sys.stderr)
        return 1
    print(f"signer certificate SHA-256 {signature.signer}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
