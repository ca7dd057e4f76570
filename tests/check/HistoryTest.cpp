// The history of stored results: a row with every stored result and none without one, the change
// rule, the second look before a filed site is recorded as not filed, and deletion.
#include "check/BatchRun.h"
#include "check/FilingUpdate.h"
#include "store/ScratchQuery.h"
#include "store/SiteSchemaUpgrade.h"
#include "store/Sqlite.h"
#include "tests/check/CheckFixture.h"
#include "text/Error.h"

#include <gtest/gtest.h>

using namespace ardentia;
using namespace ardentia::test;
using namespace std::chrono_literals;

namespace {

SiteCheckResult Answer(const char* isRegister, const char* licence = "京ICP备1号",
                       const char* sponsor = "主办", const char* address = "10.1.2.3") {
    SiteCheckResult result;
    result.domain = "example.com";
    result.address = address;
    result.checkTime = "2026-12-15 08:30:15";
    if (std::string_view(isRegister) == "未备案") {
        result.outcome = FilingOutcome::NotFiled;
        return result;
    }
    result.outcome = FilingOutcome::Filed;
    result.filed = FiledResult{sponsor, licence, "名称", "www.example.com", isRegister};
    return result;
}

// Collects history rows through SiteHistory::ForEach; a null id lists the rows of every site, and
// changesOnly keeps only the rows marked as a change.
std::vector<HistoryEntry> HistoryOf(SiteDatabase& db, std::optional<std::int64_t> id,
                                    bool changesOnly = false) {
    std::vector<HistoryEntry> rows;
    SiteHistory::ForEach(db, id, changesOnly, [&](const HistoryEntry& e) { rows.push_back(e); });
    return rows;
}

class HistoryTest : public CheckTest {
protected:
    // addSite returns the new id as text, and the history calls take it as a number.
    std::int64_t newSite() { return std::stoll(addSite("www.example.com")); }
};

// Status, licence and sponsor decide a change; an address that moved alone does not. Against the
// table: a repeat leaves one row and no change, any differing case gives two rows with only the
// second marked, and one row in the changes-only listing.
TEST_F(HistoryTest, AChangeIsADifferentStatusLicenceOrSponsorFromThePreviousResult) {
    struct Case {
        const char* what;
        SiteCheckResult previous;
        SiteCheckResult next;
        bool changed;
    } cases[] = {
        {"same again", Answer("已备案"), Answer("已备案"), false},
        {"another licence", Answer("已备案"), Answer("已备案", "京ICP备2号"), true},
        {"another sponsor", Answer("已备案"), Answer("已备案", "京ICP备1号", "新主办"), true},
        {"another status", Answer("已备案"), Answer("审核中"), true},
        {"filing gone", Answer("已备案"), Answer("未备案"), true},
        {"filing came", Answer("未备案"), Answer("已备案"), true},
        {"still not filed", Answer("未备案"), Answer("未备案"), false},
        {"only the address moved", Answer("已备案"),
         Answer("已备案", "京ICP备1号", "主办", "10.9.9.9"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::int64_t id = newSite();
        const RecordedResult first = RecordFilingResult(db, std::to_string(id), c.previous);
        EXPECT_TRUE(first.stored);
        EXPECT_FALSE(first.changed); // a site's first result is not a change
        EXPECT_FALSE(first.before.has_value());
        // The second call reports in before the stored result it was compared with.
        const RecordedResult second = RecordFilingResult(db, std::to_string(id), c.next);
        EXPECT_EQ(second.changed, c.changed);
        ASSERT_TRUE(second.before.has_value());
        EXPECT_EQ(second.before->isRegister, c.previous.isRegister());
        // A result equal but for its time and address extends the row before.
        const auto rows = HistoryOf(db, id);
        ASSERT_EQ(rows.size(), c.changed ? 2u : 1u);
        EXPECT_FALSE(rows[0].changed);
        EXPECT_EQ(rows.back().changed, c.changed);
        EXPECT_EQ(HistoryOf(db, id, true).size(), c.changed ? 1u : 0u);
    }
}

// A filed result followed by a not-filed one: each gives its own row holding the answer as given.
TEST_F(HistoryTest, ARowHoldsTheResultAsAnsweredNullWhereThereIsNoValue) {
    const std::int64_t id = newSite();
    RecordFilingResult(db, std::to_string(id), Answer("已备案"));
    RecordFilingResult(db, std::to_string(id), Answer("未备案"));
    const auto rows = HistoryOf(db, id);
    ASSERT_EQ(rows.size(), 2u);
    // outcome is stored as the text filed or not_filed.
    EXPECT_EQ(rows[0].outcome, "filed");
    EXPECT_EQ(rows[0].checkedAt, "2026-12-15 08:30:15");
    EXPECT_EQ(rows[0].licenceNo, "京ICP备1号");
    EXPECT_EQ(rows[0].sitenameBa, "名称");
    EXPECT_EQ(rows[0].siteurlBa, "www.example.com");
    EXPECT_EQ(rows[0].siteIP, "10.1.2.3");
    EXPECT_EQ(rows[1].outcome, "not_filed");
    EXPECT_EQ(rows[1].isRegister, "未备案");
    EXPECT_FALSE(rows[1].licenceNo.has_value()); // the answer had none; the record keeps its own
    EXPECT_FALSE(rows[1].sponsor.has_value());
    EXPECT_EQ(stored(std::to_string(id)).at(SiteColumn::licence_no), "京ICP备1号");
}

// With no history rows the record itself serves as the previous result, but only when its siteurl
// equals the query domain of the new result.
TEST_F(HistoryTest, ASiteCheckedBeforeTheHistoryWasKeptComparesWithItsRecord) {
    // A filed result wrote its query domain to siteurl.
    const std::string id = addSite("www.example.com");
    ScratchQuery(db).execute("update siteinfo set state='已经检查', is_register='已备案', "
                             "licence_no='京ICP备1号', sponsor='主办', siteurl='example.com' "
                             "where id=" +
                             id);
    // Same status, licence and sponsor as the record: no change, and before carries the record's
    // licence.
    const RecordedResult same = RecordFilingResult(db, id, Answer("已备案"));
    EXPECT_FALSE(same.changed);
    ASSERT_TRUE(same.before.has_value());
    EXPECT_EQ(same.before->licenceNo, "京ICP备1号");
    const std::string other = addSite("www.example.net");
    ScratchQuery(db).execute("update siteinfo set state='已经检查', is_register='未备案', "
                             "licence_no='旧号', sponsor='旧主办', siteurl='example.com' "
                             "where id=" +
                             other);
    // A not-filed answer against a not-filed record is no change, even though the record holds
    // another licence and sponsor.
    EXPECT_FALSE(RecordFilingResult(db, other, Answer("未备案")).changed);
    // The record's result was for another domain (the earlier reading asked "https:"): the new
    // one is no change, however it differs.
    const std::string moved = addSite("https://example.com/");
    ScratchQuery(db).execute("update siteinfo set state='已经检查', is_register='未备案', "
                             "siteurl='https:' where id=" +
                             moved);
    // siteurl 'https:' differs from example.com, so nothing is compared: no before and no change
    // although the status differs.
    const RecordedResult first = RecordFilingResult(db, moved, Answer("已备案"));
    EXPECT_FALSE(first.changed);
    EXPECT_FALSE(first.before.has_value());
}

// A history table laid out without the domain column, holding one row: opening through
// SiteDatabase upgrades the schema, keeps the row and leaves its domain null.
TEST_F(HistoryTest, AnOlderHistoryGainsTheDomainColumnAndKeepsItsRows) {
    const auto file = dir / "old.dll";
    CreateSiteDatabaseFile(file);
    {
        // The history as the version before kept it, with one row.
        auto raw = sqlite::Connection::open(file, 1000);
        raw->exec(kCreateCheckRunTableSql);
        raw->exec("create table sitehistory (id integer primary key autoincrement, site_id "
                  "integer not null, checked_at text not null, outcome text not null, "
                  "is_register text, licence_no text, sponsor text, sitename_ba text, "
                  "siteurl_ba text, siteIP text, siteAddr text, changed integer not null "
                  "default 0)");
        raw->exec("insert into siteinfo (sitename, sitedesc, state) values ('a', 'a.cn', 'x')");
        raw->exec("insert into sitehistory (site_id, checked_at, outcome, is_register) values "
                  "(1, '2026-01-01 00:00:00', 'filed', '已备案')");
        // The raw connection does no upgrade, so the file still reports the old schema here.
        EXPECT_FALSE(HasUpgradedSchema(*raw));
    }
    SiteDatabase opened;
    opened.open(file);
    EXPECT_TRUE(HasUpgradedSchema(opened.connection()));
    const auto rows = HistoryOf(opened, 1);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].isRegister, "已备案");
    EXPECT_FALSE(rows[0].domain.has_value());
}

// Opening with a short busy timeout while another connection holds a write transaction leaves the
// schema old; the run must then upgrade before it checks, with no warning and one history row for
// the site.
TEST_F(HistoryTest, AnUpgradeThatCouldNotRunAtOpeningRunsBeforeTheRun) {
    // A file without the newer tables, opened while another program held its write lock.
    const auto file = dir / "SiteDB.dll";
    {
        auto raw = sqlite::Connection::open(file, 1000);
        // Dropping both tables leaves the file without the newer tables.
        raw->exec("drop table sitehistory");
        raw->exec("drop table checkrun");
    }
    SiteDatabase later;
    later.setBusyTimeout(50);
    {
        auto other = sqlite::Connection::open(file, 1000);
        other->exec("begin immediate"); // another program's write lock
        // open returns despite the lock; only the upgrade is left undone.
        later.open(file);
        EXPECT_FALSE(HasUpgradedSchema(later.connection()));
        other->exec("rollback");
    }
    SiteDataset sites(later);
    sites.RefreshSiteList();
    sites.append();
    sites.setFieldText(SiteColumn::sitedesc, "www.example.com");
    sites.setFieldText(SiteColumn::state, "尚未检测");
    sites.post();
    std::vector<SiteReport> reports;
    std::vector<std::string> warnings;
    BatchRunCallbacks callbacks;
    callbacks.siteChecked = [&](const SiteReport& report) { reports.push_back(report); };
    callbacks.warned = [&](const std::string& message) { warnings.push_back(message); };
    BatchRun run(later, sites, {standin.host(), dataFile()}, callbacks);
    EXPECT_EQ(run.run(), BatchRunEnd::Completed);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].outcome, FilingOutcome::NotFiled) << reports[0].failure;
    EXPECT_TRUE(warnings.empty());
    EXPECT_EQ(HistoryOf(later, std::stoll(reports[0].siteId)).size(), 1u);
}

