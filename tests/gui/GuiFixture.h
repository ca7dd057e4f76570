#pragma once
// A private folder per test with a fresh SiteDB.dll, a connection and the site list open on it,
// and helpers to fill the list and read the file back.

#include "shell/MessageBox.h"
#include "store/ScratchQuery.h"
#include "store/SiteDatabase.h"
#include "store/SiteDataset.h"
#include "store/SiteSchema.h"
#include "tests/support/TempDir.h"

#include <QSettings>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace ardentia::test {

// Test folders of the window tests carry a name of their own.
class GuiTempDir : public TempDir {
public:
    GuiTempDir() : TempDir("ardentia-gui") {}
};

inline void WriteBytes(const std::filesystem::path& file, std::string_view bytes) {
    std::ofstream out(file, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string ReadBytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The grid's column layout saved by an earlier test of the same program is forgotten (the
// settings file itself lies in the program's private folder, see PrivateConfigHome).
inline void ForgetGridLayout() {
    QSettings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Ardentia"),
              QStringLiteral("Ardentia"))
        .remove(QStringLiteral("SiteGrid"));
}

// Column values of one site as the tests give them; unnamed columns stay without a value.
using SiteValues = std::map<SiteColumn, std::string>;

class SiteListTest : public ::testing::Test {
protected:
    void SetUp() override {
        ForgetGridLayout();
        CreateSiteDatabaseFile(dbFile());
        ASSERT_EQ(OpenSiteDatabase(db, dir.path()).outcome, OpenOutcome::Opened);
        list.RefreshSiteList();
        MessageBox::StartRecording();
    }
    void TearDown() override { MessageBox::StopRecording(); }

    std::filesystem::path dbFile() const { return dir / "SiteDB.dll"; }

    // Stores a site through the list, as a user's add would.
    void addSite(const SiteValues& values) {
        list.append();
        for (const auto& [column, text] : values)
            list.setFieldText(column, text);
        list.post();
    }

    // One column of every record as another connection reads the file, in id order; nullopt for
    // no value.
    std::vector<std::optional<std::string>> columnInFile(SiteColumn column) {
        SiteDatabase other;
        other.open(dbFile());
        SiteDataset fresh(other);
        fresh.RefreshSiteList();
        std::vector<std::optional<std::string>> values;
        for (fresh.first(); !fresh.eof(); fresh.next()) {
            if (fresh.isNull(column))
                values.emplace_back(std::nullopt);
            else
                values.emplace_back(fresh.fieldText(column));
        }
        return values;
    }

    GuiTempDir dir;
    SiteDatabase db;
    SiteDataset list{db};
    ScratchQuery AdoTemp{db};
};

} // namespace ardentia::test
