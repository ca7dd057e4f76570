// Import of 100,000 sites into an empty site database, and export of 65,535 (the most an .xls
// sheet holds) to .xls and .xlsx, from the list (the desktop program) and straight from the
// table (korvane-cli). The same work as whole processes is bench_cli.
#include "exchange/SiteExport.h"
#include "exchange/ImportSites.h"
#include "exchange/SiteImport.h"
#include "store/SiteDatabase.h"
#include "store/SiteDataset.h"
#include "store/SiteSchema.h"
#include "text/Gbk.h"

#include <benchmark/benchmark.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>
#include <unistd.h>

namespace {

using namespace ardentia;

std::filesystem::path makeDir() {
    char tmpl[] = "/tmp/ardentia-bench-XXXXXX";
    if (!mkdtemp(tmpl))
        throw std::runtime_error("mkdtemp failed");
    return tmpl;
}

// A list file of n lines like the ones users import: addresses, some with Chinese names.
std::filesystem::path writeList(const std::filesystem::path& dir, int n) {
    const auto file = dir / "list.txt";
    std::ofstream out(file, std::ios::binary);
    const std::string chinese = Utf8ToGbk("示例网站");
    for (int i = 0; i < n; ++i) {
        if (i % 4 == 0)
            out << chinese << i << "\r\n";
        else
            out << "http://www" << i << ".example.com.cn/index.html\r\n";
    }
    return file;
}

void BM_Import100k(benchmark::State& state) {
    const auto dir = makeDir();
    const auto list = writeList(dir, 100000);
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const auto dbFile = dir / ("SiteDB" + std::to_string(++round) + ".dll");
        CreateSiteDatabaseFile(dbFile);
        SiteDatabase db;
        db.open(dbFile);
        SiteDataset sites(db);
        sites.RefreshSiteList();
        state.ResumeTiming();

        benchmark::DoNotOptimize(ImportSiteList(sites, db, list));

        state.PauseTiming();
        db.close();
        std::filesystem::remove(dbFile);
        state.ResumeTiming();
    }
    std::filesystem::remove_all(dir);
    state.SetItemsProcessed(state.iterations() * 100000);
}
BENCHMARK(BM_Import100k)->Unit(benchmark::kMillisecond);

// The search for duplicates `korvane-cli import` runs before it stores anything: 100,000 sites, a
// third of them Chinese names, against an empty list. Each address is read for its host; plain
// names skip the IDNA work (was 62% of the import's processor time, 0.38 of a plain Python peer's
// whole import; now the import is 0.18 of it).
void BM_ImportDuplicates100k(benchmark::State& state) {
    const auto dir = makeDir();
    CreateSiteDatabaseFile(dir / "SiteDB.dll");
    SiteDatabase db;
    db.open(dir / "SiteDB.dll");
    SiteDataset list(db);
    list.RefreshSiteList();
    std::vector<ImportSite> sites;
    for (int i = 0; i < 100000; ++i) {
        const std::string text = i % 3 == 0 ? "示例网站" + std::to_string(i)
                                            : "http://www" + std::to_string(i) +
                                                  ".example.com.cn/index.html";
        sites.push_back({text, text});
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(FindImportDuplicates(list, sites));
    std::filesystem::remove_all(dir);
    state.SetItemsProcessed(state.iterations() * 100000);
}
BENCHMARK(BM_ImportDuplicates100k)->Unit(benchmark::kMillisecond);

void BM_Export65535(benchmark::State& state) {
    const auto dir = makeDir();
    CreateSiteDatabaseFile(dir / "SiteDB.dll");
    SiteDatabase db;
    db.open(dir / "SiteDB.dll");
    SiteDataset sites(db);
    sites.RefreshSiteList();
    ImportSiteList(sites, db, writeList(dir, static_cast<int>(kMaxExportRecords)));
    // Checked sites: every grid column holds a value.
    {
        WriteGroup group(db);
        for (sites.first(); !sites.eof(); sites.next()) {
            sites.edit();
            sites.setFieldText(SiteColumn::sponsor, "北京示例科技有限公司");
            sites.setFieldText(SiteColumn::licence_no, "京ICP备12345678号-1");
            sites.setFieldText(SiteColumn::is_register, "已备案");
            sites.setFieldText(SiteColumn::siteIP, "192.0.2.7");
            sites.setFieldText(SiteColumn::siteAddr, "中国(示例网络)");
            sites.setFieldText(SiteColumn::checkdate, "2026-12-15 04:42:06");
            sites.post();
        }
        group.commit();
    }
    const auto format = static_cast<ExportFormat>(state.range(0));
    const bool fromTable = state.range(1) != 0;
    const auto out = dir / (format == ExportFormat::Xlsx ? "list.xlsx" : "list.xls");
    for (auto _ : state) {
        if (fromTable)
            ExportSiteTable(db, out, DefaultExportColumns(), format);
        else
            ExportSiteList(sites, out, DefaultExportColumns(), format);
    }
    state.counters["bytes"] = static_cast<double>(std::filesystem::file_size(out));
    db.close();
    std::filesystem::remove_all(dir);
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kMaxExportRecords));
}
// Arguments: the format (0 .xls, 1 .xlsx), and whether straight from the table.
BENCHMARK(BM_Export65535)
    ->ArgNames({"xlsx", "table"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 1})
    ->Args({1, 1})
    ->Unit(benchmark::kMillisecond);

} // namespace
