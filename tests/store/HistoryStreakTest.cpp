// Streaks in the history: which results extend the site's latest row and which begin one, a
// change after a long streak, what a continued run finds stored since its chain began, and the
// deletion of streaks that ended long ago.

#include "EarlierHistory.h"
#include "StoreFixture.h"
#include "check/FilingUpdate.h"
#include "store/RunLog.h"
#include "text/Error.h"

using namespace ardentia;
using namespace ardentia::test;
using HistoryWrite = SiteHistory::HistoryWrite;

namespace {

std::vector<HistoryEntry> HistoryOf(SiteDatabase& db, std::optional<std::int64_t> siteId,
                                    bool changesOnly = false) {
    std::vector<HistoryEntry> rows;
    SiteHistory::ForEach(db, siteId, changesOnly,
                         [&](const HistoryEntry& e) { rows.push_back(e); });
    return rows;
}

HistoryEntry Filed(std::int64_t siteId, int night) {
    HistoryEntry e;
    e.siteId = siteId;
    e.checkedAt = NightTime(night);
    e.outcome = "filed";
    e.domain = "example.com";
    e.isRegister = "已备案";
    e.licenceNo = "京ICP备1号";
    e.sponsor = "主办";
    e.sitenameBa = "名称";
    e.siteurlBa = "www.example.com";
    e.siteIP = "10.1.2.3";
    e.siteAddr = "中国(测试网络)";
    return e;
}

SiteCheckResult FiledAnswer(int night, const char* licence = "京ICP备1号") {
    SiteCheckResult result;
    result.domain = "example.com";
    result.address = "10.1.2." + std::to_string(night % 200);
    result.location = "中国(测试网络)";
    result.checkTime = NightTime(night);
    result.outcome = FilingOutcome::Filed;
    result.filed = FiledResult{"主办", licence, "名称", "www.example.com", "已备案"};
    return result;
}

class HistoryStreakTest : public StoreTest {
protected:
    std::int64_t newSite() {
        addSite("site");
        return std::stoll(list.fieldText(SiteColumn::id));
    }
};

TEST_F(HistoryStreakTest,
       AResultEqualButForItsTimeAndAddressExtendsTheRowAnyOtherDifferenceBeginsOne) {
    struct Case {
        const char* what;
        void (*differ)(HistoryEntry&);
        bool extends;
    } cases[] = {
        {"time and address", [](HistoryEntry& e) { e.siteIP = "10.9.9.9"; }, true},
        {"time only, no address now", [](HistoryEntry& e) { e.siteIP.reset(); }, true},
        {"query domain", [](HistoryEntry& e) { e.domain = "example.net"; }, false},
        {"no query domain", [](HistoryEntry& e) { e.domain.reset(); }, false},
        {"outcome", [](HistoryEntry& e) { e.outcome = "other"; }, false},
        {"status", [](HistoryEntry& e) { e.isRegister = "审核中"; }, false},
        {"licence", [](HistoryEntry& e) { e.licenceNo = "京ICP备2号"; }, false},
        {"licence gone", [](HistoryEntry& e) { e.licenceNo.reset(); }, false},
        {"sponsor", [](HistoryEntry& e) { e.sponsor = "新主办"; }, false},
        {"filed name", [](HistoryEntry& e) { e.sitenameBa = "新名称"; }, false},
        {"filed home page", [](HistoryEntry& e) { e.siteurlBa = "example.com"; }, false},
        {"location", [](HistoryEntry& e) { e.siteAddr = "中国(其他网络)"; }, false},
        {"a change, however equal", [](HistoryEntry& e) { e.changed = true; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::int64_t id = newSite();
        EXPECT_EQ(SiteHistory::Append(db, Filed(id, 1)), HistoryWrite::Added);
        HistoryEntry next = Filed(id, 2);
        c.differ(next);
        EXPECT_EQ(SiteHistory::Append(db, next),
                  c.extends ? HistoryWrite::Extended : HistoryWrite::Added);
        const auto rows = HistoryOf(db, id);
        ASSERT_EQ(rows.size(), c.extends ? 1u : 2u);
        if (c.extends) {
            EXPECT_EQ(rows[0].checkedAt, NightTime(1)); // first seen
            EXPECT_EQ(rows[0].lastCheckedAt, NightTime(2));
            EXPECT_EQ(rows[0].checks, 2);
            EXPECT_EQ(rows[0].siteIP, next.siteIP); // the last one's
        } else {
            EXPECT_EQ(rows[0].lastCheckedAt, NightTime(1));
            EXPECT_EQ(rows[1].checkedAt, NightTime(2));
            EXPECT_EQ(rows[1].lastCheckedAt, NightTime(2));
            EXPECT_EQ(rows[1].checks, 1);
        }
    }
}

TEST_F(HistoryStreakTest, AChangeAfterALongStreakIsComparedWithTheStreakAndBeginsARow) {
    const std::int64_t id = newSite();
    const std::string siteId = std::to_string(id);
    constexpr int kNights = 200;
    {
        WriteGroup group(db);
        for (int night = 0; night < kNights; ++night) {
            const RecordedResult recorded = RecordFilingResult(db, siteId, FiledAnswer(night));
            ASSERT_TRUE(recorded.stored);
            ASSERT_FALSE(recorded.changed);
        }
    }
    const RecordedResult change =
        RecordFilingResult(db, siteId, FiledAnswer(kNights, "京ICP备2号"));
    EXPECT_TRUE(change.changed);
    ASSERT_TRUE(change.before.has_value());
    EXPECT_EQ(change.before->licenceNo, "京ICP备1号");
    auto rows = HistoryOf(db, id);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].checks, kNights);
    EXPECT_EQ(rows[0].checkedAt, NightTime(0));
    EXPECT_EQ(rows[0].lastCheckedAt, NightTime(kNights - 1));
    EXPECT_FALSE(rows[0].changed);
    EXPECT_TRUE(rows[1].changed);
    EXPECT_EQ(rows[1].checks, 1);
    EXPECT_EQ(SiteHistory::ChangedSites(db), std::vector<std::int64_t>{id});

    // The new licence seen again: no change, and the site's last result is no longer one; the
    // change is still listed as a change, with its streak.
    const RecordedResult same =
        RecordFilingResult(db, siteId, FiledAnswer(kNights + 1, "京ICP备2号"));
    EXPECT_FALSE(same.changed);
    EXPECT_EQ(same.before->licenceNo, "京ICP备2号");
    EXPECT_TRUE(SiteHistory::ChangedSites(db).empty());
    rows = HistoryOf(db, id, true);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].licenceNo, "京ICP备2号");
    EXPECT_EQ(rows[0].checks, 2);
    EXPECT_EQ(rows[0].checkedAt, NightTime(kNights));
    EXPECT_EQ(rows[0].lastCheckedAt, NightTime(kNights + 1));
}

