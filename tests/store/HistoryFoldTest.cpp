// The fold of an earlier history into streaks when a file is first opened by this version: what it
// keeps (checked against a copy read row by row), a file that cannot be changed now, and a fold
// cut off by kill -9.

#include "EarlierHistory.h"
#include "StoreFixture.h"
#include "store/RunLog.h"
#include "text/Error.h"

#include <csignal>
#include <set>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace ardentia;
using namespace ardentia::test;

namespace {

std::vector<HistoryEntry> HistoryOf(SiteDatabase& db, std::int64_t siteId) {
    std::vector<HistoryEntry> rows;
    SiteHistory::ForEach(db, siteId, false, [&](const HistoryEntry& e) { rows.push_back(e); });
    return rows;
}

void ExpectSameEntry(const HistoryEntry& got, const HistoryEntry& want) {
    EXPECT_EQ(got.siteId, want.siteId);
    EXPECT_EQ(got.checkedAt, want.checkedAt);
    EXPECT_EQ(got.lastCheckedAt, want.lastCheckedAt);
    EXPECT_EQ(got.checks, want.checks);
    EXPECT_EQ(got.outcome, want.outcome);
    EXPECT_EQ(got.domain, want.domain);
    EXPECT_EQ(got.key(), want.key());
    EXPECT_EQ(got.sitenameBa, want.sitenameBa);
    EXPECT_EQ(got.siteurlBa, want.siteurlBa);
    EXPECT_EQ(got.siteIP, want.siteIP);
    EXPECT_EQ(got.siteAddr, want.siteAddr);
    EXPECT_EQ(got.changed, want.changed);
}

// The file holds exactly these streaks, with these ids.
void ExpectFolded(const std::filesystem::path& file, const std::vector<StoredRow>& streaks) {
    SiteDatabase db;
    db.open(file);
    ASSERT_TRUE(db.historyStreaks());
    std::map<std::int64_t, std::vector<StoredRow>> bySite;
    for (const StoredRow& row : streaks)
        bySite[row.entry.siteId].push_back(row);
    for (const auto& [site, want] : bySite) {
        SCOPED_TRACE("site " + std::to_string(site));
        const auto got = HistoryOf(db, site);
        ASSERT_EQ(got.size(), want.size());
        for (std::size_t i = 0; i < got.size(); ++i)
            ExpectSameEntry(got[i], want[i].entry);
        // Each streak keeps its first result's id, and its last one's as its store number.
        sqlite::Statement ids(db.connection().handle(),
                              "select id, coalesce(seq, id) from sitehistory where site_id = ? "
                              "order by id");
        ids.bindInt64(1, site);
        for (const StoredRow& row : want) {
            ASSERT_TRUE(ids.step());
            EXPECT_EQ(ids.columnInt64(0), row.id);
            EXPECT_EQ(ids.columnInt64(1), row.lastId);
        }
    }
}

class HistoryFoldTest : public ::testing::Test {
protected:
    TempDir dir;
};

TEST_F(HistoryFoldTest, TheFirstOpenFoldsEachStreakKeepingItsFirstAndLastTimeAndCount) {
    const auto file = dir / "SiteDB.dll";
    const std::int64_t rowCount = MakeEarlierHistoryFile(file, 40, 120);
    // A chain of runs begun by the earlier version, its mark among the rows.
    std::int64_t mark = 0;
    {
        auto raw = sqlite::Connection::open(file, 1000);
        sqlite::Statement max(raw->handle(), "select max(id) from sitehistory");
        max.step();
        mark = max.columnInt64(0) - 150;
        raw->run("insert into checkrun (started_at, ending, last_site_id, history_from) values "
                 "('2026-03-01 00:00:00', 'stopped', 3, ?)",
                 {mark});
    }
    const auto copy = dir / "copy.dll";
    std::filesystem::copy_file(file, copy);
    std::int64_t counter = 0;
    {
        auto raw = sqlite::Connection::open(copy, 1000);
        counter = HistoryCounter(*raw);
    }
    const std::vector<StoredRow> rows = ReadRows(copy);
    ASSERT_EQ(static_cast<std::int64_t>(rows.size()), rowCount);
    const std::vector<StoredRow> streaks = Streaks(rows);
    ASSERT_LT(streaks.size() * 3, rows.size()); // the fixture folds, but not into one row a site

    std::vector<HistoryFoldProgress> heard;
    {
        SiteDatabase db;
        db.setHistoryFoldListener([&](const HistoryFoldProgress& p) { heard.push_back(p); });
        db.open(file);
        EXPECT_TRUE(db.historyStreaks());
        EXPECT_FALSE(db.historyFoldPending());
        // No id is given twice: the counter stands where it stood.
        EXPECT_EQ(HistoryCounter(db.connection()), counter);
        // The sites stored after the earlier version's mark are still found as stored since.
        std::set<std::int64_t> after;
        for (const StoredRow& row : rows)
            if (row.id > mark && row.entry.siteId > 3)
                after.insert(row.entry.siteId);
        const auto run = RunLog::Last(db);
        ASSERT_TRUE(run.has_value());
        const auto since = SiteHistory::StoredSince(db, 3, RunLog::ChainStartOf(db, *run));
        EXPECT_EQ(std::set<std::int64_t>(since.begin(), since.end()), after);
    }
    ASSERT_GE(heard.size(), 2u);
    EXPECT_EQ(heard.front().stage, HistoryFoldProgress::Stage::Began);
    EXPECT_EQ(heard.front().rowsTotal, rowCount);
    EXPECT_EQ(heard.back().stage, HistoryFoldProgress::Stage::Finished);
    EXPECT_EQ(heard.back().rowsKept, static_cast<std::int64_t>(streaks.size()));
    ExpectFolded(file, streaks);
    std::int64_t checks = 0;
    for (const StoredRow& streak : streaks)
        checks += streak.entry.checks;
    EXPECT_EQ(checks, rowCount); // every result counted in its streak
    // The freed pages went back: the file is smaller than the copy.
    EXPECT_LT(std::filesystem::file_size(file), std::filesystem::file_size(copy));

    // Folded once: a later open finds nothing to do.
    heard.clear();
    SiteDatabase again;
    again.setHistoryFoldListener([&](const HistoryFoldProgress& p) { heard.push_back(p); });
    again.open(file);
    EXPECT_TRUE(heard.empty());
}

TEST_F(HistoryFoldTest, AFileThatCannotBeChangedIsUsedAsItIsAndFoldedLater) {
    const auto file = dir / "SiteDB.dll";
    const std::int64_t rowCount = MakeEarlierHistoryFile(file, 5, 20);
    SiteDatabase db;
    db.setBusyTimeout(50);
    std::vector<HistoryFoldProgress> heard;
    db.setHistoryFoldListener([&](const HistoryFoldProgress& p) { heard.push_back(p); });
    {
        auto other = sqlite::Connection::open(file, 1000);
        other->exec("begin immediate"); // another program's write lock
        db.open(file);
        other->exec("rollback");
    }
    EXPECT_TRUE(db.historyFoldPending());
    EXPECT_FALSE(db.historyStreaks());
    EXPECT_TRUE(heard.empty());
    // Read as it is: a row a result.
    const auto before = HistoryOf(db, 2);
    ASSERT_FALSE(before.empty());
    for (const HistoryEntry& row : before) {
        EXPECT_EQ(row.checks, 1);
        EXPECT_EQ(row.lastCheckedAt, row.checkedAt);
    }
    // Stored meanwhile as the earlier version stored it, then folded with the rest.
    HistoryEntry same = before.back();
    same.checkedAt = NightTime(40);
    same.siteIP = "10.1.9.9";
    EXPECT_EQ(SiteHistory::Append(db, same), SiteHistory::HistoryWrite::Added);
    EXPECT_EQ(HistoryOf(db, 2).size(), before.size() + 1);

    db.foldHistory();
    EXPECT_FALSE(db.historyFoldPending());
    EXPECT_TRUE(db.historyStreaks());
    ASSERT_FALSE(heard.empty());
    EXPECT_EQ(heard.back().stage, HistoryFoldProgress::Stage::Finished);
    EXPECT_EQ(heard.back().rowsTotal, rowCount + 1);
    const auto after = HistoryOf(db, 2);
    EXPECT_EQ(after.back().lastCheckedAt, NightTime(40));
    EXPECT_EQ(after.back().siteIP, "10.1.9.9");
    std::vector<StoredRow> unfolded;
    for (const HistoryEntry& row : before)
        unfolded.push_back({0, row});
    const std::vector<StoredRow> streaks = Streaks(unfolded);
    ASSERT_EQ(after.size(), streaks.size());
    EXPECT_EQ(after.back().checkedAt, streaks.back().entry.checkedAt);
    EXPECT_EQ(after.back().checks, streaks.back().entry.checks + 1);
}

TEST_F(HistoryFoldTest, AReadOnlyFileIsReadAsItIs) {
    if (::geteuid() == 0)
        GTEST_SKIP() << "root writes to a read-only file: this case needs a normal user";
    const auto readOnlyFile = dir / "ro.dll";
    MakeEarlierHistoryFile(readOnlyFile, 3, 10);
    std::filesystem::permissions(readOnlyFile, std::filesystem::perms::owner_read);
    SiteDatabase ro;
    ro.open(readOnlyFile);
    EXPECT_TRUE(ro.historyFoldPending());
    EXPECT_FALSE(HistoryOf(ro, 1).empty());
    EXPECT_THROW(ro.foldHistory(), Error);
    EXPECT_TRUE(ro.historyFoldPending());
}

// The kill point of a child (0: none) and the progress calls it has seen.
int gKillAfter = 0;
int gCalls = 0;

int KillAtProgress(void*) {
    if (++gCalls == gKillAfter)
        ::kill(::getpid(), SIGKILL);
    return 0;
}

struct ChildEnd {
    int status = 0;
    int calls = 0; // SQLite's progress calls in a fold that got through
};

// Folds file in a child process that kills itself with SIGKILL at the killAfter-th of SQLite's
// progress calls (one every 40 virtual machine steps); 0: never.
ChildEnd FoldInChild(const std::filesystem::path& file, int killAfter) {
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0)
        throw std::runtime_error("pipe failed");
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipeEnds[0]);
        int status = 0;
        try {
            auto raw = sqlite::Connection::open(file, 1000);
            // A page cache so small that the fold writes into the file before its commit: a
            // cut-off fold leaves a hot journal for the next opener to roll back.
            raw->exec("pragma cache_size = 4");
            gKillAfter = killAfter;
            sqlite3_progress_handler(raw->handle(), 40, KillAtProgress, nullptr);
            UpgradeSiteSchema(*raw);
        } catch (...) {
            status = 2;
        }
        const ssize_t written = ::write(pipeEnds[1], &gCalls, sizeof gCalls);
        ::_exit(written == sizeof gCalls ? status : 3);
    }
    ::close(pipeEnds[1]);
    ChildEnd end;
    if (::read(pipeEnds[0], &end.calls, sizeof end.calls) != sizeof end.calls)
        end.calls = 0;
    ::close(pipeEnds[0]);
    ::waitpid(child, &end.status, 0);
    return end;
}

