// Helpers shared by the test programs.
#include "VexoCUATestSupport.h"

#include <cstdlib>
#include <stdexcept>
#include <unistd.h>

CVexoCUATempDir::CVexoCUATempDir(const char* lpPrefix) {
    std::string strTemplate = std::string("/tmp/") + (lpPrefix ? lpPrefix : "vexocua") + ".XXXXXX";
    if (mkdtemp(strTemplate.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    m_strPath = strTemplate;
}

CVexoCUATempDir::~CVexoCUATempDir() {
    std::string strCommand = "rm -rf '" + m_strPath + "'";
    if (std::system(strCommand.c_str()) != 0) {
        // Leftovers in /tmp do no harm to later runs.
    }
}

CVexoCUAScopedEnv::CVexoCUAScopedEnv(const char* lpName, const char* lpValue) : m_strName(lpName) {
    const char* lpOld = std::getenv(lpName);
    m_bHadValue = lpOld != nullptr;
    if (lpOld) m_strOldValue = lpOld;
    if (lpValue)
        setenv(lpName, lpValue, 1);
    else
        unsetenv(lpName);
}

CVexoCUAScopedEnv::~CVexoCUAScopedEnv() {
    if (m_bHadValue)
        setenv(m_strName.c_str(), m_strOldValue.c_str(), 1);
    else
        unsetenv(m_strName.c_str());
}
