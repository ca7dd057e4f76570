// Controlling a batch run: its record in the site database, continuing a run that did not
// complete, the pause between queries and the back-off after failed ones.
#include "check/BatchRun.h"
#include "store/RunLog.h"
#include "store/ScratchQuery.h"
#include "store/SiteSchemaUpgrade.h"
#include "store/Sqlite.h"
#include "tests/check/CheckFixture.h"
#include "text/Error.h"

#include <gtest/gtest.h>
#include <set>
#include <sys/wait.h>

using namespace ardentia;
using namespace ardentia::test;
using namespace std::chrono_literals;

namespace {

struct Trace {
    std::vector<std::string> sites;            // ids in the order reported
    std::vector<std::pair<int, int>> backoffs; // (seconds, failures) as told
    std::vector<std::chrono::steady_clock::time_point> backoffEnds;
};

class RunControlTest : public CheckTest {
protected:
    BatchRunCallbacks callbacks(Trace& trace) {
        BatchRunCallbacks c;
        c.siteChecked = [&](const SiteReport& site) { trace.sites.push_back(site.siteId); };
        c.backingOff = [&](int seconds, int failures) {
            trace.backoffs.emplace_back(seconds, failures);
            if (seconds == 0)
                trace.backoffEnds.push_back(std::chrono::steady_clock::now());
        };
        return c;
    }
    BatchRunSettings settings() const { return {standin.host(), dataFile()}; }
    std::vector<std::string> addSites(int count) {
        std::vector<std::string> ids;
        for (int i = 0; i < count; ++i)
            ids.push_back(addSite("site" + std::to_string(i) + ".example"));
        return ids;
    }
};

TEST_F(RunControlTest, EachRunIsNotedWithHowItEndedAndTheLastSiteStored) {
    const auto ids = addSites(3);
    EXPECT_FALSE(RunLog::Last(db).has_value());
    Trace trace;
    BatchRun run(db, list, settings(), callbacks(trace));
    ASSERT_EQ(run.run(), BatchRunEnd::Completed);
    auto last = RunLog::Last(db);
    ASSERT_TRUE(last.has_value());
    EXPECT_EQ(last->id, run.runId());
    EXPECT_EQ(last->ending, RunEnding::Completed);
    EXPECT_EQ(last->lastSiteId, std::stoll(ids[2]));
    EXPECT_TRUE(last->endedAt.has_value());
    EXPECT_FALSE(RunLog::Unfinished(db).has_value());

    BatchRunCallbacks stopping = callbacks(trace);
    BatchRun* self = nullptr;
    stopping.letEventsThrough = [&] {
        if (standin.requestCount() >= 4) // the first site of the second run is in hand
            self->requestStop();
    };
    BatchRun stopped(db, list, settings(), stopping);
    self = &stopped;
    ASSERT_EQ(stopped.run(), BatchRunEnd::Stopped);
    const auto unfinished = RunLog::Unfinished(db);
    ASSERT_TRUE(unfinished.has_value());
    EXPECT_EQ(unfinished->ending, RunEnding::Stopped);
    EXPECT_EQ(unfinished->lastSiteId, std::stoll(ids[0]));
}

TEST_F(RunControlTest, AResumedRunTakesTheSitesAfterTheLastStoredOne) {
    const auto ids = addSites(4);
    Trace first;
    BatchRunCallbacks stopping = callbacks(first);
    BatchRun* self = nullptr;
    stopping.letEventsThrough = [&] {
        if (standin.requestCount() >= 2)
            self->requestStop();
    };
    BatchRun stopped(db, list, settings(), stopping);
    self = &stopped;
    ASSERT_EQ(stopped.run(), BatchRunEnd::Stopped);
    ASSERT_EQ(first.sites, (std::vector<std::string>{ids[0], ids[1]}));

    const auto unfinished = RunLog::Unfinished(db);
    ASSERT_TRUE(unfinished.has_value());
    BatchRunSettings resumed = settings();
    resumed.resume = unfinished;
    Trace second;
    BatchRun run(db, list, resumed, callbacks(second));
    ASSERT_EQ(run.run(), BatchRunEnd::Completed);
    EXPECT_EQ(second.sites, (std::vector<std::string>{ids[2], ids[3]}));
    const auto last = RunLog::Last(db);
    EXPECT_EQ(last->resumedFrom, unfinished->id);
    EXPECT_EQ(last->ending, RunEnding::Completed);

    // Nothing after the last stored site: the whole list.
    BatchRunSettings again = settings();
    again.resume = RunRecord{last->id, "", {}, RunEnding::Stopped, std::stoll(ids[3]), {}, {}};
    Trace third;
    BatchRun whole(db, list, again, callbacks(third));
    ASSERT_EQ(whole.run(), BatchRunEnd::Completed);
    EXPECT_EQ(third.sites, ids);
}

TEST_F(RunControlTest, AProgramKilledMidRunLeavesARunThatWasCutOffAndCanBeResumed) {
    standin::Behaviour slow = standin::NotFiledAnswer();
    slow.delay = 100ms;
    standin.setDefaultAnswer(slow);
    const auto ids = addSites(6);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Another program running the check, killed by SIGKILL after its third site is stored.
        SiteDatabase own;
        own.open(dir / "SiteDB.dll");
        SiteDataset sites(own);
        sites.RefreshSiteList();
        BatchRunCallbacks c;
        int done = 0;
        c.siteChecked = [&](const SiteReport&) {
            if (++done == 3)
                ::kill(::getpid(), SIGKILL);
        };
        BatchRun run(own, sites, settings(), c);
        run.run();
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));

    const auto unfinished = RunLog::Unfinished(db);
    ASSERT_TRUE(unfinished.has_value());
    EXPECT_EQ(unfinished->ending, RunEnding::CutOff);
    ASSERT_TRUE(unfinished->lastSiteId.has_value());
    EXPECT_GE(*unfinished->lastSiteId, std::stoll(ids[2]));
    // Every site up to the last one stored holds its answer.
    for (const auto& id : ids) {
        if (std::stoll(id) <= *unfinished->lastSiteId) {
            EXPECT_EQ(stored(id).at(SiteColumn::is_register), "未备案") << id;
        }
    }
    BatchRunSettings resumed = settings();
    resumed.resume = unfinished;
    Trace trace;
    BatchRun run(db, list, resumed, callbacks(trace));
    ASSERT_EQ(run.run(), BatchRunEnd::Completed);
    ASSERT_FALSE(trace.sites.empty());
    EXPECT_EQ(std::stoll(trace.sites.front()), *unfinished->lastSiteId + 1);
    EXPECT_EQ(trace.sites.back(), ids.back());
}

