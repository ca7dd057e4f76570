// The batch run with several registry queries in flight, against the stand-in answering after a
// delay.
#include "check/BatchRun.h"

#include "store/RunLog.h"
#include "tests/check/CheckFixture.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <set>
#include <thread>

using namespace ardentia;
using namespace ardentia::test;
using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;

// The domain a request asked for ("cxfs=1&ym=" + domain).
std::string AskedDomain(const standin::RecordedRequest& request) {
    const auto at = request.body.find("ym=");
    return at == std::string::npos ? std::string() : request.body.substr(at + 3);
}

class ParallelRunTest : public CheckTest {
protected:
    // n sites s1.test … sn.test; their ids in list order.
    std::vector<std::string> addSites(int n) {
        std::vector<std::string> ids;
        for (int i = 1; i <= n; ++i)
            ids.push_back(addSite("s" + std::to_string(i) + ".test"));
        return ids;
    }
    BatchRunSettings settings(int parallel) const {
        BatchRunSettings s{standin.host(), dataFile()};
        s.parallel = parallel;
        return s;
    }
    BatchRunCallbacks callbacks() {
        BatchRunCallbacks c;
        c.siteChecked = [this](const SiteReport& site) { reports.push_back(site); };
        c.letEventsThrough = [this] {
            if (onEvents)
                onEvents();
        };
        return c;
    }
    std::map<std::string, int> askedCount() const {
        std::map<std::string, int> count;
        for (const auto& request : standin.requests())
            ++count[AskedDomain(request)];
        return count;
    }
    // The most requests the stand-in held at once, given each answer's delay.
    std::size_t mostInFlight(Clock::duration answer) const {
        const auto requests = standin.requests();
        std::size_t most = 0;
        for (const auto& a : requests) {
            std::size_t now = 0;
            for (const auto& b : requests)
                if (b.received <= a.received && b.received + answer > a.received)
                    ++now;
            most = std::max(most, now);
        }
        return most;
    }

    std::vector<SiteReport> reports;
    std::function<void()> onEvents;
};

} // namespace

TEST_F(ParallelRunTest, EverySiteIsAskedAndStoredOnceWithSeveralInFlight) {
    const auto ids = addSites(12);
    standin::Behaviour slow = standin::NotFiledAnswer();
    slow.delay = 150ms;
    standin.setDefaultAnswer(slow);
    std::vector<std::string> seenStored;
    BatchRunCallbacks c = callbacks();
    std::vector<int> numbers;
    c.checking = [&](int number, int maximum, const std::string&) {
        numbers.push_back(number);
        EXPECT_EQ(maximum, 12);
    };
    c.siteChecked = [&](const SiteReport& site) {
        reports.push_back(site);
        // Reported only once committed: another connection reads it.
        seenStored.push_back(stored(site.siteId).at(SiteColumn::is_register));
    };
    BatchRun run(db, list, settings(4), c);
    EXPECT_EQ(run.run(), BatchRunEnd::Completed);

    ASSERT_EQ(reports.size(), 12u);
    std::set<std::string> reported;
    for (const auto& site : reports)
        reported.insert(site.siteId);
    EXPECT_EQ(reported, std::set<std::string>(ids.begin(), ids.end()));
    EXPECT_EQ(seenStored, std::vector<std::string>(12, "未备案"));
    for (const auto& [domain, count] : askedCount())
        EXPECT_EQ(count, 1) << domain;
    EXPECT_EQ(standin.requestCount(), 12u);
    EXPECT_GE(mostInFlight(150ms), 3u);
    // "正在检查 n/N": n counts the stored results, never past N.
    ASSERT_GE(numbers.size(), 12u); // each start, and each time the count moved on
    EXPECT_TRUE(std::is_sorted(numbers.begin(), numbers.end()));
    EXPECT_LE(numbers.back(), 12);
    EXPECT_EQ(RunLog::Last(db)->ending, RunEnding::Completed);
    EXPECT_EQ(RunLog::Last(db)->lastSiteId, std::stoll(ids.back()));
}

