// Helpers shared by the test programs.
#pragma once

#include <string>

// A private directory under /tmp, removed with everything in it at the end.
class CVexoCUATempDir {
public:
    explicit CVexoCUATempDir(const char* lpPrefix = "vexocua");
    ~CVexoCUATempDir();
    CVexoCUATempDir(const CVexoCUATempDir&) = delete;
    CVexoCUATempDir& operator=(const CVexoCUATempDir&) = delete;
    const std::string& Path() const { return m_strPath; }

private:
    std::string m_strPath;
};

// Sets (or, with a null value, unsets) an environment variable for a scope.
class CVexoCUAScopedEnv {
public:
    CVexoCUAScopedEnv(const char* lpName, const char* lpValue);
    ~CVexoCUAScopedEnv();
    CVexoCUAScopedEnv(const CVexoCUAScopedEnv&) = delete;
    CVexoCUAScopedEnv& operator=(const CVexoCUAScopedEnv&) = delete;

private:
    std::string m_strName;
    std::string m_strOldValue;
    bool m_bHadValue = false;
};
