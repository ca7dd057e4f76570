// The batch run over a real site list, against the stand-in.
#include "check/BatchRun.h"

#include "store/RunLog.h"
#include "store/ScratchQuery.h"
#include "store/Sqlite.h"
#include "tests/check/CheckFixture.h"
#include "tests/support/SmallDisk.h"
#include "text/Error.h"

#include <gtest/gtest.h>

using namespace ardentia;
using namespace ardentia::test;

namespace {

// Everything the run reports, in order.
struct Trace {
    // steps holds one line per callback in call order, sites a copy of each report, and events the
    // number of letEventsThrough calls.
    std::vector<std::string> steps;
    std::vector<SiteReport> sites;
    int events = 0;
};

// Counts how often the site list tells its listeners it was reset, which shows a reload happened.
class ResetCounter : public SiteDatasetListener {
public:
    void reset() override { ++resets; }
    int resets = 0;
};

} // namespace

class BatchRunTest : public CheckTest {
protected:
    // The lambdas hold trace by reference, so trace must outlive every BatchRun given these
    // callbacks. Any end other than Completed or Stopped is written as plain "ended".
    BatchRunCallbacks callbacks(Trace& trace) {
        BatchRunCallbacks c;
        c.started = [&](int maximum) {
            trace.steps.push_back("started " + std::to_string(maximum));
        };
        c.progressed = [&](int position) {
            trace.steps.push_back("position " + std::to_string(position));
        };
        c.siteChecked = [&](const SiteReport& site) {
            trace.steps.push_back("site " + site.siteId);
            trace.sites.push_back(site);
        };
        c.letEventsThrough = [&] { ++trace.events; };
        c.ended = [&](BatchRunEnd end) {
            trace.steps.push_back(end == BatchRunEnd::Completed ? "ended completed"
                                  : end == BatchRunEnd::Stopped ? "ended stopped"
                                                                : "ended");
        };
        return c;
    }
    BatchRunSettings settings() const { return {standin.host(), dataFile()}; }
    // Collects every history entry stored for the site, in the order ForEach gives them.
    std::vector<HistoryEntry> HistoryRows(const std::string& id) {
        std::vector<HistoryEntry> rows;
        SiteHistory::ForEach(db, std::stoll(id), false,
                             [&](const HistoryEntry& e) { rows.push_back(e); });
        return rows;
    }
};

TEST_F(BatchRunTest, ChecksEverySiteInListOrderAndReloadsTheList) {
    standin.setAnswer("example.com", standin::FiledAnswer({"示例公司", "京ICP备1号", "示例",
                                                           "www.example.com", "已备案"}));
    standin.setAnswer("example.cn",
                      standin::FiledAnswer({"审核公司", "", "审核", "example.cn", "审核中"}));
    const std::string a =
        addSite("HTTP://WWW.EXAMPLE.COM/"); // lower-cased before the domain is derived
    const std::string b = addSite("bbs.example.cn");
    const std::string c = addSite("www.example.net/index.html");
    ResetCounter resets;
    list.addListener(&resets);

    Trace trace;
    BatchRun run(db, list, settings(), callbacks(trace));
    EXPECT_EQ(run.run(), BatchRunEnd::Completed);
    list.removeListener(&resets);

    // Each site is reported before the position moves on to it, and the maximum comes first.
    const std::vector<std::string> steps = {"started 3",  "site " + a,      "position 1",
                                            "site " + b,  "position 2",     "site " + c,
                                            "position 3", "ended completed"};
    EXPECT_EQ(trace.steps, steps);
    EXPECT_GE(trace.events, 4);  // once before the first site, once after each
    EXPECT_GE(resets.resets, 1); // the reload after the run
    EXPECT_FALSE(run.isRunning());
    EXPECT_FALSE(list.controlsDisabled());

    std::vector<std::string> posted;
    for (const auto& request : standin.requests())
        posted.push_back(request.domain());
    // Queries go out in list order, one per site.
    EXPECT_EQ(posted, (std::vector<std::string>{"example.com", "example.cn", "example.net"}));

    ASSERT_EQ(trace.sites.size(), 3u);
    EXPECT_EQ(trace.sites[0].domain, "example.com");
    EXPECT_EQ(trace.sites[0].outcome, FilingOutcome::Filed);
    EXPECT_EQ(trace.sites[0].isRegister, "已备案");
    EXPECT_EQ(trace.sites[1].outcome, FilingOutcome::Filed);
    EXPECT_EQ(trace.sites[1].isRegister, "审核中");
    EXPECT_EQ(trace.sites[2].outcome, FilingOutcome::NotFiled);
    EXPECT_EQ(trace.sites[2].isRegister, "未备案");

    EXPECT_EQ(stored(a).at(SiteColumn::siteurl), "example.com");
    EXPECT_EQ(stored(a).at(SiteColumn::siteAddr), "中国(测试网络)");
    // sitedesc keeps the address as it was entered; only siteurl holds the derived domain.
    EXPECT_EQ(stored(a).at(SiteColumn::sitedesc), "HTTP://WWW.EXAMPLE.COM/");
    EXPECT_EQ(stored(c).at(SiteColumn::is_register), "未备案");
    // The reloaded list shows the new values.
    list.first();
    EXPECT_EQ(list.fieldText(SiteColumn::is_register), "已备案");
}

