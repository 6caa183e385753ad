/*
 * Creates a uniquely named folder in the temp directory and deletes it with its files on
 * destruction.
 */
#include "TempFolder.h"

#include <windows.h>

TempFolder::TempFolder()
{
    char base[MAX_PATH];
    char name[MAX_PATH];
    GetTempPathA(sizeof(base), base);
    GetTempFileNameA(base, "nj", 0, name); // reserves a unique name as a file
    // The placeholder file must go before a folder can take its name.
    DeleteFileA(name);
    CreateDirectoryA(name, NULL);
    m_path = name;
}

TempFolder::~TempFolder()
{
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((m_path + "\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
                DeleteFileA(File(found.cFileName).c_str());
        } while (FindNextFileA(search, &found));
        // An open search would keep the folder in use.
        FindClose(search);
    }
    RemoveDirectoryA(m_path.c_str());
}
