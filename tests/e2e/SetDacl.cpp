// Gives a file or folder the access list of an SDDL string, protected from
// inheritance, so a scenario can set the permissions Wine's installer does
// not:  set_dacl.exe PATH SDDL
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <stdio.h>

int wmain(int count, wchar_t **arguments)
{
    if (count != 3) {
        fprintf(stderr, "usage: set_dacl PATH SDDL\n");
        return 2;
    }
    PSECURITY_DESCRIPTOR descriptor = NULL;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(arguments[2], SDDL_REVISION_1,
                                                              &descriptor, NULL)) {
        fprintf(stderr, "set_dacl: not an SDDL string (error %lu)\n", GetLastError());
        return 1;
    }
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL dacl = NULL;
    DWORD error = ERROR_INVALID_SECURITY_DESCR;
    if (GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted) && present) {
        error =
            SetNamedSecurityInfoW(arguments[1], SE_FILE_OBJECT,
                                  DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                  NULL, NULL, dacl, NULL);
    }
    LocalFree(descriptor);
    if (error != ERROR_SUCCESS) {
        fprintf(stderr, "set_dacl: SetNamedSecurityInfoW failed (error %lu)\n", error);
        return 1;
    }
    return 0;
}
