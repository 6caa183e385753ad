#include "Installation.h"

#include <stdio.h>
#include <string.h>

#include "CheckNames.h"
#include "ErrorText.h"

namespace {

const WCHAR kFolderCheck[] = L"install-folder";
const WCHAR kProgramCheck[] = L"program";
const WCHAR kVersionCheck[] = L"version-value";

// A string value as the package writes it; error is the registry's answer
// (ERROR_UNSUPPORTED_TYPE for any other type, an expandable string
// included, ERROR_MORE_DATA when it does not fit).
LONG ReadString(HKEY key, const WCHAR *name, WCHAR *value, DWORD size)
{
    DWORD bytes = size * sizeof(WCHAR);
    return RegGetValueW(key, NULL, name, RRF_RT_REG_SZ | RRF_NOEXPAND, NULL, value, &bytes);
}

// "X:\..." only: the value is read by an elevated process and names where
// the program it vouches for lives, so a relative path or a device name
// that would depend on the current folder is not taken.
BOOL IsAbsoluteFolder(const WCHAR *path)
{
    WCHAR drive = path[0];
    return ((drive >= L'A' && drive <= L'Z') || (drive >= L'a' && drive <= L'z')) && path[1] == L':'
           && path[2] == L'\\';
}

// Four numbers of at most 65535, separated by dots.
BOOL IsFourFieldVersion(const WCHAR *text)
{
    for (int field = 0; field < 4; ++field) {
        if (field > 0 && *text++ != L'.')
            return FALSE;
        DWORD number = 0;
        int digits = 0;
        for (; *text >= L'0' && *text <= L'9'; ++text, ++digits) {
            number = number * 10 + (*text - L'0');
            if (digits == 5 || number > 0xFFFF)
                return FALSE;
        }
        if (digits == 0)
            return FALSE;
    }
    return *text == L'\0';
}

// VS_VERSIONINFO's head: its length, its value's length, its type and its
// key, then the fixed part at the next four-byte boundary.
BOOL FixedFileInfo(const BYTE *block, DWORD size, VS_FIXEDFILEINFO *fixed)
{
    const DWORD keyOffset = 3 * sizeof(WORD);
    const DWORD keyBytes = sizeof(CheckNames::kVersionInfoKey);
    const DWORD valueOffset = (keyOffset + keyBytes + 3) & ~3UL;
    if (size < valueOffset + sizeof(VS_FIXEDFILEINFO))
        return FALSE;
    WORD header[3];
    CopyMemory(header, block, sizeof(header));
    if (header[0] < valueOffset + sizeof(VS_FIXEDFILEINFO) || header[0] > size
        || header[1] < sizeof(VS_FIXEDFILEINFO)
        || memcmp(block + keyOffset, CheckNames::kVersionInfoKey, keyBytes) != 0)
        return FALSE;
    CopyMemory(fixed, block + valueOffset, sizeof(VS_FIXEDFILEINFO));
    return fixed->dwSignature == CheckNames::kFixedFileInfoSignature;
}

} // namespace

CInstallation::CInstallation()
    : m_folder(),
      m_program(),
      m_version(),
      m_hasFolder(FALSE),
      m_hasProgram(FALSE)
{
}

BOOL CInstallation::HasFolder() const
{
    return m_hasFolder;
}

const WCHAR *CInstallation::Folder() const
{
    return m_folder;
}

const WCHAR *CInstallation::Program() const
{
    return m_program;
}

BOOL CInstallation::HasProgram() const
{
    return m_hasProgram;
}

void CInstallation::Check(CReport *report)
{
    HKEY key = NULL;
    // The 64-bit view, where the 64-bit package writes, whatever reads it.
    LONG error = RegOpenKeyExW(HKEY_LOCAL_MACHINE, CheckNames::kProductKey, 0,
                               KEY_QUERY_VALUE | KEY_WOW64_64KEY, &key);
    if (error != ERROR_SUCCESS) {
        WCHAR text[ERROR_TEXT_LENGTH];
        DescribeWin32Error(error, text);
        report->Add(kFolderCheck, CHECK_FAIL, L"RegOpenKeyExW HKLM\\%ls: %ls",
                    CheckNames::kProductKey, text);
        report->Add(kProgramCheck, CHECK_SKIP, L"no install folder to look in");
        report->Add(kVersionCheck, CHECK_SKIP, L"HKLM\\%ls cannot be read",
                    CheckNames::kProductKey);
        return;
    }
    CheckFolder(key, report);
    CheckProgram(report);
    CheckVersionValue(key, report);
    RegCloseKey(key);
}

