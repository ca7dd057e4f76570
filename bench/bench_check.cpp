// The batch check: 1,000 sites against the registry stand-in answering at once, every site's
// name resolved from a private hosts file, its location looked up and its record updated. Goals:
// at least 2,000 sites a second, and no gap over 50 ms between two event callbacks. The same run
// without events of the caller's (as korvane-cli runs it: its signals stop the run directly) keeps
// the name look-ups on the run's thread.
// The whole korvane-cli check against a plain peer (bench/check_peer.py) on the same 1,000 sites
// is timed as whole processes, paired run by run: see bench/check_peer.py.
#include "bench/BenchSites.h"
#include "check/BatchRun.h"
#include "check/FilingResult.h"
#include "check/RegistryPost.h"
#include "store/SiteDatabase.h"
#include "store/SiteDataset.h"
#include "store/SiteSchema.h"
#include "text/Gbk.h"
#include "tools/qqwry_builder/LocationFile.h"
#include "tools/registry_standin/PrivateHosts.h"
#include "tools/registry_standin/RegistryStandin.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

using namespace ardentia;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kSites = 1000;

// Why the sites' names cannot come from a private hosts file here; empty when they do.
std::string g_noPrivateHosts;

// A data file of 4,096 ranges covering 10.0.0.0/8, each with its own texts.
std::string dataFile() {
    std::vector<tools::LocationRange> ranges;
    for (std::uint32_t i = 0; i < 4096; ++i) {
        const std::uint32_t start = (10u << 24) | (i << 12);
        ranges.push_back(
            {start, start + 4095, Utf8ToGbk("中国"), Utf8ToGbk("网络") + std::to_string(i)});
    }
    return tools::BuildDataFile(ranges);
}

class BatchBench {
public:
    BatchBench() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "ardentia-bench-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp failed");
        m_dir = pattern;
        std::ofstream(m_dir / "QQWry.Dat", std::ios::binary) << dataFile();
        CreateSiteDatabaseFile(m_dir / "SiteDB.dll");
        if (OpenSiteDatabase(m_db, m_dir).outcome != OpenOutcome::Opened)
            throw std::runtime_error("cannot open the bench database");
        m_list.RefreshSiteList();
        {
            WriteGroup group(m_db);
            for (int i = 0; i < kSites; ++i) {
                m_list.append();
                m_list.setFieldText(SiteColumn::sitedesc,
                                    "http://www." + bench::SiteDomain(i) + "/");
                m_list.post();
            }
        }
        m_list.RefreshSiteList();
        for (int i = 0; i < kSites; i += 2)
            m_standin.setAnswer(bench::SiteDomain(i),
                                standin::FiledAnswer({"示例公司" + std::to_string(i),
                                                      "京ICP备" + std::to_string(i) + "号", "示例",
                                                      "www." + bench::SiteDomain(i), "已备案"}));
    }
    ~BatchBench() {
        std::error_code ignored;
        std::filesystem::remove_all(m_dir, ignored);
    }

    // Runs the batch once; returns the longest gap between two event callbacks.
    Clock::duration run(bool events = true) {
        Clock::time_point last{};
        Clock::duration longest{};
        BatchRunCallbacks callbacks;
        callbacks.started = [&](int) { last = Clock::now(); };
        if (events)
            callbacks.letEventsThrough = [&] {
                const auto now = Clock::now();
                longest = std::max(longest, now - last);
                last = now;
            };
        BatchRun batch(m_db, m_list, {m_standin.host(), m_dir / "QQWry.Dat"}, callbacks);
        if (batch.run() != BatchRunEnd::Completed)
            throw std::runtime_error("the run did not complete");
        return longest;
    }

    std::size_t requests() const { return m_standin.requestCount(); }

private:
    std::filesystem::path m_dir;
    SiteDatabase m_db;
    SiteDataset m_list{m_db};
    standin::RegistryStandin m_standin;
};

void BM_BatchRun1000Sites(benchmark::State& state) {
    if (!g_noPrivateHosts.empty()) {
        // Resolving the sites' names without it would send the queries off the machine.
        state.SkipWithError(("needs a private hosts file: " + g_noPrivateHosts).c_str());
        return;
    }
    BatchBench bench;
    Clock::duration longestGap{};
    for (auto _ : state)
        longestGap = std::max(longestGap, bench.run());
    state.counters["sites_per_s"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * kSites, benchmark::Counter::kIsRate);
    state.counters["max_event_gap_ms"] =
        std::chrono::duration<double, std::milli>(longestGap).count();
    if (bench.requests() != static_cast<std::size_t>(state.iterations()) * kSites)
        state.SkipWithError("the stand-in did not see one request per site");
}
BENCHMARK(BM_BatchRun1000Sites)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_BatchRun1000SitesWithoutEvents(benchmark::State& state) {
    if (!g_noPrivateHosts.empty()) {
        state.SkipWithError(("needs a private hosts file: " + g_noPrivateHosts).c_str());
        return;
    }
    BatchBench bench;
    for (auto _ : state)
        bench.run(false);
    state.counters["sites_per_s"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * kSites, benchmark::Counter::kIsRate);
    if (bench.requests() != static_cast<std::size_t>(state.iterations()) * kSites)
        state.SkipWithError("the stand-in did not see one request per site");
}
BENCHMARK(BM_BatchRun1000SitesWithoutEvents)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);

void BM_ExtractFilingResult(benchmark::State& state) {
    const std::string page =
        standin::FiledPage({"示例公司", "京ICP备12345678号", "示例", "www.example.com", "已备案"});
    for (auto _ : state)
        benchmark::DoNotOptimize(ExtractFilingResult(page));
}
BENCHMARK(BM_ExtractFilingResult);

// One registry request on its own: a new client and connection, the stand-in answering at once.
void BM_PostRegistryQuery(benchmark::State& state) {
    standin::RegistryStandin standin;
    for (auto _ : state)
        benchmark::DoNotOptimize(PostRegistryQuery(standin.host(), "site1.com", [] {}));
}
BENCHMARK(BM_PostRegistryQuery)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    g_noPrivateHosts = standin::EnterPrivateHosts(bench::SitesHostsText(kSites));
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
