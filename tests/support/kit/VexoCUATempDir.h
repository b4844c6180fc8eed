// Private directories for tests and benchmarks: made by mkdtemp (mode 0700,
// a name no other run can take) and removed with all they hold.
#pragma once

#include <string>

namespace vexocua::testkit {

// The system's directory for temporary files: $TMPDIR, else /tmp.
std::string TempRoot();

// Makes strParent/strStem + six random characters; the path, empty when it
// cannot be made.
std::string MakePrivateDir(const std::string& strStem, const std::string& strParent = TempRoot());

// Removes strPath and all below it; true when nothing of it is left.
bool RemoveTree(const std::string& strPath);

// A private directory for as long as the object lives.
class CTempDir {
public:
    explicit CTempDir(const std::string& strStem, const std::string& strParent = TempRoot())
        : m_strPath(MakePrivateDir(strStem, strParent)) {}
    ~CTempDir() { Remove(); }
    CTempDir(const CTempDir&) = delete;
    CTempDir& operator=(const CTempDir&) = delete;

    // Empty when the directory could not be made.
    const std::string& Path() const { return m_strPath; }
    bool Made() const { return !m_strPath.empty(); }
    // Removes it now rather than at the end; true when nothing of it is left.
    bool Remove();

private:
    std::string m_strPath;
};

}  // namespace vexocua::testkit
