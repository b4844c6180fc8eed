// The DLL as a Windows process loads it: DllMain registers it as an extension
// module and unregisters it at unload, and its export table holds the public
// names only (the Linux build checks the same with nm -D).
#include <gtest/gtest.h>

#include <windows.h>

#include <cxxabi.h>

#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "VexoAfxCodePage.h"
#include "VexoAfxModule.h"

namespace {

bool IsRegistered(const std::string& strPath) {
    CStringArray paths;
    AfxGetExtensionModulePaths(paths);
    for (const CString& p : paths)
        if (p.str() == strPath) return true;
    return false;
}

std::string ModulePath(HMODULE hModule) {
    wchar_t wszPath[MAX_PATH];
    const DWORD nLength = ::GetModuleFileNameW(hModule, wszPath, MAX_PATH);
    return AfxUnicodeToAnsi(std::u16string(reinterpret_cast<const char16_t*>(wszPath), nLength))
        .str();
}

// The names of the loaded module's export table, as its PE headers list them.
std::vector<std::string> ExportedNames(HMODULE hModule) {
    const auto* pBase = reinterpret_cast<const unsigned char*>(hModule);
    const auto* pDos = reinterpret_cast<const IMAGE_DOS_HEADER*>(pBase);
    const auto* pNt = reinterpret_cast<const IMAGE_NT_HEADERS*>(pBase + pDos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& dir =
        pNt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    std::vector<std::string> vcNames;
    if (dir.VirtualAddress == 0) return vcNames;
    const auto* pExports =
        reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(pBase + dir.VirtualAddress);
    const auto* pNames = reinterpret_cast<const DWORD*>(pBase + pExports->AddressOfNames);
    for (DWORD i = 0; i < pExports->NumberOfNames; ++i)
        vcNames.emplace_back(reinterpret_cast<const char*>(pBase + pNames[i]));
    return vcNames;
}

std::string Demangled(const std::string& strName) {
    int nStatus = 0;
    char* lpDemangled = abi::__cxa_demangle(strName.c_str(), nullptr, nullptr, &nStatus);
    if (nStatus != 0 || lpDemangled == nullptr) return strName;
    std::string strText(lpDemangled);
    std::free(lpDemangled);
    return strText;
}

class DllTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_hModule = ::LoadLibraryA(VEXOCUA_LIBRARY_FILE);
        ASSERT_NE(nullptr, m_hModule) << "LoadLibrary: error " << ::GetLastError();
    }
    void TearDown() override {
        if (m_hModule != nullptr) ::FreeLibrary(m_hModule);
    }
    HMODULE m_hModule = nullptr;
};

TEST_F(DllTest, RegistersOnLoadAndUnregistersOnUnload) {
    const std::string strPath = ModulePath(m_hModule);
    ASSERT_FALSE(strPath.empty());
    EXPECT_TRUE(IsRegistered(strPath)) << strPath;
    // The factory is found by the name a caller's import uses.
    EXPECT_NE(nullptr,
              reinterpret_cast<void*>(::GetProcAddress(
                  m_hModule, "_Z21VexoCUACreateInstance19CIDCUAUTHENTICATIONPP14CCommBaseClass")));
    // The platform layer finds the module that holds an address in the DLL.
    const void* pInside = reinterpret_cast<const void*>(::GetProcAddress(
        m_hModule, "_Z21VexoCUACreateInstance19CIDCUAUTHENTICATIONPP14CCommBaseClass"));
    EXPECT_EQ(static_cast<HINSTANCE>(m_hModule), AfxGetModuleHandleOf(pInside));

    ASSERT_TRUE(::FreeLibrary(m_hModule));
    m_hModule = nullptr;
    EXPECT_FALSE(IsRegistered(strPath));
    // Nothing pins it: the DLL really left the process.
    EXPECT_EQ(nullptr, ::GetModuleHandleA(VEXOCUA_LIBRARY_FILE));
}

TEST_F(DllTest, ExportsOnlyItsPublicNames) {
    // Public names: the factory and exported functions, the public classes and
    // records with their type information. No linker markers exist on Windows.
    const std::regex allowed(
        R"(^(VexoCUA\w*\(.*|CVexoCUA\w*(::.*)?|(typeinfo|typeinfo name|vtable|VTT) for CVexoCUA\w*|VEXOCUA.*)$)");
    const std::vector<std::string> vcNames = ExportedNames(m_hModule);
    bool bFactory = false;
    bool bUserName = false;
    for (const std::string& strName : vcNames) {
        const std::string strText = Demangled(strName);
        EXPECT_TRUE(std::regex_match(strText, allowed))
            << "exported: " << strText << " (" << strName << ")";
        bFactory = bFactory || strText.rfind("VexoCUACreateInstance(", 0) == 0;
        // windows.h renames the method for the DLL and every caller alike.
        bUserName = bUserName || strText.rfind("CVexoCUALoginUserInfo1::GetUserNameA(", 0) == 0;
    }
    EXPECT_TRUE(bFactory);
    EXPECT_TRUE(bUserName);
    EXPECT_GT(vcNames.size(), 100u);
}

}  // namespace
