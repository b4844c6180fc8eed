// Helpers shared by the test programs.
#include "VexoCUATestSupport.h"

#include <cstdlib>
#include <stdexcept>

#ifdef _WIN32
#include <windows.h>

#include <atomic>
#include <filesystem>
#include <string>

namespace {

// No setenv on Windows; the C runtime's environment is the one getenv reads.
void setenv(const char* lpName, const char* lpValue, int) {
    // Overwrites any old value, which matches the flag of 1 that the callers pass.
    _putenv_s(lpName, lpValue);
}

void unsetenv(const char* lpName) {
    // An empty value removes the variable in the C runtime, so on Windows setting "" and unsetting
    // come to the same.
    _putenv_s(lpName, "");
}

}  // namespace

// Builds prefix.process.counter.tick and tries up to 100 names. The counter moves on with each try
// and is atomic, so threads do not get the same number.
CVexoCUATempDir::CVexoCUATempDir(const char* lpPrefix) {
    static std::atomic<unsigned> s_nCounter{0};
    std::error_code ec;
    const std::filesystem::path base = std::filesystem::temp_directory_path(ec);
    for (int nTry = 0; nTry < 100; ++nTry) {
        std::string strName = std::string(lpPrefix ? lpPrefix : "vexocua") + "." +
                              std::to_string(::GetCurrentProcessId()) + "." +
                              std::to_string(s_nCounter.fetch_add(1)) + "." +
                              std::to_string(::GetTickCount());
        std::filesystem::path path = base / strName;
        // Returns false for a directory that already exists, so a taken name leads to another try
        // instead of being shared.
        if (std::filesystem::create_directory(path, ec)) {
            m_strPath = path.string();
            return;
        }
    }
    throw std::runtime_error("no temporary directory");
}

CVexoCUATempDir::~CVexoCUATempDir() {
    std::error_code ec;
    std::filesystem::remove_all(m_strPath, ec);
}

#else
#include <unistd.h>

#include "VexoCUATempDir.h"

CVexoCUATempDir::CVexoCUATempDir(const char* lpPrefix) {
    m_strPath = vexocua::testkit::MakePrivateDir(std::string(lpPrefix ? lpPrefix : "vexocua") + ".",
                                                 "/tmp");
    if (m_strPath.empty()) throw std::runtime_error("mkdtemp failed");
}

CVexoCUATempDir::~CVexoCUATempDir() {
    // Leftovers in /tmp do no harm to later runs.
    vexocua::testkit::RemoveTree(m_strPath);
}
#endif  // _WIN32

// Copies the old value before changing the variable, since the change may invalidate lpOld.
CVexoCUAScopedEnv::CVexoCUAScopedEnv(const char* lpName, const char* lpValue) : m_strName(lpName) {
    const char* lpOld = std::getenv(lpName);
    m_bHadValue = lpOld != nullptr;
    if (lpOld) m_strOldValue = lpOld;
    if (lpValue)
        setenv(lpName, lpValue, 1);
    else
        unsetenv(lpName);
}

// Restores the state from construction, so scopes on the same name must end in reverse order.
CVexoCUAScopedEnv::~CVexoCUAScopedEnv() {
    if (m_bHadValue)
        setenv(m_strName.c_str(), m_strOldValue.c_str(), 1);
    else
        unsetenv(m_strName.c_str());
}
