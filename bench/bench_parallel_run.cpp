// The batch run with several registry queries in flight: 1,000 sites against the registry stand-in
// answering each query after 200 ms, names resolved from a private hosts file. Goals: at parallel
// 8 at least 7 times as fast as at parallel 1; at rate_per_min 600 (parallel 8) within 5 % of
// 100 s. The runs are long: one iteration each.
#include "bench/BenchSites.h"
#include "check/BatchRun.h"
#include "store/SiteDatabase.h"
#include "store/SiteDataset.h"
#include "store/SiteSchema.h"
#include "text/Gbk.h"
#include "tools/qqwry_builder/LocationFile.h"
#include "tools/registry_standin/PrivateHosts.h"
#include "tools/registry_standin/RegistryStandin.h"

#include <benchmark/benchmark.h>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <unistd.h>

using namespace ardentia;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// The number of sites stored, the sites a run must get through, and the sites counted per request
// and per second.
constexpr int kSites = 1000;

// Set in main from EnterPrivateHosts: empty when the private hosts file is in place, otherwise the
// text each benchmark shows as it skips.
std::string g_noPrivateHosts;

class ParallelBench {
public:
    ParallelBench() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "ardentia-bench-XXXXXX").string();
        // mkdtemp fills the XXXXXX of the pattern in place, so the buffer must be writable and
        // m_dir takes the filled-in name.
        if (!::mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp failed");
        m_dir = pattern;
        // One location range covers every 10.x.x.x address: 10u << 24 is 167772160 and (11u << 24)
        // - 1 is 184549375.
        std::ofstream(m_dir / "QQWry.Dat", std::ios::binary) << tools::BuildDataFile(
            {{10u << 24, (11u << 24) - 1, Utf8ToGbk("中国"), Utf8ToGbk("测试网络")}});
        CreateSiteDatabaseFile(m_dir / "SiteDB.dll");
        if (OpenSiteDatabase(m_db, m_dir).outcome != OpenOutcome::Opened)
            throw std::runtime_error("cannot open the bench database");
        // The list is read before the appends and read again after the write group's scope ends,
        // so the run works on every posted site.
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
        standin::Behaviour answer = standin::NotFiledAnswer();
        // At 200 ms a query, parallel 1 needs at least 1000 × 0.2 s = 200 s and parallel 8 about
        // 25 s; a cap of 600 a minute spaces starts 100 ms apart, so 1000 sites take about 100 s.
        answer.delay = 200ms;
        m_standin.setDefaultAnswer(answer);
    }
    // The error_code overload keeps the destructor from throwing when the folder cannot be
    // removed.
    ~ParallelBench() {
        std::error_code ignored;
        std::filesystem::remove_all(m_dir, ignored);
    }

    void run(int parallel, int ratePerMin) {
        BatchRunSettings settings{m_standin.host(), m_dir / "QQWry.Dat"};
        settings.parallel = parallel;
        settings.ratePerMin = ratePerMin;
        // No callbacks are given, so the run has no caller's events to let through.
        BatchRun batch(m_db, m_list, settings, {});
        // Any other ending throws out of the benchmark rather than being timed as a finished run.
        if (batch.run() != BatchRunEnd::Completed)
            throw std::runtime_error("the run did not complete");
    }
    std::size_t requests() const { return m_standin.requestCount(); }

private:
    std::filesystem::path m_dir;
    SiteDatabase m_db;
    SiteDataset m_list{m_db};
    standin::RegistryStandin m_standin;
};

// Arguments: parallel, rate_per_min.
void BM_ParallelRun1000Sites(benchmark::State& state) {
    if (!g_noPrivateHosts.empty()) {
        // Resolving the sites' names without it would send the queries off the machine.
        state.SkipWithError(("needs a private hosts file: " + g_noPrivateHosts).c_str());
        return;
    }
    ParallelBench bench;
    const int parallel = static_cast<int>(state.range(0));
    const int rate = static_cast<int>(state.range(1));
    for (auto _ : state)
        bench.run(parallel, rate);
    // kIsRate divides by the elapsed time: 1000 sites in 25 s show as 40 sites a second.
    state.counters["sites_per_s"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * kSites, benchmark::Counter::kIsRate);
    if (bench.requests() != static_cast<std::size_t>(state.iterations()) * kSites)
        state.SkipWithError("the stand-in did not see one request per site");
}
BENCHMARK(BM_ParallelRun1000Sites)
    ->ArgNames({"parallel", "rate"})
    ->Args({1, 0})
    ->Args({8, 0})
    ->Args({8, 600})
    ->Unit(benchmark::kSecond)
    ->UseRealTime()
    ->Iterations(1);

} // namespace

int main(int argc, char** argv) {
    // Entered before Initialize, so every benchmark sees the hosts file or its failure text.
    g_noPrivateHosts = standin::EnterPrivateHosts(bench::SitesHostsText(kSites));
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
