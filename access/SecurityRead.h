#pragma once

#include <windows.h>

// The owner and the access list of one file or folder, as Windows keeps
// them, read once and given back at the end.
class CSecurityRead
{
public:
    CSecurityRead();
    ~CSecurityRead();

    // FALSE with Error() set when it cannot be read.
    BOOL Read(const WCHAR *path);
    PSECURITY_DESCRIPTOR Descriptor() const { return m_descriptor; }
    DWORD Error() const { return m_error; }

private:
    CSecurityRead(const CSecurityRead &);
    CSecurityRead &operator=(const CSecurityRead &);

    PSECURITY_DESCRIPTOR m_descriptor;
    DWORD m_error;
};
