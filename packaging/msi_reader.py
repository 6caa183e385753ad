"""Reads a Windows Installer package: its tables, streams and summary
through msitools' msiinfo, and the files of its cabinet, all in memory.

The one reader of .msi files for the build, the recipients' check and the
tests. A package may come from anywhere: no name inside it decides where
anything is written (msiinfo prints to a pipe, the cabinet is taken apart
here), and a name no release holds is reported, never used as a path.
"""
import shutil
import struct
import subprocess
import zlib

# Summary fields as msiinfo suminfo names them.
REVISION = "Revision number (UUID)"
# Far beyond any release; a larger input is refused before it is read whole.
SIZE_LIMIT = 64 << 20
# Seconds a reading tool may take on one package; any release takes one or two.
TOOL_TIMEOUT = 300
# Cabinet header flags, and the compression kinds a cabinet of wixl's uses.
CAB_PREVIOUS, CAB_NEXT, CAB_RESERVE = 0x1, 0x2, 0x4
CAB_STORED, CAB_MSZIP = 0, 1
CAB_MSZIP_BLOCK = 32768


class Unreadable(Exception):
    """The package, or part of it, cannot be read as a release's could."""


class MissingTool(Exception):
    """msiinfo is not installed: nothing can be said about the package."""


def unsafe_name(name):
    """Why a name of a stream, table or file cannot be a release's, or None.
    The one control character allowed is the \\x05 that starts the names of
    the summary's and the signature's streams."""
    name = name[1:] if name.startswith("\x05") else name
    if "/" in name or "\\" in name:
        return "holds a path separator"
    if ".." in name:
        return "holds '..'"
    if any(ord(c) < 0x20 or ord(c) == 0x7F for c in name):
        return "holds a control character"
    if not name:
        return "is empty"
    return None


def msiinfo(*args):
    """msiinfo's output as bytes."""
    if shutil.which("msiinfo") is None:
        raise MissingTool("msiinfo is missing (Debian package msitools; scripts/install-deps.sh installs it)")
    try:
        done = subprocess.run(["msiinfo", *args], capture_output=True, timeout=TOOL_TIMEOUT)
    except subprocess.TimeoutExpired:
        raise Unreadable(f"msiinfo {args[0]} did not end within {TOOL_TIMEOUT} s") from None
    if done.returncode != 0:
        raise Unreadable(f"msiinfo {args[0]}: {done.stderr.decode('utf-8', 'replace').strip()}")
    return done.stdout


def lines(data):
    return [line.rstrip("\r") for line in data.decode("utf-8", "replace").split("\n") if line.rstrip("\r")]


def tables(msi):
    return lines(msiinfo("tables", msi))


def streams(msi):
    return lines(msiinfo("streams", msi))


def stream(msi, name):
    return msiinfo("extract", msi, name)


class Table:
    """One table as msiinfo export gives it: the column names, their types,
    the key line, and the rows as lists of fields."""

    def __init__(self, exported):
        # Header lines may be empty (_ForceCodepage's are); rows are not.
        text = [line.rstrip("\r") for line in exported.decode("utf-8", "replace").split("\n")]
        text = text[:3] + [line for line in text[3:] if line]
        if len(text) < 3:
            raise Unreadable("an exported table without its three header lines")
        self.columns, self.types, self.keys = (line.split("\t") for line in text[:3])
        self.rows = [line.split("\t") for line in text[3:]]
        self.text = exported


def table(msi, name):
    return Table(msiinfo("export", msi, name))


def summary(msi):
    """{field: value} of the summary information, as msiinfo suminfo names them."""
    return dict(line.split(": ", 1) for line in lines(msiinfo("suminfo", msi)) if ": " in line)


def cabinet_files(data):
    """[(name, bytes)] of a cabinet, in its order, duplicates kept. Only what a
    one-cabinet package holds: stored or MSZIP folders, no chained cabinets."""
    try:
        return list(read_cabinet(data))
    except (struct.error, zlib.error, IndexError, UnicodeDecodeError) as error:
        raise Unreadable(f"a damaged cabinet ({error})") from None


def read_cabinet(data):
    if data[:4] != b"MSCF":
        raise Unreadable("not a cabinet")
    size, files_at = struct.unpack_from("<I4xI", data, 8)
    folders_count, files_count, flags = struct.unpack_from("<HHH", data, 26)
    if size != len(data):
        raise Unreadable(f"a cabinet of {len(data)} bytes that says it has {size}")
    if flags & (CAB_PREVIOUS | CAB_NEXT):
        raise Unreadable("a cabinet chained to another")
    at, folder_reserve, data_reserve = 36, 0, 0
    if flags & CAB_RESERVE:
        header_reserve, folder_reserve, data_reserve = struct.unpack_from("<HBB", data, at)
        at += 4 + header_reserve
    folders = []
    for _ in range(folders_count):
        start, blocks, kind = struct.unpack_from("<IHH", data, at)
        at += 8 + folder_reserve
        folders.append(unpack_folder(data, start, blocks, kind & 0xF, data_reserve))
    at = files_at
    for _ in range(files_count):
        length, offset, folder = struct.unpack_from("<IIH", data, at)
        end = data.index(b"\0", at + 16)
        name = data[at + 16:end].decode("utf-8")
        at = end + 1
        if folder >= len(folders) or offset + length > len(folders[folder]):
            raise Unreadable(f"cabinet file {name!r} lies outside its folder")
        yield name, folders[folder][offset:offset + length]


def unpack_folder(data, at, blocks, kind, reserve):
    if kind not in (CAB_STORED, CAB_MSZIP):
        raise Unreadable(f"a cabinet folder compressed with kind {kind}")
    out, window = bytearray(), b""
    for _ in range(blocks):
        packed_size, size = struct.unpack_from("<4xHH", data, at)
        block = data[at + 8 + reserve:at + 8 + reserve + packed_size]
        at += 8 + reserve + packed_size
        if len(block) != packed_size:
            raise Unreadable("a cabinet block runs past the end")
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
        if len(out) > SIZE_LIMIT:
            raise Unreadable("a cabinet larger than any release's")
    return bytes(out)


def installed_files(msi, cabinet_name):
    """[(file name as installed, bytes)] of the cabinet's files, named through
    the File table (its long names); Unreadable when a file has no row."""
    names = {}
    for row in table(msi, "File").rows:
        if len(row) < 3:
            raise Unreadable(f"a File row of {len(row)} fields")
        names[row[0]] = row[2].split("|")[-1]
    found = []
    for key, data in cabinet_files(stream(msi, cabinet_name)):
        if key not in names:
            raise Unreadable(f"cabinet file {key!r} has no File row")
        found.append((names[key], data))
    return found
