// Reading the session's shared records, each beside two bare baselines
// measured in the same run: (a) the per-call copy (open, fcntl read lock,
// pread 1 KB, unlock, close of a tmpfs file) and (b) the floor (a kept mapping
// copied under a sequence counter). Prints every figure with its ratio to
// both, and the Refresh rate at 1, 4 and 8 threads.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <string>
#include <vector>

#include <atomic>
#include <cstdint>

#include <fcntl.h>
#include <sys/file.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include "VexoCUAAuthenticationInfo.h"
#include "VexoCUAAuthenticationMap.h"
#include "VexoCUALoginUserInfo.h"
#include "VexoCUALoginUserMap.h"
#include "VexoCUATempDir.h"

namespace {

// Session directory made by SetUpSession. It is empty until then, so no benchmark body may run
// before the setup: BareCopy and the others join their file names onto it.
std::string g_strDir;

// The bare copy that every read by name has to make at least.
void BareCopy(benchmark::State& state, const char* lpBlock, const char* lpMutex) {
    const std::string strBlock = g_strDir + "/" + lpBlock;
    const std::string strMutex = g_strDir + "/" + lpMutex;
    struct stat st = {};
    // The size is taken once, before timing, and the buffer is allocated from it, so the loop pays
    // for no stat and no growth of the buffer.
    if (stat(strBlock.c_str(), &st) != 0) {
        state.SkipWithError("no block");
        return;
    }
    std::vector<char> vcBuffer(static_cast<size_t>(st.st_size));
    state.counters["block_bytes"] = static_cast<double>(st.st_size);
    for (auto _ : state) {
        int fd = open(strBlock.c_str(), O_RDONLY | O_CLOEXEC);
        int nMutex = open(strMutex.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        // The exclusive lock is held across both the read and the building of the string, so
        // threads running this would queue here one behind the other.
        flock(nMutex, LOCK_EX);
        ssize_t n = pread(fd, vcBuffer.data(), vcBuffer.size(), 0);
        // strnlen is bounded by the bytes really read, so a block filled to its last byte with no
        // terminator is not overrun. A failed or empty read gives an empty string.
        std::string strText(vcBuffer.data(),
                            n > 0 ? strnlen(vcBuffer.data(), static_cast<size_t>(n)) : 0);
        flock(nMutex, LOCK_UN);
        close(nMutex);
        close(fd);
        benchmark::DoNotOptimize(strText);
    }
}

// (a): what one read by name costs at the least.
void BM_A_PerCallCopy(benchmark::State& state) {
    const std::string strBlock = g_strDir + "/bench-a";
    char szBuffer[1024];
    for (auto _ : state) {
        int fd = open(strBlock.c_str(), O_RDONLY | O_CLOEXEC);
        struct flock fl = {};
        fl.l_type = F_RDLCK;
        fl.l_whence = SEEK_SET;
        // Start and length are zero, which for fcntl means the whole file. F_SETLKW waits if
        // another process holds a write lock.
        fcntl(fd, F_SETLKW, &fl);
        ssize_t n = pread(fd, szBuffer, sizeof(szBuffer), 0);
        // The same struct is reused with only the type changed, so the unlock covers exactly the
        // range that was locked.
        fl.l_type = F_UNLCK;
        fcntl(fd, F_SETLK, &fl);
        close(fd);
        benchmark::DoNotOptimize(n);
        benchmark::DoNotOptimize(szBuffer);
    }
}

// (b): the floor, a kept mapping of 1 KB copied under a sequence counter.
struct CBareSeqlock {
    // Even means the text is at rest, odd that a write is under way. After setup the counter stays
    // 0, so each timed read gets through on its first try and the figure is the uncontended cost.
    std::atomic<std::uint64_t> m_nSequence{0};
    char m_szText[1024];
};
// Points into a shared anonymous mapping made by SetUpSession. It is not heap memory, so it must
// not be deleted; the mapping lasts until the process ends.
CBareSeqlock* g_pBare = nullptr;

void BM_B_KeptSeqlockCopy(benchmark::State& state) {
    char szBuffer[1024];
    for (auto _ : state) {
        std::uint64_t nBefore;
        do {
            // The acquire load keeps the copy from moving ahead of it. If it reads 4 and a writer
            // goes to 5 and then 6 during the copy, the second load differs from 4 and the copy is
            // taken again.
            nBefore = g_pBare->m_nSequence.load(std::memory_order_acquire);
            std::memcpy(szBuffer, g_pBare->m_szText, sizeof(szBuffer));
            // This fence keeps the reads of the copy before the second load of the counter.
            // Without it that load could be done early and a torn copy would pass; with it a
            // relaxed load is enough.
            std::atomic_thread_fence(std::memory_order_acquire);
        } while ((nBefore & 1) != 0 ||
                 g_pBare->m_nSequence.load(std::memory_order_relaxed) != nBefore);
        benchmark::DoNotOptimize(szBuffer);
    }
    // Gives the run an items_per_second counter, from which CRatioReporter fills its calls/s
    // table. Without it this row would show 0.
    state.SetItemsProcessed(state.iterations());
}

// The liveness test of a kept read at least once a millisecond: the creator's
// lock on its block (every thread queues on the inode's lock here).
void BM_LivenessTest(benchmark::State& state) {
    const std::string strBlock = g_strDir + "/" + VEXOCUA_LOGINUSERMAP_NAME;
    // Opened once outside the loop, so only the lock query itself is timed.
    int fd = open(strBlock.c_str(), O_RDONLY | O_CLOEXEC);
    for (auto _ : state) {
        // Cleared on each pass because the kernel writes its answer into the struct, and an OFD
        // command requires l_pid to be 0. With no conflicting lock l_type comes back as F_UNLCK; a
        // read-lock query conflicts only with a write lock.
        struct flock fl = {};
        fl.l_type = F_RDLCK;
        fl.l_whence = SEEK_SET;
        fcntl(fd, F_OFD_GETLK, &fl);
        benchmark::DoNotOptimize(fl.l_type);
    }
    close(fd);
    state.SetItemsProcessed(state.iterations());
}

// What a kept read tests between two tests of that lock: the creator's pidfd.
void BM_LivenessPidfd(benchmark::State& state) {
    // This process wrote the records in SetUpSession, so its own pid is the creator's.
    int fd = static_cast<int>(syscall(SYS_pidfd_open, getpid(), 0));
    for (auto _ : state) {
        struct pollfd pfd = {fd, POLLIN, 0};
        // A pidfd turns readable when its process ends. Here the process is alive and the timeout
        // is 0, so poll returns 0 at once: the figure is for the case where the creator still
        // runs.
        benchmark::DoNotOptimize(poll(&pfd, 1, 0));
    }
    close(fd);
    state.SetItemsProcessed(state.iterations());
}

// Baseline for the two reads of the authentication record that PrintRatios pairs with it. It must
// name the same block as they read, or the ratio compares different sizes.
void BM_Baseline_AuthenticationRecord(benchmark::State& state) {
    BareCopy(state, VEXOCUA_AUTHENTICATIONMAP_NAME, VEXOCUA_AUTHENTICATIONMAP_MUTEX);
}
void BM_Baseline_LoginRecord(benchmark::State& state) {
    BareCopy(state, VEXOCUA_LOGINUSERMAP_NAME, VEXOCUA_LOGINUSERMAP_MUTEX);
}

// The map object is built before the loop and used for all reads, so its construction is not
// timed. The string is new on each pass, so filling an empty string is part of the cost.
void BM_OpenRead_1KB(benchmark::State& state) {
    CVexoCUAAuthenticationMap1 map;
    for (auto _ : state) {
        CString strText;
        if (!map.OpenRead(strText)) state.SkipWithError("OpenRead failed");
        benchmark::DoNotOptimize(strText);
    }
}

// Unlike OpenRead above, the caller holds no object between calls; the function is given only the
// string to fill.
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
        // Declared inside the loop, so making and destroying the holder counts towards each load.
        CLPComm<CCommTDCDocument1> pDocument;
        if (!map.LoadDocument(pDocument)) state.SkipWithError("LoadDocument failed");
        benchmark::DoNotOptimize(pDocument.Get());
    }
}

