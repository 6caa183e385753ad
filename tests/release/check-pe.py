"""Checks a shipped exe's PE image: format, imports, runtimes inside it,
size, version block, resources and hardening. Prints one line per check;
exits 1 if any failed.

    check-pe.py EXE VERSION [NAME]
NAME is the program the image must be (Nightjar.exe by default,
NightjarCheck.exe, or NightjarFolderCheck.dll, the .msi's custom action),
whatever the file is called.
"""
import os
import struct
import sys
import xml.etree.ElementTree as ElementTree

try:
    import pefile
except ImportError:
    sys.exit(f"{sys.executable} has no pefile module: install python3-pefile "
             "(scripts/install-deps.sh) or configure with NIGHTJAR_PEFILE_PYTHON")

# Windows' KnownDLLs that the programs may import. The loader takes a
# KnownDLL from the system directory whatever lies beside the exe; any other
# DLL a program imports is looked for in the exe's own folder first, before
# the entry can restrict the search, so a copy planted beside a downloaded
# NightjarCheck.exe would run elevated. The list on a machine is
# HKLM\System\CurrentControlSet\Control\Session Manager\KnownDLLs; see
# https://learn.microsoft.com/windows/win32/dlls/dynamic-link-library-search-order
# (VERSION.dll, for one, is not on it).
KNOWN_DLLS = {name.lower() for name in (
    "advapi32.dll", "kernel32.dll", "msvcrt.dll", "ole32.dll", "oleaut32.dll", "shell32.dll")}

# Windows' own DLLs only: anything else would have to ship beside the exe.
ALLOWED_DLLS = {name.lower() for name in (
    "KERNEL32.dll", "msvcrt.dll", "ole32.dll", "OLEAUT32.dll", "SHELL32.dll")}

# What differs between the shipped programs: the silent one has no console;
# the check is a console program that also reads the registry, permissions
# and version blocks, and judges the driver's wake, Fast Startup and the
# last wake (about 16 KiB of them). Each with its resources and the C
# start-up fits its budget; a runtime dragged back in would not.
PROGRAMS = {
    "Nightjar.exe": {"subsystem": "IMAGE_SUBSYSTEM_WINDOWS_GUI", "budget": 48 * 1024,
                     "dlls": ALLOWED_DLLS},
    "NightjarCheck.exe": {"subsystem": "IMAGE_SUBSYSTEM_WINDOWS_CUI", "budget": 128 * 1024,
                          "dlls": ALLOWED_DLLS | {"advapi32.dll"}},
    # Run by Windows Installer from the package's Binary table as SYSTEM:
    # a DLL with one entry and no resources of its own (the linker marks it
    # a console image; no console is made for a DLL).
    "NightjarFolderCheck.dll": {"subsystem": "IMAGE_SUBSYSTEM_WINDOWS_CUI", "budget": 48 * 1024,
                                "dlls": ALLOWED_DLLS | {"advapi32.dll", "msi.dll"},
                                "exports": ["NightjarJudgeFolder"]},
}
# What only a program carries: no DLL needs them.
PROGRAM_ONLY = ("version block", "icon group", "bare manifest")
# The KnownDLLs rule is the exes': they start from a folder anyone may have
# written to. The custom action is loaded into Windows Installer's own
# process, which already holds msi.dll, from the folder it keeps for SYSTEM.
KNOWN_DLLS_ONLY = ("Nightjar.exe", "NightjarCheck.exe")
assert all(PROGRAMS[name]["dlls"] <= KNOWN_DLLS for name in KNOWN_DLLS_ONLY)