TEST_F(RunControlTest, ALiveRunIsToldFromADeadOneByItsLockNotByItsProcessId) {
    const auto ids = addSites(2);
    // A run in hand: its record says running for as long as its lock is held.
    auto lock = std::make_unique<RunLiveLock>();
    const std::int64_t id = RunLog::Begin(db, "2026-12-15 10:00:00", {}, {}, lock.get());
    ASSERT_TRUE(lock->held());
    EXPECT_TRUE(std::filesystem::exists(dir / ("SiteDB.dll" + std::string(kRunLockSuffix))));
    EXPECT_EQ(RunLog::Last(db)->ending, RunEnding::Running);
    EXPECT_FALSE(RunLog::Unfinished(db).has_value());
    // Seen from another connection, as another program sees it.
    SiteDatabase other;
    other.open(dir / "SiteDB.dll");
    EXPECT_EQ(RunLog::Last(other)->ending, RunEnding::Running);

    // The program died; its process id now belongs to a process that lives (or the record came
    // from another machine): the run was cut off all the same, and a continued run resumes it.
    lock.reset();
    ScratchQuery(db).execute("update checkrun set pid = 1 where id = " + std::to_string(id));
    EXPECT_EQ(RunLog::Last(db)->ending, RunEnding::CutOff);
    ScratchQuery(db).execute("update checkrun set host = 'elsewhere' where id = " +
                             std::to_string(id));
    const auto unfinished = RunLog::Unfinished(other);
    ASSERT_TRUE(unfinished.has_value());
    EXPECT_EQ(unfinished->id, id);

    // A record of an earlier version (no lock) is still judged by its host and process.
    ScratchQuery(db).execute(
        "update checkrun set live_lock = null, host = 'elsewhere' where id = " +
        std::to_string(id));
    EXPECT_EQ(RunLog::Last(db)->ending, RunEnding::Running);
}