// Each benchmark thread runs this whole function and so has its own info object; in the threaded
// runs no info object is shared. A refresh that works but finds no login counts as a failure too,
// since the setup stored one.
void BM_LoginUserInfoRefresh(benchmark::State& state) {
    CVexoCUALoginUserInfo1 info;
    for (auto _ : state) {
        if (!info.Refresh() || !info.IsLogin()) state.SkipWithError("Refresh failed");
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_AuthenticationInfoRefresh(benchmark::State& state) {
    CVexoCUAAuthenticationInfo1 info;
    for (auto _ : state) {
        if (!info.Refresh()) state.SkipWithError("Refresh failed");
    }
}

BENCHMARK(BM_A_PerCallCopy);
BENCHMARK(BM_B_KeptSeqlockCopy);
BENCHMARK(BM_LivenessTest);
BENCHMARK(BM_LivenessPidfd);
BENCHMARK(BM_Baseline_AuthenticationRecord);
BENCHMARK(BM_OpenRead_1KB);
BENCHMARK(BM_VexoCUAGetAuthenticationInfo);
BENCHMARK(BM_AuthenticationInfoRefresh);
BENCHMARK(BM_Baseline_LoginRecord);
BENCHMARK(BM_LoadDocument);
BENCHMARK(BM_LoginUserInfoRefresh);
// A second registration under its own name keeps the thread series apart from the plain figure.
// With UseRealTime the rates are divided by wall time, so calls/s at 8 threads can be compared
// directly with 1 thread.
BENCHMARK(BM_LoginUserInfoRefresh)
    ->Name("BM_LoginUserInfoRefresh_Threads")
    ->Threads(1)
    ->Threads(4)
    ->Threads(8)
    ->UseRealTime();
BENCHMARK(BM_LivenessTest)
    ->Name("BM_LivenessTest_Threads")
    ->Threads(1)
    ->Threads(4)
    ->Threads(8)
    ->UseRealTime();
BENCHMARK(BM_LivenessPidfd)
    ->Name("BM_LivenessPidfd_Threads")
    ->Threads(1)
    ->Threads(4)
    ->Threads(8)
    ->UseRealTime();
BENCHMARK(BM_B_KeptSeqlockCopy)
    ->Name("BM_B_KeptSeqlockCopy_Threads")
    ->Threads(1)
    ->Threads(4)
    ->Threads(8)
    ->UseRealTime();

// Remembers each figure so that the ratios can be printed after the run.
class CRatioReporter : public benchmark::ConsoleReporter {
public:
    // Called by the library as results come in. The figures are stored first and the runs then go
    // on to the base class, so the usual console output is kept.
    void ReportRuns(const std::vector<Run>& vcRuns) override {
        // With --benchmark_repetitions the median stands for the figure.
        for (const Run& run : vcRuns) {
            // A run stopped by SkipWithError has no usable time, so it gets no entry and its row
            // is left out of the time tables.
            if (run.error_occurred) continue;
            std::string strName = run.run_name.function_name;
            // The function name carries no thread count, so it is added here: four threads give
            // BM_LivenessTest_Threads/4. The test for the suffix is needed because the series'
            // single-thread run has threads equal to 1 and would otherwise lose its /1 key.
            if (run.threads > 1 || strName.find("_Threads") != std::string::npos) {
                strName += "/" + std::to_string(run.threads);
                auto it = run.counters.find("items_per_second");
                if (it != run.counters.end()) m_mapRates[strName] = it->second;
            }
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
                m_mapTimes[strName] = run.GetAdjustedRealTime();
                m_mapMedian[strName] = true;
            } else if (run.run_type == Run::RT_Iteration && !m_mapMedian[strName]) {
                m_mapTimes[strName] = run.GetAdjustedRealTime();
            }
        }
        ConsoleReporter::ReportRuns(vcRuns);
    }
    void PrintAgainstBaselines() const {
        auto itA = m_mapTimes.find("BM_A_PerCallCopy");
        auto itB = m_mapTimes.find("BM_B_KeptSeqlockCopy");
        // Both baselines are divisors below, so if a benchmark filter left either out, nothing of
        // this table is printed.
        if (itA == m_mapTimes.end() || itB == m_mapTimes.end()) return;
        const char* const aFigures[] = {"BM_A_PerCallCopy",
                                        "BM_B_KeptSeqlockCopy",
                                        "BM_LivenessTest",
                                        "BM_LivenessPidfd",
                                        "BM_LoginUserInfoRefresh",
                                        "BM_VexoCUAGetAuthenticationInfo",
                                        "BM_AuthenticationInfoRefresh",
                                        "BM_OpenRead_1KB",
                                        "BM_LoadDocument"};
        std::printf("\n%-34s %12s %10s %10s\n", "figure", "time (ns)", "to (a)", "to (b)");
        for (const char* lpFigure : aFigures) {
            auto it = m_mapTimes.find(lpFigure);
            if (it == m_mapTimes.end()) continue;
            // A figure of 500 ns beside 2000 ns for (a) and 50 ns for (b) prints as 0.250x and
            // 10.0x. The times are in nanoseconds because no benchmark here sets another unit.
            std::printf("%-34s %12.0f %9.3fx %9.1fx\n", lpFigure, it->second,
                        it->second / itA->second, it->second / itB->second);
        }
        std::printf("\n%-34s %12s %12s %12s %10s\n", "calls/s", "1 thread", "4 threads",
                    "8 threads", "8 vs 1");
        for (const char* lpFigure : {"BM_LoginUserInfoRefresh_Threads", "BM_LivenessTest_Threads",
                                     "BM_LivenessPidfd_Threads", "BM_B_KeptSeqlockCopy_Threads"}) {
            const std::string strName = lpFigure;
            // A missing series gives 0 rather than ending the table, and the last column tests for
            // that before it divides. Rates of 4 million at one thread and 24 million at eight
            // print as 6.00x.
            auto Rate = [&](int nThreads) {
                auto it = m_mapRates.find(strName + "/" + std::to_string(nThreads));
                return it == m_mapRates.end() ? 0.0 : it->second;
            };
            std::printf("%-34s %12.0f %12.0f %12.0f %9.2fx\n", lpFigure, Rate(1), Rate(4), Rate(8),
                        Rate(1) > 0 ? Rate(8) / Rate(1) : 0.0);
        }
    }
    void PrintRatios() const {
        // Each figure is paired with the bare copy of the same record, so the ratio shows what the
        // classes add to or save on that read.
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
    // Time by benchmark name, with the thread count added for the thread series.
    std::map<std::string, double> m_mapTimes;
    // True for names whose stored time is a median.
    std::map<std::string, bool> m_mapMedian;
    std::map<std::string, double> m_mapRates;
};

// A private session with one full login: the records as a login leaves them.
bool SetUpSession() {
    g_strDir = vexocua::testkit::MakePrivateDir("vexocua-bench.", "/dev/shm");
    if (g_strDir.empty()) return false;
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

    // The bare baselines' own 1 KB: a plain file for (a), anonymous memory for (b).
    std::string strBare(1023, 'x');
    FILE* pFile = std::fopen((g_strDir + "/bench-a").c_str(), "w");
    if (pFile == nullptr) return false;
    std::fwrite(strBare.c_str(), 1, strBare.size() + 1, pFile);
    std::fclose(pFile);
    void* pMap = mmap(nullptr, sizeof(CBareSeqlock), PROT_READ | PROT_WRITE,
                      MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (pMap == MAP_FAILED) return false;
    g_pBare = new (pMap) CBareSeqlock();
    std::memcpy(g_pBare->m_szText, strBare.c_str(), strBare.size() + 1);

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
    reporter.PrintAgainstBaselines();
    CVexoCUAAuthenticationMap1().Delete();
    CVexoCUALoginUserMap1().Delete();
    if (!vexocua::testkit::RemoveTree(g_strDir))
        std::fprintf(stderr, "left %s\n", g_strDir.c_str());
    benchmark::Shutdown();
    return 0;
}
