// The SSO login cache's directory key on Windows, for the end-to-end test that
// moves entries between the systems: the key file holds the key under DPAPI
// for this user, which only a program of this user on Windows can open.
//   VexoCUASsoKey unwrap      prints the key of the user's cache (hex)
//   VexoCUASsoKey wrap HEX    makes HEX the key of the user's cache
#include <windows.h>

#include <shlobj.h>

#include <cstdio>
#include <string>
#include <vector>

#include "OccapCacheFiles.h"
#include "VexoAfxCodePage.h"

namespace {

const char kKeyFile[] = "sso.key";

// %LOCALAPPDATA%\vexo\login-cache, where the client keeps its caches by default.
std::string CacheDirectory() {
    PWSTR lpPath = nullptr;
    if (SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &lpPath) != S_OK) return {};
    const std::wstring strPath = std::wstring(lpPath) + L"\\vexo\\login-cache";
    CoTaskMemFree(lpPath);
    return AfxUnicodeToUtf8(std::u16string(strPath.begin(), strPath.end()));
}

int Fail(const std::string& strWhy) {
    std::printf("error %s\n", strWhy.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string strOp = argc > 1 ? argv[1] : "";
    if (strOp != "unwrap" && !(strOp == "wrap" && argc == 3))
        return Fail("usage: VexoCUASsoKey unwrap | wrap HEX");
    OccapCacheEnsureSodium();
    std::string strError;
    COccapCacheFd dir(OccapOpenCacheDirectory(CacheDirectory(), strOp == "wrap", strError));
    if (dir.Get() < 0) return Fail(strError);
    if (strOp == "unwrap") {
        std::string strText;
        std::vector<unsigned char> rcKey;
        if (!OccapReadCacheFile(dir.Get(), kKeyFile, strText) ||
            !OccapCacheUnwrapSecret(strText, rcKey))
            return Fail("no key this user can open");
        for (unsigned char b : rcKey) std::printf("%02x", b);
        std::printf("\n");
        return 0;
    }
    const std::string strHex = argv[2];
    std::vector<unsigned char> rcKey;
    for (std::size_t i = 0; i + 1 < strHex.size(); i += 2)
        rcKey.push_back(static_cast<unsigned char>(std::stoi(strHex.substr(i, 2), nullptr, 16)));
    if (!OccapWriteCacheFile(dir.Get(), kKeyFile, OccapCacheWrapSecret(rcKey.data(), rcKey.size()),
                             strError))
        return Fail(strError);
    std::printf("ok\n");
    return 0;
}
