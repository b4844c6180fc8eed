// Reading CCommBaseClass::m_ErrorCode as a text, beside a bare baseline in the
// same run: a copy of a short CString under a mutex, the least that a
// race-free read of the guarded record does. Prints each ratio.
#include <cstdio>
#include <map>
#include <mutex>
#include <string>

#include <benchmark/benchmark.h>

#include "CommBase.h"

namespace {

// The mutex is local and has no other user, so this measures an uncontended lock plus the copy.
void BM_Baseline_GuardedCopy(benchmark::State& state) {
    std::mutex mutex;
    const CString strCode("EVX124");
    for (auto _ : state) {
        std::lock_guard<std::mutex> lock(mutex);
        // Declared after the lock, so the copy is also destroyed while the mutex is held.
        CString strCopy = strCode;
        benchmark::DoNotOptimize(strCopy);
    }
}
void BM_AsCString(benchmark::State& state) {
    for (auto _ : state) {
        CString strCode = CCommBaseClass::m_ErrorCode;
        benchmark::DoNotOptimize(strCode);
    }
}
// Asks only for a character pointer, so no CString is built in the loop itself.
void BM_AsLPCTSTR(benchmark::State& state) {
    for (auto _ : state) {
        LPCTSTR lpCode = CCommBaseClass::m_ErrorCode;
        benchmark::DoNotOptimize(lpCode);
    }
}
void BM_Compare(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(CCommBaseClass::m_ErrorCode.Compare("EVX124"));
}
BENCHMARK(BM_Baseline_GuardedCopy);
BENCHMARK(BM_AsCString);
BENCHMARK(BM_AsLPCTSTR);
BENCHMARK(BM_Compare);

class CRatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& vcRuns) override {
        // Failed runs and aggregates are left out. A later run of the same function overwrites the
        // earlier time.
        for (const Run& run : vcRuns)
            if (!run.error_occurred && run.run_type == Run::RT_Iteration)
                m_mapTimes[run.run_name.function_name] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(vcRuns);
    }
    void PrintRatios() const {
        auto itBase = m_mapTimes.find("BM_Baseline_GuardedCopy");
        // A filter that excludes the baseline leaves nothing to divide by, so no table is printed.
        if (itBase == m_mapTimes.end()) return;
        std::printf("\n%-26s %12s %8s\n", "figure", "time (ns)", "ratio");
        // With a baseline of 20 ns, a figure of 50 ns prints as 2.50x. The map sorts rows by name.
        for (const auto& [strName, nTime] : m_mapTimes)
            std::printf("%-26s %12.1f %7.2fx\n", strName.c_str(), nTime, nTime / itBase->second);
    }

private:
    std::map<std::string, double> m_mapTimes;
};

}  // namespace

int main(int argc, char** argv) {
    // The record is static and outlives this temporary, so the benchmarks read a filled code,
    // equal to the text in BM_Compare.
    CCommBaseClass().SetCommErrorInfo("M", "M\\File", 1, "message", "EVX124");
    benchmark::Initialize(&argc, argv);
    CRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatios();
    return 0;
}
