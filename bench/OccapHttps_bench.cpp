// A gateway call over the HTTPS client against vexo-authd on loopback, beside
// a bare libcurl request of the same payload on a kept connection, and the
// client with connection sharing off; and a list of 1,000 users through the
// gateway beside the bare request with nlohmann's parse of its answer (the
// least a reader of it must do). Prints medians and ratios at the end.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <time.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "OccapClient.h"
#include "OccapHttpsCodec.h"
#include "OccapHttpsRecords.h"
#include "VexoAfxCodePage.h"
#include "VexoCUACertificate.h"
#include "VexoCUAFiles.h"
#include "VexoCUAProcess.h"
#include "VexoCUATempDir.h"
#include "VexoCUALogin.h"
#include "VexoCUAWorkgroupManage.h"
#include "VexoCUAUserList.h"
#include "VexoCUAuthentication.h"

namespace {

const char* const kGroup = "Bench";
const char* const kAdmin = "admin";
const char* const kPassword = "Bench-Admin-Pass1";
const int kWorkgroups = 20;
const int kUsers = 1000;  // the administrator and its seats

using vexocua::testkit::ReadFile;

// The service's output is not wanted here.
pid_t Spawn(const std::vector<std::string>& rcArgs, const std::string& strIn) {
    return vexocua::testkit::Spawn(rcArgs, {strIn});
}

int Run(const std::vector<std::string>& rcArgs, const std::string& strIn = "/dev/null") {
    return vexocua::testkit::Run(rcArgs, {strIn});
}

struct CService {
    vexocua::testkit::CTempDir m_dir{"occap-bench-"};
    std::string m_strDir;
    pid_t m_pid = -1;
    int m_nPort = 0;
    std::string Url() const { return "https://127.0.0.1:" + std::to_string(m_nPort); }
    std::string Cert() const { return m_strDir + "/cert.pem"; }