TEST_F(BatchRunTest, AnUnreachableRegistryLeavesEveryRecordAsItWas) {
    const std::string ids[] = {addSite("www.example.com"), addSite("example.cn"),
                               addSite("example.net")};
    std::vector<SiteValues> before;
    for (const auto& id : ids)
        before.push_back(stored(id));
    // Every connection to this port is refused, so each query fails. The run still completes and
    // writes nothing.
    const RefusingPort refusing;

    Trace trace;
    BatchRun run(db, list, {refusing.host(), dataFile()}, callbacks(trace));
    EXPECT_EQ(run.run(), BatchRunEnd::Completed);
    EXPECT_EQ(trace.steps.front(), "started 3");
    // The last position is 3 even though no site got an answer.
    EXPECT_EQ(trace.steps[trace.steps.size() - 2], "position 3");
    EXPECT_EQ(trace.steps.back(), "ended completed");
    for (const auto& site : trace.sites)
        EXPECT_EQ(site.outcome, FilingOutcome::QueryFailed);
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_EQ(stored(ids[i]), before[i]);
}

TEST_F(BatchRunTest, EachSiteIsAskedItsQueryDomainAndLocatedByItsOwnHost) {
    // The registry receives domains as GBK bytes, so both the expected domain and the answer key
    // are converted.
    const std::string chinese = Utf8ToGbk("小度测试.中国");
    standin.setAnswer("filed.test", standin::FiledAnswer({"主办", "京ICP备1号", "名称",
                                                          "www.filed.test", "已备案"}));
    standin.setAnswer(chinese, standin::FiledAnswer({"中文主办", "京ICP备2号", "中文",
                                                     "www.小度测试.中国", "已备案"}));
    // filed.test and www.filed.test lie at different addresses in the hosts file.
    const std::string https = addSite("https://www.filed.test/index.html");
    // An IP literal is never posted: it is reported as NoDomain. Its address and location are
    // still stored, but it gets no history row.
    const std::string literal = addSite("http://10.1.2.3:8080/");
    const std::string unicode = addSite("www.小度测试.中国");
    // A blank address gives NoDomain as well, and stores nothing, not even an address.
    const std::string empty = addSite("  ");
    const auto literalBefore = stored(literal);

    Trace trace;
    BatchRun run(db, list, settings(), callbacks(trace));
    EXPECT_EQ(run.run(), BatchRunEnd::Completed);

    std::vector<std::string> posted;
    for (const auto& request : standin.requests())
        posted.push_back(request.domain());
    EXPECT_EQ(posted, (std::vector<std::string>{"filed.test", chinese}));

    EXPECT_EQ(stored(https).at(SiteColumn::siteurl), "filed.test");
    EXPECT_EQ(stored(https).at(SiteColumn::siteIP), "10.9.1.1"); // www.filed.test's, not ours
    EXPECT_EQ(stored(https).at(SiteColumn::siteAddr), "测试国(无)");
    // Looked up as www.xn--yet23dmvurx3a.xn--fiqs8s.
    EXPECT_EQ(stored(unicode).at(SiteColumn::siteIP), "10.1.7.7");
    EXPECT_EQ(stored(unicode).at(SiteColumn::siteurl), "小度测试.中国");
    EXPECT_EQ(stored(unicode).at(SiteColumn::sponsor), "中文主办");

    // Not asked: the filing cells stay, the address and its location are stored.
    auto expected = literalBefore;
    expected[SiteColumn::siteIP] = "10.1.2.3";
    expected[SiteColumn::siteAddr] = "中国(测试网络)";
    EXPECT_EQ(stored(literal), expected);
    EXPECT_EQ(stored(empty).at(SiteColumn::is_register), "旧状态");
    EXPECT_EQ(stored(empty).at(SiteColumn::siteIP), "");

    ASSERT_EQ(trace.sites.size(), 4u);
    EXPECT_EQ(trace.sites[0].domain, "filed.test");
    EXPECT_EQ(trace.sites[0].outcome, FilingOutcome::Filed);
    EXPECT_EQ(trace.sites[1].outcome, FilingOutcome::NoDomain);
    EXPECT_EQ(trace.sites[1].domain, "");
    EXPECT_EQ(trace.sites[1].address, "http://10.1.2.3:8080/");
    EXPECT_EQ(trace.sites[1].failure, "an IP address");
    EXPECT_EQ(trace.sites[2].domain, "小度测试.中国");
    EXPECT_EQ(trace.sites[3].outcome, FilingOutcome::NoDomain);
    EXPECT_TRUE(HistoryRows(literal).empty());
    EXPECT_EQ(HistoryRows(https).size(), 1u);
}