TEST_F(HistoryStreakTest, AContinuedRunFindsTheSitesWhoseStreaksWereExtendedSinceItsChainBegan) {
    const std::int64_t a = newSite(), b = newSite(), c = newSite(), d = newSite();
    for (const auto id : {a, b, c, d})
        SiteHistory::Append(db, Filed(id, 1));
    SiteHistory::Append(db, Filed(a, 2)); // extended before the chain: not stored in it
    // d's rows are the newest: gone, they leave the counter above every remaining id.
    SiteHistory::Remove(db, d);

    const std::int64_t runId = RunLog::Begin(db, "2026-01-03 02:30:00");
    RunLog::End(db, runId, RunEnding::Stopped, "2026-01-03 02:31:00");
    const auto chain = RunLog::ChainStartOf(db, *RunLog::Last(db));
    EXPECT_TRUE(SiteHistory::StoredSince(db, std::nullopt, chain).empty());
    ASSERT_EQ(SiteHistory::Append(db, Filed(b, 3)), HistoryWrite::Extended);
    HistoryEntry changed = Filed(c, 3);
    changed.licenceNo = "京ICP备2号";
    changed.changed = true;
    ASSERT_EQ(SiteHistory::Append(db, changed), HistoryWrite::Added);
    EXPECT_EQ(SiteHistory::StoredSince(db, std::nullopt, chain), (std::vector<std::int64_t>{b, c}));
    EXPECT_EQ(SiteHistory::StoredSince(db, b, chain), std::vector<std::int64_t>{c});
    // A streak extended again later in the chain is still one site.
    ASSERT_EQ(SiteHistory::Append(db, Filed(b, 4)), HistoryWrite::Extended);
    EXPECT_EQ(SiteHistory::StoredSince(db, std::nullopt, chain), (std::vector<std::int64_t>{b, c}));

    // A chain begun by an earlier version (no mark) counts by the last time, in whole seconds
    // after its start.
    const RunLog::ChainStart earlier{NightTime(4), std::nullopt};
    EXPECT_TRUE(SiteHistory::StoredSince(db, std::nullopt, earlier).empty());
    HistoryEntry later = Filed(a, 4);
    later.checkedAt = NightTime(4, 1);
    ASSERT_EQ(SiteHistory::Append(db, later), HistoryWrite::Extended);
    EXPECT_EQ(SiteHistory::StoredSince(db, std::nullopt, earlier), std::vector<std::int64_t>{a});
}