TEST_F(RunControlTest, TheResultsStoredSinceAChainOfRunsBeganCountToTheSecondTheyStarted) {
    const auto ids = addSites(4);
    const auto entry = [](const std::string& site, const char* at) {
        HistoryEntry row;
        row.siteId = std::stoll(site);
        row.checkedAt = at;
        row.outcome = "filed";
        return row;
    };
    // A result from before the run, stored in the second the run begins.
    SiteHistory::Append(db, entry(ids[3], "2026-12-15 10:00:00"));
    const std::int64_t first = RunLog::Begin(db, "2026-12-15 10:00:00", {}, std::nullopt);
    // The run's own results, one of them in its very first second.
    SiteHistory::Append(db, entry(ids[2], "2026-12-15 10:00:00"));
    RunLog::End(db, first, RunEnding::Stopped, "2026-12-15 10:00:01");
    // A continued run: the chain began with the first.
    const std::int64_t second = RunLog::Begin(db, "2026-12-15 10:05:00", first, std::stoll(ids[0]));
    SiteHistory::Append(db, entry(ids[1], "2026-12-15 10:05:00"));
    RunLog::End(db, second, RunEnding::Stopped, "2026-12-15 10:05:01");

    const auto last = RunLog::Last(db);
    ASSERT_TRUE(last.has_value());
    ASSERT_TRUE(last->historyFrom.has_value());
    const RunLog::ChainStart chain = RunLog::ChainStartOf(db, *last);
    EXPECT_EQ(chain.startedAt, "2026-12-15 10:00:00");
    EXPECT_EQ(SiteHistory::StoredSince(db, std::stoll(ids[0]), chain),
              (std::vector<std::int64_t>{std::stoll(ids[1]), std::stoll(ids[2])}));
    // A chain begun by an earlier version, which kept no mark, goes by whole seconds.
    EXPECT_EQ(SiteHistory::StoredSince(db, std::stoll(ids[0]), {"2026-12-15 10:00:00", {}}),
              (std::vector<std::int64_t>{std::stoll(ids[1])}));
}

TEST_F(RunControlTest, TheDelaySpacesTheQueriesFromTheEndOfOneToTheStartOfTheNext) {
    addSites(3);
    BatchRunSettings paced = settings();
    paced.delay = 150ms;
    int events = 0;
    Trace trace;
    BatchRunCallbacks c = callbacks(trace);
    c.letEventsThrough = [&] { ++events; };
    BatchRun run(db, list, paced, c);
    ASSERT_EQ(run.run(), BatchRunEnd::Completed);
    const auto requests = standin.requests();
    ASSERT_EQ(requests.size(), 3u);
    for (std::size_t i = 1; i < requests.size(); ++i)
        EXPECT_GE(requests[i].received - requests[i - 1].received, 150ms) << i;
    EXPECT_GE(events, 2 * 150 / 50); // events go on during the pauses
    EXPECT_TRUE(trace.backoffs.empty());
}

TEST_F(RunControlTest, AStopDuringThePauseEndsTheRunWithoutAnotherQuery) {
    addSites(3);
    BatchRunSettings paced = settings();
    paced.delay = 60s;
    Trace trace;
    BatchRunCallbacks c = callbacks(trace);
    BatchRun* self = nullptr;
    const auto began = std::chrono::steady_clock::now();
    c.letEventsThrough = [&] {
        if (standin.requestCount() == 1)
            self->requestStop();
    };
    BatchRun run(db, list, paced, c);
    self = &run;
    EXPECT_EQ(run.run(), BatchRunEnd::Stopped);
    EXPECT_EQ(standin.requestCount(), 1u);
    EXPECT_EQ(trace.sites.size(), 1u);
    EXPECT_LT(std::chrono::steady_clock::now() - began, 30s);
}