// The data file is checked before anything starts: no callback, no query, and the list's controls
// are enabled again after the error.
TEST_F(BatchRunTest, AMissingDataFileIsTheErrorAndNothingElseHappens) {
    addSite("www.example.com");
    list.first();
    std::filesystem::remove(dataFile());
    Trace trace;
    BatchRun run(db, list, settings(), callbacks(trace));
    try {
        run.run();
        FAIL() << "no error";
    } catch (const Error& error) {
        EXPECT_NE(std::string(error.what()).find(dataFile().string()), std::string::npos)
            << error.what();
    }
    EXPECT_TRUE(trace.steps.empty());
    EXPECT_EQ(trace.events, 0);
    EXPECT_EQ(standin.requestCount(), 0u);
    EXPECT_FALSE(run.isRunning());
    EXPECT_FALSE(list.controlsDisabled());
}

TEST_F(BatchRunTest, AClosedOrEmptyListIsNothingToCheck) {
    Trace trace;
    BatchRun run(db, list, settings(), callbacks(trace));
    // First an open but empty list, then a closed one. Neither reports a start.
    EXPECT_EQ(run.run(), BatchRunEnd::NothingToCheck);
    list.close();
    EXPECT_EQ(run.run(), BatchRunEnd::NothingToCheck);
    EXPECT_TRUE(trace.steps.empty());
    EXPECT_EQ(standin.requestCount(), 0u);
}

TEST_F(BatchRunTest, ASecondStartDuringARunDoesNothing) {
    addSite("www.example.com");
    addSite("www.example.net");
    Trace trace;
    BatchRunCallbacks c = callbacks(trace);
    BatchRun* self = nullptr;
    std::vector<BatchRunEnd> nested;
    // self is set after construction because the callbacks are copied into the run first. Every
    // nested start returns AlreadyRunning without posting a query, which leaves the count at 2.
    c.letEventsThrough = [&] { nested.push_back(self->run()); };
    BatchRun run(db, list, settings(), c);
    self = &run;
    EXPECT_EQ(run.run(), BatchRunEnd::Completed);
    ASSERT_FALSE(nested.empty());
    for (const auto end : nested)
        EXPECT_EQ(end, BatchRunEnd::AlreadyRunning);
    EXPECT_EQ(standin.requestCount(), 2u);
}

