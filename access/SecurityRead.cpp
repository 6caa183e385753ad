#include "SecurityRead.h"

#include <aclapi.h>

CSecurityRead::CSecurityRead()
    : m_descriptor(NULL),
      m_error(ERROR_SUCCESS)
{
}

CSecurityRead::~CSecurityRead()
{
    if (m_descriptor != NULL)
        LocalFree(m_descriptor);
}

BOOL CSecurityRead::Read(const WCHAR *path)
{
    if (m_descriptor != NULL) {
        LocalFree(m_descriptor);
        m_descriptor = NULL;
    }
    PSID owner = NULL;
    PACL dacl = NULL;
    m_error = GetNamedSecurityInfoW(path, SE_FILE_OBJECT,
                                    OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner,
                                    NULL, &dacl, NULL, &m_descriptor);
    if (m_error != ERROR_SUCCESS) {
        m_descriptor = NULL;
        return FALSE;
    }
    return TRUE;
}