// Here the lock is still held when the run begins, so its upgrade cannot take place: one warning
// is given for the whole run, and both sites are still checked and stored as not filed.
TEST_F(HistoryTest, ARunThatCannotUpgradeSaysSoOnceAndStoresItsResultsWithoutHistory) {
    const auto file = dir / "SiteDB.dll";
    {
        auto raw = sqlite::Connection::open(file, 1000);
        raw->exec("drop table sitehistory");
        raw->exec("drop table checkrun");
    }
    const std::string a = addSite("www.example.com");
    const std::string b = addSite("www.example.net");
    SiteDatabase later;
    later.setBusyTimeout(50);
    auto other = sqlite::Connection::open(file, 1000);
    other->exec("begin immediate"); // another program's write lock
    later.open(file);
    SiteDataset sites(later);
    sites.RefreshSiteList();
    std::vector<SiteReport> reports;
    std::vector<std::string> warnings;
    BatchRunCallbacks callbacks;
    // The other program lets go once the run has begun.
    callbacks.started = [&](int) { other->exec("rollback"); };
    callbacks.siteChecked = [&](const SiteReport& report) { reports.push_back(report); };
    callbacks.warned = [&](const std::string& message) { warnings.push_back(message); };
    BatchRun run(later, sites, {standin.host(), dataFile()}, callbacks);
    EXPECT_EQ(run.run(), BatchRunEnd::Completed);
    ASSERT_EQ(warnings.size(), 1u);
    // The warning is recognised by a fixed substring of its text.
    EXPECT_NE(warnings[0].find("不记录检查历史"), std::string::npos) << warnings[0];
    ASSERT_EQ(reports.size(), 2u);
    for (const auto& report : reports)
        EXPECT_EQ(report.outcome, FilingOutcome::NotFiled) << report.failure;
    EXPECT_EQ(stored(a).at(SiteColumn::is_register), "未备案");
    EXPECT_EQ(stored(b).at(SiteColumn::is_register), "未备案");
}