TEST_F(BatchRunTest, AListClosedOrReloadedDuringTheRunDoesNotDisturbIt) {
    const std::string a = addSite("www.example.com");
    const std::string b = addSite("www.example.net");
    const std::string c = addSite("www.example.org");
    Trace trace;
    BatchRunCallbacks callbacks = this->callbacks(trace);
    // Another write may reload the list under the run (a group lost elsewhere, say).
    int calls = 0;
    // letEventsThrough is called before the first site and after each one. Calls 1 and 3 reload
    // and 2 and 4 close, so the run ends with the list closed by the callback.
    callbacks.letEventsThrough = [&] {
        if (++calls % 2 == 0)
            list.close();
        else
            list.RefreshSiteList();
    };
    BatchRun run(db, list, settings(), callbacks);
    EXPECT_EQ(run.run(), BatchRunEnd::Completed);
    EXPECT_EQ(trace.steps, (std::vector<std::string>{"started 3", "site " + a, "position 1",
                                                     "site " + b, "position 2", "site " + c,
                                                     "position 3", "ended completed"}));
    EXPECT_EQ(standin.requestCount(), 3u);
    for (const auto& id : {a, b, c})
        EXPECT_EQ(stored(id).at(SiteColumn::state), "已经检查");
    // Open again after the run despite the last close, so the run's own reload reopens it.
    EXPECT_TRUE(list.isOpen());
}

TEST_F(BatchRunTest, LowerCasesAsciiLettersOnlyNeverHalvesOfChineseCharacters) {
    // In GBK the second byte of 網 is 0x57, a 'W': lower-casing bytes would turn it into 緒.
    addSite("HTTP://WWW.網站.COM/");
    Trace trace;
    BatchRun run(db, list, settings(), callbacks(trace));
    EXPECT_EQ(run.run(), BatchRunEnd::Completed);
    const auto requests = standin.requests();
    ASSERT_EQ(requests.size(), 1u);
    // Only the ASCII part is lowered: the request holds GBK bytes, and the report holds the same
    // domain in UTF-8.
    EXPECT_EQ(requests[0].domain(), Utf8ToGbk("網站.com"));
    ASSERT_EQ(trace.sites.size(), 1u);
    EXPECT_EQ(trace.sites[0].domain, "網站.com");
}

TEST_F(BatchRunTest, WritesTheDatabaseDropsAreReportedAsNotStoredAndTheRunGoesOn) {
    const std::string a = addSite("www.example.com");
    const std::string b = addSite("www.example.net");
    const std::string c = addSite("www.example.org");
    const auto before = stored(a);
    // Rolls back the whole transaction, as SQLite does on its own after some I/O errors.
    ScratchQuery(db).execute("create trigger drop_writes before update on siteinfo when new.id = " +
                             b + " begin select raise(rollback, 'dropped'); end");
    Trace trace;
    BatchRun run(db, list, settings(), callbacks(trace));
    EXPECT_EQ(run.run(), BatchRunEnd::Completed);
    ASSERT_EQ(trace.sites.size(), 3u);
    EXPECT_EQ(trace.sites[1].outcome, FilingOutcome::NotStored);
    EXPECT_NE(trace.sites[1].failure.find("dropped"), std::string::npos) << trace.sites[1].failure;
    // A site that is not stored reports no filing state, even though an answer came back.
    EXPECT_EQ(trace.sites[1].isRegister, "");
    // a went into the same group as b unless the group was due between them: either way, what
    // was reported is what the file holds.
    if (trace.sites[0].outcome == FilingOutcome::NotStored)
        EXPECT_EQ(stored(a), before);
    else
        EXPECT_EQ(stored(a).at(SiteColumn::state), "已经检查");
    EXPECT_EQ(trace.sites[2].outcome, FilingOutcome::NotFiled);
    EXPECT_EQ(stored(c).at(SiteColumn::is_register), "未备案");
    // b keeps the state the fixture gave it.
    EXPECT_EQ(stored(b).at(SiteColumn::is_register), "旧状态");
    EXPECT_FALSE(run.isRunning());
    EXPECT_FALSE(list.controlsDisabled());
}

