// Whole-file reads and writes for tests and benchmarks.
#pragma once

#include <string>

namespace vexocua::testkit {

// The file's bytes as they are; empty when it cannot be read.
std::string ReadFile(const std::string& strPath);

// Replaces the file with strText (created if missing).
void WriteFile(const std::string& strPath, const std::string& strText);

}  // namespace vexocua::testkit
