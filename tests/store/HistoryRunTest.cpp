// Streaks written by batch runs against the registry stand-in: the second look asked before a
// filed site is recorded as not filed, when the site's history is a streak.

#include "check/BatchRun.h"
#include "store/SiteHistory.h"
#include "tests/check/CheckFixture.h"

#include <gtest/gtest.h>

using namespace ardentia;
using namespace ardentia::test;
using namespace std::chrono_literals;

namespace {

std::vector<HistoryEntry> HistoryOf(SiteDatabase& db, std::int64_t siteId) {
    std::vector<HistoryEntry> rows;
    SiteHistory::ForEach(db, siteId, false, [&](const HistoryEntry& e) { rows.push_back(e); });
    return rows;
}

class HistoryRunTest : public CheckTest {};

TEST_F(HistoryRunTest, TheSecondLookAcrossAStreakExtendsItOrRecordsTheLoss) {
    const standin::Behaviour filed =
        standin::FiledAnswer({"主办", "京ICP备1号", "名称", "www.example.com", "已备案"});
    struct Case {
        const char* what;
        standin::Behaviour second; // the answer to the second look
        std::size_t rows;          // the site's history rows afterwards
        const char* recorded;      // is_register afterwards
    } cases[] = {
        {"the second look finds the filing", filed, 1, "已备案"},
        {"the second look confirms the loss", standin::NotFiledAnswer(), 2, "未备案"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string id = addSite("www.example.com");
        // Only this site: the others are deleted.
        list.RefreshSiteList();
        while (list.recordCount() > 1) {
            list.first();
            list.deleteCurrent();
        }
        // A streak of three filed results.
        standin.setAnswer("example.com", filed);
        for (int run = 0; run < 3; ++run) {
            BatchRun seed(db, list, {standin.host(), dataFile()}, {});
            ASSERT_EQ(seed.run(), BatchRunEnd::Completed);
        }
        auto rows = HistoryOf(db, std::stoll(id));
        ASSERT_EQ(rows.size(), 1u);
        ASSERT_EQ(rows[0].checks, 3);
        const std::string firstSeen = rows[0].checkedAt;

        // The next answer lacks the result row; the second look gets c.second.
        standin.clearRequests();
        standin.setAnswer("example.com", standin::NotFiledAnswer());
        BatchRunSettings settings{standin.host(), dataFile()};
        settings.secondLookPause = 300ms;
        BatchRunCallbacks callbacks;
        bool switched = false;
        callbacks.letEventsThrough = [&] {
            if (standin.requestCount() == 1 && !switched) {
                switched = true;
                standin.setAnswer("example.com", c.second);
            }
        };
        std::vector<SiteReport> reports;
        callbacks.siteChecked = [&](const SiteReport& report) { reports.push_back(report); };
        BatchRun run(db, list, settings, callbacks);
        ASSERT_EQ(run.run(), BatchRunEnd::Completed);
        EXPECT_EQ(standin.requestCount(), 2u);
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0].changed, c.rows == 2);
        EXPECT_EQ(stored(id).at(SiteColumn::is_register), c.recorded);
        rows = HistoryOf(db, std::stoll(id));
        ASSERT_EQ(rows.size(), c.rows);
        EXPECT_EQ(rows[0].checkedAt, firstSeen);
        if (c.rows == 1) {
            EXPECT_EQ(rows[0].checks, 4);
        } else {
            EXPECT_EQ(rows[0].checks, 3);
            EXPECT_TRUE(rows[1].changed);
            EXPECT_EQ(rows[1].isRegister, "未备案");
        }
    }
}

} // namespace
