"""Reads and verifies an Authenticode signature (PKCS #7 SignedData, DER)
against the one shape the release's signing (packaging/sign.sh, through
osslsigncode) makes: the one judgement of a signature's shape for the
recipients' check.

check(blob, pe) -> Signature: its problems ([] when it is one the
release's signing makes and it verifies), the signer certificate's SHA-256
fingerprint, and the file digest it signs. Every byte of the blob must have
its place in that shape, or the problem names the field it is in: strict
DER with nothing after it beyond a PE's alignment; SignedData and its one
signer of version 1, SHA-256 with its NULL parameters, the signer's
signature algorithm as written for its key; the signed SpcSipInfo or
SpcPeImageData as written; exactly the signed attributes it writes (the
content type, a signing time in its DER form, the statement type
(individual), the program name and no URL, and the message digest of the
signed content), signed by the signer; a certificate set that is exactly
the signer's chain, each certificate issued by the next up to a self-issued
one whose own signature verifies, or the signer's alone; no CRLs; and
unauthenticated attributes holding at most one RFC 3161 time stamp over
this signature's value, in the shape an authority writes it (below). A
nested signature or a legacy countersignature is not made by it.
"""
import datetime
import hashlib
import re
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
SEQUENCE, SET, OBJECT_ID, OCTET_STRING, INTEGER, BIT_STRING, BOOLEAN = 0x30, 0x31, 0x06, 0x04, 0x02, 0x03, 0x01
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


NULL = b"\x05\x00"


def algorithm(kind, parameters=NULL):
    """An algorithm identifier as DER; parameters b"" for none."""
    return der(SEQUENCE, der(OBJECT_ID, kind) + parameters)


