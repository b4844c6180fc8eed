// The configuration file readers of the service (vexo-authd's --config file)
// and of the client (client.conf): any text is taken or refused with a message,
// and what is taken passes the checks a reader promises.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzCheck.h"
#include "OccapHttpsSettings.h"
#include "Settings.h"

namespace {

// The service reads a path; a memory file keeps the disk out of the loop.
void ServiceReads(const std::string& strText) {
    static const int nFd = memfd_create("vexo-authd-fuzz.conf", 0);
    FUZZ_CHECK(nFd >= 0, "a memory file can be made");
    FUZZ_CHECK(ftruncate(nFd, 0) == 0, "the memory file empties");
    FUZZ_CHECK(pwrite(nFd, strText.data(), strText.size(), 0) == (ssize_t)strText.size(),
               "the memory file takes the text");
    static const std::string strPath = "/proc/self/fd/" + std::to_string(nFd);
    vexoauthd::CServiceSettings settings;
    std::string strError;
    if (settings.Load(strPath, strError)) {
        FUZZ_CHECK(settings.m_nPasswordMinLength <= settings.m_nPasswordMaxLength,
                   "taken password lengths are ordered");
        std::string strHashError;
        (void)settings.CheckHashCost(strHashError);
    } else {
        FUZZ_CHECK(!strError.empty(), "a refused service configuration says why");
    }
}

void ClientReads(const std::string& strText) {
    COccapHttpsSettings settings;
    std::string strError;
    if (OccapApplySettingsText(strText, "client.conf", settings, strError)) {
        std::string strCheck;
        (void)OccapCheckHttpsSettings(settings, strCheck);
    } else {
        FUZZ_CHECK(!strError.empty(), "a refused client configuration says why");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
    const std::string strText(reinterpret_cast<const char*>(pData), nSize);
    ServiceReads(strText);
    ClientReads(strText);
    return 0;
}