TEST_F(BatchRunTest, TheRunRecordsUpdateCountsLikeTheResultsOwnStatements) {
    const std::string a = addSite("www.example.com");
    const std::string b = addSite("www.example.net");
    const auto before = stored(a);
    // The run record's update rolls the whole transaction back, as a full disk does.
    ScratchQuery(db).execute("create trigger full_disk before update of last_site_id on checkrun "
                             "begin select raise(rollback, 'database or disk is full'); end");
    Trace trace;
    BatchRun run(db, list, settings(), callbacks(trace));
    EXPECT_EQ(run.run(), BatchRunEnd::Completed);
    ASSERT_EQ(trace.sites.size(), 2u);
    for (const auto& site : trace.sites) {
        EXPECT_EQ(site.outcome, FilingOutcome::NotStored) << site.siteId;
        EXPECT_NE(site.failure.find("full"), std::string::npos) << site.failure;
    }
    EXPECT_EQ(stored(a), before);
    EXPECT_EQ(stored(b).at(SiteColumn::is_register), "旧状态");

    // A run record that refuses the update without ending the transaction: the site's own writes
    // are undone with it.
    ScratchQuery(db).execute("drop trigger full_disk");
    // raise(abort) undoes only the failing statement. Each site must still be reported NotStored,
    // with its other writes undone.
    ScratchQuery(db).execute("create trigger refused before update of last_site_id on checkrun "
                             "begin select raise(abort, 'refused'); end");
    Trace again;
    BatchRun second(db, list, settings(), callbacks(again));
    EXPECT_EQ(second.run(), BatchRunEnd::Completed);
    ASSERT_EQ(again.sites.size(), 2u);
    for (const auto& site : again.sites)
        EXPECT_EQ(site.outcome, FilingOutcome::NotStored) << site.siteId;
    EXPECT_EQ(stored(a), before);
}

// On a small file system filled to each of several levels, in a child process: every site
// reported as stored holds its result and its history row, every other one is as it was.
std::string RunOnAFullDisk(const std::filesystem::path& disk, const std::filesystem::path& data,
                           int freeKiB) {
    // Everything here runs in the child process that RunOnSmallDisk starts, on the small file
    // system mounted at disk.
    standin::RegistryStandin registry; // the child's own: its threads live here
    const auto file = disk / "SiteDB.dll";
    CreateSiteDatabaseFile(file);
    SiteDatabase database;
    database.open(file);
    SiteDataset sites(database);
    sites.RefreshSiteList();
    constexpr int kSites = 12;
    for (int i = 0; i < kSites; ++i) {
        sites.append();
        sites.setFieldText(SiteColumn::sitedesc, "www.site" + std::to_string(i) + ".example");
        sites.setFieldText(SiteColumn::state, "尚未检测");
        sites.post();
    }
    {
        // The disk filled up, then freeKiB given back.
        const auto filler = disk / "filler";
        std::ofstream out(filler, std::ios::binary);
        const std::string block(4096, 'x');
        // 4 KiB blocks are written until a write fails, with each one flushed so that a full disk
        // shows up as a failed write.
        while (out.write(block.data(), static_cast<std::streamsize>(block.size())))
            out.flush();
        out.close();
        const auto size = std::filesystem::file_size(filler);
        // Shrinking the filler by freeKiB KiB gives exactly that much back, for example 16384
        // bytes for 16. When the filler is smaller than that, it is emptied.
        std::filesystem::resize_file(filler, size > std::uintmax_t(freeKiB) * 1024
                                                 ? size - std::uintmax_t(freeKiB) * 1024
                                                 : 0);
    }
    std::vector<SiteReport> reports;
    BatchRunCallbacks callbacks;
    callbacks.siteChecked = [&](const SiteReport& report) { reports.push_back(report); };
    BatchRun run(database, sites, {registry.host(), data}, callbacks);
    run.run();
    database.close();

    // What the file holds, read afresh.
    SiteDatabase reading;
    reading.open(file);
    std::string wrong;
    int stored = 0, refused = 0;
    for (const SiteReport& report : reports) {
        const std::int64_t id = std::stoll(report.siteId);
        std::string state;
        // The cached statement is reset before binding and again after reading, so the next report
        // can reuse it.
        auto& row = reading.connection().cached("select state from siteinfo where id = ?");
        row.reset();
        row.bindInt64(1, id);
        if (row.step())
            state = std::string(row.columnText(0).value_or(""));
        row.reset();
        std::size_t history = 0;
        SiteHistory::ForEach(reading, id, false, [&](const HistoryEntry&) { ++history; });
        // Stored means the checked state plus exactly one history row; untouched means the old
        // state and none.
        const bool isStored = state == "已经检查" && history == 1;
        const bool untouched = state == "尚未检测" && history == 0;
        // With no answers set, the registry's default gives NotFiled, so that is the outcome of
        // every stored site. Any other outcome is wrong.
        if (report.outcome == FilingOutcome::NotFiled) {
            ++stored;
            if (!isStored)
                wrong += " site " + report.siteId + " reported stored but is not;";
        } else if (report.outcome == FilingOutcome::NotStored) {
            ++refused;
            if (!untouched)
                wrong += " site " + report.siteId + " reported not stored but changed;";
        } else {
            wrong += " site " + report.siteId + " reported as " +
                     std::string(FilingOutcomeName(report.outcome, report.isRegister)) + ";";
        }
    }
    if (reports.size() != kSites)
        wrong += " " + std::to_string(reports.size()) + " sites reported;";
    // For example, "ok 9/3" means nine sites were stored and three were reported as refused, all
    // matching the file.
    return wrong.empty() ? "ok " + std::to_string(stored) + "/" + std::to_string(refused)
                         : "wrong:" + wrong;
}

