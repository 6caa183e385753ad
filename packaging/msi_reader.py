"""Reads a Windows Installer package in memory: its compound file, string
pool, tables, streams and summary, and the files of its cabinet.

The one reader of .msi files for the build, the recipients' check and the
tests. A package may come from anywhere: it is parsed here, no tool runs on
it and nothing of it is written. Every read has a bound: a sector belongs to
one chain only, and what is decoded (streams, table text, cabinet folders)
draws on one budget per package. Past a bound the package is TooLarge; a
name no release holds is reported, never used as a path.
"""
import struct
import zlib

# Summary fields as msiinfo suminfo names them.
REVISION = "Revision number (UUID)"
# Far beyond any release; a larger input is refused before it is read whole.
SIZE_LIMIT = 64 << 20
# What one package may decode in all: streams, table text, cabinet folders.
DECODE_BUDGET = 128 << 20
# A release's package has a few dozen streams and a few hundred strings.
ENTRY_LIMIT = 4096
# What one decoded string or cell costs beyond its characters.
ITEM_COST = 16
# A release's cabinet has one folder and a handful of files.
CAB_FOLDER_LIMIT, CAB_FILE_LIMIT = 16, 4096
# Cabinet header flags, and the compression kinds a cabinet of wixl's uses.
CAB_PREVIOUS, CAB_NEXT, CAB_RESERVE = 0x1, 0x2, 0x4
CAB_STORED, CAB_MSZIP = 0, 1
CAB_MSZIP_BLOCK = 32768
# The compound file.
CFB_SIGNATURE = bytes.fromhex("d0cf11e0a1b11ae1")
FREE, END_OF_CHAIN, FAT_SECTOR, DIFAT_SECTOR, LAST_REGULAR = 0xFFFFFFFF, 0xFFFFFFFE, 0xFFFFFFFD, 0xFFFFFFFC, 0xFFFFFFFA
NO_ENTRY = 0xFFFFFFFF
ENTRY_SIZE = 128
STORAGE, STREAM, ROOT = 1, 2, 5
# Windows Installer's names: a table's stream starts with this character,
# and two name characters are packed into one above 0x3800.
TABLE_PREFIX = 0x4840
NAME_CHARACTERS = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz._"
# Column types in _Columns.
TYPE_VALID, TYPE_LOCALIZABLE, TYPE_STRING, TYPE_NULLABLE, TYPE_KEY = 0x100, 0x200, 0x800, 0x1000, 0x2000
LONG_STRING_REFERENCES = 0x80000000
# Summary properties, by id, as msiinfo suminfo names them.
SUMMARY_NAMES = {1: "Codepage", 2: "Title", 3: "Subject", 4: "Author", 5: "Keywords", 6: "Comments",
                 7: "Template", 8: "Last author", 9: REVISION, 11: "Last printed", 12: "Created",
                 13: "Last saved", 14: "Version", 15: "Source", 16: "Restrict", 18: "Application",
                 19: "Security"}
VT_I2, VT_I4, VT_LPSTR, VT_FILETIME = 2, 3, 30, 64
SUMMARY_STREAM = "\x05SummaryInformation"


class Unreadable(Exception):
    """The package, or part of it, cannot be read as a release's could."""


class TooLarge(Unreadable):
    """Reading it would take more memory or time than any release needs."""


def unsafe_name(name):
    """Why a name of a stream, table or file cannot be a release's, or None.
    The one control character allowed is the \\x05 that starts the names of
    the summary's and the signature's streams."""
    name = name[1:] if name.startswith("\x05") else name
    if "/" in name or "\\" in name:
        return "holds a path separator"
    if ".." in name:
        return "holds '..'"
    if any(ord(c) < 0x20 or 0x7F <= ord(c) < 0xA0 for c in name):
        return "holds a control character"
    if not name:
        return "is empty"
    return None


