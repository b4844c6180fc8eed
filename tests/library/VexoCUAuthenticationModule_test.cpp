// Loading and unloading the shared library: it registers itself as an
// extension module, does nothing else at load time, and shows only its
// public names.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/stat.h>

#include <cstdio>
#include <dirent.h>
#include <regex>
#include <string>

#include "VexoAfxModule.h"
#include "VexoCUATestSupport.h"

namespace {

bool IsRegistered(const std::string& strPath) {
    CStringArray paths;
    AfxGetExtensionModulePaths(paths);
    for (const CString& p : paths)
        if (p.str() == strPath) return true;
    return false;
}

int CountEntries(const std::string& strDir) {
    int n = 0;
    if (DIR* pDir = opendir(strDir.c_str())) {
        while (dirent* pEntry = readdir(pDir))
            if (std::string(pEntry->d_name) != "." && std::string(pEntry->d_name) != "..") ++n;
        closedir(pDir);
    }
    return n;
}

TEST(VexoCUAuthenticationModuleTest, RegistersOnLoadAndUnregistersOnUnload) {
    CVexoCUATempDir runtimeDir("vexocua-module");
    chmod(runtimeDir.Path().c_str(), 0700);
    CVexoCUAScopedEnv xdg("XDG_RUNTIME_DIR", runtimeDir.Path().c_str());

    const std::string strLibrary = VEXOCUA_LIBRARY_FILE;
    void* pHandle = dlopen(strLibrary.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(pHandle, nullptr) << dlerror();
    Dl_info info{};
    void* pFactory =
        dlsym(pHandle, "_Z21VexoCUACreateInstance19CIDCUAUTHENTICATIONPP14CCommBaseClass");
    ASSERT_NE(pFactory, nullptr) << "the factory is exported";
    ASSERT_NE(dladdr(pFactory, &info), 0);
    const std::string strLoaded = info.dli_fname;
    EXPECT_TRUE(IsRegistered(strLoaded)) << strLoaded;
    // Loading touched no shared memory and started nothing.
    EXPECT_EQ(CountEntries(runtimeDir.Path()), 0);

    ASSERT_EQ(dlclose(pHandle), 0);
    EXPECT_FALSE(IsRegistered(strLoaded));
    // The library really left the process (nothing pins it in memory).
    EXPECT_EQ(dlopen(strLibrary.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr);
}

TEST(VexoCUAuthenticationModuleTest, ExportsOnlyItsPublicNames) {
    std::string strCommand = std::string("nm -D --defined-only -C '") + VEXOCUA_LIBRARY_FILE + "'";
    FILE* pPipe = popen(strCommand.c_str(), "r");
    ASSERT_NE(pPipe, nullptr);
    // Public names: the factory and exported functions, the public classes and
    // records with their type information; plus the linker's own markers.
    const std::regex allowed(
        R"(^(VexoCUA\w*\(.*|CVexoCUA\w*(::.*)?|(typeinfo|typeinfo name|vtable|VTT) for CVexoCUA\w*|_init|_fini|_edata|_end|__bss_start|VEXOCUA.*)$)");
    char line[8192];
    int nSymbols = 0;
    while (fgets(line, sizeof(line), pPipe)) {
        std::string strLine(line);
        if (!strLine.empty() && strLine.back() == '\n') strLine.pop_back();
        // "<address> <type> <name>"
        size_t nSecond = strLine.find(' ', strLine.find(' ') + 1);
        if (nSecond == std::string::npos) continue;
        std::string strName = strLine.substr(nSecond + 1);
        ++nSymbols;
        EXPECT_TRUE(std::regex_match(strName, allowed)) << "exported: " << strName;
    }
    EXPECT_EQ(pclose(pPipe), 0);
    EXPECT_GT(nSymbols, 0);
}

}  // namespace