    bool Start() {
        if (!m_dir.Made()) return false;
        m_strDir = m_dir.Path();
        std::ofstream(m_strDir + "/pw") << kPassword << "\n";
        std::ofstream(m_strDir + "/authd.conf")
            << "hash_allow_weak_for_tests = true\nhash_memory_kib = 64\nhash_iterations = 1\n";
        std::string strStore = m_strDir + "/store.db", strConf = m_strDir + "/authd.conf";
        if (Run({VEXOAUTHD_BINARY, "init", "--store", strStore, "--config", strConf, "--group-name",
                 kGroup, "--seats", std::to_string(kUsers - 1), "--admin-name", kAdmin,
                 "--admin-password-file", "-"},
                m_strDir + "/pw") != 0)
            return false;
        if (!vexocua::testkit::MakeSelfSignedCertificate(Cert(), m_strDir + "/key.pem",
                                                         {"bench", "IP:127.0.0.1", 1}))
            return false;
        m_pid = Spawn({VEXOAUTHD_BINARY, "serve", "--store", strStore, "--config", strConf,
                       "--listen", "127.0.0.1", "--port", "0", "--port-file", m_strDir + "/port",
                       "--cert", Cert(), "--key", m_strDir + "/key.pem"},
                      "/dev/null");
        m_nPort = vexocua::testkit::WaitForPortFile(m_strDir + "/port", m_pid, 10);
        return m_nPort > 0;
    }
    ~CService() {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
    }
};

// These globals are filled by main in a fixed order: service, backends, login, then token. The
// CBareCurl constructor reads the service and the token, so no instance may be made earlier.
CService* g_pService = nullptr;
OccomString g_authInfo;
std::string g_strToken;
std::shared_ptr<OccapClientBackend> g_pSharing, g_pNotSharing;

size_t Discard(char*, size_t n, size_t m, void*) {
    return n * m;
}
size_t Keep(char* p, size_t n, size_t m, void* pBody) {
    static_cast<std::string*>(pBody)->append(p, n * m);
    return n * m;
}

// The bare request: one handle kept for the whole run, the same payload. With
// bSameHeaders it is the very request the client sends (its headers, and the
// compressed answer it accepts); without, the least request the service takes.
// With bParse the answer is kept and parsed into a JSON document.
struct CBareCurl {
    CURL* m_pCurl = curl_easy_init();
    curl_slist* m_pHeaders = nullptr;
    std::string m_strUrl;
    bool m_bParse = false;
    std::string m_strBody;
    explicit CBareCurl(bool bSameHeaders = true, const char* lpOperation = "GetWorkgroupList",
                       bool bParse = false)
        : m_bParse(bParse) {
        m_strUrl = g_pService->Url() + "/v1/" + lpOperation;
        if (bSameHeaders) {
            m_pHeaders =
                curl_slist_append(m_pHeaders, "Content-Type: application/json; charset=utf-8");
            m_pHeaders = curl_slist_append(m_pHeaders, "Accept: application/json");
            m_pHeaders = curl_slist_append(m_pHeaders, "Expect:");
            curl_easy_setopt(m_pCurl, CURLOPT_ACCEPT_ENCODING, "");
        } else {
            m_pHeaders = curl_slist_append(m_pHeaders, "Content-Type: application/json");
        }
        m_pHeaders = curl_slist_append(m_pHeaders, ("Authorization: Bearer " + g_strToken).c_str());
        curl_easy_setopt(m_pCurl, CURLOPT_URL, m_strUrl.c_str());
        curl_easy_setopt(m_pCurl, CURLOPT_CAINFO, g_pService->Cert().c_str());
        curl_easy_setopt(m_pCurl, CURLOPT_HTTPHEADER, m_pHeaders);
        curl_easy_setopt(m_pCurl, CURLOPT_POSTFIELDS, "{}");
        curl_easy_setopt(m_pCurl, CURLOPT_WRITEFUNCTION, bParse ? Keep : Discard);
        curl_easy_setopt(m_pCurl, CURLOPT_WRITEDATA, &m_strBody);
        curl_easy_setopt(m_pCurl, CURLOPT_PROXY, "");
    }
    ~CBareCurl() {
        curl_easy_cleanup(m_pCurl);
        curl_slist_free_all(m_pHeaders);
    }
    bool Call() {
        long nStatus = 0;
        m_strBody.clear();
        if (curl_easy_perform(m_pCurl) != CURLE_OK ||
            curl_easy_getinfo(m_pCurl, CURLINFO_RESPONSE_CODE, &nStatus) != CURLE_OK ||
            nStatus != 200)
            return false;
        if (!m_bParse) return true;
        const nlohmann::json j = nlohmann::json::parse(m_strBody, nullptr, false);
        return !j.is_discarded() && j["UserList"].size() == static_cast<size_t>(kUsers);
    }
};
CBareCurl BareUserList() {
    return CBareCurl(true, "GetUserList", true);
}

// Creates and releases the manager object each time, so the figure includes that cost as well as
// the path through CVexoCUAWorkgroupManage1 and the installed backend.
bool GatewayCall() {
    CCommBaseClass* p = nullptr;
    if (!VexoCUACreateInstance(CIDCUA_WORKGROUPMANAGE, &p)) return false;
    CArray<CVexoCUAWorkgroup, CVexoCUAWorkgroup&> rc;
    BOOL bOk = static_cast<CVexoCUAWorkgroupManage1*>(p)->GetWorkgroupList(rc);
    p->Release();
    return bOk && rc.GetSize() == kWorkgroups;
}

// Calls the backend directly with the stored authentication info, leaving out the library layers
// above it. The list is optional and must be both present and complete.
bool ClientCall(OccapClientBackend& backend) {
    std::optional<OccapUAWorkgroupList> list;
    backend.GetWorkgroupList(list, g_authInfo);
    return list && list->GetCount() == kWorkgroups;
}

// The user list object, made once; each call is its Refresh.
CVexoCUAUserList1* g_pUserList = nullptr;
bool GatewayUserListCall() {
    int nCount = 0;
    return g_pUserList->Refresh() && g_pUserList->GetListCount(nCount) && nCount == kUsers;
}

bool NoSharingCall() {
    return ClientCall(*g_pNotSharing);
}
bool SharingClientCall() {
    return ClientCall(*g_pSharing);
}

// Each figure goes through the same std::function call, so that small cost does not favour one
// side.
void RunLoop(benchmark::State& state, const std::function<bool()>& fnCall) {
    for (auto _ : state)
        if (!fnCall()) state.SkipWithError("the call failed");
}

void BM_GatewayGetWorkgroupList(benchmark::State& state) {
    RunLoop(state, GatewayCall);
}
void BM_ClientGetWorkgroupList(benchmark::State& state) {
    RunLoop(state, SharingClientCall);
}
void BM_BareCurlKeptConnection(benchmark::State& state) {
    CBareCurl bare;
    RunLoop(state, [&] { return bare.Call(); });
}
void BM_BareCurlLeastRequest(benchmark::State& state) {
    CBareCurl bare(false);
    RunLoop(state, [&] { return bare.Call(); });
}
void BM_ClientWithoutSharing(benchmark::State& state) {
    RunLoop(state, NoSharingCall);
}
void BM_GatewayUserList1000(benchmark::State& state) {
    RunLoop(state, GatewayUserListCall);
}
void BM_BareCurlUserList1000Parsed(benchmark::State& state) {
    CBareCurl bare = BareUserList();
    RunLoop(state, [&] { return bare.Call(); });
}

// The answer of 20 workgroups, read straight into records and, as before,
// through a JSON document.
COccapHttpReply WorkgroupAnswer() {
    nlohmann::json list = nlohmann::json::array();
    for (int i = 0; i < kWorkgroups; ++i)
        list.push_back(
            {{"WorkgroupKeyName", "6f1d2c3b-4a5e-4f60-8a9b-0c1d2e3f40" + std::to_string(10 + i)},
             {"WorkgroupName", "グループ" + std::to_string(i)},
             {"WorkgroupDisplayName", "ワークグループ " + std::to_string(i)}});
    COccapHttpReply reply;
    reply.m_nStatus = 200;
    reply.m_strBody = nlohmann::json{{"WorkgroupList", list}}.dump();
    return reply;
}
void BM_ReadWorkgroupListStraight(benchmark::State& state) {
    const COccapHttpReply reply = WorkgroupAnswer();
    for (auto _ : state) {
        auto list = occap_wire::ReadWorkgroupList(reply, "GetWorkgroupList");
        benchmark::DoNotOptimize(list);
    }
}
void BM_ReadWorkgroupListThroughDocument(benchmark::State& state) {
    const COccapHttpReply reply = WorkgroupAnswer();
    for (auto _ : state) {
        nlohmann::json j = nlohmann::json::parse(reply.m_strBody);
        OccapUAWorkgroupList list;
        for (const auto& w : j["WorkgroupList"])
            list.Add({OccapFromUtf8(w["WorkgroupKeyName"].get<std::string>()),
                      OccapFromUtf8(w["WorkgroupName"].get<std::string>()),
                      OccapFromUtf8(w["WorkgroupDisplayName"].get<std::string>())});
        benchmark::DoNotOptimize(list);
    }
}
BENCHMARK(BM_ReadWorkgroupListStraight)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReadWorkgroupListThroughDocument)->Unit(benchmark::kMicrosecond);