TEST_F(ParallelRunTest, TheRateCapAndTheGapHoldAcrossAllQueries) {
    addSites(10);
    standin::Behaviour slow = standin::NotFiledAnswer();
    slow.delay = 100ms;
    standin.setDefaultAnswer(slow);
    struct Case {
        int ratePerMin;
        std::chrono::milliseconds delay;
        Clock::duration interval;
        int parallel;
    } cases[] = {{600, 0ms, 100ms, 8}, {0, 80ms, 80ms, 8}, {300, 0ms, 200ms, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ratePerMin);
        standin.clearRequests();
        BatchRunSettings s = settings(c.parallel);
        s.ratePerMin = c.ratePerMin;
        s.delay = c.delay;
        BatchRun run(db, list, s, callbacks());
        EXPECT_EQ(run.run(), BatchRunEnd::Completed);
        auto requests = standin.requests();
        ASSERT_EQ(requests.size(), 10u);
        std::sort(requests.begin(), requests.end(),
                  [](const auto& a, const auto& b) { return a.received < b.received; });
        // Measured where the queries arrive: the starts are spread, whatever the jitter of one
        // (on a busy machine the first may arrive tens of milliseconds after its start).
        EXPECT_GE(requests.back().received - requests.front().received,
                  9 * c.interval - c.interval / 2);
        for (std::size_t i = 1; i < requests.size(); ++i)
            EXPECT_GE(requests[i].received - requests[i - 1].received, c.interval / 2) << i;
    }
}

TEST_F(ParallelRunTest, TheBackoffCountsFailuresAcrossQueriesAndHoldsThemAll) {
    addSites(8);
    standin::Behaviour failing;
    failing.status = 500;
    failing.delay = 20ms;
    standin.setDefaultAnswer(failing);
    BatchRunSettings s = settings(4);
    s.backoff = {3, 400ms, 400ms};
    s.giveUpAfter = 0ms;
    std::vector<int> told;
    BatchRunCallbacks c = callbacks();
    c.backingOff = [&](int seconds, int failures) {
        if (seconds > 0)
            told.push_back(failures);
    };
    BatchRun run(db, list, s, c);
    EXPECT_EQ(run.run(), BatchRunEnd::Completed);
    ASSERT_FALSE(told.empty());
    EXPECT_GE(told.front(), 3);
    auto requests = standin.requests();
    ASSERT_EQ(requests.size(), 8u);
    std::sort(requests.begin(), requests.end(),
              [](const auto& a, const auto& b) { return a.received < b.received; });
    // The queries started before the third failure came in; after it every query waited: some
    // gap between two arrivals is the whole back-off.
    Clock::duration longest{};
    for (std::size_t i = 1; i < requests.size(); ++i)
        longest = std::max(longest, requests[i].received - requests[i - 1].received);
    EXPECT_GE(longest, 350ms);
    // The whole run cannot be shorter than the waits after the 3rd…8th failures allow: at least
    // one wait for the queries after the first back-off began.
    EXPECT_GE(requests.back().received - requests.front().received, 350ms);
    EXPECT_EQ(reports.size(), 8u);
}