# Texts that only a linked-in runtime brings along, each found in the build
# that still carried them.
RUNTIME_MARKERS = (
    ("libstdc++", b"terminate called"),          # its verbose terminate handler
    ("libstdc++", b"St9bad_alloc"),              # type-info names of std::bad_alloc,
    ("libstdc++", b"St9exception"),              # std::exception
    ("libstdc++", b"St9type_info"),              # and std::type_info
    ("libstdc++", b"N10__cxxabiv1"),             # the C++ ABI's own type-info classes
    ("libstdc++", b"__gnu_cxx::"),               # its lock errors
    ("winpthreads", b"winpthreads/src/"),        # source paths in its assertions
    ("winpthreads", b"T%p %d V=%0X H=%p %s"),    # its thread debug print
    ("winpthreads", b" once %p is %d"),          # pthread_once's
)

MANIFEST_ROOT = "{urn:schemas-microsoft-com:asm.v1}assembly"
IMAGE_FILE_RELOCS_STRIPPED = 0x0001
HARDENING_FLAGS = ("IMAGE_DLLCHARACTERISTICS_DYNAMIC_BASE",
                   "IMAGE_DLLCHARACTERISTICS_HIGH_ENTROPY_VA",
                   "IMAGE_DLLCHARACTERISTICS_NX_COMPAT")


def resources(pe, type_name):
    """(id, language, bytes) of every resource of one type."""
    wanted = pefile.RESOURCE_TYPE[type_name]
    found = []
    root = getattr(pe, "DIRECTORY_ENTRY_RESOURCE", None)
    for kind in root.entries if root else []:
        if kind.id != wanted:
            continue
        for entry in kind.directory.entries:
            for language in entry.directory.entries:
                data = language.data.struct
                found.append((entry.id if entry.name is None else str(entry.name),
                              language.id,
                              pe.get_data(data.OffsetToData, data.Size)))
    return found


def check_format(pe, args):
    if pe.FILE_HEADER.Machine != pefile.MACHINE_TYPE["IMAGE_FILE_MACHINE_AMD64"]:
        yield f"machine is {pe.FILE_HEADER.Machine:#06x}, not x86-64 (0x8664)"
    if pe.OPTIONAL_HEADER.Magic != pefile.OPTIONAL_HEADER_MAGIC_PE_PLUS:
        yield f"optional header magic is {pe.OPTIONAL_HEADER.Magic:#x}, not PE32+ (0x20b)"


def check_subsystem(pe, args):
    wanted_name = PROGRAMS[args.name]["subsystem"]
    wanted = pefile.SUBSYSTEM_TYPE[wanted_name]
    if pe.OPTIONAL_HEADER.Subsystem != wanted:
        name = pefile.SUBSYSTEM_TYPE.get(pe.OPTIONAL_HEADER.Subsystem, "unknown")
        effect = " a console window would open" if wanted_name.endswith("GUI") else \
            " its output would go nowhere"
        yield f"subsystem is {pe.OPTIONAL_HEADER.Subsystem} ({name}), not {wanted_name} ({wanted}):" \
              + effect


def check_imports(pe, args):
    tables = getattr(pe, "DIRECTORY_ENTRY_IMPORT", []) + \
        getattr(pe, "DIRECTORY_ENTRY_DELAY_IMPORT", [])
    if not tables:
        yield "no import table at all"
    for table in tables:
        name = table.dll.decode("ascii", "replace")
        allowed = PROGRAMS[args.name]["dlls"]
        if name.lower() not in allowed:
            yield f"imports {name}, which is not one of Windows' own DLLs" \
                  f" ({', '.join(sorted(allowed))})"


def check_known_dlls(pe, args):
    for table in getattr(pe, "DIRECTORY_ENTRY_IMPORT", []) + \
            getattr(pe, "DIRECTORY_ENTRY_DELAY_IMPORT", []):
        name = table.dll.decode("ascii", "replace")
        if name.lower() not in KNOWN_DLLS:
            yield f"imports {name}, which is not a KnownDLL: a {name} beside the exe would be loaded"


def check_runtimes(pe, args):
    with open(args.exe, "rb") as f:
        image = f.read()
    for runtime, marker in RUNTIME_MARKERS:
        if marker in image:
            yield f"holds {runtime}: {marker.decode('ascii')!r} is in the image"


