#pragma once

#include <string>

// A fresh folder under the temporary directory, removed with its files.
class TempFolder
{
public:
    TempFolder();
    ~TempFolder();

    const std::string &Path() const { return m_path; }
    std::string File(const std::string &name) const { return m_path + "\\" + name; }

private:
    std::string m_path;
};