def decode_name(raw):
    """(name, is a table's stream) of a compound file entry's name."""
    out, table = [], False
    if raw and ord(raw[0]) == TABLE_PREFIX:
        raw, table = raw[1:], True
    for c in raw:
        code = ord(c)
        if 0x3800 <= code < 0x4800:
            code -= 0x3800
            out += [NAME_CHARACTERS[code & 0x3F], NAME_CHARACTERS[(code >> 6) & 0x3F]]
        elif 0x4800 <= code < 0x4840:
            out.append(NAME_CHARACTERS[code - 0x4800])
        else:
            out.append(c)
    return "".join(out), table


class Budget:
    """Bytes a package may still decode."""

    def __init__(self, size=DECODE_BUDGET):
        self.left = size

    def spend(self, amount, what):
        self.left -= amount
        if self.left < 0:
            raise TooLarge(f"too large to check: {what} decodes to more than any release's package")


class Package:
    """One package in memory: its streams by decoded name, its tables read
    on demand through the string pool."""

    def __init__(self, data, budget=None):
        if len(data) > SIZE_LIMIT:
            raise TooLarge(f"too large to check: {len(data)} bytes, larger than any release")
        self.data, self.budget = data, budget or Budget()
        try:
            self.read_header()
            self.read_directory()
        except (struct.error, IndexError, ValueError) as error:
            raise Unreadable(f"not a compound file a release could be ({error})") from None
        self.pool = None

    # ---- the compound file

    def read_header(self):
        data = self.data
        if len(data) < 512 or data[:8] != CFB_SIGNATURE:
            raise Unreadable("not a Windows Installer package (no compound file header)")
        major, byte_order, shift, mini_shift = struct.unpack_from("<HHHH", data, 0x1A)
        if byte_order != 0xFFFE or (major, shift) not in ((3, 9), (4, 12)) or mini_shift != 6:
            raise Unreadable("a compound file header no release has")
        self.sector_size, self.mini_size = 1 << shift, 64
        fat_count, self.directory_start = struct.unpack_from("<II", data, 0x2C)
        self.cutoff, mini_fat_start, mini_fat_count, difat_start, difat_count = struct.unpack_from("<IIIII", data, 0x38)
        if self.cutoff != 4096:
            raise Unreadable("a compound file with another mini stream cutoff than 4096")
        self.sector_count = max(0, (len(data) - self.sector_size) // self.sector_size)
        # Each sector is claimed once: by the FAT, the DIFAT or one chain.
        self.claimed = bytearray(self.sector_count)
        fat_sectors = list(struct.unpack_from("<109I", data, 0x4C))
        per_difat = self.sector_size // 4 - 1
        sector, seen = difat_start, 0
        while sector not in (END_OF_CHAIN, FREE) and seen < difat_count:
            self.claim(sector, "the DIFAT")
            entries = struct.unpack_from(f"<{per_difat + 1}I", data, self.offset(sector))
            fat_sectors += entries[:-1]
            sector, seen = entries[-1], seen + 1
        fat_sectors = [s for s in fat_sectors if s != FREE][:fat_count]
        if len(fat_sectors) != fat_count:
            raise Unreadable("a FAT shorter than its header says")
        fat = bytearray()
        for sector in fat_sectors:
            self.claim(sector, "the FAT")
            fat += data[self.offset(sector):self.offset(sector) + self.sector_size]
        self.fat = struct.unpack(f"<{len(fat) // 4}I", fat)
        self.mini_fat = () if mini_fat_count == 0 else None
        self.mini_fat_start = mini_fat_start

    def offset(self, sector):
        if sector >= self.sector_count:
            raise Unreadable(f"sector {sector} lies past the end of the file")
        return (sector + 1) * self.sector_size

    def claim(self, sector, what):
        if sector >= self.sector_count:
            raise Unreadable(f"{what} points past the end of the file")
        if self.claimed[sector]:
            raise Unreadable(f"{what} shares a sector with another stream")
        self.claimed[sector] = 1

    def chain(self, start, what, length=None):
        """The bytes of a chain in the FAT; length None reads to its end."""
        out, sector = bytearray(), start
        while sector != END_OF_CHAIN and (length is None or len(out) < length):
            if sector > LAST_REGULAR or sector >= len(self.fat):
                raise Unreadable(f"{what}: a broken sector chain")
            self.claim(sector, what)
            at = self.offset(sector)
            out += self.data[at:at + self.sector_size]
            sector = self.fat[sector]
        if length is not None and len(out) < length:
            raise Unreadable(f"{what}: its chain ends before its size")
        return bytes(out if length is None else out[:length])

    def read_directory(self):
        table = self.chain(self.directory_start, "the directory")
        count = len(table) // ENTRY_SIZE
        if count > ENTRY_LIMIT:
            raise TooLarge(f"too large to check: a directory of {count} entries")
        entries = []
        for index in range(count):
            at = index * ENTRY_SIZE
            length, kind = struct.unpack_from("<HB", table, at + 0x40)
            left, right, child = struct.unpack_from("<III", table, at + 0x44)
            start, size = struct.unpack_from("<IQ", table, at + 0x74)
            if length > 64 or length % 2:
                raise Unreadable("a directory entry with a name longer than 31 characters")
            name = table[at:at + max(0, length - 2)].decode("utf-16-le", "surrogatepass")
            entries.append((name, kind, left, right, child, start, size, table[at + 0x50:at + 0x60]))
        if not entries or entries[0][1] != ROOT:
            raise Unreadable("a compound file without its root entry")
        root = entries[0]
        self.clsid = root[7]
        if root[6] > SIZE_LIMIT:
            raise TooLarge("too large to check: a mini stream larger than any release")
        self.mini_stream = self.chain(root[5], "the mini stream", root[6]) if root[6] else b""
        self.mini_claimed = bytearray(len(self.mini_stream) // self.mini_size)
        self.streams, self.tables_present, self.storages = {}, {}, []
        seen, pending = set(), [root[4]]
        while pending:
            index = pending.pop()
            if index == NO_ENTRY:
                continue
            if index >= count or index in seen:
                raise Unreadable("a directory whose entries loop or point past its end")
            seen.add(index)
            name, kind, left, right, child, start, size, _ = entries[index]
            pending += [left, right]
            decoded, is_table = decode_name(name)
            if kind == STREAM:
                if size > len(self.data):
                    raise Unreadable(f"stream {decoded!r} larger than the file")
                (self.tables_present if is_table else self.streams)[decoded] = (start, size)
            elif kind == STORAGE:
                self.storages.append(decoded)
            else:
                raise Unreadable(f"a directory entry of kind {kind}")
        self.read_streams = {}

    def mini_chain(self, start, size, what):
        if self.mini_fat is None:
            self.mini_fat_bytes = self.chain(self.mini_fat_start, "the mini FAT")
            self.mini_fat = struct.unpack(f"<{len(self.mini_fat_bytes) // 4}I", self.mini_fat_bytes)
        out, sector = bytearray(), start
        while len(out) < size:
            if sector >= len(self.mini_fat) or sector >= len(self.mini_claimed):
                raise Unreadable(f"{what}: a broken mini sector chain")
            if self.mini_claimed[sector]:
                raise Unreadable(f"{what} shares a mini sector with another stream")
            self.mini_claimed[sector] = 1
            at = sector * self.mini_size
            out += self.mini_stream[at:at + self.mini_size]
            sector = self.mini_fat[sector]
        return bytes(out[:size])

    def raw_stream(self, name, is_table):
        """A stream's bytes, read once: its sectors are then claimed."""
        key = (name, is_table)
        if key not in self.read_streams:
            start, size = (self.tables_present if is_table else self.streams)[name]
            self.budget.spend(size, f"stream {name!r}")
            what = f"{'table' if is_table else 'stream'} {name!r}"
            if size == 0:
                data = b""
            elif size < self.cutoff:
                data = self.mini_chain(start, size, what)
            else:
                data = self.chain(start, what, size)
            self.read_streams[key] = data
        return self.read_streams[key]

    def stream(self, name):
        if name not in self.streams:
            raise Unreadable(f"no stream {name!r}")
        return self.raw_stream(name, False)

    # ---- the string pool and the tables

    def strings(self):
        if self.pool is None:
            pool = self.raw_stream("_StringPool", True) if "_StringPool" in self.tables_present else b""
            data = self.raw_stream("_StringData", True) if "_StringData" in self.tables_present else b""
            if len(pool) < 4 or len(pool) % 4:
                raise Unreadable("a string pool without its header")
            codepage = struct.unpack_from("<I", pool)[0]
            self.reference_size = 3 if codepage & LONG_STRING_REFERENCES else 2
            codepage &= ~LONG_STRING_REFERENCES
            encoding = "utf-8" if codepage in (0, 65001) else f"cp{codepage}"
            self.budget.spend(len(pool) // 4 * ITEM_COST + len(data), "the string pool")
            words = struct.unpack(f"<{len(pool) // 2}H", pool)
            strings, at, i = [""], 0, 2
            while i + 1 < len(words):
                length, references = words[i], words[i + 1]
                if length == 0 and references == 0:
                    strings.append("")
                    i += 2
                    continue
                if length == 0:
                    if i + 3 >= len(words):
                        raise Unreadable("a string pool cut short")
                    length = (words[i + 3] << 16) + words[i + 2]
                    i += 4
                else:
                    i += 2
                if at + length > len(data):
                    raise Unreadable("a string pool longer than its strings")
                try:
                    strings.append(data[at:at + length].decode(encoding))
                except (LookupError, UnicodeDecodeError):
                    strings.append(data[at:at + length].decode("latin-1"))
                at += length
            self.pool = strings
        return self.pool

    def string(self, reference):
        pool = self.strings()
        if reference >= len(pool):
            raise Unreadable(f"a string reference {reference} past the string pool")
        return pool[reference]

    def columns_of(self):
        """{table: [(name, type)]} from _Columns, in column order."""
        if not hasattr(self, "columns"):
            raw = self.raw_stream("_Columns", True) if "_Columns" in self.tables_present else b""
            self.strings()
            size = self.reference_size
            row = 2 * size + 4
            if len(raw) % row:
                raise Unreadable("a _Columns stream of partial rows")
            count = len(raw) // row
            tables = self.column(raw, 0, count, size)
            numbers = self.column(raw, count * size, count, 2)
            names = self.column(raw, count * (size + 2), count, size)
            types = self.column(raw, count * (2 * size + 2), count, 2)
            found = {}
            for table, number, name, kind in zip(tables, numbers, names, types):
                found.setdefault(self.string(table), []).append((number ^ 0x8000, self.string(name), kind ^ 0x8000))
            self.columns = {table: [(name, kind) for _, name, kind in sorted(cols)] for table, cols in found.items()}
        return self.columns

    @staticmethod
    def column(raw, at, count, size):
        if size == 3:
            return [int.from_bytes(raw[at + 3 * i:at + 3 * i + 3], "little") for i in range(count)]
        return list(struct.unpack_from(f"<{count}{'H' if size == 2 else 'I'}", raw, at))

    def table_names(self):
        raw = self.raw_stream("_Tables", True) if "_Tables" in self.tables_present else b""
        self.strings()
        size = self.reference_size
        if len(raw) % size:
            raise Unreadable("a _Tables stream of partial rows")
        return [self.string(reference) for reference in self.column(raw, 0, len(raw) // size, size)]

    def table(self, name):
        columns = self.columns_of().get(name)
        if columns is None:
            raise Unreadable(f"no table {name!r}")
        raw = self.raw_stream(name, True) if name in self.tables_present else b""
        widths = [self.width(kind) for _, kind in columns]
        row = sum(widths)
        if row == 0 or len(raw) % row:
            raise Unreadable(f"table {name!r}: a stream of partial rows")
        count = len(raw) // row
        self.budget.spend(count * len(columns) * ITEM_COST, f"table {name!r}")
        values, at = [], 0
        for (column, kind), width in zip(columns, widths):
            cells = self.column(raw, at, count, width)
            at += count * width
            values.append([self.cell(kind, cell, width) for cell in cells])
        rows = [[values[c][r] for c in range(len(columns))] for r in range(count)]
        self.budget.spend(sum(len(cell) for row_ in rows for cell in row_), f"table {name!r}")
        return Table(name, columns, rows)

    def width(self, kind):
        if kind & ~TYPE_NULLABLE == TYPE_STRING | TYPE_VALID:  # a stream column
            return 2
        if kind & TYPE_STRING:
            return self.reference_size
        return 2 if kind & 0xFF <= 2 else 4

    def cell(self, kind, value, width):
        if kind & ~TYPE_NULLABLE == TYPE_STRING | TYPE_VALID:
            return "[stream]" if value else ""
        if kind & TYPE_STRING:
            return self.string(value) if value else ""
        if value == 0:
            return ""
        return str(value - (0x8000 if width == 2 else 0x80000000))

    # ---- the summary

    def summary(self):
        data = self.stream(SUMMARY_STREAM) if SUMMARY_STREAM in self.streams else b""
        try:
            sections = struct.unpack_from("<I", data, 24)[0]
            if sections < 1:
                return {}
            section = struct.unpack_from("<I", data, 44)[0]
            count = struct.unpack_from("<I", data, section + 4)[0]
            if count > 64:
                raise Unreadable("a summary of more properties than there are")
            fields = {}
            for i in range(count):
                ident, at = struct.unpack_from("<II", data, section + 8 + 8 * i)
                at += section
                kind = struct.unpack_from("<I", data, at)[0]
                if kind == VT_I2:
                    value = str(struct.unpack_from("<h", data, at + 4)[0])
                elif kind == VT_I4:
                    value = str(struct.unpack_from("<i", data, at + 4)[0])
                elif kind == VT_LPSTR:
                    length = struct.unpack_from("<I", data, at + 4)[0]
                    if at + 8 + length > len(data):
                        raise Unreadable("a summary string past its stream")
                    value = data[at + 8:at + 8 + length].split(b"\0")[0].decode("utf-8", "replace")
                elif kind == VT_FILETIME:
                    value = str(struct.unpack_from("<Q", data, at + 4)[0])
                else:
                    raise Unreadable(f"a summary property of type {kind}")
                fields[SUMMARY_NAMES.get(ident, f"property {ident}")] = value
            return fields
        except struct.error:
            raise Unreadable("a damaged summary stream") from None


class Table:
    """One table: the column names, their types (as an exported table gives
    them), the key columns, and the rows as lists of fields."""

    def __init__(self, name, columns, rows):
        self.columns = [column for column, _ in columns]
        self.types = [kind_name(kind) for _, kind in columns]
        self.keys = [name] + [column for column, kind in columns if kind & TYPE_KEY]
        self.rows = rows
        # The table as one text, rows in order: what comparing two packages reads.
        self.text = "\n".join("\t".join(escape(cell) for cell in line)
                              for line in [self.columns, self.types, self.keys] + rows).encode("utf-8", "replace")


def escape(text):
    return text.replace("\\", "\\\\").replace("\t", "\\t").replace("\n", "\\n").replace("\r", "\\r")


def kind_name(kind):
    nullable = kind & TYPE_NULLABLE
    if kind & ~TYPE_NULLABLE == TYPE_STRING | TYPE_VALID:
        return "V0" if nullable else "v0"
    if kind & TYPE_STRING:
        letter = "l" if kind & TYPE_LOCALIZABLE else "s"
        return f"{letter.upper() if nullable else letter}{kind & 0xFF}"
    return f"{'I' if nullable else 'i'}{kind & 0xFF}"


def read_package(msi):
    """A Package of a path or of bytes."""
    if isinstance(msi, Package):
        return msi
    if isinstance(msi, (bytes, bytearray)):
        return Package(bytes(msi))
    try:
        with open(msi, "rb") as f:
            return Package(f.read(SIZE_LIMIT + 1))
    except OSError as error:
        raise Unreadable(f"cannot be read ({error.strerror})") from None


def tables(msi):
    return read_package(msi).table_names()


def streams(msi):
    return sorted(read_package(msi).streams)


def stream(msi, name):
    return read_package(msi).stream(name)


def table(msi, name):
    return read_package(msi).table(name)


def summary(msi):
    """{field: value} of the summary information, as msiinfo suminfo names them."""
    return read_package(msi).summary()


def cabinet_files(data, budget=None):
    """[(name, bytes)] of a cabinet, in its order, duplicates kept. Only what a
    one-cabinet package holds: stored or MSZIP folders, no chained cabinets."""
    try:
        return list(read_cabinet(data, budget or Budget()))
    except (struct.error, zlib.error, IndexError, ValueError, UnicodeDecodeError) as error:
        raise Unreadable(f"a damaged cabinet ({error})") from None


def read_cabinet(data, budget):
    if data[:4] != b"MSCF":
        raise Unreadable("not a cabinet")
    size, files_at = struct.unpack_from("<I4xI", data, 8)
    folders_count, files_count, flags = struct.unpack_from("<HHH", data, 26)
    if size != len(data):
        raise Unreadable(f"a cabinet of {len(data)} bytes that says it has {size}")
    if flags & (CAB_PREVIOUS | CAB_NEXT):
        raise Unreadable("a cabinet chained to another")
    if folders_count > CAB_FOLDER_LIMIT or files_count > CAB_FILE_LIMIT:
        raise TooLarge(f"too large to check: a cabinet of {folders_count} folders and {files_count} files")
    at, folder_reserve, data_reserve = 36, 0, 0
    if flags & CAB_RESERVE:
        header_reserve, folder_reserve, data_reserve = struct.unpack_from("<HBB", data, at)
        at += 4 + header_reserve
    folders = []
    for _ in range(folders_count):
        start, blocks, kind = struct.unpack_from("<IHH", data, at)
        at += 8 + folder_reserve
        folders.append(unpack_folder(data, start, blocks, kind & 0xF, data_reserve, budget))
    at = files_at
    for _ in range(files_count):
        length, offset, folder = struct.unpack_from("<IIH", data, at)
        end = data.index(b"\0", at + 16, at + 16 + 512)
        name = data[at + 16:end].decode("utf-8")
        at = end + 1
        if folder >= len(folders) or offset + length > len(folders[folder]):
            raise Unreadable(f"cabinet file {name!r} lies outside its folder")
        budget.spend(length, "the cabinet's files")
        yield name, folders[folder][offset:offset + length]


def unpack_folder(data, at, blocks, kind, reserve, budget):
    if kind not in (CAB_STORED, CAB_MSZIP):
        raise Unreadable(f"a cabinet folder compressed with kind {kind}")
    out, window = bytearray(), b""
    for _ in range(blocks):
        packed_size, size = struct.unpack_from("<4xHH", data, at)
        block = data[at + 8 + reserve:at + 8 + reserve + packed_size]
        at += 8 + reserve + packed_size
        if len(block) != packed_size:
            raise Unreadable("a cabinet block runs past the end")
        budget.spend(size, "the cabinet")
        if kind == CAB_STORED:
            plain = block
        else:
            if block[:2] != b"CK":
                raise Unreadable("an MSZIP block without its signature")
            # Each block goes on from the one before: its window is the dictionary.
            inflate = zlib.decompressobj(-15, zdict=window) if window else zlib.decompressobj(-15)
            plain = inflate.decompress(block[2:], CAB_MSZIP_BLOCK + 1)
            window = (window + plain)[-CAB_MSZIP_BLOCK:]
        if len(plain) != size:
            raise Unreadable("a cabinet block of another size than it says")
        out += plain
    return bytes(out)


def installed_files(msi, cabinet_name):
    """[(file name as installed, bytes)] of the cabinet's files, named through
    the File table (its long names); Unreadable when a file has no row."""
    package = read_package(msi)
    names = {}
    for row in package.table("File").rows:
        if len(row) < 3:
            raise Unreadable(f"a File row of {len(row)} fields")
        names[row[0]] = row[2].split("|")[-1]
    found = []
    for key, data in cabinet_files(package.stream(cabinet_name), package.budget):
        if key not in names:
            raise Unreadable(f"cabinet file {key!r} has no File row")
        found.append((names[key], data))
    return found