// A result is compared only with the site's latest row, and only when that row has the same
// domain. Tracing the steps: the domain-less row blocks step one; step two differs in licence;
// example.net has no row to match; step four follows an example.net row, so it is not compared;
// step five follows step four's example.com row and differs in status. That gives six rows, two of
// them changes.
TEST_F(HistoryTest, AResultIsComparedOnlyWithThePreviousResultForTheSameDomain) {
    const std::int64_t id = newSite();
    const std::string siteId = std::to_string(id);
    // A row written before the domain was kept counts as another domain.
    ScratchQuery(db).execute("insert into sitehistory (site_id, checked_at, outcome, is_register) "
                             "values (?, '2026-01-01 00:00:00', 'not_filed', '未备案')",
                             {siteId});
    SiteCheckResult net = Answer("审核中");
    net.domain = "example.net";
    struct Step {
        const char* what;
        SiteCheckResult result;
        bool changed;
        bool compared;
    } steps[] = {
        {"after a row without a domain", Answer("已备案"), false, false},
        {"the same domain again, changed", Answer("已备案", "京ICP备2号"), true, true},
        {"another domain", net, false, false},
        {"back to the first domain", Answer("未备案"), false, false},
        {"the first domain again, changed", Answer("已备案"), true, true},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        const RecordedResult recorded = RecordFilingResult(db, siteId, step.result);
        EXPECT_EQ(recorded.changed, step.changed);
        EXPECT_EQ(recorded.before.has_value(), step.compared);
    }
    const auto rows = HistoryOf(db, id);
    ASSERT_EQ(rows.size(), 6u);
    EXPECT_FALSE(rows[0].domain.has_value());
    EXPECT_EQ(rows[1].domain, "example.com");
    EXPECT_EQ(rows[3].domain, "example.net");
    EXPECT_EQ(HistoryOf(db, id, true).size(), 2u);
}