TEST_F(ParallelRunTest, AStopLetsTheQueriesInFlightFinishAndAResumeSkipsWhatIsStored) {
    const auto ids = addSites(8);
    // s1 answers slowly: the sites after it finish before it does.
    standin::Behaviour fast = standin::NotFiledAnswer();
    fast.delay = 120ms; // slow enough for each result to be stored as it comes
    standin.setDefaultAnswer(fast);
    standin::Behaviour slow = standin::NotFiledAnswer();
    slow.delay = 1500ms;
    standin.setAnswer("s1.test", slow);

    BatchRun* self = nullptr;
    BatchRunCallbacks c = callbacks();
    c.siteChecked = [&](const SiteReport& site) {
        reports.push_back(site);
        if (reports.size() == 3)
            self->requestStop(); // s1 still in flight
    };
    BatchRun run(db, list, settings(3), c);
    self = &run;
    EXPECT_EQ(run.run(), BatchRunEnd::Stopped);
    // s1, in flight at the stop, finished and was stored; no site began after the stop.
    std::set<std::string> first;
    for (const auto& site : reports)
        first.insert(site.siteId);
    EXPECT_TRUE(first.contains(ids[0]));
    EXPECT_LT(first.size(), ids.size());
    for (const auto& site : reports)
        EXPECT_EQ(stored(site.siteId).at(SiteColumn::is_register), "未备案") << site.siteId;
    const auto unfinished = RunLog::Unfinished(db);
    ASSERT_TRUE(unfinished.has_value());
    ASSERT_TRUE(unfinished->lastSiteId.has_value());
    // The last site before which every site is done.
    std::size_t prefix = 0;
    while (prefix < ids.size() && first.contains(ids[prefix]))
        ++prefix;
    ASSERT_GT(prefix, 0u);
    EXPECT_EQ(*unfinished->lastSiteId, std::stoll(ids[prefix - 1]));

    // The continued run asks exactly the rest: every site once over both runs.
    reports.clear();
    BatchRunSettings resumed = settings(3);
    resumed.resume = unfinished;
    BatchRun next(db, list, resumed, callbacks());
    EXPECT_EQ(next.run(), BatchRunEnd::Completed);
    std::set<std::string> second;
    for (const auto& site : reports)
        second.insert(site.siteId);
    for (const auto& id : second)
        EXPECT_FALSE(first.contains(id)) << id;
    EXPECT_EQ(first.size() + second.size(), ids.size());
    for (const auto& [domain, count] : askedCount())
        EXPECT_EQ(count, 1) << domain;
}

TEST_F(ParallelRunTest, ALostFilingIsLookedAtTwiceAtParallelFour) {
    const auto ids = addSites(6);
    // Every site filed first.
    standin.setDefaultAnswer(
        standin::FiledAnswer({"主办", "京ICP备1号", "网站", "www.example.com", "已备案"}));
    {
        BatchRun run(db, list, settings(4), callbacks());
        ASSERT_EQ(run.run(), BatchRunEnd::Completed);
    }
    standin.clearRequests();
    reports.clear();
    // s2 and s5 lose their row once and have it again on the second look; s3 loses it for good.
    standin::Behaviour filed =
        standin::FiledAnswer({"主办", "京ICP备1号", "网站", "www.example.com", "已备案"});
    filed.delay = 50ms;
    standin.setDefaultAnswer(filed);
    standin.setAnswer("s3.test", standin::NotFiledAnswer());
    int secondLooks = 0;
    onEvents = [&] {
        // The second answer for s2 and s5 is the row again: switched once their first came.
        const auto asked = askedCount();
        for (const char* domain : {"s2.test", "s5.test"})
            if (asked.contains(domain) && asked.at(domain) == 1)
                standin.setAnswer(domain, filed);
    };
    standin.setAnswer("s2.test", standin::NotFiledAnswer());
    standin.setAnswer("s5.test", standin::NotFiledAnswer());
    BatchRunSettings s = settings(4);
    s.secondLookPause = 300ms;
    BatchRun run(db, list, s, callbacks());
    EXPECT_EQ(run.run(), BatchRunEnd::Completed);
    const auto asked = askedCount();
    for (const char* domain : {"s2.test", "s3.test", "s5.test"}) {
        EXPECT_EQ(asked.at(domain), 2) << domain;
        ++secondLooks;
    }
    for (const char* domain : {"s1.test", "s4.test", "s6.test"})
        EXPECT_EQ(asked.at(domain), 1) << domain;
    EXPECT_EQ(stored(ids[1]).at(SiteColumn::is_register), "已备案");
    EXPECT_EQ(stored(ids[2]).at(SiteColumn::is_register), "未备案");
    EXPECT_EQ(stored(ids[4]).at(SiteColumn::is_register), "已备案");
    EXPECT_EQ(reports.size(), 6u);
}