def integer(value):
    return der(INTEGER, value.to_bytes(value.bit_length() // 8 + 1, "big"))


# What the release's signing writes, byte for byte: the digest algorithm
# with its NULL parameters, SignedData and SignerInfo of version 1, and the
# part of SpcIndirectData that names what is signed (an .msi's SpcSipInfo,
# a PE's SpcPeImageData with its obsolete link).
SHA256_ALGORITHM = algorithm(SHA256)
VERSION_1, VERSION_3 = integer(1), integer(3)
SPC_SIP_INFO = der(SEQUENCE, der(OBJECT_ID, oid("1.3.6.1.4.1.311.2.1.30")) + der(SEQUENCE, integer(1) + der(
    OCTET_STRING, bytes.fromhex("f1100c0000000000c000000000000046")) + integer(0) * 5))
# A PowerShell script's: the script SIP's GUID, under SIP version 0x10000.
SPC_SIP_INFO_SCRIPT = der(SEQUENCE, der(OBJECT_ID, oid("1.3.6.1.4.1.311.2.1.30")) + der(SEQUENCE, integer(0x10000) + der(
    OCTET_STRING, bytes.fromhex("1fcc3b60594b084eb724d2c6297ef351")) + integer(0) * 5))
SPC_PE_IMAGE_DATA = der(SEQUENCE, der(OBJECT_ID, oid("1.3.6.1.4.1.311.2.1.15")) + der(SEQUENCE, der(
    BIT_STRING, b"\x07\x80") + der(CONTEXT_0, der(0xA2, der(0x80, "<<<Obsolete>>>".encode("utf-16-be"))))))
# The signer's signature algorithm as the signing writes it, by the kind of its key.
RSA_ENCRYPTION, ECDSA_SHA256 = oid("1.2.840.113549.1.1.1"), oid("1.2.840.10045.4.3.2")
SIGNATURE_ALGORITHMS = {"rsa": algorithm(RSA_ENCRYPTION), "ec": algorithm(ECDSA_SHA256, b"")}
# What a time-stamp authority may sign with: {OID: (key kind, digest OID or
# None for the signer's digest algorithm)}; RSA with NULL parameters,
# ECDSA without.
STAMP_SIGNATURES = {RSA_ENCRYPTION: ("rsa", None)}
STAMP_SIGNATURES.update({oid(f"1.2.840.113549.1.1.{n}"): ("rsa", digest) for n, digest in (
    (5, oid("1.3.14.3.2.26")), (11, SHA256), (12, oid("2.16.840.1.101.3.4.2.2")),
    (13, oid("2.16.840.1.101.3.4.2.3")))})
STAMP_SIGNATURES.update({oid(f"1.2.840.10045.4.3.{n}"): ("ec", digest) for n, digest in (
    (2, SHA256), (3, oid("2.16.840.1.101.3.4.2.2")), (4, oid("2.16.840.1.101.3.4.2.3")))})
# A time stamp's signed attributes beside its content type and digest.
SIGNING_CERTIFICATE, SIGNING_CERTIFICATE_V2 = oid("1.2.840.113549.1.9.16.2.12"), oid("1.2.840.113549.1.9.16.2.47")
ALGORITHM_PROTECTION = oid("1.2.840.113549.1.9.52")
# Far beyond any authority's TSTInfo, policy, serial number and nonce.
TST_INFO_LIMIT, OID_LIMIT, SERIAL_LIMIT, NONCE_LIMIT = 1024, 64, 20, 32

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


def fields(item, what, tag=SEQUENCE, count=None):
    """The elements of item, which must be of tag and hold count of them."""
    found = expect(item, tag, what).children()
    if count is not None and len(found) != count:
        raise Malformed(f"{what}: {len(found)} fields, not {count}")
    return found


def exact(item, wanted, what):
    if item.der != wanted:
        raise Malformed(f"{what}: not the form the release's signing writes")
    return item


def digest_algorithm(item, what):
    """The OID of a digest algorithm identifier whose parameters are absent
    or NULL, the two forms an authority writes."""
    parts = fields(item, what)
    if not 1 <= len(parts) <= 2 or parts[0].tag != OBJECT_ID or parts[0].content not in DIGESTS or \
            parts[1:] and parts[1].der != NULL:
        raise Malformed(f"{what}: not a digest algorithm with its parameters absent or NULL")
    return parts[0].content


TIME_FORMS = {UTC_TIME: re.compile(rb"(\d{2})(\d{2})(\d{2})(\d{2})(\d{2})(\d{2})Z"),
              GENERALIZED_TIME: re.compile(rb"(\d{4})(\d{2})(\d{2})(\d{2})(\d{2})(\d{2})(\.\d{0,5}[1-9])?Z")}


def sane_time(item, what, fraction=False):
    """A UTCTime or GeneralizedTime in its one DER form (seconds, Z; a
    time stamp's may carry a fraction, without trailing zeros), of a date
    that exists."""
    form = TIME_FORMS.get(item.tag)
    found = form.fullmatch(item.content) if form else None
    if found is None or item.tag == GENERALIZED_TIME and found.group(7) and not fraction:
        raise Malformed(f"{what}: not a time in the form DER gives it ({len(item.content)} bytes)")
    numbers = [int(part) for part in found.groups()[:6]]
    if item.tag == UTC_TIME:
        numbers[0] += 2000 if numbers[0] < 50 else 1900
    try:
        datetime.datetime(*numbers)
    except ValueError:
        raise Malformed(f"{what}: a date that does not exist") from None


def small_integer(item, limit, what):
    """A positive INTEGER of at most limit bytes, minimal."""
    content = expect(item, INTEGER, what).content
    if not content or len(content) > limit or content[0] & 0x80 or \
            len(content) > 1 and content[0] == 0 and not content[1] & 0x80:
        raise Malformed(f"{what}: not a positive integer of at most {limit} bytes")
    return int.from_bytes(content, "big")


def certificate_parts(certificate):
    """(issuer, serial, subject) of a certificate, as DER."""
    tbs = expect(expect(certificate, SEQUENCE, "a certificate").children()[0], SEQUENCE, "its body").children()
    if tbs and tbs[0].tag == CONTEXT_0:
        tbs = tbs[1:]
    if len(tbs) < 6:
        raise Malformed("a certificate cut short")
    return tbs[2].der, expect(tbs[0], INTEGER, "a serial number").der, tbs[4].der


def certificates(block, what):
    """(the certificate elements of a [0] certificate set, each read)."""
    items = block.children()
    if not 1 <= len(items) <= CERTIFICATE_LIMIT:
        raise Malformed(f"{what}: {len(items)} certificates")
    loaded = []
    for item in items:
        body, signed_with, _ = fields(item, f"{what}: a certificate", count=3)
        inner = body.children()
        if len(inner) < 3 or signed_with.der != inner[2 if inner[0].tag == CONTEXT_0 else 1].der:
            raise Malformed(f"{what}: a certificate whose two signature algorithms differ")
        loaded.append(load(item))
    return items, loaded


def verifies(key, signature, data, digest, kind):
    """Whether signature is key's over data, hashed with digest (a DIGESTS
    key), by a key of kind ("rsa": PKCS #1 v1.5, "ec": ECDSA)."""
    algorithm = {hashlib.sha256: hashes.SHA256, hashlib.sha384: hashes.SHA384, hashlib.sha512: hashes.SHA512,
                 hashlib.sha1: hashes.SHA1}[DIGESTS[digest]]()
    try:
        if kind == "rsa" and isinstance(key, rsa.RSAPublicKey):
            key.verify(signature, data, padding.PKCS1v15(), algorithm)
        elif kind == "ec" and isinstance(key, ec.EllipticCurvePublicKey):
            key.verify(signature, data, ec.ECDSA(algorithm))
        else:
            return False
        return True
    except (InvalidSignature, ValueError, TypeError):
        return False


def key_kind(certificate):
    key = certificate.public_key()
    return "rsa" if isinstance(key, rsa.RSAPublicKey) else "ec" if isinstance(key, ec.EllipticCurvePublicKey) else None


def load(item):
    try:
        return x509.load_der_x509_certificate(item.der)
    except Exception as error:  # what cryptography says of a certificate it cannot read
        raise Malformed(f"a certificate that cannot be read ({type(error).__name__})") from None


def issued_by(certificate, issuer):
    try:
        certificate.verify_directly_issued_by(issuer)
        return True
    except (InvalidSignature, ValueError, TypeError):
        return False


def chain_problems(items, loaded, signer_index, stamp=False):
    """What keeps a certificate set from being exactly the signer's chain:
    each certificate issued by the next, up to a self-issued one whose own
    signature verifies. Only the signer's certificate alone may end it
    otherwise, since nothing could check a certificate above it. stamp: an
    authority's, whose chain may end below its root and which may give a
    certificate twice."""
    if len({item.der for item in items}) != len(items) and not stamp:
        return ["a certificate there twice"]
    parts = [certificate_parts(item) for item in items]
    used, current = {i for i in range(len(items)) if items[i].der == items[signer_index].der}, signer_index
    while parts[current][0] != parts[current][2]:
        issuers = [i for i in range(len(items)) if i not in used and parts[i][2] == parts[current][0]
                   and issued_by(loaded[current], loaded[i])]
        if not issuers:
            break
        current = issuers[0]
        used |= {i for i in range(len(items)) if items[i].der == items[current].der}
    if parts[current][0] == parts[current][2]:
        if not issued_by(loaded[current], loaded[current]):
            return ["a self-issued certificate whose own signature does not verify"]
    elif current != signer_index and not stamp:
        return ["a chain that ends at a certificate whose issuer is not there to check it"]
    if len(used) != len(items):
        return [f"{len(items) - len(used)} certificates that are not the signer's chain"]
    return []


def signer_of(info, items, what, key_identifier_allowed=False):
    """The index of the certificate a SignerInfo names, which is there once
    (or, for an authority, there twice the same). The release's signer is
    named by issuer and serial number (version 1); an authority's may be by
    its key identifier (version 3)."""
    version, name = info[0], info[1]
    if key_identifier_allowed and name.tag == 0x80:
        if version.der != VERSION_3:
            raise Malformed(f"{what}: the signer's version is not 3, for a signer named by key identifier")
        matches = [i for i, item in enumerate(items) if key_identifier(load(item)) == name.content]
    else:
        if version.der != VERSION_1:
            raise Malformed(f"{what}: the signer's version is not 1")
        issuer, serial = fields(name, f"{what}: the signer's issuer and serial number", count=2)
        matches = [i for i, item in enumerate(items) if certificate_parts(item)[:2] == (issuer.der, serial.der)]
    if not matches or len({items[i].der for i in matches}) != 1 or \
            len(matches) != 1 and not key_identifier_allowed:
        raise Malformed(f"{what}: the signer's certificate is not there once")
    return matches[0]


def key_identifier(certificate):
    try:
        return certificate.extensions.get_extension_for_class(x509.SubjectKeyIdentifier).value.digest
    except x509.ExtensionNotFound:
        return None


def attributes_of(block, what):
    """({type: (attribute element, its values)}, the set as DER to verify);
    each attribute once, the set in DER's order."""
    found = {}
    items = block.children()
    for item in items:
        kind, values = fields(item, f"{what}: an attribute", count=2)
        expect(kind, OBJECT_ID, f"{what}: an attribute's type")
        if kind.content in found:
            raise Malformed(f"{what}: an attribute there twice")
        found[kind.content] = (item, fields(values, f"{what}: an attribute's values", SET))
    if [item.der for item in items] != sorted(item.der for item in items):
        raise Malformed(f"{what}: not in the order DER gives a set")
    return found, bytes([SET]) + block.der[1:]


def time_stamp_problems(token, signature_value):
    """What keeps an RFC 3161 token from being a time stamp over
    signature_value, in the one shape an authority gives it."""
    kind, body = fields(token, "the time stamp", count=2)
    if kind.der != der(OBJECT_ID, SIGNED_DATA):
        return ["a time stamp that is not SignedData"]
    signed = fields(fields(body, "the time stamp", CONTEXT_0, 1)[0], "the time stamp's SignedData")
    if any(part.tag == CONTEXT_1 for part in signed):
        return ["a CRL field, which an authority's token does not carry"]
    if len(signed) != 5 or [part.tag for part in signed] != [INTEGER, SET, SEQUENCE, CONTEXT_0, SET]:
        return ["the time stamp's SignedData: fields other than an authority's"]
    version, digests, content, block, signers = signed
    if version.der != VERSION_3:
        return ["the time stamp's SignedData version is not 3"]
    content_type, wrapped = fields(content, "the time stamp's content", count=2)
    if content_type.der != der(OBJECT_ID, TST_INFO):
        return ["a time stamp without its time-stamp information"]
    tst_info = expect(fields(wrapped, "the time stamp's content", CONTEXT_0, 1)[0], OCTET_STRING, "TSTInfo").content
    tst = element(tst_info, 0, len(tst_info))
    if tst.end != len(tst_info):
        return [f"{len(tst_info) - tst.end} bytes after TSTInfo"]
    if len(tst_info) > TST_INFO_LIMIT:
        return [f"a TSTInfo of {len(tst_info)} bytes"]
    well_formed(tst)
    imprint = tst_info_imprint(fields(tst, "TSTInfo"))
    if imprint[0] not in DIGESTS or DIGESTS[imprint[0]](signature_value).digest() != imprint[1]:
        return ["a time stamp that is not over the signature"]
    items, loaded = certificates(block, "the time stamp's certificates")
    if len(signers.children()) != 1:
        return ["a time stamp of more than one signer"]
    info = fields(signers.children()[0], "the time stamp's signer")
    if len(info) != 6 or [part.tag for part in info[2:]] != [SEQUENCE, CONTEXT_0, SEQUENCE, OCTET_STRING]:
        return ["the time stamp's signer: fields other than an authority's (a nested signature or "
                "unsigned attribute on it)"]
    index = signer_of(info, items, "the time stamp", key_identifier_allowed=True)
    digest = digest_algorithm(info[2], "the time stamp's digest algorithm")
    if [item.der for item in digests.children()] != [info[2].der]:
        return ["the time stamp's digest algorithms are not its signer's one"]
    signature_kind = stamp_signature_algorithm(info[4], digest)
    attributes, to_verify = attributes_of(info[3], "the time stamp's signed attributes")
    problems = stamp_attribute_problems(attributes, tst_info, digest, info, items, index)
    if problems:
        return problems
    if key_kind(loaded[index]) != signature_kind or \
            not verifies(loaded[index].public_key(), info[5].content, to_verify, digest, signature_kind):
        return ["a time stamp whose signature does not verify"]
    return [f"its certificates: {problem}" for problem in chain_problems(items, loaded, index, stamp=True)]


def tst_info_imprint(parts):
    """(digest OID, digest) of TSTInfo's fields, each of the form RFC 3161
    gives it: version 1, a policy, the imprint, a serial number, the time,
    then, each at most once and in order, accuracy, ordering, nonce and the
    authority's name; no extensions."""
    if len(parts) < 5 or parts[0].der != VERSION_1:
        raise Malformed("TSTInfo: not version 1")
    if len(expect(parts[1], OBJECT_ID, "TSTInfo's policy").content) > OID_LIMIT:
        raise Malformed(f"TSTInfo's policy: an object identifier of more than {OID_LIMIT} bytes")
    imprint = fields(parts[2], "TSTInfo's message imprint", count=2)
    kind = digest_algorithm(imprint[0], "TSTInfo's message imprint")
    value = expect(imprint[1], OCTET_STRING, "TSTInfo's message imprint").content
    small_integer(parts[3], SERIAL_LIMIT, "TSTInfo's serial number")
    sane_time(expect(parts[4], GENERALIZED_TIME, "TSTInfo's time"), "TSTInfo's time", fraction=True)
    optional = {SEQUENCE: "accuracy", BOOLEAN: "ordering", INTEGER: "nonce", CONTEXT_0: "the authority's name"}
    order = list(optional)
    last = -1
    for part in parts[5:]:
        if part.tag not in optional or order.index(part.tag) <= last:
            raise Malformed(f"TSTInfo: a field of tag {part.tag:#x} where none or another belongs")
        last = order.index(part.tag)
        if part.tag == SEQUENCE:
            accuracy = part.children()
            tags = [item.tag for item in accuracy]
            if not accuracy or tags != sorted(set(tags)) or not set(tags) <= {INTEGER, 0x80, 0x81}:
                raise Malformed("TSTInfo's accuracy: fields other than seconds, milliseconds and microseconds")
            for item in accuracy:
                small_integer(Element(item.data, INTEGER, item.at, item.start, item.end), 4, "TSTInfo's accuracy")
        elif part.tag == BOOLEAN and part.content != b"\xff":
            raise Malformed("TSTInfo's ordering: not TRUE, which DER leaves out")
        elif part.tag == INTEGER:
            small_integer(part, NONCE_LIMIT, "TSTInfo's nonce")
        elif part.tag == CONTEXT_0:
            name = fields(part, "TSTInfo's authority name", CONTEXT_0, 1)[0]
            expect(fields(name, "TSTInfo's authority name", 0xA4, 1)[0], SEQUENCE, "TSTInfo's authority name")
    return kind, value


def stamp_signature_algorithm(item, digest):
    """The kind of key an authority's signature algorithm names: RSA with
    NULL parameters, ECDSA without; one that names a digest names the
    signer's."""
    parts = item.children()
    kind = parts[0].content if parts and parts[0].tag == OBJECT_ID else None
    if kind not in STAMP_SIGNATURES:
        raise Malformed("the time stamp's signature algorithm: not one an authority signs with")
    key, named = STAMP_SIGNATURES[kind]
    if item.der != algorithm(kind, NULL if key == "rsa" else b"") or named not in (None, digest):
        raise Malformed("the time stamp's signature algorithm: its parameters or digest are not the signer's")
    return key


def stamp_attribute_problems(attributes, tst_info, digest, info, items, index):
    """What in a time stamp's signed attributes an authority does not write:
    exactly its content type and digest, and at most a signing time, the
    signing certificate and the algorithms' protection."""
    problems = []
    for kind, (item, values) in attributes.items():
        if kind == CONTENT_TYPE:
            if item.der != attribute(CONTENT_TYPE, der(OBJECT_ID, TST_INFO)):
                problems.append("a time stamp's content type that is not TSTInfo")
        elif kind == MESSAGE_DIGEST:
            if item.der != attribute(MESSAGE_DIGEST, der(OCTET_STRING, DIGESTS[digest](tst_info).digest())):
                problems.append("a time stamp whose digest is not its content's")
        elif kind == SIGNING_TIME:
            if len(values) != 1:
                raise Malformed("the time stamp's signing time: more than one value")
            sane_time(values[0], "the time stamp's signing time")
        elif kind in (SIGNING_CERTIFICATE, SIGNING_CERTIFICATE_V2):
            if len(values) != 1:
                raise Malformed("the time stamp's signing certificate: more than one value")
            signing_certificate(values[0], kind == SIGNING_CERTIFICATE_V2, items, index)
        elif kind == ALGORITHM_PROTECTION:
            if item.der != attribute(kind, der(SEQUENCE, info[2].der + der(CONTEXT_1, info[4].content))):
                raise Malformed("the time stamp's algorithm protection: not its signer's algorithms")
        else:
            problems.append(f"a time stamp's signed attribute an authority does not write ({kind.hex()})")
    if CONTENT_TYPE not in attributes or MESSAGE_DIGEST not in attributes:
        problems.append("a time stamp without its content type or digest")
    if SIGNING_CERTIFICATE in attributes and SIGNING_CERTIFICATE_V2 in attributes:
        problems.append("a time stamp naming its signing certificate twice")
    return problems


def signing_certificate(value, v2, items, index):
    """ESS SigningCertificate(V2): the hashes of the authority's certificates,
    its own first, each with at most its issuer and serial, no policies."""
    ids = fields(fields(value, "the time stamp's signing certificate", count=1)[0],
                 "the time stamp's signing certificate")
    if not 1 <= len(ids) <= len(items):
        raise Malformed("the time stamp's signing certificate: not one entry for each certificate at most")
    for number, entry in enumerate(ids):
        parts = fields(entry, "the time stamp's signing certificate")
        digest = hashlib.sha1
        if v2 and parts and parts[0].tag == SEQUENCE:
            kind = digest_algorithm(parts[0], "the time stamp's signing certificate")
            if parts[0].der == algorithm(SHA256, b""):
                raise Malformed("the time stamp's signing certificate: SHA-256 given, which DER leaves out")
            digest, parts = DIGESTS[kind], parts[1:]
        elif v2:
            digest = hashlib.sha256
        if not 1 <= len(parts) <= 2:
            raise Malformed("the time stamp's signing certificate: an entry of other fields")
        value = expect(parts[0], OCTET_STRING, "the time stamp's signing certificate").content
        named = [i for i, item in enumerate(items) if digest(item.der).digest() == value]
        if not named or number == 0 and items[named[0]].der != items[index].der:
            raise Malformed("the time stamp's signing certificate: a hash of no certificate there, or not "
                            "its signer's first")
        if len(parts) == 2:
            issuer, serial = certificate_parts(items[named[0]])[:2]
            if parts[1].der != der(SEQUENCE, der(SEQUENCE, der(0xA4, issuer)) + serial):
                raise Malformed("the time stamp's signing certificate: an issuer and serial not its certificate's")


def check(blob, pe=False, script=False):
    """The Signature a blob holds. pe: the blob of a PE's certificate table;
    script: a PowerShell script's signature block; else an .msi's."""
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
        signed_part = ("SpcPeImageData", SPC_PE_IMAGE_DATA) if pe else \
            ("SpcSipInfo", SPC_SIP_INFO_SCRIPT) if script else ("SpcSipInfo", SPC_SIP_INFO)
        return signed_data(top, signed_part)
    except (Malformed, ValueError, IndexError, KeyError, RecursionError) as error:
        return Signature([f"not a signature as the release's signing makes it: {error}"])


def signed_data(top, signed_part):
    """signed_part: (the name, the DER) of what names the signed file."""
    kind, body = fields(top, "the signature", count=2)
    if kind.der != der(OBJECT_ID, SIGNED_DATA):
        raise Malformed("not PKCS #7 SignedData")
    signed = fields(fields(body, "its content", CONTEXT_0, 1)[0], "SignedData")
    if any(part.tag == CONTEXT_1 for part in signed):
        raise Malformed("it holds CRLs, which the release's signing does not add")
    if len(signed) != 5 or [part.tag for part in signed] != [INTEGER, SET, SEQUENCE, CONTEXT_0, SET]:
        raise Malformed("SignedData: fields other than the release's signing writes")
    version, digests, content, block, signers = signed
    exact(version, VERSION_1, "SignedData's version")
    exact(digests, der(SET, SHA256_ALGORITHM), "its digest algorithms (SHA-256 alone, NULL parameters)")
    content_type, wrapped = fields(content, "its content", count=2)
    if content_type.der != der(OBJECT_ID, SPC_INDIRECT_DATA):
        raise Malformed("content that is not Authenticode's")
    indirect = fields(wrapped, "its content", CONTEXT_0, 1)[0]
    signed_kind, digest_info = fields(indirect, "SpcIndirectData", count=2)
    exact(signed_kind, signed_part[1], f"the signed {signed_part[0]}")
    file_algorithm, file_digest = fields(digest_info, "its file digest", count=2)
    exact(file_algorithm, SHA256_ALGORITHM, "the file digest's algorithm (SHA-256, NULL parameters)")
    file_digest = expect(file_digest, OCTET_STRING, "the file digest").content
    if len(file_digest) != 32:
        raise Malformed("a file digest that is not SHA-256's size")
    items, loaded = certificates(block, "its certificates")
    if len(signers.children()) != 1:
        raise Malformed(f"the signature: {len(signers.children())} signers, not one")
    info = fields(signers.children()[0], "the signer")
    if len(info) not in (6, 7) or [part.tag for part in info[1:6]] != [SEQUENCE, SEQUENCE, CONTEXT_0, SEQUENCE,
                                                                       OCTET_STRING] or info[6:7] and \
            info[6].tag != CONTEXT_1:
        raise Malformed("the signer: fields other than the release's signing writes")
    index = signer_of(info, items, "the signature")
    fingerprint = hashlib.sha256(items[index].der).hexdigest().upper()
    problems = [f"its certificates: {problem}" for problem in chain_problems(items, loaded, index)]
    exact(info[2], SHA256_ALGORITHM, "the signer's digest algorithm (SHA-256, NULL parameters)")
    kind = key_kind(loaded[index])
    exact(info[4], SIGNATURE_ALGORITHMS.get(kind, b""), "the signer's signature algorithm and its parameters")
    attributes, to_verify = attributes_of(info[3], "its signed attributes")
    problems += signed_attribute_problems(attributes, hashlib.sha256(indirect.content).digest())
    value = info[5].content
    if not verifies(loaded[index].public_key(), value, to_verify, SHA256, kind):
        problems.append("its signature does not verify with the signer's certificate")
    unauthenticated = info[6].children() if len(info) == 7 else []
    if len(info) == 7 and not unauthenticated:
        raise Malformed("empty unauthenticated attributes")
    stamps = 0
    for item in unauthenticated:
        kind, values = fields(item, "an unauthenticated attribute", count=2)
        kind, values = expect(kind, OBJECT_ID, "an unauthenticated attribute").content, \
            fields(values, "an unauthenticated attribute", SET)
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


def signed_attribute_problems(attributes, digest):
    """What keeps the signed attributes from being exactly those the
    release's signing writes: the fixed ones, the signing time and the
    message digest of the signed content."""
    problems = []
    for kind, (item, values) in sorted(attributes.items()):
        name = ATTRIBUTE_NAMES.get(kind, f"a signed attribute ({kind.hex()})")
        if kind in FIXED_ATTRIBUTES:
            if item.der != FIXED_ATTRIBUTES[kind]:
                problems.append(f"its {name} is not the release's (a URL or other value added)")
        elif kind == SIGNING_TIME:
            if len(values) != 1:
                problems.append("a signing time of more than one value")
            else:
                sane_time(values[0], "its signing time")
        elif kind == MESSAGE_DIGEST:
            if item.der != attribute(MESSAGE_DIGEST, der(OCTET_STRING, digest)):
                problems.append("its message digest is not that of what it signs")
        else:
            problems.append(f"{name}, which the release's signing does not add")
    missing = [ATTRIBUTE_NAMES[kind] for kind in ATTRIBUTE_NAMES if kind not in attributes]
    if missing:
        problems.append(f"signed attributes missing: {', '.join(missing)}")
    return problems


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
