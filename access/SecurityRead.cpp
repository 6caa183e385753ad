#include "SecurityRead.h"

#include <aclapi.h>

DWORD CSecuritySource::Read(const WCHAR *path, PSECURITY_DESCRIPTOR *descriptor)
{
    return ReadFromFiles(path, descriptor);
}

DWORD CSecuritySource::ReadFromFiles(const WCHAR *path, PSECURITY_DESCRIPTOR *descriptor)
{
    PSID owner = NULL;
    PACL dacl = NULL;
    *descriptor = NULL;
    DWORD error = GetNamedSecurityInfoW(path, SE_FILE_OBJECT,
                                        OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                        &owner, NULL, &dacl, NULL, descriptor);
    if (error != ERROR_SUCCESS)
        *descriptor = NULL;
    return error;
}

CSecurityRead::CSecurityRead(CSecuritySource *source)
    : m_source(source),
      m_descriptor(NULL),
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
    m_error = m_source != NULL ? m_source->Read(path, &m_descriptor)
                               : CSecuritySource::ReadFromFiles(path, &m_descriptor);
    if (m_error != ERROR_SUCCESS) {
        m_descriptor = NULL;
        return FALSE;
    }
    return TRUE;
}
