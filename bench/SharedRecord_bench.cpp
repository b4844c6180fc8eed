// Reading the session's shared records, each beside a bare baseline measured
// in the same run: open the same block file, take the same lock, copy the
// bytes, release, close. Prints every figure and its ratio to its baseline.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include "VexoCUAAuthenticationInfo.h"
#include "VexoCUAAuthenticationMap.h"
#include "VexoCUALoginUserInfo.h"
#include "VexoCUALoginUserMap.h"

namespace {

std::string g_strDir;

// The bare copy that every read by name has to make at least.
void BareCopy(benchmark::State& state, const char* lpBlock, const char* lpMutex) {
    const std::string strBlock = g_strDir + "/" + lpBlock;
    const std::string strMutex = g_strDir + "/" + lpMutex;
    struct stat st = {};
    if (stat(strBlock.c_str(), &st) != 0) {
        state.SkipWithError("no block");
        return;
    }
    std::vector<char> vcBuffer(static_cast<size_t>(st.st_size));
    state.counters["block_bytes"] = static_cast<double>(st.st_size);
    for (auto _ : state) {
        int fd = open(strBlock.c_str(), O_RDONLY | O_CLOEXEC);
        int nMutex = open(strMutex.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        flock(nMutex, LOCK_EX);
        ssize_t n = pread(fd, vcBuffer.data(), vcBuffer.size(), 0);
        std::string strText(vcBuffer.data(),
                            n > 0 ? strnlen(vcBuffer.data(), static_cast<size_t>(n)) : 0);
        flock(nMutex, LOCK_UN);
        close(nMutex);
        close(fd);
        benchmark::DoNotOptimize(strText);
    }
}

void BM_Baseline_AuthenticationRecord(benchmark::State& state) {
    BareCopy(state, VEXOCUA_AUTHENTICATIONMAP_NAME, VEXOCUA_AUTHENTICATIONMAP_MUTEX);
}
void BM_Baseline_LoginRecord(benchmark::State& state) {
    BareCopy(state, VEXOCUA_LOGINUSERMAP_NAME, VEXOCUA_LOGINUSERMAP_MUTEX);
}

void BM_OpenRead_1KB(benchmark::State& state) {
    CVexoCUAAuthenticationMap1 map;
    for (auto _ : state) {
        CString strText;
        if (!map.OpenRead(strText)) state.SkipWithError("OpenRead failed");
        benchmark::DoNotOptimize(strText);
    }
}

void BM_VexoCUAGetAuthenticationInfo(benchmark::State& state) {
    for (auto _ : state) {
        CString strText;
        if (!VexoCUAGetAuthenticationInfo(strText)) state.SkipWithError("no record");
        benchmark::DoNotOptimize(strText);
    }
}

void BM_LoadDocument(benchmark::State& state) {
    CVexoCUALoginUserMap1 map;
    for (auto _ : state) {
        CLPComm<CCommTDCDocument1> pDocument;
        if (!map.LoadDocument(pDocument)) state.SkipWithError("LoadDocument failed");
        benchmark::DoNotOptimize(pDocument.Get());
    }
}

void BM_LoginUserInfoRefresh(benchmark::State& state) {
    CVexoCUALoginUserInfo1 info;
    for (auto _ : state) {
        if (!info.Refresh() || !info.IsLogin()) state.SkipWithError("Refresh failed");
    }
}

BENCHMARK(BM_Baseline_AuthenticationRecord);
BENCHMARK(BM_OpenRead_1KB);
BENCHMARK(BM_VexoCUAGetAuthenticationInfo);
BENCHMARK(BM_Baseline_LoginRecord);
BENCHMARK(BM_LoadDocument);
BENCHMARK(BM_LoginUserInfoRefresh);

// Remembers each figure so that the ratios can be printed after the run.
class CRatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& vcRuns) override {
        // With --benchmark_repetitions the median stands for the figure.
        for (const Run& run : vcRuns) {
            if (run.error_occurred) continue;
            const std::string strName = run.run_name.function_name;
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
                m_mapTimes[strName] = run.GetAdjustedRealTime();
                m_mapMedian[strName] = true;
            } else if (run.run_type == Run::RT_Iteration && !m_mapMedian[strName]) {
                m_mapTimes[strName] = run.GetAdjustedRealTime();
            }
        }
        ConsoleReporter::ReportRuns(vcRuns);
    }
    void PrintRatios() const {
        const struct {
            const char* m_lpFigure;
            const char* m_lpBaseline;
        } aPairs[] = {{"BM_OpenRead_1KB", "BM_Baseline_AuthenticationRecord"},
                      {"BM_VexoCUAGetAuthenticationInfo", "BM_Baseline_AuthenticationRecord"},
                      {"BM_LoadDocument", "BM_Baseline_LoginRecord"},
                      {"BM_LoginUserInfoRefresh", "BM_Baseline_LoginRecord"}};
        std::printf("\n%-34s %12s %12s %8s\n", "figure", "time (ns)", "baseline", "ratio");
        for (const auto& pair : aPairs) {
            auto itFigure = m_mapTimes.find(pair.m_lpFigure);
            auto itBase = m_mapTimes.find(pair.m_lpBaseline);
            if (itFigure == m_mapTimes.end() || itBase == m_mapTimes.end()) continue;
            std::printf("%-34s %12.0f %12.0f %7.2fx\n", pair.m_lpFigure, itFigure->second,
                        itBase->second, itFigure->second / itBase->second);
        }
    }