TEST_F(ParallelRunTest, AResumeSkipsTheSitesStoredBeyondASiteLeftUnconfirmed) {
    const auto ids = addSites(6);
    standin.setDefaultAnswer(
        standin::FiledAnswer({"主办", "京ICP备1号", "网站", "www.example.com", "已备案"}));
    {
        BatchRun run(db, list, settings(1), callbacks());
        ASSERT_EQ(run.run(), BatchRunEnd::Completed);
    }
    // Results are timed in whole seconds: the next run starts in a later second than these, and
    // its own answers come more than a second after its start.
    std::this_thread::sleep_for(1100ms);
    standin.clearRequests();
    reports.clear();
    standin::Behaviour filed =
        standin::FiledAnswer({"主办", "京ICP备1号", "网站", "www.example.com", "已备案"});
    filed.delay = 1100ms;
    standin.setDefaultAnswer(filed);
    // s2 loses its row: its second look waits, and the stop comes during the wait.
    standin.setAnswer("s2.test", standin::NotFiledAnswer());
    BatchRun* self = nullptr;
    BatchRunCallbacks c = callbacks();
    c.siteChecked = [&](const SiteReport& site) {
        reports.push_back(site);
        if (site.siteId == ids[2])
            self->requestStop();
    };
    BatchRunSettings s = settings(2);
    s.secondLookPause = 20s;
    BatchRun run(db, list, s, c);
    self = &run;
    EXPECT_EQ(run.run(), BatchRunEnd::Stopped);
    std::set<std::string> first;
    for (const auto& site : reports)
        if (site.outcome != FilingOutcome::QueryFailed)
            first.insert(site.siteId);
    // s2 was left unconfirmed while sites after it were stored.
    EXPECT_FALSE(first.contains(ids[1]));
    EXPECT_TRUE(first.contains(ids[0]));
    EXPECT_TRUE(first.contains(ids[2]));
    EXPECT_FALSE(first.contains(ids[5]));
    const auto unfinished = RunLog::Unfinished(db);
    ASSERT_TRUE(unfinished.has_value());
    EXPECT_EQ(unfinished->lastSiteId, std::stoll(ids[0]));

    // Continued: s2 and the sites never begun; none stored by the stopped run.
    standin.clearRequests();
    reports.clear();
    BatchRunSettings resumed = settings(2);
    resumed.resume = unfinished;
    resumed.secondLookPause = 50ms;
    BatchRun next(db, list, resumed, callbacks());
    EXPECT_EQ(next.run(), BatchRunEnd::Completed);
    std::set<std::string> second;
    for (const auto& site : reports)
        second.insert(site.siteId);
    std::set<std::string> rest;
    for (const auto& id : ids)
        if (!first.contains(id))
            rest.insert(id);
    EXPECT_EQ(second, rest);
    EXPECT_TRUE(second.contains(ids[1]));
}

// A result in hand is committed and reported on time while the other queries are still waiting:
// at every parallel, with the check done in the run's thread or beside it.
TEST_F(ParallelRunTest, AnAnswerIsStoredWhileTheQueriesInFlightStillWait) {
    const auto ids = addSites(2);
    standin::Behaviour slow = standin::NotFiledAnswer();
    slow.delay = 2000ms;
    standin.setAnswer("s2.test", slow);
    // Beside: each piece of work on a thread of its own while the run's thread waits for it.
    const auto beside = [](const std::function<void()>& work) { std::thread(work).join(); };
    struct Case {
        int parallel;
        bool runBeside;
    } cases[] = {{1, false}, {1, true}, {3, false}, {3, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "parallel " << c.parallel << " beside " << c.runBeside);
        reports.clear();
        BatchRunCallbacks cb = callbacks();
        if (c.runBeside)
            cb.runBeside = beside;
        const auto began = Clock::now();
        std::optional<Clock::duration> firstStored;
        cb.siteChecked = [&](const SiteReport& site) {
            reports.push_back(site);
            if (site.siteId == ids[0]) {
                firstStored = Clock::now() - began;
                // Committed: another connection reads it.
                EXPECT_EQ(stored(site.siteId).at(SiteColumn::state), "已经检查");
            }
        };
        BatchRun run(db, list, settings(c.parallel), cb);
        EXPECT_EQ(run.run(), BatchRunEnd::Completed);
        ASSERT_TRUE(firstStored.has_value());
        // Long before the slow answer came.
        EXPECT_LT(*firstStored, 1000ms);
        EXPECT_EQ(reports.size(), 2u);
    }
}

