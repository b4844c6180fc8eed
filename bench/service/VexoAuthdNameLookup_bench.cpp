// Finding a user by name now that letter case does not count, beside a bare
// baseline in the same run: the exact lookup by key over the same store (one
// unique index, one row). A group of 10000 users; prints each ratio.
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include <stdlib.h>

#include <benchmark/benchmark.h>

#include "SqliteStore.h"
#include "VexoCUATempDir.h"

namespace {

using vexoauthd::CSqliteStore;

// Shared by main and the four benchmarks. main opens and fills it before they run, and resets it
// before the temporary directory is removed.
std::unique_ptr<CSqliteStore> g_pStore;
int64_t g_nGroup = 0;
const int kUsers = 10000;

std::string Name(int i) {
    return "user" + std::to_string(i);
}

void BM_Baseline_FindUserByKey(benchmark::State& state) {
    int i = 0;
    for (auto _ : state) {
        // The index wraps at kUsers, so key9999 is followed by key0 and each lookup asks for a
        // stored row. Building the key string is timed too, here and in the other loops.
        auto u = g_pStore->FindUserByKey(g_nGroup, "key" + std::to_string(i++ % kUsers));
        benchmark::DoNotOptimize(u);
    }
}
void BM_FindUserByName_Exact(benchmark::State& state) {
    int i = 0;
    for (auto _ : state) {
        auto u = g_pStore->FindUserByName(g_nGroup, Name(i++ % kUsers));
        benchmark::DoNotOptimize(u);
    }
}
void BM_FindUserByName_OtherCase(benchmark::State& state) {
    int i = 0;
    for (auto _ : state) {
        // Stored names are lower case, so "USER7" finds "user7" only through a match that ignores
        // letter case.
        auto u = g_pStore->FindUserByName(g_nGroup, "USER" + std::to_string(i++ % kUsers));
        benchmark::DoNotOptimize(u);
    }
}
void BM_IsUserNameTaken(benchmark::State& state) {
    int i = 0;
    // Each name asked about is stored in another case ("User7" against "user7").
    for (auto _ : state)
        benchmark::DoNotOptimize(
            g_pStore->IsUserNameTaken(g_nGroup, "User" + std::to_string(i++ % kUsers), 0));
}
// PrintRatios looks this name up as a string, so a rename must change both places.
BENCHMARK(BM_Baseline_FindUserByKey);
BENCHMARK(BM_FindUserByName_Exact);
BENCHMARK(BM_FindUserByName_OtherCase);
BENCHMARK(BM_IsUserNameTaken);

class CRatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& vcRuns) override {
        // Failed runs and the aggregates of repeated runs are left out. With repetitions, a later
        // run of the same function overwrites the earlier time.
        for (const Run& run : vcRuns)
            if (!run.error_occurred && run.run_type == Run::RT_Iteration)
                m_mapTimes[run.run_name.function_name] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(vcRuns);
    }
    void PrintRatios() const {
        auto itBase = m_mapTimes.find("BM_Baseline_FindUserByKey");
        // A command-line filter can leave the baseline out; then there is nothing to divide by and
        // no table.
        if (itBase == m_mapTimes.end()) return;
        std::printf("\n%-30s %12s %8s\n", "figure", "time (ns)", "ratio");
        for (const auto& [strName, nTime] : m_mapTimes)
            std::printf("%-30s %12.0f %7.2fx\n", strName.c_str(), nTime, nTime / itBase->second);
    }

private:
    std::map<std::string, double> m_mapTimes;
};

}  // namespace

int main(int argc, char** argv) {
    vexocua::testkit::CTempDir dir("vexoauthd-lookup-");
    if (!dir.Made()) return 1;
    const std::string strDir = dir.Path();
    std::string strError;
    g_pStore = CSqliteStore::Open(strDir + "/store.db", true, strError);
    if (!g_pStore) {
        std::fprintf(stderr, "%s\n", strError.c_str());
        return 1;
    }
    // One transaction holds the group and its 10000 users, so the fill does not commit row by row.
    g_pStore->Transact([&] {
        vexoauthd::CGroupRow g;
        g.m_strKeyName = "group-key";
        g.m_strName = "group";
        g_pStore->InsertGroup(g);
        // The id is read only after InsertGroup, and the users inserted below need it.
        g_nGroup = g.m_nId;
        for (int i = 0; i < kUsers; ++i) {
            vexoauthd::CUserRow u;
            u.m_nGroupId = g_nGroup;
            u.m_strKeyName = "key" + std::to_string(i);
            u.m_strUserName = Name(i);
            u.m_strEncryptionKey = std::string(16, '\x02');
            g_pStore->InsertUser(u);
        }
    });
    benchmark::Initialize(&argc, argv);
    CRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // The times are collected while the benchmarks run, so the ratios can only be printed
    // afterwards.
    reporter.PrintRatios();
    g_pStore.reset();
    dir.Remove();
    return 0;
}
