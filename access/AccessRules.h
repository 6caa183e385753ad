#pragma once

#include <windows.h>

// Who may change what SYSTEM runs, and the rights that count as a change.
// Shared by NightjarCheck.exe and the package's check of a chosen folder.
namespace AccessRules {
// The accounts that may change the program, its folder and the folders
// above it. TrustedInstaller is a service account with no WELL_KNOWN_SID_TYPE
// of its own: NT SERVICE\TrustedInstaller,
// S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464.
const WELL_KNOWN_SID_TYPE kTrustedGroups[] = {WinLocalSystemSid, WinBuiltinAdministratorsSid};
const DWORD kServiceRid = SECURITY_SERVICE_ID_BASE_RID; // 80
const DWORD kTrustedInstallerRids[] = {956008885, 3418522649, 1831038044, 1853292631, 2271478464};

// What lets an account change a file or folder: write or append (on a
// folder, add a file or a folder), extended attributes, delete a child,
// attributes, delete, and taking over the permissions or the owner.
const ACCESS_MASK kChangeRights = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA
                                  | FILE_WRITE_ATTRIBUTES | FILE_DELETE_CHILD | DELETE | WRITE_DAC
                                  | WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;
// On a folder in the chain: what lets an account delete or rename it, or
// give itself that right. Either DELETE on the object or FILE_DELETE_CHILD
// on its parent is enough
// (https://learn.microsoft.com/en-us/windows-hardware/drivers/ifs/delete-on-close,
// https://learn.microsoft.com/en-us/windows/win32/fileio/file-access-rights-constants),
// and an owner has WRITE_DAC whatever the list says
// (https://learn.microsoft.com/en-us/windows/win32/secauthz/owner-of-a-new-object).
const ACCESS_MASK kRemoveRights = DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_ALL;
// On its parent: delete or rename what it holds.
const ACCESS_MASK kRemoveChildRights = FILE_DELETE_CHILD | WRITE_DAC | WRITE_OWNER | GENERIC_ALL;
// On its parent: create a folder in it (FILE_ADD_SUBDIRECTORY is
// FILE_APPEND_DATA, which GENERIC_WRITE includes). Harmless where nothing can
// be removed: on Windows, Authenticated Users may create folders in C:\.
const ACCESS_MASK kCreateFolderRights =
    FILE_ADD_SUBDIRECTORY | GENERIC_WRITE | GENERIC_ALL | WRITE_DAC | WRITE_OWNER;
// Audit, alarm, label, attribute, policy, trust-label and access-filter
// entries, types 0xD to 0x15, grant nothing
// (https://learn.microsoft.com/en-us/windows/win32/api/winnt/ns-winnt-ace_header);
// the toolchain's headers name them up to 0x13.
const BYTE kLastAceTypeGrantingNothing = 0x15;
} // namespace AccessRules
