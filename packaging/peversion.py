"""The file version a Windows image carries in its own version resource, as
Windows Installer reads it to decide whether a file is versioned.

    file_version(path) -> "a.b.c.d", or None when the file is not a PE image
        Raises NotVersioned for an image with no version resource, and for
        one whose headers or resource tree point outside the file.
"""
import struct

# PE optional header magics, and where the data directories start in each.
DIRECTORIES_AT = {0x10B: 96, 0x20B: 112}
RESOURCE_DIRECTORY = 2
RT_VERSION = 16
SECTION_SIZE = 40
SUBDIRECTORY = 0x80000000
FIXED_SIGNATURE = 0xFEEF04BD
VERSION_KEY = "VS_VERSION_INFO\0".encode("utf-16-le")


class NotVersioned(Exception):
    pass


class Image:
    """Bounds-checked reads of one image held in memory."""

    def __init__(self, data, name):
        self.data, self.name = data, name

    def unpack(self, form, offset):
        if offset < 0 or offset + struct.calcsize(form) > len(self.data):
            raise NotVersioned(f"{self.name}: its headers point outside the file")
        return struct.unpack_from(form, self.data, offset)

    def sections(self, header):
        count, optional_size = self.unpack("<H", header + 6)[0], self.unpack("<H", header + 20)[0]
        first = header + 24 + optional_size
        return [self.unpack("<IIII", first + i * SECTION_SIZE + 8) for i in range(count)]

    def file_offset(self, sections, rva, length):
        for virtual_size, address, raw_size, raw_offset in sections:
            if address <= rva and rva - address + length <= min(raw_size, max(virtual_size, raw_size)):
                return raw_offset + rva - address
        raise NotVersioned(f"{self.name}: its resources point outside its sections")


def first_entry(image, base, offset, wanted_id=None):
    """The data offset of a resource directory's entry: the one with
    wanted_id, else the first."""
    named, numbered = image.unpack("<HH", base + offset + 12)
    for i in range(named + numbered):
        name, target = image.unpack("<II", base + offset + 16 + i * 8)
        if wanted_id is None or (i >= named and name == wanted_id):
            return target
    return None


def file_version(path):
    with open(path, "rb") as f:
        data = f.read()
    if data[:2] != b"MZ":
        return None
    image = Image(data, path)
    header = image.unpack("<I", 0x3C)[0]
    if image.unpack("<4s", header)[0] != b"PE\0\0":
        raise NotVersioned(f"{path}: an MZ header without a PE image")
    optional = header + 24
    magic = image.unpack("<H", optional)[0]
    if magic not in DIRECTORIES_AT:
        raise NotVersioned(f"{path}: unknown optional header {magic:#x}")
    directories = optional + DIRECTORIES_AT[magic]
    if image.unpack("<I", directories - 4)[0] <= RESOURCE_DIRECTORY:
        raise NotVersioned(f"{path}: no resources")
    rva, size = image.unpack("<II", directories + RESOURCE_DIRECTORY * 8)
    if rva == 0 or size == 0:
        raise NotVersioned(f"{path}: no resources")
    sections = image.sections(header)
    base = image.file_offset(sections, rva, size)
    # Type, then name, then language: the version resource is the first of
    # its type, in whatever language.
    target = first_entry(image, base, 0, RT_VERSION)
    for _ in range(2):
        if target is None or not target & SUBDIRECTORY:
            raise NotVersioned(f"{path}: no version resource")
        target = first_entry(image, base, target & ~SUBDIRECTORY)
    if target is None or target & SUBDIRECTORY:
        raise NotVersioned(f"{path}: no version resource")
    data_rva, data_size = image.unpack("<II", base + target)
    block = image.file_offset(sections, data_rva, data_size)
    value_length = image.unpack("<H", block + 2)[0]
    key_end = block + 6 + len(VERSION_KEY)
    fixed = block + ((6 + len(VERSION_KEY) + 3) & ~3)
    if image.data[block + 6:key_end] != VERSION_KEY or value_length < 52 or fixed + 52 > block + data_size:
        raise NotVersioned(f"{path}: a version resource without its fixed part")
    signature, _, most, least = image.unpack("<IIII", fixed)
    if signature != FIXED_SIGNATURE:
        raise NotVersioned(f"{path}: a version resource without its fixed part")
    return f"{most >> 16}.{most & 0xFFFF}.{least >> 16}.{least & 0xFFFF}"