def size_label(pe, args):
    return f"size {args.size:,} bytes (budget {PROGRAMS[args.name]['budget']:,})"


def check_size(pe, args):
    budget = PROGRAMS[args.name]["budget"]
    if args.size > budget:
        yield f"{args.size - budget:,} bytes over the budget"


def check_version(pe, args):
    expected = args.version
    parts = [int(part) for part in expected.split(".")]
    fixed_expected = ((parts[0] << 16) | parts[1], (parts[2] << 16) | parts[3])
    fixed = getattr(pe, "VS_FIXEDFILEINFO", [])
    if not fixed:
        yield "no version resource"
    for info in fixed:
        for field in ("FileVersion", "ProductVersion"):
            found = (getattr(info, field + "MS"), getattr(info, field + "LS"))
            if found != fixed_expected:
                shown = f"{found[0] >> 16},{found[0] & 0xffff},{found[1] >> 16},{found[1] & 0xffff}"
                yield f"fixed {field} is {shown}, not {expected.replace('.', ',')}"
    tables = [table for info in getattr(pe, "FileInfo", []) for block in info
              if block.Key == b"StringFileInfo" for table in block.StringTable]
    if fixed and not tables:
        yield "version resource has no string table"
    wanted = {"FileVersion": expected, "ProductVersion": expected,
              "InternalName": args.name, "OriginalFilename": args.name}
    for table in tables:
        language = table.LangID.decode("ascii", "replace")
        for key, value in wanted.items():
            found = table.entries.get(key.encode())
            if found is None:
                yield f"string table {language} has no {key}"
            elif found.decode("utf-8", "replace") != value:
                yield f"string table {language}: {key} is {found.decode('utf-8', 'replace')!r}," \
                      f" not {value!r}"


def check_icon(pe, args):
    groups = resources(pe, "RT_GROUP_ICON")
    if not groups:
        yield "no icon group resource: Explorer would show a generic icon"
    icons = {icon_id: data for icon_id, _, data in resources(pe, "RT_ICON")}
    for group_id, _, data in groups:
        # GRPICONDIR: reserved, type, count; then 14-byte entries ending in the icon's id.
        if len(data) < 6:
            yield f"icon group {group_id} is truncated"
            continue
        _, kind, count = struct.unpack_from("<HHH", data)
        if kind != 1 or count == 0 or len(data) < 6 + 14 * count:
            yield f"icon group {group_id} is not an icon directory with images"
            continue
        for index in range(count):
            size, icon_id = struct.unpack_from("<IH", data, 6 + 14 * index + 8)
            if icon_id not in icons:
                yield f"icon group {group_id} names icon {icon_id}, which is missing"
            elif len(icons[icon_id]) != size:
                yield f"icon {icon_id} has {len(icons[icon_id])} bytes, its group says {size}"


def check_manifest(pe, args):
    manifests = resources(pe, "RT_MANIFEST")
    if len(manifests) != 1:
        yield f"{len(manifests)} manifest resources, not exactly one"
        return
    manifest_id, _, data = manifests[0]
    if manifest_id != 1:
        yield f"manifest has id {manifest_id}, not 1: an exe's own manifest must be id 1"
    try:
        root = ElementTree.fromstring(data)
    except ElementTree.ParseError as error:
        yield f"manifest is not well-formed XML: {error}"
        return
    if root.tag != MANIFEST_ROOT:
        yield f"manifest root is {root.tag}, not {MANIFEST_ROOT}"
    if root.get("manifestVersion") != "1.0":
        yield "manifest lacks manifestVersion=\"1.0\": Windows would refuse to start the exe"
    for child in root:
        yield f"manifest is not bare: it holds {child.tag}"
    if (root.text or "").strip():
        yield f"manifest is not bare: it holds text {root.text.strip()!r}"