TEST_F(HistoryFoldTest, AFoldCutOffByKillLeavesTheEarlierFileAsItWas) {
    const auto file = dir / "SiteDB.dll";
    MakeEarlierHistoryFile(file, 12, 60);
    std::filesystem::copy_file(file, dir / "earlier.dll");
    const std::vector<StoredRow> original = ReadRows(file);
    const std::vector<StoredRow> streaks = Streaks(original);
    // How far a whole fold goes, on a copy.
    const auto copy = dir / "copy.dll";
    std::filesystem::copy_file(file, copy);
    const ChildEnd whole = FoldInChild(copy, 0);
    ASSERT_TRUE(WIFEXITED(whole.status) && WEXITSTATUS(whole.status) == 0);
    ASSERT_GT(whole.calls, 50);
    ExpectFolded(copy, streaks);
    // Kill points spread over the fold, and each of its last steps: the drop, the rename, the
    // commit and the compaction after it.
    std::vector<int> killPoints;
    for (int point = 1; point < whole.calls - 30; point += whole.calls / 20)
        killPoints.push_back(point);
    for (int point = std::max(1, whole.calls - 30); point <= whole.calls; ++point)
        killPoints.push_back(point);
    int hotJournals = 0, foldedWhole = 0;
    for (const int killAfter : killPoints) {
        SCOPED_TRACE("killed at progress call " + std::to_string(killAfter) + " of " +
                     std::to_string(whole.calls));
        const ChildEnd end = FoldInChild(file, killAfter);
        ASSERT_TRUE(WIFSIGNALED(end.status) && WTERMSIG(end.status) == SIGKILL);
        if (std::filesystem::exists(file.string() + "-journal"))
            ++hotJournals;
        // The next reader finds the earlier file as it was, or, killed after the commit, the
        // fold whole.
        bool folded = false;
        {
            auto raw = sqlite::Connection::open(file, 1000);
            sqlite::Statement check(raw->handle(), "pragma integrity_check");
            ASSERT_TRUE(check.step());
            EXPECT_EQ(check.columnText(0), std::optional<std::string_view>("ok"));
            folded = HasHistoryStreaks(*raw);
        }
        if (folded) {
            ++foldedWhole;
            ExpectFolded(file, streaks);
            std::filesystem::remove(file);
            std::filesystem::copy_file(dir / "earlier.dll", file);
            continue;
        }
        const std::vector<StoredRow> now = ReadRows(file);
        ASSERT_EQ(now.size(), original.size());
        for (std::size_t i = 0; i < now.size(); ++i) {
            ASSERT_EQ(now[i].id, original[i].id);
            ExpectSameEntry(now[i].entry, original[i].entry);
        }
    }
    EXPECT_GT(hotJournals, 0); // some kills came while the file itself was being written
    EXPECT_GT(foldedWhole, 0); // and some after the commit, during the compaction
    SiteDatabase db;
    db.open(file);
    EXPECT_TRUE(db.historyStreaks());
    ExpectFolded(file, streaks);
}

} // namespace