TEST_F(BatchRunTest, OnAFullDiskEveryReportedSiteIsStoredAndEveryUnstoredOneIsReported) {
    const auto disk = dir / "disk";
    std::filesystem::create_directory(disk);
    bool someRefused = false;
    for (const int freeKiB : {0, 4, 8, 16, 20, 24, 26, 28, 30, 32, 64}) {
        SCOPED_TRACE("free KiB: " + std::to_string(freeKiB));
        const auto run = test::RunOnSmallDisk(
            disk, 384, [&] { return RunOnAFullDisk(disk, dataFile(), freeKiB); });
        // Without a private mount namespace the small disk cannot be made, so the whole test is
        // skipped.
        if (run.noNamespace)
            GTEST_SKIP() << "no private mount namespace can be made here: " << run.whyNot;
        ASSERT_TRUE(run.report) << run.whyNot;
        EXPECT_TRUE(run.report->starts_with("ok ")) << *run.report;
        // A report ending in "/0" refused nothing. At least one level must have made the run
        // refuse a site.
        someRefused = someRefused || !run.report->ends_with("/0");
    }
    EXPECT_TRUE(someRefused) << "no level filled the disk enough to refuse a result";
}

TEST_F(BatchRunTest, AnAnswerTooLongForItsColumnIsNotStoredNorCut) {
    // A 300-character licence field is meant to exceed its column.
    standin.setAnswer("example.com", standin::FiledAnswer({"主办", std::string(300, '9'), "名称",
                                                           "网址", "已备案"}));
    const std::string a = addSite("www.example.com");
    const std::string b = addSite("www.example.net");
    const auto before = stored(a);
    Trace trace;
    BatchRun run(db, list, settings(), callbacks(trace));
    EXPECT_EQ(run.run(), BatchRunEnd::Completed);
    ASSERT_EQ(trace.sites.size(), 2u);
    EXPECT_EQ(trace.sites[0].outcome, FilingOutcome::NotStored);
    EXPECT_FALSE(trace.sites[0].failure.empty());
    // The refused site is reported NotStored, and the run still stores the next one.
    EXPECT_EQ(stored(a), before); // not cut, not half-written
    EXPECT_EQ(trace.sites[1].outcome, FilingOutcome::NotFiled);
    EXPECT_EQ(stored(b).at(SiteColumn::is_register), "未备案");
}