BENCHMARK(BM_GatewayGetWorkgroupList)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ClientGetWorkgroupList)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareCurlKeptConnection)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareCurlLeastRequest)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ClientWithoutSharing)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GatewayUserList1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareCurlUserList1000Parsed)->Unit(benchmark::kMicrosecond);

// The calling thread's CPU time: what a call costs the caller itself, which a
// loaded machine stretches far less than the wall clock.
double ThreadCpuMicros() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e6 + static_cast<double>(ts.tv_nsec) / 1e3;
}

struct CMedians {
    double m_dWall = 0;
    double m_dCpu = 0;
};

CMedians MedianMicros(const std::function<bool()>& fnCall, int nRounds) {
    std::vector<double> rcWall, rcCpu;
    for (int i = 0; i < nRounds; ++i) {
        const double dCpu0 = ThreadCpuMicros();
        auto t0 = std::chrono::steady_clock::now();
        fnCall();
        rcWall.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0)
                .count());
        rcCpu.push_back(ThreadCpuMicros() - dCpu0);
    }
    std::sort(rcWall.begin(), rcWall.end());
    std::sort(rcCpu.begin(), rcCpu.end());
    return {rcWall[rcWall.size() / 2], rcCpu[rcCpu.size() / 2]};
}

}  // namespace