void CInstallation::CheckFolder(HKEY key, CReport *report)
{
    // Room for the program's name after the folder and its backslash.
    const DWORD room = MAX_PATH - 1 - (sizeof(CheckNames::kProgramName) / sizeof(WCHAR));
    LONG error = ReadString(key, CheckNames::kFolderValue, m_folder, room);
    if (error != ERROR_SUCCESS) {
        m_folder[0] = L'\0';
        WCHAR text[ERROR_TEXT_LENGTH];
        DescribeWin32Error(error, text);
        report->Add(kFolderCheck, CHECK_FAIL, L"RegGetValueW HKLM\\%ls %ls: %ls",
                    CheckNames::kProductKey, CheckNames::kFolderValue, text);
        return;
    }
    if (!IsAbsoluteFolder(m_folder)) {
        report->Add(kFolderCheck, CHECK_FAIL,
                    L"HKLM\\%ls %ls is \"%ls\", not a full path on a drive",
                    CheckNames::kProductKey, CheckNames::kFolderValue, m_folder);
        m_folder[0] = L'\0';
        return;
    }
    int length = lstrlenW(m_folder);
    if (m_folder[length - 1] != L'\\') {
        m_folder[length] = L'\\';
        m_folder[length + 1] = L'\0';
    }
    _snwprintf(m_program, MAX_PATH - 1, L"%ls%ls", m_folder, CheckNames::kProgramName);
    m_program[MAX_PATH - 1] = L'\0';
    m_hasFolder = TRUE;
    report->Add(kFolderCheck, CHECK_PASS, L"%ls (HKLM\\%ls %ls)", m_folder, CheckNames::kProductKey,
                CheckNames::kFolderValue);
}

// The version resource read as data, with kernel32 alone: the image is
// mapped, never run. Its bytes come from a file in the install folder and
// are judged within the resource's own size.
BOOL CInstallation::ReadProgramVersion(DWORD *error, const WCHAR **call)
{
    *call = L"LoadLibraryExW";
    HMODULE image = LoadLibraryExW(
        m_program, NULL, LOAD_LIBRARY_AS_DATAFILE_EXCLUSIVE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    if (image == NULL) {
        *error = GetLastError();
        return FALSE;
    }
    BOOL read = FALSE;
    *call = L"FindResourceW";
    HRSRC resource = FindResourceW(image, MAKEINTRESOURCEW(VS_VERSION_INFO),
                                   MAKEINTRESOURCEW(CheckNames::kVersionResourceType));
    HGLOBAL loaded = resource != NULL ? LoadResource(image, resource) : NULL;
    const BYTE *block = loaded != NULL ? static_cast<const BYTE *>(LockResource(loaded)) : NULL;
    DWORD size = resource != NULL ? SizeofResource(image, resource) : 0;
    if (block == NULL) {
        *error = GetLastError();
    } else {
        VS_FIXEDFILEINFO fixed;
        read = FixedFileInfo(block, size, &fixed);
        *error = read ? ERROR_SUCCESS : ERROR_RESOURCE_TYPE_NOT_FOUND;
        if (read) {
            _snwprintf(m_version, 31, L"%u.%u.%u.%u", HIWORD(fixed.dwFileVersionMS),
                       LOWORD(fixed.dwFileVersionMS), HIWORD(fixed.dwFileVersionLS),
                       LOWORD(fixed.dwFileVersionLS));
            m_version[31] = L'\0';
        }
    }
    FreeLibrary(image);
    return read;
}

void CInstallation::CheckProgram(CReport *report)
{
    if (!m_hasFolder) {
        report->Add(kProgramCheck, CHECK_SKIP, L"no install folder to look in");
        return;
    }
    WCHAR text[ERROR_TEXT_LENGTH];
    DWORD attributes = GetFileAttributesW(m_program);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        DescribeWin32Error(GetLastError(), text);
        report->Add(kProgramCheck, CHECK_FAIL, L"GetFileAttributesW %ls: %ls", m_program, text);
        return;
    }
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        report->Add(kProgramCheck, CHECK_FAIL, L"%ls is a folder", m_program);
        return;
    }
    m_hasProgram = TRUE;
    DWORD error = ERROR_SUCCESS;
    const WCHAR *call = NULL;
    if (!ReadProgramVersion(&error, &call)) {
        DescribeWin32Error(error, text);
        report->Add(kProgramCheck, CHECK_FAIL, L"%ls %ls: %ls", call, m_program, text);
        return;
    }
    report->Add(kProgramCheck, CHECK_PASS, L"%ls, version %ls", m_program, m_version);
}

void CInstallation::CheckVersionValue(HKEY key, CReport *report)
{
    WCHAR recorded[32];
    LONG error = ReadString(key, CheckNames::kVersionValue, recorded, 32);
    if (error == ERROR_FILE_NOT_FOUND) {
        report->Add(kVersionCheck, CHECK_SKIP,
                    L"HKLM\\%ls has no %ls value: the package writes none", CheckNames::kProductKey,
                    CheckNames::kVersionValue);
        return;
    }
    if (error != ERROR_SUCCESS) {
        WCHAR text[ERROR_TEXT_LENGTH];
        DescribeWin32Error(error, text);
        report->Add(kVersionCheck, CHECK_FAIL, L"RegGetValueW HKLM\\%ls %ls: %ls",
                    CheckNames::kProductKey, CheckNames::kVersionValue, text);
        return;
    }
    if (!IsFourFieldVersion(recorded)) {
        report->Add(kVersionCheck, CHECK_FAIL, L"\"%ls\" is not a version of four numbers",
                    recorded);
    } else if (m_version[0] == L'\0') {
        report->Add(kVersionCheck, CHECK_SKIP, L"%ls; the program's own version is unknown",
                    recorded);
    } else if (lstrcmpW(recorded, m_version) != 0) {
        report->Add(kVersionCheck, CHECK_FAIL, L"%ls, but %ls is version %ls", recorded,
                    CheckNames::kProgramName, m_version);
    } else {
        report->Add(kVersionCheck, CHECK_PASS, L"%ls, the program's own", recorded);
    }
}
