// The filing history at the size of a long-kept list: `korvane-cli history --json` of 100,000
// stored results as a whole process (goal: under 0.5 s), and storing a result with its history
// row against storing the record alone.

#include "check/FilingUpdate.h"
#include "store/ScratchQuery.h"
#include "store/SiteDatabase.h"
#include "store/SiteDataset.h"
#include "store/SiteHistory.h"
#include "store/SiteSchema.h"
#include "tests/support/TempDir.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

using namespace ardentia;

namespace {

constexpr int kSites = 1'000;
constexpr int kResultsPerSite = 100; // 100,000 history rows

SiteCheckResult Result(int round) {
    SiteCheckResult result;
    result.domain = "example.com";
    result.address = "10.1.2.3";
    result.location = "中国(测试网络)";
    result.checkTime = "2026-12-15 08:30:15";
    result.outcome = FilingOutcome::Filed;
    result.filed = FiledResult{"示例网络科技有限公司", "京ICP备" + std::to_string(round % 3) + "号",
                               "示例网", "www.example.com", "已备案"};
    return result;
}

void AddSites(SiteDatabase& db, SiteDataset& list, int count) {
    WriteGroup group(db);
    for (int i = 0; i < count; ++i) {
        list.append();
        list.setFieldText(SiteColumn::sitename, "site" + std::to_string(i));
        list.setFieldText(SiteColumn::sitedesc, "site" + std::to_string(i) + ".example.com");
        list.post();
    }
    group.commit();
}

std::filesystem::path CliProgram() {
    char self[4096] = {};
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    return std::filesystem::path(std::string(self, n > 0 ? static_cast<std::size_t>(n) : 0))
               .parent_path()
               .parent_path() /
           "bin" / "korvane-cli";
}

void BM_HistoryJson100k(benchmark::State& state) {
    ardentia::test::TempDir folder;
    const auto file = folder.path() / "SiteDB.dll";
    CreateSiteDatabaseFile(file);
    {
        SiteDatabase db;
        db.open(file);
        SiteDataset list(db);
        list.RefreshSiteList();
        AddSites(db, list, kSites);
        WriteGroup group(db);
        for (int round = 0; round < kResultsPerSite; ++round)
            for (int id = 1; id <= kSites; ++id)
                RecordFilingResult(db, std::to_string(id), Result(round));
        group.commit();
    }
    const std::string command =
        CliProgram().string() + " --db " + file.string() + " history --json >/dev/null";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0)
            state.SkipWithError("korvane-cli history failed");
    }
    state.counters["rows"] = kSites * kResultsPerSite;
}
BENCHMARK(BM_HistoryJson100k)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// One result stored with its history row (the batch run's write), in groups of 1,000.
void BM_RecordWithHistory(benchmark::State& state) {
    ardentia::test::TempDir folder;
    const auto file = folder.path() / "SiteDB.dll";
    CreateSiteDatabaseFile(file);
    SiteDatabase db;
    db.open(file);
    SiteDataset list(db);
    list.RefreshSiteList();
    AddSites(db, list, kSites);
    int round = 0;
    for (auto _ : state) {
        WriteGroup group(db);
        for (int id = 1; id <= kSites; ++id)
            RecordFilingResult(db, std::to_string(id), Result(round));
        group.commit();
        ++round;
    }
    state.SetItemsProcessed(state.iterations() * kSites);
}
BENCHMARK(BM_RecordWithHistory)->Unit(benchmark::kMillisecond);

// The store side of a nightly check of 10,000 sites on a file that already holds 30 nights of
// their results: each result written as the batch run writes it (record and history, in groups
// of 100), the answers the same as the night before but for their time.
constexpr int kNightlySites = 10'000;
constexpr int kNightsBefore = 30;

std::string NightTime(int night) {
    // Nights from 2026-01-01 on, at 02:30; days past the month's end spill into the next month
    // (a time text only needs to grow).
    const int month = 1 + night / 28, day = 1 + night % 28;
    char text[32];
    std::snprintf(text, sizeof text, "2026-%02d-%02d 02:30:%02d", month, day, night % 60);
    return text;
}

SiteCheckResult NightlyResult(int site, int night, int version) {
    SiteCheckResult result;
    result.domain = "site" + std::to_string(site) + ".example.com";
    result.address = "10.0." + std::to_string(site / 250) + "." + std::to_string(site % 250);
    result.location = "中国(测试网络)";
    result.checkTime = NightTime(night);
    result.outcome = FilingOutcome::Filed;
    result.filed = FiledResult{"示例网络科技有限公司" + std::to_string(site),
                               "京ICP备" + std::to_string(100000 + site) + "号-" +
                                   std::to_string(version),
                               "示例网", "www.site" + std::to_string(site) + ".example.com",
                               "已备案"};
    return result;
}

void StoreNight(SiteDatabase& db, int sites, int night, int (*version)(int site, int night)) {
    constexpr int kGroup = 100;
    for (int first = 1; first <= sites; first += kGroup) {
        WriteGroup group(db);
        for (int id = first; id < first + kGroup && id <= sites; ++id)
            RecordFilingResult(db, std::to_string(id), NightlyResult(id, night, version(id, night)));
        group.commit();
    }
}

int Unchanging(int, int) {
    return 1;
}

void BM_StoreNightlyCheck10k(benchmark::State& state) {
    ardentia::test::TempDir folder;
    const auto made = folder.path() / "made.dll";
    CreateSiteDatabaseFile(made);
    {
        SiteDatabase db;
        db.open(made);
        SiteDataset list(db);
        list.RefreshSiteList();
        AddSites(db, list, kNightlySites);
        for (int night = 0; night < kNightsBefore; ++night)
            StoreNight(db, kNightlySites, night, Unchanging);
    }
    const auto file = folder.path() / "SiteDB.dll";
    for (auto _ : state) {
        state.PauseTiming();
        std::filesystem::copy_file(made, file, std::filesystem::copy_options::overwrite_existing);
        {
            SiteDatabase db;
            db.open(file);
            state.ResumeTiming();
            StoreNight(db, kNightlySites, kNightsBefore, Unchanging);
            state.PauseTiming();
        }
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kNightlySites);
}
BENCHMARK(BM_StoreNightlyCheck10k)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

} // namespace