TEST_F(RunControlTest, FailedQueriesInARowBackOffDoublingUpToTheLongestAndAnAnswerResetsIt) {
    // Six sites fail (the registry answers 500), then two are answered, then two fail again.
    standin::Behaviour broken;
    broken.status = 500;
    standin.setDefaultAnswer(broken);
    for (int i = 0; i < 10; ++i) {
        const std::string domain = "site" + std::to_string(i) + ".com";
        if (i == 6 || i == 7)
            standin.setAnswer(domain, standin::NotFiledAnswer());
        addSite(domain);
    }
    BatchRunSettings settings = this->settings();
    settings.backoff = {2, 100ms, 250ms};
    Trace trace;
    BatchRunCallbacks c = callbacks(trace);
    // Every wait can name why the latest query failed.
    BatchRun* self = nullptr;
    std::set<std::string> reasons;
    c.backingOff = [&, told = c.backingOff](int seconds, int failures) {
        told(seconds, failures);
        if (seconds > 0)
            reasons.insert(self->lastQueryFailure());
    };
    BatchRun run(db, list, settings, c);
    self = &run;
    ASSERT_EQ(run.run(), BatchRunEnd::Completed);
    EXPECT_EQ(reasons, std::set<std::string>{"the registry answered with status 500"});

    // The failures in a row each wait was told with; a wait is told first with its whole seconds.
    std::vector<int> waits;
    for (const auto& [seconds, failures] : trace.backoffs) {
        if (seconds > 0 && (waits.empty() || waits.back() != failures))
            waits.push_back(failures);
    }
    // Waits before the queries after the 2nd to the 6th failure in a row; none after the
    // answers, none after the last pair of failures (no query follows the last site).
    EXPECT_EQ(waits, (std::vector<int>{2, 3, 4, 5, 6}));
    const auto requests = standin.requests();
    ASSERT_EQ(requests.size(), 10u);
    const auto gap = [&](std::size_t i) { return requests[i].received - requests[i - 1].received; };
    EXPECT_GE(gap(2), 100ms); // after 2 failures: first
    EXPECT_GE(gap(3), 200ms); // after 3: doubled
    EXPECT_GE(gap(4), 250ms); // after 4: the longest
    EXPECT_GE(gap(6), 250ms); // after 6: still the longest
    EXPECT_LT(gap(8), 100ms); // after the answers: no wait
}

TEST_F(RunControlTest, QueriesFailingForTheGiveUpTimeEndTheRunGivenUpAndItCanBeContinued) {
    standin::Behaviour broken;
    broken.status = 500;
    standin.setDefaultAnswer(broken);
    const auto ids = addSites(10);
    BatchRunSettings settings = this->settings();
    settings.backoff = {2, 5s, 5s}; // a wait the give-up cuts short
    settings.giveUpAfter = 400ms;
    Trace trace;
    std::vector<BatchRunEnd> ends;
    BatchRunCallbacks c = callbacks(trace);
    c.ended = [&](BatchRunEnd end) { ends.push_back(end); };
    BatchRun run(db, list, settings, c);
    const auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(run.run(), BatchRunEnd::GivenUp);
    EXPECT_LT(std::chrono::steady_clock::now() - began, 4s);
    EXPECT_EQ(ends, std::vector<BatchRunEnd>{BatchRunEnd::GivenUp});
    EXPECT_LT(standin.requestCount(), 10u);
    const auto last = RunLog::Last(db);
    ASSERT_TRUE(last.has_value());
    EXPECT_EQ(last->ending, RunEnding::GivenUp);
    EXPECT_EQ(RunEndingName(last->ending), "given_up");

    // Continued once the registry answers again, like a stopped run.
    const auto unfinished = RunLog::Unfinished(db);
    ASSERT_TRUE(unfinished.has_value());
    EXPECT_EQ(unfinished->id, last->id);
    standin.setDefaultAnswer(standin::NotFiledAnswer());
    BatchRunSettings resumed = this->settings();
    resumed.resume = unfinished;
    Trace second;
    BatchRun again(db, list, resumed, callbacks(second));
    EXPECT_EQ(again.run(), BatchRunEnd::Completed);
    EXPECT_EQ(second.sites, ids);

    // 0: never given up.
    standin.setDefaultAnswer(broken);
    BatchRunSettings never = this->settings();
    never.backoff = {0, 0ms, 0ms};
    never.giveUpAfter = 0ms;
    Trace third;
    BatchRun patient(db, list, never, callbacks(third));
    EXPECT_EQ(patient.run(), BatchRunEnd::Completed);
    EXPECT_EQ(third.sites.size(), 10u);
}