TEST_F(BatchRunTest, ADatabaseLockedPastTheBusyTimeoutLeavesEveryAnswerNotStored) {
    const std::string a = addSite("www.example.com");
    const std::string b = addSite("www.example.net");
    db.setBusyTimeout(50);
    // The busy timeout is set before the reopen, so that the wait for the held lock ends after 50
    // ms.
    db.open(dir / "SiteDB.dll");
    list.RefreshSiteList();
    SiteDatabase other;
    other.open(dir / "SiteDB.dll");
    WriteGroup holding(other); // another program's write lock for the whole run
    Trace trace;
    BatchRun run(db, list, settings(), callbacks(trace));
    EXPECT_EQ(run.run(), BatchRunEnd::Completed);
    ASSERT_EQ(trace.sites.size(), 2u);
    for (const auto& site : trace.sites) {
        EXPECT_EQ(site.outcome, FilingOutcome::NotStored);
        EXPECT_NE(site.failure.find("locked"), std::string::npos) << site.failure;
    }
    // Both answers were fetched, so only the writes were refused.
    EXPECT_EQ(standin.requestCount(), 2u);
}

TEST_F(BatchRunTest, NoLockIsHeldWhileASiteIsBeingChecked) {
    standin::Behaviour slow = standin::NotFiledAnswer();
    slow.delay = std::chrono::milliseconds(300);
    standin.setDefaultAnswer(slow);
    addSite("www.example.com");
    addSite("www.example.net");
    // Another program writing with no patience at all, while the run waits for the registry.
    SiteDatabase other;
    other.setBusyTimeout(0);
    other.open(dir / "SiteDB.dll");
    std::vector<std::string> failures;
    int writes = 0;
    Trace trace;
    BatchRunCallbacks callbacks = this->callbacks(trace);
    // Writes begin once the first query has been posted. More than two writes, with only two
    // sites, means this callback also runs while a query waits. A timeout of 0 fails at once if
    // the run holds any lock then.
    callbacks.letEventsThrough = [&] {
        if (standin.requestCount() == 0)
            return;
        try {
            ScratchQuery(other).execute("insert into siteinfo (sitename, sitedesc, state) values "
                                        "('旁路', 'x.example', '尚未检测')");
            ++writes;
        } catch (const Error& error) {
            failures.push_back(error.what());
        }
    };
    BatchRun run(db, list, settings(), callbacks);
    EXPECT_EQ(run.run(), BatchRunEnd::Completed);
    EXPECT_GT(writes, 2);
    // failures.front() is only evaluated when the check fails, which happens only when failures is
    // not empty.
    EXPECT_TRUE(failures.empty()) << failures.front();
    for (const auto& site : trace.sites)
        EXPECT_EQ(site.outcome, FilingOutcome::NotFiled);
}

TEST_F(BatchRunTest, TwoRunsOnOneDatabaseEachStoreEveryAnswer) {
    standin::Behaviour slow = standin::NotFiledAnswer();
    slow.delay = std::chrono::milliseconds(200);
    standin.setAnswer("example.com", slow);
    const std::string a = addSite("www.example.com");
    const std::string b = addSite("www.example.net");
    // The second run, another program on the same file, goes through whole while the first
    // waits for its first answer.
    SiteDatabase otherDb;
    otherDb.open(dir / "SiteDB.dll");
    SiteDataset otherList(otherDb);
    otherList.RefreshSiteList();
    Trace otherTrace;
    BatchRun other(otherDb, otherList, settings(), callbacks(otherTrace));
    Trace trace;
    BatchRunCallbacks callbacks = this->callbacks(trace);
    bool otherRan = false;
    callbacks.letEventsThrough = [&] {
        // The first run's first query is in flight. The other run then goes through both sites
        // whole, once.
        if (standin.requestCount() == 1 && !otherRan) {
            otherRan = true;
            EXPECT_EQ(other.run(), BatchRunEnd::Completed);
        }
    };
    BatchRun run(db, list, settings(), callbacks);
    EXPECT_EQ(run.run(), BatchRunEnd::Completed);
    ASSERT_TRUE(otherRan);
    ASSERT_EQ(otherTrace.sites.size(), 2u);
    ASSERT_EQ(trace.sites.size(), 2u);
    for (const auto* sites : {&trace.sites, &otherTrace.sites})
        for (const auto& site : *sites)
            EXPECT_EQ(site.outcome, FilingOutcome::NotFiled) << site.failure;
    EXPECT_EQ(stored(a).at(SiteColumn::is_register), "未备案");
    EXPECT_EQ(stored(b).at(SiteColumn::is_register), "未备案");
}

