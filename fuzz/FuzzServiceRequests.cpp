// The service's request handling without a network: each input is one request
// ("Operation" on the first line, the JSON body after it) answered by the
// service over a real store, as the front end would hand it over. A first line
// starting with "-" sends no bearer token; otherwise the administrator's.
// Every request runs inside a transaction that is rolled back, so inputs do not
// change what later inputs find (a logout or a password change stays undone).
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "AuthService.h"
#include "Commands.h"
#include "FuzzCheck.h"
#include "ServiceCodes.h"
#include "SqliteStore.h"

namespace {

using vexoauthd::CAuthService;
using vexoauthd::CReply;

const char* const kGroup = "fuzzgroup";
const char* const kAdmin = "admin";
const char* const kPassword = "Fuzz-admin-pass-1";

struct CRollback {};

void WriteFile(const std::string& strPath, const std::string& strText) {
    std::ofstream out(strPath, std::ios::binary | std::ios::trunc);
    out << strText;
    FUZZ_CHECK(out.good(), "the fuzz store's files can be written");
}

class CService {
public:
    CService() {
        const char* lpBase = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        std::string strDir = std::string(lpBase) + "/vexo-fuzz-service-XXXXXX";
        FUZZ_CHECK(mkdtemp(strDir.data()) != nullptr, "a temp dir can be made");
        m_strDir = strDir;
        const std::string strConfig = m_strDir + "/authd.conf";
        const std::string strStore = m_strDir + "/store.db";
        WriteFile(strConfig,
                  "hash_allow_weak_for_tests = true\nhash_memory_kib = 64\nhash_iterations = 1\n"
                  "hash_concurrency = 1\n");
        WriteFile(m_strDir + "/admin.pw", std::string(kPassword) + "\n");
        std::string strPwFile = m_strDir + "/admin.pw";
        const char* argv[] = {"vexo-authd",
                              "init",
                              "--group-name",
                              kGroup,
                              "--seats",
                              "3",
                              "--admin-name",
                              kAdmin,
                              "--admin-password-file",
                              strPwFile.c_str(),
                              "--store",
                              strStore.c_str(),
                              "--config",
                              strConfig.c_str()};
        FUZZ_CHECK(
            vexoauthd::RunCommandLine(sizeof argv / sizeof argv[0], const_cast<char**>(argv)) == 0,
            "the fuzz store is made");
        std::string strError;
        FUZZ_CHECK(m_settings.Load(strConfig, strError), "the fuzz configuration loads");
        m_store = vexoauthd::CSqliteStore::Open(strStore, false, strError);
        FUZZ_CHECK(m_store != nullptr, "the fuzz store opens");
        m_hasher = std::make_unique<vexoauthd::CPasswordHasher>(64, 1, 1);
        m_service = std::make_unique<CAuthService>(*m_store, m_settings, *m_hasher);
        CReply reply = m_service->Handle("Login",
                                         nlohmann::json{{"GroupName", kGroup},
                                                        {"UserName", kAdmin},
                                                        {"Password", kPassword},
                                                        {"ComputerName", "FUZZ-PC"}}
                                             .dump(),
                                         "", "127.0.0.1");
        FUZZ_CHECK(reply.m_strCode.empty(), "the administrator logs in");
        m_strToken = reply.m_body["SessionToken"].get<std::string>();
    }
    ~CService() {
        m_service.reset();
        m_store.reset();
        std::error_code ec;
        std::filesystem::remove_all(m_strDir, ec);
    }

    CReply Answer(const std::string& strOperation, const std::string& strBody, bool bToken) {
        CReply reply;
        try {
            m_store->Transact([&] {
                reply =
                    m_service->Handle(strOperation, strBody, bToken ? m_strToken : "", "127.0.0.1");
                throw CRollback();
            });
        } catch (const CRollback&) {
        }
        return reply;
    }

private:
    std::string m_strDir;
    vexoauthd::CServiceSettings m_settings;
    std::unique_ptr<vexoauthd::CSqliteStore> m_store;
    std::unique_ptr<vexoauthd::CPasswordHasher> m_hasher;
    std::unique_ptr<CAuthService> m_service;
    std::string m_strToken;
};

CService* g_pService = nullptr;

void EndService() {
    delete g_pService;
    g_pService = nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
    if (!g_pService) {
        g_pService = new CService();
        std::atexit(EndService);
    }
    const std::string strInput(reinterpret_cast<const char*>(pData), nSize);
    const size_t nEnd = strInput.find('\n');
    std::string strOperation = strInput.substr(0, nEnd);
    const std::string strBody = nEnd == std::string::npos ? "" : strInput.substr(nEnd + 1);
    bool bToken = true;
    if (!strOperation.empty() && strOperation[0] == '-') {
        bToken = false;
        strOperation.erase(0, 1);
    }
    CReply reply = g_pService->Answer(strOperation, strBody, bToken);
    // An internal error means a request reached the store or a library unchecked.
    FUZZ_CHECK(reply.m_strCode != "EOWCC_INTERNAL_SERVER_ERROR",
               "no request ends in an internal error");
    // The big lists come already written out; those must parse as an object too.
    const bool bObject =
        reply.m_strWrittenBody.empty()
            ? reply.m_body.is_object()
            : nlohmann::json::parse(reply.m_strWrittenBody, nullptr, false).is_object();
    FUZZ_CHECK(bObject, "every answer is a JSON object");
    if (!reply.m_strCode.empty()) {
        FUZZ_CHECK(vexoauthd::FindServiceCode(reply.m_strCode).m_lpCode == reply.m_strCode,
                   "a refusal carries a catalogued code");
        FUZZ_CHECK(reply.m_nStatus >= 400 && reply.m_nStatus < 600, "a refusal is an error status");
    } else {
        FUZZ_CHECK(reply.m_nStatus == 200, "a success is 200");
    }
    // What the front end sends: invalid UTF-8 from the input is replaced, never thrown.
    const std::string strAnswer =
        reply.m_body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    // The answers to the seeds are the seeds of the client's answer readers
    // (fuzz/make-client-seeds.sh sets this).
    if (const char* lpDump = std::getenv("VEXOCUA_FUZZ_DUMP_ANSWERS")) {
        WriteFile(
            std::string(lpDump) + "/" + (reply.m_strCode.empty() ? "" : "refused-") + strOperation,
            (reply.m_strCode.empty() ? "" : "!") + strOperation + "\n" + strAnswer);
    }
    return 0;
}
