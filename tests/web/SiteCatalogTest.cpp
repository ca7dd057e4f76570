// The catalog's snapshots: a snapshot made from the previous one (its query domains and sort
// orders taken over where the sites did not change) reads the same as one made afresh, and the
// catalog sees a change by another connection.
#include "web/SiteCatalog.h"

#include "store/SiteDatabase.h"
#include "store/SiteDataset.h"
#include "store/SiteSchema.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>
#include <random>
#include <thread>

using namespace ardentia;
using namespace ardentia::web;
using ardentia::test::TempDir;

namespace {

class SiteCatalogTest : public ::testing::Test {
protected:
    // The list is refreshed on the new, empty database before any rows are appended.
    void SetUp() override {
        CreateSiteDatabaseFile(file());
        database.open(file());
        list.RefreshSiteList();
    }
    std::filesystem::path file() const { return dir / "SiteDB.dll"; }

    // A value from a small set, so that ties and no values are common.
    std::string some(std::mt19937& random, const char* stem) {
        // The values are 0 to 6, and 0 gives an empty string, so each column has six shared values
        // or nothing.
        const int pick = static_cast<int>(random() % 7);
        return pick == 0 ? std::string() : std::string(stem) + std::to_string(pick);
    }
    void fill(std::mt19937& random) {
        list.setFieldText(SiteColumn::sitename, some(random, "名"));
        list.setFieldText(SiteColumn::sitedesc,
                          "http://s" + std::to_string(random() % 50) + ".example.cn/");
        for (const SiteColumn column :
             {SiteColumn::sponsor, SiteColumn::licence_no, SiteColumn::is_register}) {
            const std::string value = some(random, "v");
            // An empty pick is stored as null rather than empty text, so snapshots meet both nulls
            // and repeats.
            if (value.empty())
                list.setNull(column);
            else
                list.setFieldText(column, value);
        }
    }

    // Every cell and each column's order are compared; an ASSERT in the cell loop stops at the
    // first differing cell.
    static void ExpectSame(const SiteSnapshot& made, const SiteSnapshot& fresh) {
        ASSERT_EQ(made.size(), fresh.size());
        for (std::size_t row = 0; row < made.size(); ++row)
            for (int c = 0; c < kCatalogColumns; ++c)
                ASSERT_EQ(made.value(row, c), fresh.value(row, c)) << row << " " << c;
        for (int c = 0; c < kCatalogColumns; ++c)
            EXPECT_EQ(made.order(c), fresh.order(c)) << CatalogColumnName(c);
    }

    TempDir dir;
    SiteDatabase database;
    SiteDataset list{database};
};

TEST_F(SiteCatalogTest, ASnapshotMadeFromThePreviousOneReadsAsOneMadeAfresh) {
    std::mt19937 random(29);
    {
        WriteGroup group(database);
        for (int i = 0; i < 300; ++i) {
            list.append();
            fill(random);
            list.post();
        }
    }
    // nullptr means the snapshot is built from scratch, with nothing taken over.
    auto previous = SiteSnapshot::build(database, nullptr);
    // The previous snapshot is asked for each column's order from column 1 up, so the next build
    // has those orders to take over.
    for (int c = 1; c < kCatalogColumns; ++c)
        previous->order(c);

    for (int round = 0; round < 4; ++round) {
        // Some sites edited, some deleted, some added.
        WriteGroup group(database);
        for (int i = 0; i < 40; ++i) {
            // The row is picked at random within rowCount.
            list.moveTo(static_cast<int>(random() % static_cast<unsigned>(list.rowCount())));
            // Every fourth pick is deleted: 10 deletions and 30 edits per round, then 20
            // additions, so each round grows the list by 10.
            if (i % 4 == 0) {
                list.deleteCurrent();
            } else {
                list.edit();
                fill(random);
                list.post();
            }
        }
        for (int i = 0; i < 20; ++i) {
            list.append();
            fill(random);
            list.post();
        }
        group.commit();
        const auto made = SiteSnapshot::build(database, previous.get());
        const auto fresh = SiteSnapshot::build(database, nullptr);
        ExpectSame(*made, *fresh);
        // The next round builds from this derived snapshot, so take-over is checked across a chain
        // of snapshots.
        previous = made;
    }
}

TEST_F(SiteCatalogTest, TheCatalogSeesAChangeByAnotherConnection) {
    list.append();
    list.setFieldText(SiteColumn::sitename, "一");
    list.setFieldText(SiteColumn::sitedesc, "one.example.cn");
    list.post();
    // The catalog opens its own connection to the file, so the rows posted through list are
    // another connection's changes.
    SiteCatalog catalog(file());
    EXPECT_EQ(catalog.current()->size(), 1u);
    list.append();
    list.setFieldText(SiteColumn::sitename, "二");
    list.setFieldText(SiteColumn::sitedesc, "two.example.cn");
    list.post();
    // Asked for, a snapshot with it is made at once; otherwise soon after.
    EXPECT_EQ(catalog.refreshNow()->size(), 2u);
    list.deleteCurrent();
    // The loop polls every 20 ms for up to 10 s until the background refresh shows the deletion.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (catalog.current()->size() != 1 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(catalog.current()->size(), 1u);
    // The row left is "one.example.cn", and its domain column reads "example.cn".
    EXPECT_EQ(catalog.current()->value(0, kDomainColumn), "example.cn");
}

} // namespace
