// The filing history at the size of a long-kept list: `korvane-cli history --json` of 100,000
// stored results as a whole process (goal: under 0.5 s), storing results with their history, and
// a year of nightly checks of 10,000 sites: the file's growth, `history ID`, and the fold of the
// same year as the version before streaks kept it.

#include "check/FilingUpdate.h"
#include "store/ScratchQuery.h"
#include "store/SiteDatabase.h"
#include "store/SiteDataset.h"
#include "store/SiteHistory.h"
#include "store/SiteSchema.h"
#include "store/SiteSchemaUpgrade.h"
#include "store/Sqlite.h"
#include "tests/store/EarlierHistory.h"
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

// A list of 10,000 sites checked every night at 02:30, in which 2 % of the sites change once a
// month (a new licence number), and the addresses of a tenth of them move every night (which
// does not break a streak).
constexpr int kNightlySites = 10'000;

std::string NightTime(int night) {
    using namespace std::chrono;
    const year_month_day day{sys_days{2026y / January / 1} + days{night}};
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u 02:30:00", static_cast<int>(day.year()),
                  static_cast<unsigned>(day.month()), static_cast<unsigned>(day.day()));
    return text;
}

// How many times site has changed by night: once in a month for 2 % of the sites each month,
// each on a night of its own.
int Version(int site, int night) {
    int changes = 0;
    for (int month = 0; month * 30 + site % 30 <= night; ++month)
        if ((site / 30 + month) % 50 == 0)
            ++changes;
    return changes;
}

int Unchanging(int, int) {
    return 0;
}

SiteCheckResult NightlyResult(int site, int night, int version) {
    SiteCheckResult result;
    result.domain = "site" + std::to_string(site) + ".example.com";
    const int moving = site % 10 == 0 ? night : 0;
    result.address = "10." + std::to_string(moving % 200) + "." + std::to_string(site / 250) + "." +
                     std::to_string(site % 250);
    result.location = "中国(测试网络)";
    result.checkTime = NightTime(night);
    result.outcome = FilingOutcome::Filed;
    result.filed =
        FiledResult{"示例网络科技有限公司" + std::to_string(site),
                    "京ICP备" + std::to_string(100000 + site) + "号-" + std::to_string(1 + version),
                    "示例网", "www.site" + std::to_string(site) + ".example.com", "已备案"};
    return result;
}

// A night's results stored as the batch run stores them, in groups of 100.
void StoreNight(SiteDatabase& db, int sites, int night, int (*version)(int site, int night)) {
    constexpr int kGroup = 100;
    for (int first = 1; first <= sites; first += kGroup) {
        WriteGroup group(db);
        for (int id = first; id < first + kGroup && id <= sites; ++id)
            RecordFilingResult(db, std::to_string(id),
                               NightlyResult(id, night, version(id, night)));
        group.commit();
    }
}

