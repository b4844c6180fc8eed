/*
 * Moves whole files through binary streams, so line endings stay as they are.
 */
#include "VexoCUAFiles.h"

#include <fstream>
#include <sstream>

namespace vexocua::testkit {

std::string ReadFile(const std::string& strPath) {
    std::ifstream in(strPath, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void WriteFile(const std::string& strPath, const std::string& strText) {
    // The temporary stream closes here, flushing the text before the return.
    std::ofstream(strPath, std::ios::binary | std::ios::trunc) << strText;
}

}  // namespace vexocua::testkit