private:
    std::map<std::string, double> m_mapTimes;
    std::map<std::string, bool> m_mapMedian;
};

// A private session with one full login: the records as a login leaves them.
bool SetUpSession() {
    char szTemplate[] = "/dev/shm/vexocua-bench.XXXXXX";
    if (mkdtemp(szTemplate) == nullptr) return false;
    g_strDir = szTemplate;
    setenv("XDG_RUNTIME_DIR", g_strDir.c_str(), 1);
    setenv("VEXO_OEM_MODE", "1", 1);

    // An authentication text of 1 KB.
    std::string strAuth =
        "TDC1<0:-a0;c1;<22:UserAuthenticationInfo-a0;c2;<9:ProxyInfo-a0;c4;"
        "<7:Address=16:proxy.example.jpa0;c0;><6:Domain=4:CORPa0;c0;>"
        "<8:UserName=10:proxy-usera0;c0;><8:Password=8:p@ssw0rda0;c0;>>";
    std::string strTicket(1024 - strAuth.size() - 30, 't');
    strAuth += "<6:Ticket=" + std::to_string(strTicket.size()) + ":" + strTicket + "a0;c0;>>>";
    CVexoCUAAuthenticationMap1 auth;
    if (!auth.SetAuthenticationInfo(strAuth.c_str())) return false;

    CStringArray vcWorkgroups;
    for (int i = 0; i < 5; ++i) vcWorkgroups.Add(("WORKGROUP-KEY-" + std::to_string(i)).c_str());
    CVexoCUALoginUserMap1 login;
    return login.StoreLoginUserInfo(FALSE, "GROUP-KEY-0001", "税理士法人サンプル", "サンプル事務所",
                                    "USER-KEY-0042", "yamada", "山田 太郎", "LOGIN-KEY-0123456789",
                                    CUA_USERAUTORITY_INTERMEDIATE, vcWorkgroups, 90,
                                    "AAECAwQFBgcICQoLDA0ODw==", CUA_DATAACCESS_ALL,
                                    "ZGVmZ2hpamtsbW5vcHFycw==") != FALSE;
}

}  // namespace

int main(int argc, char** argv) {
    if (!SetUpSession()) {
        std::fprintf(stderr, "cannot set up the session's records\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    CRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatios();
    CVexoCUAAuthenticationMap1().Delete();
    CVexoCUALoginUserMap1().Delete();
    std::string strCommand = "rm -rf '" + g_strDir + "'";
    if (std::system(strCommand.c_str()) != 0) std::fprintf(stderr, "left %s\n", g_strDir.c_str());
    benchmark::Shutdown();
    return 0;
}