// A run stopped before its first site is done notes no site in its record: a continued run passes
// over the sites it stored beyond, and asks only the rest.
TEST_F(ParallelRunTest, AResumeOfARunWithoutAMarkSkipsWhatItStored) {
    const auto ids = addSites(6);
    standin.setDefaultAnswer(
        standin::FiledAnswer({"主办", "京ICP备1号", "网站", "www.example.com", "已备案"}));
    {
        BatchRun run(db, list, settings(1), callbacks());
        ASSERT_EQ(run.run(), BatchRunEnd::Completed);
    }
    std::this_thread::sleep_for(1100ms); // the next run's results come in a later second
    standin.clearRequests();
    reports.clear();
    standin::Behaviour filed =
        standin::FiledAnswer({"主办", "京ICP备1号", "网站", "www.example.com", "已备案"});
    filed.delay = 1100ms;
    standin.setDefaultAnswer(filed);
    // The first site loses its row: its second look waits, and the stop comes meanwhile.
    standin.setAnswer("s1.test", standin::NotFiledAnswer());
    BatchRun* self = nullptr;
    BatchRunCallbacks c = callbacks();
    c.siteChecked = [&](const SiteReport& site) {
        reports.push_back(site);
        if (reports.size() == 2)
            self->requestStop();
    };
    BatchRunSettings s = settings(3);
    s.secondLookPause = 20s;
    BatchRun run(db, list, s, c);
    self = &run;
    EXPECT_EQ(run.run(), BatchRunEnd::Stopped);
    std::set<std::string> first;
    for (const auto& site : reports)
        if (site.outcome == FilingOutcome::Filed)
            first.insert(site.siteId);
    ASSERT_FALSE(first.empty());
    EXPECT_FALSE(first.contains(ids[0]));
    const auto unfinished = RunLog::Unfinished(db);
    ASSERT_TRUE(unfinished.has_value());
    EXPECT_FALSE(unfinished->lastSiteId.has_value());

    standin.clearRequests();
    reports.clear();
    BatchRunSettings resumed = settings(3);
    resumed.resume = unfinished;
    resumed.secondLookPause = 50ms;
    BatchRun next(db, list, resumed, callbacks());
    EXPECT_EQ(next.run(), BatchRunEnd::Completed);
    std::set<std::string> second;
    for (const auto& site : reports)
        second.insert(site.siteId);
    for (const auto& id : first)
        EXPECT_FALSE(second.contains(id)) << id;
    EXPECT_TRUE(second.contains(ids[0]));
    EXPECT_EQ(first.size() + second.size(), ids.size());
}

// A site without a domain is stored only once every site before it is done, so that the run
// record's mark covers it: it leaves no history by which a continued run would know it was stored.
TEST_F(ParallelRunTest, ASiteWithoutADomainIsStoredOnlyWithinTheMark) {
    addSites(2);
    const std::string bare = addSite("10.1.2.3"); // no domain
    addSite("s3.test");
    standin::Behaviour slow = standin::NotFiledAnswer();
    slow.delay = 1000ms;
    standin.setAnswer("s2.test", slow);
    // The first answer takes long enough to be written at once, with whatever is in hand.
    standin::Behaviour first = standin::NotFiledAnswer();
    first.delay = 200ms;
    standin.setAnswer("s1.test", first);
    std::optional<std::int64_t> markWhenStored;
    bool reported = false;
    BatchRunCallbacks c = callbacks();
    c.siteChecked = [&](const SiteReport& site) {
        reports.push_back(site);
        if (site.siteId == bare) {
            reported = true;
            markWhenStored = RunLog::Last(db)->lastSiteId;
        }
    };
    BatchRun run(db, list, settings(3), c);
    EXPECT_EQ(run.run(), BatchRunEnd::Completed);
    ASSERT_TRUE(reported);
    ASSERT_TRUE(markWhenStored.has_value());
    EXPECT_GE(*markWhenStored, std::stoll(bare));
    EXPECT_EQ(stored(bare).at(SiteColumn::siteIP), "10.1.2.3");
    EXPECT_EQ(reports.size(), 4u);
}
