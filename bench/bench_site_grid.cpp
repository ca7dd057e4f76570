// The site grid on a list of 100,000 sites: opening (the list read and the grid reset and drawn)
// and scrolling (a page drawn at another place of the list). Goal: no pause a user would notice,
// i.e. opening well under a second and a scroll step well under 50 ms.

#include "app/SiteGrid.h"
#include "app/SiteGridModel.h"
#include "exchange/SiteImport.h"
#include "store/SiteDatabase.h"
#include "store/SiteDataset.h"
#include "store/SiteSchema.h"
#include "tests/support/PrivateConfigHome.h"
#include "tests/support/TempDir.h"

#include <QApplication>
#include <QImage>
#include <QScrollBar>
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>

using namespace ardentia;

namespace {

constexpr int kRows = 100'000;

using TempFolder = ardentia::test::TempDir;

// A list of checked sites, a third of them in each colour, the long texts with blanks to trim.
struct BigList {
    TempFolder folder;
    SiteDatabase db;
    SiteDataset list{db};

    BigList() {
        CreateSiteDatabaseFile(folder.path() / "SiteDB.dll");
        OpenSiteDatabase(db, folder.path());
        list.RefreshSiteList();
        const char* statuses[] = {"未备案", "已备案", "审核中"};
        WriteGroup group(db);
        for (int i = 0; i < kRows; ++i) {
            const std::string host = "www.site" + std::to_string(i) + ".example.com";
            list.append();
            list.setFieldText(SiteColumn::sitename, "网站" + std::to_string(i));
            list.setFieldText(SiteColumn::siteurl, host);
            list.setFieldText(SiteColumn::sitedesc, "  http://" + host + "/\r\n");
            list.setFieldText(SiteColumn::state, "已经检查");
            list.setFieldText(SiteColumn::sponsor, " 某某科技有限公司 ");
            list.setFieldText(SiteColumn::licence_no,
                              "京ICP备" + std::to_string(10000000 + i) + "号");
            list.setFieldText(SiteColumn::is_register, statuses[i % 3]);
            list.setFieldText(SiteColumn::siteIP, "10.1." + std::to_string(i / 256 % 256) + "." +
                                                      std::to_string(i % 256));
            list.setFieldText(SiteColumn::siteAddr, "中国(测试网络)");
            list.setFieldText(SiteColumn::checkdate, "2024-03-05 14:07:09");
            list.post();
        }
        group.commit();
    }
};

BigList& TheList() {
    static BigList list;
    return list;
}

void Render(SiteGrid& grid) {
    QApplication::processEvents();
    const QImage image = grid.viewport()->grab().toImage();
    benchmark::DoNotOptimize(image.constBits());
}

// The list read again with the grid on it, and the grid's first page drawn.
void BM_GridOpen(benchmark::State& state) {
    BigList& big = TheList();
    SiteGrid grid(big.list);
    grid.resize(1024, 700);
    grid.show();
    for (auto _ : state) {
        big.list.RefreshSiteList();
        Render(grid);
    }
    state.counters["rows"] = grid.siteModel().rowCount();
}
BENCHMARK(BM_GridOpen)->Unit(benchmark::kMillisecond);

// A jump of the scroll bar to a random place and the page there drawn.
void BM_GridScroll(benchmark::State& state) {
    BigList& big = TheList();
    SiteGrid grid(big.list);
    grid.resize(1024, 700);
    grid.show();
    Render(grid);
    std::mt19937 random(7);
    QScrollBar* bar = grid.verticalScrollBar();
    for (auto _ : state) {
        bar->setValue(static_cast<int>(random() % static_cast<unsigned>(bar->maximum() + 1)));
        Render(grid);
    }
}
BENCHMARK(BM_GridScroll)->Unit(benchmark::kMillisecond);

// One row down with the keyboard: the cursor follows and the page scrolls by a row.
void BM_GridKeyDown(benchmark::State& state) {
    BigList& big = TheList();
    big.list.moveTo(kRows / 2);
    SiteGrid grid(big.list);
    grid.resize(1024, 700);
    grid.show();
    Render(grid);
    int row = kRows / 2;
    for (auto _ : state) {
        row = row + 1 < kRows ? row + 1 : 0;
        grid.setCurrentIndex(grid.siteModel().index(row, 1));
        Render(grid);
    }
}
BENCHMARK(BM_GridKeyDown)->Unit(benchmark::kMillisecond);

// The desktop's import of a list of 100,000 lines into an empty list with the grid on it, as the
// import command does it (the grid's updates suspended, one reset at the end), and the grid drawn
// afterwards. Goal: under half a second.
void BM_GridImport100k(benchmark::State& state) {
    TempFolder folder;
    const auto file = folder.path() / "list.txt";
    {
        std::ofstream out(file, std::ios::binary);
        for (int i = 0; i < kRows; ++i) {
            if (i % 4 == 0)
                out << "\xCA\xBE\xC0\xFD\xCD\xF8\xD5\xBE" << i << "\r\n"; // 示例网站 in GBK
            else
                out << "http://www" << i << ".example.com.cn/index.html\r\n";
        }
    }
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const auto dbFile = folder.path() / ("SiteDB" + std::to_string(++round) + ".dll");
        CreateSiteDatabaseFile(dbFile);
        auto db = std::make_unique<SiteDatabase>();
        db->open(dbFile);
        auto list = std::make_unique<SiteDataset>(*db);
        list->RefreshSiteList();
        auto grid = std::make_unique<SiteGrid>(*list);
        grid->resize(1024, 700);
        grid->show();
        Render(*grid);
        state.ResumeTiming();

        benchmark::DoNotOptimize(ImportSiteList(*list, *db, file));
        Render(*grid);

        state.PauseTiming();
        if (grid->siteModel().rowCount() != kRows)
            state.SkipWithError("the grid does not show every imported row");
        grid.reset();
        list.reset();
        db.reset();
        std::filesystem::remove(dbFile);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_GridImport100k)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

int main(int argc, char** argv) {
    const ardentia::test::PrivateConfigHome configHome; // never the user's settings
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