TEST_F(RunControlTest, AnOlderRunTableTakesTheNewEndingAndKeepsItsRuns) {
    const auto file = dir / "old.dll";
    CreateSiteDatabaseFile(file);
    {
        auto raw = sqlite::Connection::open(file, 1000);
        raw->exec("create table checkrun (id integer primary key autoincrement, started_at text "
                  "not null, ended_at text, ending text not null default 'running' check (ending "
                  "in ('running', 'completed', 'stopped', 'cut_off')), last_site_id integer, "
                  "resumed_from integer, host text, pid integer)");
        raw->exec("insert into checkrun (started_at, ending, last_site_id) values "
                  "('2026-01-01 00:00:00', 'stopped', 7)");
        EXPECT_FALSE(HasUpgradedSchema(*raw));
    }
    SiteDatabase opened;
    opened.open(file);
    EXPECT_TRUE(HasUpgradedSchema(opened.connection()));
    const auto kept = RunLog::Last(opened);
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(kept->lastSiteId, 7);
    EXPECT_EQ(kept->ending, RunEnding::Stopped);
    const std::int64_t id = RunLog::Begin(opened, "2026-01-02 00:00:00");
    RunLog::End(opened, id, RunEnding::GivenUp, "2026-01-02 00:05:00");
    EXPECT_EQ(RunLog::Last(opened)->ending, RunEnding::GivenUp);
}

TEST_F(RunControlTest, AnOlderDatabaseGainsTheRunTableOnFirstOpenOnly) {
    // A file as made before the run table existed.
    const auto file = dir / "old.dll";
    CreateSiteDatabaseFile(file);
    {
        auto raw = sqlite::Connection::open(file, 1000);
        raw->exec("drop table if exists checkrun");
        EXPECT_FALSE(HasUpgradedSchema(*raw));
    }
    SiteDatabase opened;
    opened.open(file);
    EXPECT_TRUE(HasUpgradedSchema(opened.connection()));
    // siteinfo as it was, and the file opens again as it is.
    SiteDataset sites(opened);
    EXPECT_NO_THROW(sites.RefreshSiteList());
    opened.close();
    opened.open(file);
    EXPECT_TRUE(HasUpgradedSchema(opened.connection()));

    // A read-only file without the table still opens; the run goes on without a record.
    const auto readOnly = dir / "ro";
    std::filesystem::create_directory(readOnly);
    CreateSiteDatabaseFile(readOnly / "SiteDB.dll");
    {
        auto raw = sqlite::Connection::open(readOnly / "SiteDB.dll", 1000);
        raw->exec("drop table if exists checkrun");
    }
    std::filesystem::permissions(readOnly / "SiteDB.dll", std::filesystem::perms::owner_read |
                                                              std::filesystem::perms::group_read);
    if (::geteuid() != 0) { // root writes anyway
        SiteDatabase ro;
        EXPECT_NO_THROW(ro.open(readOnly / "SiteDB.dll"));
        EXPECT_FALSE(HasUpgradedSchema(ro.connection()));
        EXPECT_FALSE(RunLog::Last(ro).has_value());
    }
}

} // namespace
