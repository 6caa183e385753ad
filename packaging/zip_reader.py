"""Reads a zip in memory: the one reader of zips for the build's checks,
the recipients' check and the tests.

Nothing is extracted: entries come back as bytes with their names, and a
caller that writes one out uses safe_name's verdict, never the name alone.
"""
import io
import struct
import zipfile
import zlib

from msi_reader import SIZE_LIMIT, TooLarge, Unreadable, unsafe_name

# What reading a damaged or hostile zip raises.
DAMAGED = (zipfile.BadZipFile, zipfile.LargeZipFile, OSError, ValueError, EOFError, KeyError,
           NotImplementedError, RuntimeError, zlib.error)
# A release's zip has a handful of entries; its central directory is far
# smaller than this, which bounds what zipfile builds before any entry is read.
CENTRAL_LIMIT, ENTRY_LIMIT = 256 << 10, 1024
END_RECORD, END_RECORD_SIZE = b"PK\x05\x06", 22
# The zip64 end record zipfile reads just before its locator, before the classic record.
ZIP64_RECORD, ZIP64_RECORD_SIZE, ZIP64_LOCATOR, ZIP64_LOCATOR_SIZE = b"PK\x06\x06", 56, b"PK\x06\x07", 20
# The fields of an entry's header a release fixes.
FIELDS = ("date_time", "external_attr", "compress_type", "create_system", "extra", "comment")


class Entry:
    def __init__(self, info, data):
        self.info, self.name, self.data = info, info.filename, data


def entries(data):
    """[Entry] in the zip's order, duplicates kept. Unreadable for what is not
    a zip, a damaged entry, or one that unpacks to more than any release."""
    if len(data) > SIZE_LIMIT:
        raise TooLarge(f"too large to check: {len(data)} bytes, larger than any release")
    central_directory_bounded(data)
    try:
        with zipfile.ZipFile(io.BytesIO(data)) as archive:
            infos = archive.infolist()
            if len(infos) > ENTRY_LIMIT or sum(info.file_size for info in infos) > SIZE_LIMIT:
                raise TooLarge("too large to check: entries that unpack to more than any release")
            found = []
            for info in infos:
                with archive.open(info) as member:
                    content = member.read(SIZE_LIMIT + 1)
                if len(content) != info.file_size:
                    raise Unreadable(f"entry {info.filename!r} unpacks to another size than it says")
                found.append(Entry(info, content))
            return found
    except DAMAGED as error:
        raise Unreadable(f"not a readable zip ({error})") from None


def central_directory_bounded(data):
    """TooLarge unless every end record zipfile might take (one in the last
    64 KiB, and the zip64 record it then reads just before its locator)
    gives a central directory of bounded size and entries; Unreadable when
    a zip64 record and its classic one disagree."""
    tail = max(0, len(data) - (1 << 16) - END_RECORD_SIZE)
    at = data.rfind(END_RECORD, tail)
    while at >= 0:
        if at + END_RECORD_SIZE <= len(data):
            classic = struct.unpack_from("<HHI", data, at + 8)
            bounded(*classic[1:])
            record = at - ZIP64_LOCATOR_SIZE - ZIP64_RECORD_SIZE
            if record >= 0 and data[at - ZIP64_LOCATOR_SIZE:at - ZIP64_LOCATOR_SIZE + 4] == ZIP64_LOCATOR and \
                    data[record:record + 4] == ZIP64_RECORD:
                zip64 = struct.unpack_from("<QQQ", data, record + 24)
                bounded(*zip64[1:])
                if any(small not in (0xFFFF, 0xFFFFFFFF) and small != large for small, large in zip(classic, zip64)):
                    raise Unreadable("not a readable zip (a zip64 end record that disagrees with the classic one)")
        at = data.rfind(END_RECORD, tail, at)


def bounded(entries, size):
    if entries > ENTRY_LIMIT or size > CENTRAL_LIMIT:
        raise TooLarge(f"too large to check: a zip of {entries} entries in a central directory of {size} bytes")


def read(path):
    with open(path, "rb") as f:
        return entries(f.read(SIZE_LIMIT + 1))


def by_name(found):
    """{name: bytes}; Unreadable when a name is there twice."""
    result = {}
    for entry in found:
        if entry.name in result:
            raise Unreadable(f"entry {entry.name!r} is there twice")
        result[entry.name] = entry.data
    return result


def safe_name(name, top):
    """The file name inside top/ an entry may be written to, or None: one
    plain name under the one folder, nothing that climbs or hides."""
    folder, _, file = name.partition("/")
    if folder != top or unsafe_name(file) or file in (".", ""):
        return None
    return file
