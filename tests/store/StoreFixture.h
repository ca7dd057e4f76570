#pragma once
// A private folder per test holding a SiteDB.dll made as the build makes it, and a connection and
// a list open on it.

#include "store/ScratchQuery.h"
#include "store/SiteDatabase.h"
#include "store/SiteDataset.h"
#include "store/SiteSchema.h"
#include "tests/support/TempDir.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>

namespace ardentia::test {


inline void WriteFile(const std::filesystem::path& file, std::string_view bytes) {
    std::ofstream out(file, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A connection and list on a fresh, empty site database.
class StoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        CreateSiteDatabaseFile(dbFile());
        ASSERT_EQ(OpenSiteDatabase(db, dir.path()).outcome, OpenOutcome::Opened);
        list.RefreshSiteList();
    }

    std::filesystem::path dbFile() const { return dir / "SiteDB.dll"; }

    // Appends and posts a record with these values for sitename and state.
    void addSite(const std::string& name, const std::string& state = "尚未检测") {
        list.append();
        list.setFieldText(SiteColumn::sitename, name);
        list.setFieldText(SiteColumn::state, state);
        list.post();
    }

    // The site names as another connection reads them from the file, in id order.
    std::vector<std::string> namesInFile() {
        SiteDatabase other;
        other.open(dbFile());
        SiteDataset fresh(other);
        fresh.RefreshSiteList();
        std::vector<std::string> names;
        for (fresh.first(); !fresh.eof(); fresh.next())
            names.push_back(fresh.fieldText(SiteColumn::sitename));
        return names;
    }

    TempDir dir;
    SiteDatabase db;
    SiteDataset list{db};
    ScratchQuery AdoTemp{db};
};

} // namespace ardentia::test