// Three sites in one run: example.com's 300-character licence is refused by the database,
// example.net gets a 500, and example.org is answered and stored; only that stored result gets a
// history row.
TEST_F(HistoryTest, NoRowWithoutAStoredResultAndARefusedOneLeavesBothAsTheyWere) {
    standin.setAnswer("example.com", standin::FiledAnswer({"主办", std::string(300, '9'), "名称",
                                                           "网址", "已备案"}));
    standin::Behaviour broken;
    broken.status = 500;
    standin.setAnswer("example.net", broken);
    const std::string refused = addSite("www.example.com");
    const std::string failed = addSite("www.example.net");
    const std::string answered = addSite("www.example.org");
    BatchRun run(db, list, {standin.host(), dataFile()}, {});
    ASSERT_EQ(run.run(), BatchRunEnd::Completed);
    EXPECT_TRUE(HistoryOf(db, std::stoll(refused)).empty());
    EXPECT_TRUE(HistoryOf(db, std::stoll(failed)).empty());
    EXPECT_EQ(HistoryOf(db, std::stoll(answered)).size(), 1u);
}

// Deleting a site through the dataset removes its history rows too; the null-id listing then holds
// only b's one row.
TEST_F(HistoryTest, DeletingASiteDeletesItsHistory) {
    const std::int64_t a = newSite(), b = newSite();
    RecordFilingResult(db, std::to_string(a), Answer("已备案"));
    RecordFilingResult(db, std::to_string(b), Answer("已备案"));
    list.RefreshSiteList();
    list.first(); // a
    list.deleteCurrent();
    EXPECT_TRUE(HistoryOf(db, a).empty());
    EXPECT_EQ(HistoryOf(db, std::nullopt).size(), 1u);
    // execute returns the count of rows the delete removed; zero confirms none were left for a.
    const auto rest =
        ScratchQuery(db).execute("delete from sitehistory where site_id = ?", {std::int64_t{a}});
    EXPECT_EQ(rest, 0); // no row left behind
}

