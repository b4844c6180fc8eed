/*
 * Makes uniquely named directories and removes whole trees, reporting failure by an empty path or
 * false.
 */
#include "VexoCUATempDir.h"

#include <stdlib.h>

#include <filesystem>

namespace vexocua::testkit {

std::string TempRoot() {
    return std::filesystem::temp_directory_path().string();
}

std::string MakePrivateDir(const std::string& strStem, const std::string& strParent) {
    std::string strTemplate = (std::filesystem::path(strParent) / (strStem + "XXXXXX")).string();
    // mkdtemp writes the final name over the X's in strTemplate itself.
    return mkdtemp(strTemplate.data()) ? strTemplate : std::string();
}

bool RemoveTree(const std::string& strPath) {
    std::error_code ec;
    std::filesystem::remove_all(strPath, ec);
    return !ec;
}

bool CTempDir::Remove() {
    if (m_strPath.empty()) return true;
    const bool bGone = RemoveTree(m_strPath);
    // Cleared even after a failed removal, so the destructor does not try again.
    m_strPath.clear();
    return bGone;
}

}  // namespace vexocua::testkit
