#pragma once

#include <windows.h>

// Where the security of a file or folder comes from: the file system, or,
// for a test, descriptors that Wine cannot keep on a file.
class CSecuritySource
{
public:
    // ERROR_SUCCESS with *descriptor, given back with LocalFree; else why
    // not. Read from the file system unless a test's source says otherwise.
    virtual DWORD Read(const WCHAR *path, PSECURITY_DESCRIPTOR *descriptor);
    static DWORD ReadFromFiles(const WCHAR *path, PSECURITY_DESCRIPTOR *descriptor);

protected:
    ~CSecuritySource() {}
};

// The owner and the access list of one file or folder, as its source keeps
// them, read once and given back at the end.
class CSecurityRead
{
public:
    // source: NULL for the file system.
    explicit CSecurityRead(CSecuritySource *source);
    ~CSecurityRead();

    // FALSE with Error() set when it cannot be read.
    BOOL Read(const WCHAR *path);
    PSECURITY_DESCRIPTOR Descriptor() const { return m_descriptor; }
    DWORD Error() const { return m_error; }

private:
    CSecurityRead(const CSecurityRead &);
    CSecurityRead &operator=(const CSecurityRead &);

    CSecuritySource *m_source;
    PSECURITY_DESCRIPTOR m_descriptor;
    DWORD m_error;
};