// When the first query finds no result row for a site recorded as filed or under review, the run
// waits secondLookPause and asks again, and the second answer decides what is recorded. A failing
// second query keeps the stored status; a site stored as not filed, or with any other status, is
// asked once.
TEST_F(HistoryTest, TheSecondLookBeforeAFilingIsRecordedAsLost) {
    standin::Behaviour broken;
    broken.status = 500;
    const standin::Behaviour row =
        standin::FiledAnswer({"主办", "京ICP备1号", "名称", "www.example.com", "审核中"});
    struct Case {
        const char* what;
        const char* storedStatus;
        std::optional<standin::Behaviour> second; // nullopt: no second query expected
        std::size_t requests;
        const char* recorded; // is_register afterwards
    } cases[] = {
        {"both without the row", "已备案", standin::NotFiledAnswer(), 2, "未备案"},
        {"the second with the row", "已备案", row, 2, "审核中"},
        {"the second failing", "审核中", broken, 2, "审核中"},
        {"a site that was not filed", "未备案", std::nullopt, 1, "未备案"},
        {"a site never checked", "旧状态", std::nullopt, 1, "未备案"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        standin.clearRequests();
        // Every case starts with a not-filed answer, so the first query never finds the row.
        standin.setAnswer("example.com", standin::NotFiledAnswer());
        const std::string id = addSite("www.example.com");
        ScratchQuery(db).execute("update siteinfo set is_register=? where id=?",
                                 {c.storedStatus, id});
        list.RefreshSiteList();
        // The new site is the last record; deleting from the front until one remains removes the
        // earlier cases' sites, so each run checks this site alone.
        list.moveTo(list.recordCount() - 1);
        // Only this site: the others are deleted.
        while (list.recordCount() > 1) {
            list.first();
            list.deleteCurrent();
        }
        BatchRunSettings settings{standin.host(), dataFile()};
        // Long enough for the events to be let through several times (every 50 ms) even on a
        // busy machine: the answer changes for the second query from there.
        settings.secondLookPause = 400ms;
        BatchRunCallbacks callbacks;
        bool switched = false;
        int eventsBetween = 0;
        // Called while the run lets events through; after the first request it swaps in the second
        // answer once, and counts the calls made before a second request arrives.
        callbacks.letEventsThrough = [&] {
            if (standin.requestCount() == 1 && !switched && c.second) {
                switched = true;
                standin.setAnswer("example.com", *c.second);
            }
            if (standin.requestCount() == 1)
                ++eventsBetween;
        };
        BatchRun run(db, list, settings, callbacks);
        ASSERT_EQ(run.run(), BatchRunEnd::Completed);
        EXPECT_EQ(standin.requestCount(), c.requests);
        EXPECT_EQ(stored(id).at(SiteColumn::is_register), c.recorded);
        if (c.requests == 2) {
            const auto requests = standin.requests();
            // The second request arrives at least the pause after the first, and events were let
            // through at least twice in between.
            EXPECT_GE(requests[1].received - requests[0].received, 400ms);
            EXPECT_GE(eventsBetween, 2); // events flow during the pause
        }
    }
}

// A stop asked during a 60 s second look must end the run well under 30 s without the second
// query; the site was in hand, so the run still counts as completed, yet neither its record nor
// its history is written.
TEST_F(HistoryTest, AStopDuringTheSecondLookRecordsNothing) {
    standin.setAnswer("example.com", standin::NotFiledAnswer());
    const std::string id = addSite("www.example.com");
    ScratchQuery(db).execute("update siteinfo set is_register='已备案' where id=?", {id});
    list.RefreshSiteList();
    BatchRunSettings settings{standin.host(), dataFile()};
    settings.secondLookPause = 60s;
    BatchRunCallbacks callbacks;
    // The callback needs the run, which exists only after construction, so it reads self, set
    // right after.
    BatchRun* self = nullptr;
    callbacks.letEventsThrough = [&] {
        if (standin.requestCount() == 1)
            self->requestStop();
    };
    BatchRun run(db, list, settings, callbacks);
    self = &run;
    const auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(run.run(), BatchRunEnd::Completed); // the one site was in hand to the end
    EXPECT_LT(std::chrono::steady_clock::now() - began, 30s);
    EXPECT_EQ(standin.requestCount(), 1u);
    EXPECT_EQ(stored(id).at(SiteColumn::is_register), "已备案");
    EXPECT_TRUE(HistoryOf(db, std::stoll(id)).empty());
}

// ChangedSites lists the sites whose latest result was a change: a's second result is one; b's
// third is a repeat, so b is not listed; c has only its first result.
TEST_F(HistoryTest, ChangedSitesAreThoseWhoseLastResultWasAChange) {
    const std::int64_t a = newSite(), b = newSite(), c = newSite();
    for (const auto id : {a, b, c})
        RecordFilingResult(db, std::to_string(id), Answer("已备案"));
    RecordFilingResult(db, std::to_string(a), Answer("未备案")); // changed
    RecordFilingResult(db, std::to_string(b), Answer("未备案")); // changed, then
    RecordFilingResult(db, std::to_string(b), Answer("未备案")); // the same again
    EXPECT_EQ(SiteHistory::ChangedSites(db), (std::vector<std::int64_t>{a}));
}

} // namespace