def check_hardening(pe, args):
    for flag in HARDENING_FLAGS:
        if not pe.OPTIONAL_HEADER.DllCharacteristics & pefile.DLL_CHARACTERISTICS[flag]:
            yield f"{flag.replace('IMAGE_DLLCHARACTERISTICS_', '')} is not set"
    if pe.FILE_HEADER.Characteristics & IMAGE_FILE_RELOCS_STRIPPED:
        yield "relocations are marked stripped: the loader cannot move the image"
    directory = pe.OPTIONAL_HEADER.DATA_DIRECTORY[
        pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_BASERELOC"]]
    if directory.Size == 0 or not getattr(pe, "DIRECTORY_ENTRY_BASERELOC", []):
        yield "no base relocations: ASLR cannot move the image"
    writable = pefile.SECTION_CHARACTERISTICS["IMAGE_SCN_MEM_WRITE"]
    executable = pefile.SECTION_CHARACTERISTICS["IMAGE_SCN_MEM_EXECUTE"]
    for section in pe.sections:
        if section.Characteristics & writable and section.Characteristics & executable:
            name = section.Name.rstrip(b"\0").decode("ascii", "replace")
            yield f"section {name} is both writable and executable"


def check_exports(pe, args):
    wanted = PROGRAMS[args.name].get("exports")
    is_dll = bool(pe.FILE_HEADER.Characteristics & pefile.IMAGE_CHARACTERISTICS["IMAGE_FILE_DLL"])
    if wanted is None:
        if is_dll:
            yield "the image is a DLL, not a program"
        return
    if not is_dll:
        yield "the image is not a DLL"
    directory = getattr(pe, "DIRECTORY_ENTRY_EXPORT", None)
    names = sorted(symbol.name.decode("ascii", "replace") for symbol in directory.symbols
                   if symbol.name) if directory else []
    if names != sorted(wanted):
        yield f"exports {names}, not {sorted(wanted)}"


CHECKS = (
    ("PE32+ x86-64", check_format),
    (lambda pe, args: PROGRAMS[args.name]["subsystem"].replace("IMAGE_SUBSYSTEM_", "") + " subsystem",
     check_subsystem),
    ("imports only Windows' own DLLs", check_imports),
    ("imports only KnownDLLs", check_known_dlls),
    ("no C++ runtime or winpthreads inside", check_runtimes),
    (size_label, check_size),
    ("version block", check_version),
    ("icon group", check_icon),
    ("bare manifest", check_manifest),
    ("hardening", check_hardening),
    ("a program, or a DLL with its entries only", check_exports),
)


class Arguments:
    def __init__(self, argv):
        if len(argv) not in (3, 4):
            sys.exit(__doc__)
        self.exe, self.version = argv[1], argv[2]
        self.name = argv[3] if len(argv) == 4 else "Nightjar.exe"
        if self.name not in PROGRAMS:
            sys.exit(f"no program {self.name!r}; there are: {', '.join(PROGRAMS)}")
        self.size = 0
        if len(self.version.split(".")) != 4:
            sys.exit(f"version {self.version!r} needs four parts")


def main():
    args = Arguments(sys.argv)
    try:
        pe = pefile.PE(args.exe)
    except (OSError, pefile.PEFormatError) as error:
        print(f"FAIL {args.exe} cannot be read as a PE image: {error}")
        return 1
    args.size = os.path.getsize(args.exe)
    failed = 0
    for label, check in CHECKS:
        if label in PROGRAM_ONLY and "exports" in PROGRAMS[args.name]:
            continue
        if check is check_known_dlls and args.name not in KNOWN_DLLS_ONLY:
            continue
        # A label may be worked out from the image, to show a figure.
        name = label(pe, args) if callable(label) else label
        problems = list(check(pe, args))
        if problems:
            failed += 1
            for problem in problems:
                print(f"FAIL {name}: {problem}")
        else:
            print(f"ok   {name}")
    if failed:
        print(f"{failed} of {len(CHECKS)} checks failed for {args.exe}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
