// korvane-cli and a site database whose history an earlier version kept (a row a check): the first
// command that opens it folds the history into streaks and says so on standard error; a file that
// cannot be changed now is read as it is, with a warning, and folded at a later open.
#include "store/Sqlite.h"
#include "tests/cli/CliFixture.h"
#include "tests/store/EarlierHistory.h"

#include <map>
#include <utility>

using namespace ardentia;
using namespace ardentia::test;

namespace {

class CliHistory : public CliTest {
protected:
    // history --json of every site, by site and first time.
    std::map<std::pair<std::int64_t, std::string>, nlohmann::json> historyRows(Ran& ran) {
        ran = cliDb({"history", "--json"});
        std::map<std::pair<std::int64_t, std::string>, nlohmann::json> rows;
        for (const std::string& line : Lines(ran.out)) {
            const auto row = nlohmann::json::parse(line);
            const bool fresh = rows.emplace(std::pair(row.at("id").get<std::int64_t>(),
                                                      row.at("checked_at").get<std::string>()),
                                            row)
                                   .second;
            EXPECT_TRUE(fresh) << line;
        }
        return rows;
    }
};

std::string Text(const OptionalText& text) {
    return text.value_or("(null)");
}
std::string Text(const nlohmann::json& value) {
    return value.is_null() ? "(null)" : value.get<std::string>();
}

TEST_F(CliHistory, AnEarlierFilesHistoryIsFoldedOnceAndTheCommandSaysSo) {
    const std::int64_t rowCount = MakeEarlierHistoryFile(db, 12, 60);
    const std::vector<StoredRow> streaks = Streaks(ReadRows(db));
    ASSERT_LT(streaks.size(), static_cast<std::size_t>(rowCount)); // there is something to fold

    Ran ran;
    const auto rows = historyRows(ran);
    EXPECT_EQ(ran.status, 0) << ran.err;
    // Into a file (not a terminal): the beginning, the progress at most a line a tenth, the end.
    const auto told = Lines(ran.err);
    ASSERT_GE(told.size(), 2u) << ran.err;
    EXPECT_LE(told.size(), 12u) << ran.err;
    EXPECT_EQ(told.front(), "korvane-cli: folding the history of " + db.string() +
                                " into streaks of equal results (" + std::to_string(rowCount) +
                                " rows, once for this version; the file stays as it was until "
                                "it is done)");
    EXPECT_TRUE(told.back().starts_with("korvane-cli: history folded: " + std::to_string(rowCount) +
                                        " rows kept as " + std::to_string(streaks.size()) + " ("))
        << told.back();
    EXPECT_EQ(ran.err.find('\r'), std::string::npos);

    // Each streak as the rows read one by one make it: its first and last time, its count.
    ASSERT_EQ(rows.size(), streaks.size());
    std::int64_t checks = 0;
    for (const StoredRow& streak : streaks) {
        const HistoryEntry& e = streak.entry;
        const auto found = rows.find({e.siteId, e.checkedAt});
        ASSERT_NE(found, rows.end()) << e.siteId << " " << e.checkedAt;
        const nlohmann::json& row = found->second;
        SCOPED_TRACE(row.dump());
        EXPECT_EQ(row.at("last_checked_at"), e.lastCheckedAt);
        EXPECT_EQ(row.at("checks"), e.checks);
        EXPECT_EQ(Text(row.at("siteIP")), Text(e.siteIP));
        EXPECT_EQ(Text(row.at("licence_no")), Text(e.licenceNo));
        EXPECT_EQ(Text(row.at("domain")), Text(e.domain));
        EXPECT_EQ(row.at("changed"), e.changed);
        checks += row.at("checks").get<std::int64_t>();
    }
    EXPECT_EQ(checks, rowCount) << "no result's time is lost";

    // Once: the next command finds streaks and says nothing; --changes gives the changed rows.
    Ran again;
    EXPECT_EQ(historyRows(again), rows);
    EXPECT_EQ(again.err, "");
    const Ran changes = cliDb({"history", "--changes", "--json"});
    EXPECT_EQ(changes.err, "");
    std::size_t changed = 0;
    for (const StoredRow& streak : streaks)
        changed += streak.entry.changed ? 1 : 0;
    EXPECT_GT(changed, 0u);
    EXPECT_EQ(Lines(changes.out).size(), changed);
}

TEST_F(CliHistory, ALockedFileIsReadAsItIsWithAWarningAndFoldedAtALaterOpen) {
    const std::int64_t rowCount = MakeEarlierHistoryFile(db, 3, 10);
    {
        // Another program holds the write lock (the desktop program storing a result, say); the
        // command waits its busy time-out for it and then reads the file as it is.
        auto other = sqlite::Connection::open(db, 1000);
        other->exec("begin immediate");
        Ran ran;
        const auto rows = historyRows(ran);
        EXPECT_EQ(ran.status, 0) << ran.err;
        EXPECT_EQ(ran.err, "korvane-cli: warning: the history of " + db.string() +
                               " is of an earlier version and cannot be folded into streaks now "
                               "(the file is read-only or another program holds its lock); it is "
                               "used as it is and folded at a later open\n");
        ASSERT_EQ(rows.size(), static_cast<std::size_t>(rowCount));
        for (const auto& [key, row] : rows) {
            EXPECT_EQ(row.at("checks"), 1);
            EXPECT_EQ(row.at("last_checked_at"), row.at("checked_at"));
        }
        other->exec("rollback");
    }
    const std::size_t streaks = Streaks(ReadRows(db)).size();
    Ran later;
    EXPECT_EQ(historyRows(later).size(), streaks);
    EXPECT_NE(later.err.find("korvane-cli: history folded: " + std::to_string(rowCount) +
                             " rows kept as " + std::to_string(streaks) + " ("),
              std::string::npos)
        << later.err;
}

} // namespace
