"""Writes a compound file (version 3, 512-byte sectors) from a package's
streams, for the recipients' check's hostile packages: streams taken from a
real .msi, changed, and written back, some sharing another's sectors.

    streams_of(path) -> [(raw name, bytes)], root CLSID
    write(streams, clsid, shared=()) -> bytes
        shared: (raw name, raw name of the stream whose sectors it claims)
"""
import struct

import msi_reader

SECTOR, MINI, CUTOFF = 512, 64, 4096
END_OF_CHAIN, FAT_SECTOR, FREE = 0xFFFFFFFE, 0xFFFFFFFD, 0xFFFFFFFF


def encode_name(name, table):
    """The raw name Windows Installer stores a stream or table under."""
    characters = msi_reader.NAME_CHARACTERS
    out, i = [chr(msi_reader.TABLE_PREFIX)] if table else [], 0
    if name.startswith("\x05"):
        return name
    while i < len(name):
        first = characters.find(name[i])
        second = characters.find(name[i + 1]) if i + 1 < len(name) else -1
        if first >= 0 and second >= 0:
            out.append(chr(0x3800 + first + (second << 6)))
            i += 2
        elif first >= 0:
            out.append(chr(0x4800 + first))
            i += 1
        else:
            out.append(name[i])
            i += 1
    return "".join(out)


def streams_of(path):
    package = msi_reader.read_package(path)
    found = [(encode_name(name, True), package.raw_stream(name, True)) for name in package.tables_present]
    found += [(encode_name(name, False), package.stream(name)) for name in package.streams]
    return found, package.clsid


def chain(fat, first, count):
    for sector in range(first, first + count):
        fat[sector] = sector + 1 if sector + 1 < first + count else END_OF_CHAIN


def write(streams, clsid, shared=()):
    big = [(name, data) for name, data in streams if len(data) >= CUTOFF]
    small = [(name, data) for name, data in streams if len(data) < CUTOFF]
    mini, mini_starts, mini_fat = bytearray(), {}, []
    for name, data in small:
        mini_starts[name] = len(mini) // MINI
        count = max(1, -(-len(data) // MINI)) if data else 0
        mini_fat += [len(mini_fat) + 1 + k for k in range(count)]
        if count:
            mini_fat[-1] = END_OF_CHAIN
        mini += data.ljust(count * MINI, b"\0")
    sectors, starts = bytearray(), {}
    fat = {}
    for name, data in big:
        starts[name] = len(sectors) // SECTOR
        count = -(-len(data) // SECTOR)
        chain(fat, starts[name], count)
        sectors += data.ljust(count * SECTOR, b"\0")
    mini_stream_start, mini_stream_count = len(sectors) // SECTOR, -(-len(mini) // SECTOR)
    chain(fat, mini_stream_start, mini_stream_count)
    sectors += bytes(mini).ljust(mini_stream_count * SECTOR, b"\0")
    mini_fat_bytes = struct.pack(f"<{len(mini_fat)}I", *mini_fat)
    mini_fat_start, mini_fat_count = len(sectors) // SECTOR, -(-len(mini_fat_bytes) // SECTOR)
    chain(fat, mini_fat_start, mini_fat_count)
    sectors += mini_fat_bytes.ljust(mini_fat_count * SECTOR, b"\xff")
    entries = [("Root Entry", 5, mini_stream_start if mini else END_OF_CHAIN, len(mini))]
    entries += [(name, 2, starts[name], len(data)) for name, data in big]
    entries += [(name, 2, mini_starts[name] if data else END_OF_CHAIN, len(data)) for name, data in small]
    sizes = dict(streams)
    entries += [(name, 2, starts[target], len(sizes[target])) for name, target in shared]
    directory = bytearray()
    for index, (name, kind, start, size) in enumerate(entries):
        raw = name.encode("utf-16-le")
        right = index + 1 if 0 < index < len(entries) - 1 else 0xFFFFFFFF
        child = 1 if index == 0 and len(entries) > 1 else 0xFFFFFFFF
        entry = raw.ljust(64, b"\0") + struct.pack("<HBB3I", len(raw) + 2, kind, 1, 0xFFFFFFFF, right, child)
        entry += (clsid if index == 0 else bytes(16)) + bytes(4 + 16) + struct.pack("<IQ", start, size)
        directory += entry
    directory_start, directory_count = len(sectors) // SECTOR, -(-len(directory) // SECTOR)
    chain(fat, directory_start, directory_count)
    sectors += bytes(directory).ljust(directory_count * SECTOR, b"\0")
    used = len(sectors) // SECTOR
    fat_count = 1
    while fat_count * (SECTOR // 4) < used + fat_count:
        fat_count += 1
    if fat_count > 109:
        raise ValueError("more FAT than the header holds")
    fat_start = used
    for sector in range(fat_start, fat_start + fat_count):
        fat[sector] = FAT_SECTOR
    table = [fat.get(i, FREE) for i in range(fat_count * SECTOR // 4)]
    sectors += struct.pack(f"<{len(table)}I", *table)
    header = msi_reader.CFB_SIGNATURE + bytes(16) + struct.pack("<HHHHH", 0x3E, 3, 0xFFFE, 9, 6)
    header += bytes(6) + struct.pack("<III", 0, fat_count, directory_start) + bytes(4)
    header += struct.pack("<IIIII", CUTOFF, mini_fat_start if mini_fat else END_OF_CHAIN, mini_fat_count,
                          END_OF_CHAIN, 0)
    difat = list(range(fat_start, fat_start + fat_count)) + [FREE] * (109 - fat_count)
    header += struct.pack("<109I", *difat)
    return header + bytes(sectors)
