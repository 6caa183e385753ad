"""Reads an Authenticode signature (PKCS #7 SignedData, DER) as a signing
run makes it: the one reader of signature blobs for the recipients' check.

problems(blob) says what in a blob no signing run makes: anything that is
not strict DER, bytes after it beyond a PE's alignment, more than one
signer, or an unauthenticated attribute other than a time stamp or a
nested signature (which is checked the same way). Those attributes are
outside what the signature covers, so anyone could add them.
"""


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
# The unauthenticated attributes a signing run may add.
ALLOWED = {oid("1.2.840.113549.1.9.6"): "time stamp (countersignature)",
           oid("1.3.6.1.4.1.311.3.3.1"): "time stamp (RFC 3161)",
           oid("1.3.6.1.4.1.311.2.4.1"): "nested signature"}
NESTED = oid("1.3.6.1.4.1.311.2.4.1")
SEQUENCE, SET, OBJECT_ID, CONTEXT_0, CONTEXT_1 = 0x30, 0x31, 0x06, 0xA0, 0xA1
# A PE's certificate entry is padded to eight bytes.
PE_ALIGNMENT = 8
# Nested signatures inside nested signatures: deeper than any signing run goes.
NESTING_LIMIT = 4


class Malformed(Exception):
    pass


class Element:
    def __init__(self, data, tag, start, end):
        self.data, self.tag, self.start, self.end = data, tag, start, end

    @property
    def content(self):
        return self.data[self.start:self.end]

    def children(self):
        if not self.tag & 0x20:
            raise Malformed(f"tag {self.tag:#x} holds no elements")
        return elements(self.data, self.start, self.end)


def element(data, at, limit):
    """The element at `at`, strict DER: one-byte tags, definite and minimal lengths."""
    if at + 2 > limit:
        raise Malformed(f"an element cut short at byte {at}")
    tag, first = data[at], data[at + 1]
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
    return Element(data, tag, at, at + length)


def elements(data, start, end):
    found, at = [], start
    while at < end:
        found.append(element(data, at, end))
        at = found[-1].end
    return found


def well_formed(item):
    """Every constructed element exactly filled by its elements."""
    if item.tag & 0x20:
        for child in item.children():
            well_formed(child)


def expect(item, tag, what):
    if item.tag != tag:
        raise Malformed(f"{what}: tag {item.tag:#x}, not {tag:#x}")
    return item


def signed_data(content_info, depth):
    """Problems of one ContentInfo holding SignedData."""
    parts = expect(content_info, SEQUENCE, "the signature").children()
    if len(parts) != 2 or expect(parts[0], OBJECT_ID, "its type").content != SIGNED_DATA:
        raise Malformed("not PKCS #7 SignedData")
    body = expect(parts[1], CONTEXT_0, "its content").children()
    if len(body) != 1:
        raise Malformed("SignedData wrapped more than once")
    fields = expect(body[0], SEQUENCE, "SignedData").children()
    signers = expect(fields[-1], SET, "its signers").children()
    if len(signers) != 1:
        raise Malformed(f"{len(signers)} signers, not one")
    problems = []
    signer = expect(signers[0], SEQUENCE, "the signer").children()
    unauthenticated = [part for part in signer if part.tag == CONTEXT_1]
    if len(unauthenticated) > 1 or (unauthenticated and signer[-1] is not unauthenticated[0]):
        raise Malformed("unauthenticated attributes other than once, last")
    for attribute in (unauthenticated[0].children() if unauthenticated else []):
        parts = expect(attribute, SEQUENCE, "an attribute").children()
        if len(parts) != 2:
            raise Malformed(f"an attribute of {len(parts)} parts")
        kind, values = parts
        name = ALLOWED.get(expect(kind, OBJECT_ID, "an attribute's type").content)
        if name is None:
            problems.append(f"an unauthenticated attribute no signing run adds ({kind.content.hex()})")
        elif kind.content == NESTED:
            if depth >= NESTING_LIMIT:
                raise Malformed("nested signatures nested too deep")
            for nested in expect(values, SET, "a nested signature").children():
                problems += [f"nested signature: {problem}" for problem in signed_data(nested, depth + 1)]
    return problems


def problems(blob, pe=False):
    """What in a signature blob no signing run makes; [] for none."""
    try:
        top = element(blob, 0, len(blob))
        rest = blob[top.end:]
        padded = pe and len(blob) % PE_ALIGNMENT == 0 and len(rest) < PE_ALIGNMENT and not rest.strip(b"\0")
        if rest and not padded:
            return [f"{len(rest)} bytes after the signature"]
        well_formed(top)
        return signed_data(top, 0)
    except (Malformed, ValueError, IndexError, RecursionError) as error:
        return [f"not a signature as a signing run makes it: {error}"]