// The store side of a nightly check of 10,000 sites on a file that already holds 30 nights of
// their results, the answers the same as the night before but for their time.
void BM_StoreNightlyCheck10k(benchmark::State& state) {
    constexpr int kNightsBefore = 30;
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

// A year of those nights, stored once for the benchmarks below. Goal: the file grows by at most
// 20 MB in the year.
struct YearFile {
    ardentia::test::TempDir folder;
    std::filesystem::path file;
    std::uintmax_t sizeBefore = 0, sizeAfter = 0;
    std::int64_t rows = 0;
    double seconds = 0;
};

constexpr int kNights = 365;

const YearFile& AYearOfNights() {
    static YearFile* year = [] {
        auto* made = new YearFile;
        made->file = made->folder.path() / "SiteDB.dll";
        CreateSiteDatabaseFile(made->file);
        SiteDatabase db;
        db.open(made->file);
        {
            SiteDataset list(db);
            list.RefreshSiteList();
            AddSites(db, list, kNightlySites);
        }
        made->sizeBefore = std::filesystem::file_size(made->file);
        const auto began = std::chrono::steady_clock::now();
        for (int night = 0; night < kNights; ++night)
            StoreNight(db, kNightlySites, night, Version);
        made->seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        made->sizeAfter = std::filesystem::file_size(made->file);
        sqlite::Statement count(db.connection().handle(), "select count(*) from sitehistory");
        count.step();
        made->rows = count.columnInt64(0);
        return made;
    }();
    return *year;
}

void BM_YearOfNightlyChecks(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(AYearOfNights().rows);
    const YearFile& year = AYearOfNights();
    state.counters["growth_MB"] =
        static_cast<double>(year.sizeAfter - year.sizeBefore) / (1024.0 * 1024.0);
    state.counters["history_rows"] = static_cast<double>(year.rows);
    state.counters["store_s_per_night"] = year.seconds / kNights;
}
BENCHMARK(BM_YearOfNightlyChecks)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

// `korvane-cli history ID` on that file, as a whole process. Goal: under 20 ms.
void BM_HistoryOneSiteAfterAYear(benchmark::State& state) {
    const YearFile& year = AYearOfNights();
    // A site that changed during the year.
    const std::string command =
        CliProgram().string() + " --db " + year.file.string() + " history 1500 >/dev/null";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0)
            state.SkipWithError("korvane-cli history failed");
    }
}
BENCHMARK(BM_HistoryOneSiteAfterAYear)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(20);

// The fold of a year's history kept as the version before streaks kept it (3,650,000 rows, a row
// a check), when the file is first opened. Goal: at most 60 s.
void BM_FoldAYearOfRows(benchmark::State& state) {
    ardentia::test::TempDir folder;
    const auto made = folder.path() / "earlier.dll";
    CreateSiteDatabaseFile(made);
    {
        auto raw = sqlite::Connection::open(made, 1000);
        raw->exec("begin");
        raw->exec(kCreateCheckRunTableSql);
        raw->exec(ardentia::test::kEarlierHistorySql);
        raw->exec(ardentia::test::kEarlierHistoryIndexSql);
        for (int site = 1; site <= kNightlySites; ++site)
            raw->run(
                "insert into siteinfo (sitename, sitedesc, state) values (?, ?, '已经检查')",
                {"site" + std::to_string(site), "site" + std::to_string(site) + ".example.com"});
        for (int night = 0; night < kNights; ++night) {
            for (int site = 1; site <= kNightlySites; ++site) {
                const int version = Version(site, night);
                const SiteCheckResult r = NightlyResult(site, night, version);
                const bool changed = night > 0 && version != Version(site, night - 1);
                raw->run("insert into sitehistory (site_id, checked_at, outcome, is_register, "
                         "licence_no, sponsor, sitename_ba, siteurl_ba, siteIP, siteAddr, "
                         "changed, domain) values (?, ?, 'filed', ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                         {std::int64_t{site}, r.checkTime, r.filed->isRegister, r.filed->licenceNo,
                          r.filed->sponsor, r.filed->siteName, r.filed->siteUrl, r.address,
                          r.location, std::int64_t{changed ? 1 : 0}, r.domain});
            }
        }
        raw->exec("commit");
    }
    const auto sizeBefore = std::filesystem::file_size(made);
    const auto file = folder.path() / "SiteDB.dll";
    std::int64_t rowsTotal = 0, rowsKept = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::filesystem::copy_file(made, file, std::filesystem::copy_options::overwrite_existing);
        state.ResumeTiming();
        SiteDatabase db;
        db.setHistoryFoldListener([&](const HistoryFoldProgress& progress) {
            rowsTotal = progress.rowsTotal;
            rowsKept = progress.rowsKept;
        });
        db.open(file);
        if (!db.historyStreaks())
            state.SkipWithError("not folded");
    }
    state.counters["rows_before"] = static_cast<double>(rowsTotal);
    state.counters["rows_after"] = static_cast<double>(rowsKept);
    state.counters["MB_before"] = static_cast<double>(sizeBefore) / (1024.0 * 1024.0);
    state.counters["MB_after"] =
        static_cast<double>(std::filesystem::file_size(file)) / (1024.0 * 1024.0);
}
BENCHMARK(BM_FoldAYearOfRows)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

} // namespace