int main(int argc, char** argv) {
    // The shared login records of this run live in a directory of its own.
    vexocua::testkit::CTempDir runtime("occap-bench-run-");
    if (!runtime.Made()) return 1;
    const std::string strRuntime = runtime.Path();
    setenv("XDG_RUNTIME_DIR", strRuntime.c_str(), 1);

    CService service;
    if (!service.Start()) {
        std::fprintf(stderr, "vexo-authd did not start\n");
        return 1;
    }
    g_pService = &service;
    COccapHttpsSettings settings;
    settings.m_strServiceUrl = service.Url();
    settings.m_strCaBundle = service.Cert();
    settings.m_strCacheDir = strRuntime + "/cache";
    g_pSharing = OccapCreateHttpsBackend(settings);
    settings.m_bShareConnections = false;
    g_pNotSharing = OccapCreateHttpsBackend(settings);
    OccapSetClientBackend(g_pSharing);

    CCommBaseClass* p = nullptr;
    int bCanTryCache = 0;
    if (!VexoCUACreateInstance(CIDCUA_LOGIN, &p) ||
        !static_cast<CVexoCUALogin1*>(p)->Login(kGroup, kAdmin, kPassword, bCanTryCache, "", "", "",
                                                "")) {
        CCommErrorInfo info;
        CCommBaseClass::GetCommErrorInfo(info);
        std::fprintf(stderr, "login failed: %s %s\n", info.m_strCode.GetString(),
                     info.m_strMessage.GetString());
        return 1;
    }
    CString strAuth;
    VexoCUAGetAuthenticationInfo(strAuth);
    g_authInfo = OccomString(AfxAnsiToUnicode(strAuth.GetString()));
    for (int i = 0; i < kWorkgroups; ++i)
        g_pSharing->AddWorkgroup(
            OccomString(AfxUtf8ToUnicode("グループ" + std::to_string(i))),
            OccomString(AfxUtf8ToUnicode("ワークグループ " + std::to_string(i))), g_authInfo);
    // The bare request sends the same token.
    g_strToken = OccapReadAuthInfo(g_authInfo).m_strSessionToken;
    CCommBaseClass* pList = nullptr;
    if (!VexoCUACreateInstance(CIDCUA_USERLIST, &pList)) return 1;
    g_pUserList = static_cast<CVexoCUAUserList1*>(pList);
    if (!GatewayUserListCall()) {
        std::fprintf(stderr, "the user list is not of %d users\n", kUsers);
        return 1;
    }

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();

    // Medians of the same calls, interleaved so that all see the same machine.
    CBareCurl bare;
    CBareCurl least(false);
    const int nRounds = 300;
    double dGateway = 0, dClient = 0, dBare = 0, dNoShare = 0, dLeast = 0;
    double dGatewayCpu = 0, dClientCpu = 0, dBareCpu = 0;
    for (int nPass = 0; nPass < 3; ++nPass) {
        const CMedians bareRun = MedianMicros([&] { return bare.Call(); }, nRounds);
        dLeast += MedianMicros([&] { return least.Call(); }, nRounds).m_dWall / 3;
        const CMedians gatewayRun = MedianMicros(GatewayCall, nRounds);
        const CMedians clientRun = MedianMicros(SharingClientCall, nRounds);
        dNoShare += MedianMicros(NoSharingCall, nRounds / 3).m_dWall / 3;
        dBare += bareRun.m_dWall / 3;
        dGateway += gatewayRun.m_dWall / 3;
        dClient += clientRun.m_dWall / 3;
        dBareCpu += bareRun.m_dCpu / 3;
        dGatewayCpu += gatewayRun.m_dCpu / 3;
        dClientCpu += clientRun.m_dCpu / 3;
    }
    std::printf(
        "\nmedians (us): bare libcurl kept connection %.1f, client %.1f, gateway %.1f, "
        "client without sharing %.1f\n",
        dBare, dClient, dGateway, dNoShare);
    std::printf("ratios to bare: gateway %.2f, client %.2f, without sharing %.2f\n",
                dGateway / dBare, dClient / dBare, dNoShare / dBare);
    std::printf("bare least request (no compression offered) %.1f us: gateway %.2f of it\n", dLeast,
                dGateway / dLeast);
    std::printf(
        "caller's CPU per call (us): bare libcurl %.1f, client %.1f, gateway %.1f; "
        "gateway %.2f of bare, %.1f us over it\n",
        dBareCpu, dClientCpu, dGatewayCpu, dGatewayCpu / dBareCpu, dGatewayCpu - dBareCpu);

    // The list of 1,000 users, interleaved the same way.
    CBareCurl bareUsers = BareUserList();
    const int nListRounds = 60;
    CMedians bareList, gatewayList;
    for (int nPass = 0; nPass < 3; ++nPass) {
        const CMedians b = MedianMicros([&] { return bareUsers.Call(); }, nListRounds);
        const CMedians g = MedianMicros(GatewayUserListCall, nListRounds);
        bareList.m_dWall += b.m_dWall / 3;
        bareList.m_dCpu += b.m_dCpu / 3;
        gatewayList.m_dWall += g.m_dWall / 3;
        gatewayList.m_dCpu += g.m_dCpu / 3;
    }
    std::printf(
        "user list of %d (us): bare libcurl + nlohmann parse %.1f, gateway %.1f: %.2f of it; "
        "caller's CPU %.1f vs %.1f: %.2f\n",
        kUsers, bareList.m_dWall, gatewayList.m_dWall, gatewayList.m_dWall / bareList.m_dWall,
        bareList.m_dCpu, gatewayList.m_dCpu, gatewayList.m_dCpu / bareList.m_dCpu);
    g_pUserList->Release();

    static_cast<CVexoCUALogin1*>(p)->Logout();
    p->Release();
    g_pSharing.reset();
    g_pNotSharing.reset();
    OccapSetClientBackend(nullptr);
    runtime.Remove();
    return 0;
}
