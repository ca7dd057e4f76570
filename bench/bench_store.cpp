// The site list at the size of a large list: reading 100,000 rows (RefreshSiteList) and storing
// 100,000 new records in one write group, as an import does. Goal: each under 0.3 s.

#include "tests/support/TempDir.h"
#include "store/SiteDatabase.h"
#include "store/SiteDataset.h"
#include "store/SiteSchema.h"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <filesystem>
#include <string>

using namespace ardentia;

namespace {

constexpr int kRows = 100'000;

using TempFolder = ardentia::test::TempDir;

// Appends and posts rows shaped as imported and then checked sites.
void AddSites(SiteDataset& list, SiteDatabase& db, int count) {
    // All appends share one write group, committed once after the last post.
    WriteGroup group(db);
    for (int i = 0; i < count; ++i) {
        const std::string address = "http://www.site" + std::to_string(i) + ".example.com/";
        list.append();
        list.setFieldText(SiteColumn::sitename, address);
        list.setFieldText(SiteColumn::siteurl, address);
        list.setFieldText(SiteColumn::sitedesc, address);
        list.setFieldText(SiteColumn::state, "尚未检测");
        list.post();
    }
    group.commit();
}

// The database and its 100,000 rows are made before the loop; only the re-read is timed.
void BM_RefreshSiteList(benchmark::State& state) {
    TempFolder folder;
    CreateSiteDatabaseFile(folder.path() / "SiteDB.dll");
    SiteDatabase db;
    OpenSiteDatabase(db, folder.path());
    SiteDataset list(db);
    list.RefreshSiteList();
    AddSites(list, db, kRows);
    for (auto _ : state) {
        list.RefreshSiteList();
        benchmark::DoNotOptimize(list.recordCount());
    }
    state.counters["rows"] = list.recordCount();
}
BENCHMARK(BM_RefreshSiteList)->Unit(benchmark::kMillisecond);

void BM_AppendPostOneGroup(benchmark::State& state) {
    TempFolder folder;
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Each iteration gets a new folder named 0, 1, 2 and so on, so every round starts from an
        // empty database.
        const auto file = folder.path() / std::to_string(round++);
        std::filesystem::create_directory(file);
        CreateSiteDatabaseFile(file / "SiteDB.dll");
        SiteDatabase db;
        OpenSiteDatabase(db, file);
        SiteDataset list(db);
        list.RefreshSiteList();
        // Timing is paused for the folder and database creation, so only the 100,000 appends and
        // the commit are measured.
        state.ResumeTiming();

        AddSites(list, db, kRows);

        state.PauseTiming();
        // Checked with timing paused: a short list marks the result as an error rather than a
        // faster run.
        if (list.recordCount() != kRows)
            state.SkipWithError("rows missing");
        state.ResumeTiming();
    }
}
BENCHMARK(BM_AppendPostOneGroup)->Unit(benchmark::kMillisecond);

} // namespace