TEST_F(HistoryStreakTest, ExpiringDeletesStreaksEndedLongAgoButNeverALatestOrAChangedRow) {
    const std::int64_t quiet = newSite(), busy = newSite(), recent = newSite();
    // quiet: a streak, a change, another streak; all ended long ago, the last one its latest row.
    SiteHistory::Append(db, Filed(quiet, 0));
    SiteHistory::Append(db, Filed(quiet, 1));
    HistoryEntry change = Filed(quiet, 2);
    change.isRegister = "审核中";
    change.changed = true;
    SiteHistory::Append(db, change);
    HistoryEntry moved = Filed(quiet, 3);
    moved.isRegister = "审核中";
    moved.siteAddr = "中国(其他网络)";
    SiteHistory::Append(db, moved);
    // busy: old streaks and a recent one.
    HistoryEntry old = Filed(busy, 0);
    SiteHistory::Append(db, old);
    old = Filed(busy, 5);
    old.siteAddr = "中国(其他网络)";
    SiteHistory::Append(db, old);
    SiteHistory::Append(db, Filed(busy, 6)); // began on night 6, ended on night 120 below
    SiteHistory::Append(db, Filed(busy, 120));
    HistoryEntry latest = Filed(busy, 121);
    latest.sponsor = "新主办";
    latest.changed = true;
    SiteHistory::Append(db, latest);
    // recent: a streak that ended inside the time kept.
    SiteHistory::Append(db, Filed(recent, 110));
    HistoryEntry now = Filed(recent, 130);
    now.siteurlBa = "example.com";
    SiteHistory::Append(db, now);

    EXPECT_EQ(SiteHistory::Expire(db, 0, NightTime(140)), 0); // kept for ever
    // 40 days before night 140 is night 100 and some: quiet's first streak and busy's first two
    // rows ended before it.
    EXPECT_EQ(SiteHistory::Expire(db, 40, NightTime(140)), 3);
    const auto quietRows = HistoryOf(db, quiet);
    ASSERT_EQ(quietRows.size(), 2u);
    EXPECT_TRUE(quietRows[0].changed);
    EXPECT_EQ(quietRows[1].checkedAt, NightTime(3)); // the latest row
    const auto busyRows = HistoryOf(db, busy);
    ASSERT_EQ(busyRows.size(), 2u);
    EXPECT_EQ(busyRows[0].checkedAt, NightTime(6));
    EXPECT_EQ(busyRows[0].lastCheckedAt, NightTime(120));
    EXPECT_EQ(HistoryOf(db, recent).size(), 2u);
    EXPECT_EQ(SiteHistory::Expire(db, 40, NightTime(140)), 0);
    EXPECT_THROW(SiteHistory::Expire(db, 40, "not a time"), Error);
}

} // namespace