TEST_F(BatchRunTest, ASiteIsReportedOnlyOnceItsResultIsCommitted) {
    addSite("www.example.com");
    addSite("www.example.net");
    addSite("www.example.org");
    Trace trace;
    BatchRunCallbacks callbacks = this->callbacks(trace);
    std::vector<std::string> seen;
    callbacks.siteChecked = [&](const SiteReport& site) {
        // Read through another connection: only a committed write shows there.
        seen.push_back(stored(site.siteId).at(SiteColumn::is_register));
    };
    BatchRun run(db, list, settings(), callbacks);
    EXPECT_EQ(run.run(), BatchRunEnd::Completed);
    EXPECT_EQ(seen, (std::vector<std::string>{"未备案", "未备案", "未备案"}));
}

TEST_F(BatchRunTest, AStopEndsAQueryInFlightAtOnceAndLeavesItsSiteNotChecked) {
    const std::string a = addSite("www.example.com");
    const std::string b = addSite("www.example.net");
    const std::string c = addSite("www.example.org");
    standin::Behaviour slow = standin::NotFiledAnswer();
    // The 2500 ms delay keeps the query from timing out, so only the stop can end it early.
    slow.delay = std::chrono::milliseconds(2500); // within the read time-out
    standin.setAnswer("example.net", slow);
    Trace trace;
    BatchRunCallbacks callbacks = this->callbacks(trace);
    BatchRun* self = nullptr;
    // Asked while the second site's request waits for its answer.
    callbacks.letEventsThrough = [&] {
        // The stop is asked while the second request is pending; the run must end within 2000 ms,
        // not after 2500.
        if (standin.requestCount() == 2)
            self->requestStop();
    };
    BatchRun run(db, list, settings(), callbacks);
    self = &run;
    const auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(run.run(), BatchRunEnd::Stopped);
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(2000));
    EXPECT_EQ(trace.steps,
              (std::vector<std::string>{"started 3", "site " + a, "position 1", "ended stopped"}));
    EXPECT_EQ(standin.requestCount(), 2u);
    EXPECT_EQ(stored(a).at(SiteColumn::is_register), "未备案");
    EXPECT_EQ(stored(b).at(SiteColumn::is_register), "旧状态"); // not checked
    EXPECT_EQ(stored(c).at(SiteColumn::is_register), "旧状态");
    EXPECT_FALSE(run.isRunning());
    // The stop request is cleared once the run has ended.
    EXPECT_FALSE(run.stopRequested());
    // A continued run asks it again.
    const auto unfinished = RunLog::Unfinished(db);
    ASSERT_TRUE(unfinished.has_value());
    // The run record names a, the last site stored, so the resumed run starts with b.
    EXPECT_EQ(unfinished->lastSiteId, std::stoll(a));
    standin.setAnswer("example.net", standin::NotFiledAnswer());
    Trace again;
    callbacks = this->callbacks(again);
    BatchRunSettings resumed = settings();
    resumed.resume = unfinished;
    BatchRun next(db, list, resumed, callbacks);
    EXPECT_EQ(next.run(), BatchRunEnd::Completed);
    ASSERT_EQ(again.sites.size(), 2u);
    EXPECT_EQ(again.sites[0].siteId, b);
    EXPECT_EQ(stored(b).at(SiteColumn::is_register), "未备案");
}

TEST_F(BatchRunTest, TheMaximumCountsTheRecordsTheRunWalks) {
    const std::string a = addSite("www.example.com");
    const std::string b = addSite("www.example.net");
    list.append(); // an untouched new record: dropped when the run moves to the first record
    Trace trace;
    BatchRun run(db, list, settings(), callbacks(trace));
    EXPECT_EQ(run.run(), BatchRunEnd::Completed);
    // The maximum is 2: the new record is dropped before the count is taken.
    EXPECT_EQ(trace.steps,
              (std::vector<std::string>{"started 2", "site " + a, "position 1", "site " + b,
                                        "position 2", "ended completed"}));
}
