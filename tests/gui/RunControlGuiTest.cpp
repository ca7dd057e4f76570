// Run control in the window: the stop command, continuing a run that did not complete, the
// status text while the run backs off from a failing registry, and the scheduled re-check.
#include "BatchFixture.h"
#include "app/BatchCheck.h"
#include "app/RunSchedule.h"
#include "store/RunLog.h"

#include <QAction>
#include <QLabel>
#include <QLayout>
#include <QProgressBar>
#include <QToolBar>
#include <QToolButton>

namespace ardentia::test {
namespace {

using namespace std::chrono_literals;

class RunControlGuiTest : public BatchCheckTest {
protected:
    // Clicks "停止检查" once the n-th request has reached the stand-in.
    void stopAtRequest(std::size_t n, QTimer& timer, bool& stopped, bool viaTray = false) {
        timer.setInterval(5);
        QObject::connect(&timer, &QTimer::timeout, [this, n, &stopped, viaTray] {
            if (stopped || standin.requestCount() < n)
                return;
            stopped = true;
            EXPECT_TRUE(window->ToolButton16->isEnabled());
            EXPECT_TRUE(window->N10->isEnabled());
            if (viaTray)
                window->N10->trigger();
            else
                window->ToolButton16->click();
        });
        timer.start();
    }
    void slowAnswers() {
        standin::Behaviour slow = standin::NotFiledAnswer();
        slow.delay = 150ms;
        standin.setAnswer("filed-site.com", slow);
        standin.setAnswer("review-site.com", slow);
        standin.setAnswer("notfiled-site.com", slow);
    }
};

TEST_F(RunControlGuiTest, StopEndsTheQueryInFlightAtOnceWithItsOwnNotice) {
    openWindow();
    seedThreeSites();
    slowAnswers();
    EXPECT_FALSE(window->ToolButton16->isEnabled());
    EXPECT_FALSE(window->N10->isEnabled());
    EXPECT_EQ(window->ToolBar2->layout()->indexOf(window->ToolButton16),
              window->ToolBar2->layout()->indexOf(window->ToolButton6) + 1);
    EXPECT_EQ(window->ToolButton16->text(), QStringLiteral("停止检查"));
    for (const bool viaTray : {false, true}) {
        SCOPED_TRACE(viaTray ? "tray menu" : "toolbar");
        standin.clearRequests();
        QTimer timer;
        bool stopped = false;
        stopAtRequest(1, timer, stopped, viaTray);
        MessageBox::QueueAnswer(QMessageBox::No); // the second round: the whole list
        click(window->ToolButton6);
        timer.stop();
        ASSERT_TRUE(stopped);
        EXPECT_EQ(standin.requestCount(), 1u);
        EXPECT_FALSE(window->ProgressBar1->isVisible());
        EXPECT_FALSE(window->ToolButton16->isEnabled());
        EXPECT_TRUE(window->ToolButton6->isEnabled());
        const auto notices = LivingNotices();
        ASSERT_FALSE(notices.empty());
        EXPECT_EQ(notices.back()->lblMsg->text(), QStringLiteral("批量检查已停止。"));
        // The first site's query was in flight: it ended at once, the site not checked.
        EXPECT_EQ(columnInFile(SiteColumn::state), (Texts{"尚未检测", "尚未检测", "尚未检测"}));
        EXPECT_EQ(list().fieldText(SiteColumn::state), "尚未检测");
        DestroyAllNotices();
    }
}

TEST_F(RunControlGuiTest, StartAfterAnUnfinishedRunAsksWhetherToContinue) {
    openWindow();
    seedThreeSites();
    slowAnswers();
    QTimer timer;
    bool stopped = false;
    stopAtRequest(2, timer, stopped); // the first site stored, the second's query in flight
    click(window->ToolButton6);
    timer.stop();
    ASSERT_TRUE(stopped);
    EXPECT_TRUE(MessageBox::TakeShown().empty()); // nothing was unfinished before

    // 取消: nothing happens.
    standin.clearRequests();
    MessageBox::QueueAnswer(QMessageBox::Cancel);
    click(window->ToolButton6);
    auto shown = MessageBox::TakeShown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].caption, QStringLiteral("提示信息"));
    EXPECT_EQ(shown[0].text, QStringLiteral("上次检查未完成，是否从中断处继续？"));
    EXPECT_EQ(standin.requestCount(), 0u);

    // 是: the sites after the last stored one, the one stopped in flight first.
    MessageBox::QueueAnswer(QMessageBox::Yes);
    click(window->ToolButton6);
    EXPECT_EQ(MessageBox::TakeShown().size(), 1u);
    std::vector<std::string> asked;
    for (const auto& request : standin.requests())
        asked.push_back(request.domain());
    EXPECT_EQ(asked, (std::vector<std::string>{"review-site.com", "notfiled-site.com"}));

    // The run completed: the next start asks nothing and takes the whole list.
    standin.clearRequests();
    click(window->ToolButton6);
    EXPECT_TRUE(MessageBox::TakeShown().empty());
    EXPECT_EQ(standin.requestCount(), 3u);
}

TEST_F(RunControlGuiTest, NoAfterAnUnfinishedRunChecksTheWholeList) {
    openWindow();
    seedThreeSites();
    slowAnswers();
    QTimer timer;
    bool stopped = false;
    stopAtRequest(2, timer, stopped);
    click(window->ToolButton6);
    timer.stop();
    standin.clearRequests();
    MessageBox::QueueAnswer(QMessageBox::No);
    click(window->ToolButton6);
    EXPECT_EQ(standin.requestCount(), 3u);
}

TEST_F(RunControlGuiTest, EachRowShowsItsResultOnceStoredAndTheStatusNamesTheSiteInHand) {
    openWindow();
    seedThreeSites();
    slowAnswers();
    list().moveTo(2); // the user's place in the list
    QStringList statuses;
    std::vector<std::string> stateOfFirstRowWhileSecondIsAsked;
    int currentRowDuringRun = -1;
    QTimer timer;
    timer.setInterval(10);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        const QString status = window->StatusPanels[1]->text();
        if (statuses.isEmpty() || statuses.back() != status)
            statuses.push_back(status);
        if (standin.requestCount() == 2 && stateOfFirstRowWhileSecondIsAsked.empty() &&
            window->ProgressBar1->value() >= 1) {
            stateOfFirstRowWhileSecondIsAsked.push_back(
                std::string(list().value(0, SiteColumn::state).value_or("")));
            currentRowDuringRun = window->DBGridEh1->currentIndex().row();
        }
    });
    timer.start();
    click(window->ToolButton6);
    timer.stop();
    // The first row showed its stored result while the run went on, the cursor stayed put.
    EXPECT_EQ(stateOfFirstRowWhileSecondIsAsked, std::vector<std::string>{"已经检查"});
    EXPECT_EQ(currentRowDuringRun, 2);
    EXPECT_TRUE(statuses.contains(QStringLiteral("正在检查 1/3：filed-site.com")))
        << statuses.join('|').toStdString();
    EXPECT_TRUE(statuses.contains(QStringLiteral("正在检查 2/3：review-site.com")));
    EXPECT_TRUE(statuses.contains(QStringLiteral("正在检查 3/3：notfiled-site.com")));
    EXPECT_EQ(window->StatusPanels[1]->text(), QStringLiteral(" 红色显示的为上次检查未备案的网站"));
    // The bar kept its place over panel 0.
    EXPECT_EQ(window->ProgressBar1->x(),
              window->StatusPanels[0]->mapTo(window.get(), QPoint()).x());
}

TEST_F(RunControlGuiTest, AResumedRunCountsInTheWholeList) {
    openWindow();
    seedThreeSites();
    slowAnswers();
    QTimer stopTimer;
    bool stopped = false;
    stopAtRequest(2, stopTimer, stopped); // the first site stored, the second's query in flight
    click(window->ToolButton6);
    stopTimer.stop();
    ASSERT_TRUE(stopped);
    DestroyAllNotices();

    QStringList statuses;
    std::vector<std::pair<int, int>> bar; // (value, maximum) as it changed
    QTimer timer;
    timer.setInterval(5);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        const QString status = window->StatusPanels[1]->text();
        if (statuses.isEmpty() || statuses.back() != status)
            statuses.push_back(status);
        if (window->ProgressBar1->isVisible()) {
            const std::pair now{window->ProgressBar1->value(), window->ProgressBar1->maximum()};
            if (bar.empty() || bar.back() != now)
                bar.push_back(now);
        }
    });
    timer.start();
    MessageBox::QueueAnswer(QMessageBox::Yes); // continue
    click(window->ToolButton6);
    timer.stop();
    // The second and the third site of three, the first counted as done.
    EXPECT_TRUE(statuses.contains(QStringLiteral("正在检查 2/3：review-site.com")))
        << statuses.join('|').toStdString();
    EXPECT_TRUE(statuses.contains(QStringLiteral("正在检查 3/3：notfiled-site.com")));
    EXPECT_FALSE(statuses.contains(QStringLiteral("正在检查 1/2：review-site.com")));
    ASSERT_FALSE(bar.empty());
    EXPECT_EQ(bar.front(), (std::pair{1, 3})) << bar.front().first << "/" << bar.front().second;
    EXPECT_EQ(window->ProgressBar1->value(), 3);
}

class BackoffGuiTest : public RunControlGuiTest {
protected:
    AppSettings settings() override {
        AppSettings s = RunControlGuiTest::settings();
        s.registryHost = "127.0.0.1:9"; // refused at once
        s.backoff = {2, 1500ms, 1500ms};
        return s;
    }
};

TEST_F(BackoffGuiTest, TheStatusBarCountsDownWhileTheRunBacksOffAndStopCutsItShort) {
    openWindow();
    seedThreeSites();
    QStringList seen;
    QTimer timer;
    timer.setInterval(20);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        const QString text = window->StatusPanels[1]->text();
        if (seen.isEmpty() || seen.back() != text)
            seen.push_back(text);
        if (text.contains(QStringLiteral("1 秒后重试")))
            window->ToolButton16->click();
    });
    timer.start();
    click(window->ToolButton6);
    timer.stop();
    // The count-down names why the latest query failed.
    const auto shownWith = [&seen](int seconds) {
        for (const QString& text : seen)
            if (text.startsWith(QStringLiteral("注册查询连续失败，%1 秒后重试（").arg(seconds)) &&
                text.contains(QStringLiteral("无法连接到 127.0.0.1:9")) &&
                text.endsWith(QStringLiteral("）")))
                return true;
        return false;
    };
    EXPECT_TRUE(shownWith(2)) << seen.join('|').toStdString();
    EXPECT_TRUE(shownWith(1)) << seen.join('|').toStdString();
    // Stopped in the wait: the third site was never asked; the legend is back.
    EXPECT_EQ(window->StatusPanels[1]->text(), QStringLiteral(" 红色显示的为上次检查未备案的网站"));
    EXPECT_EQ(columnInFile(SiteColumn::state), (Texts{"尚未检测", "尚未检测", "尚未检测"}));
    const auto notices = LivingNotices();
    ASSERT_FALSE(notices.empty());
    // The end notice counts the failed queries; the box after it lists them with their reason.
    EXPECT_EQ(notices.back()->lblMsg->text(), QStringLiteral("批量检查已停止。2 个网站查询失败。"));
    const auto shown = MessageBox::TakeShown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_TRUE(shown[0].text.startsWith(QStringLiteral("以下 2 个网站查询失败，记录保持原样：\n")))
        << shown[0].text.toStdString();
    const QStringList listed = shown[0].text.split(QLatin1Char('\n')).mid(1);
    ASSERT_EQ(listed.size(), 2);
    for (const QString& line : listed)
        EXPECT_TRUE(line.contains(QStringLiteral("）：查询失败：")) &&
                    line.contains(QStringLiteral("无法连接到 127.0.0.1:9")))
            << line.toStdString();
}

TEST_F(BackoffGuiTest, ARunGivenUpSaysSoInANotice) {
    openWindow();
    seedThreeSites();
    BatchRunSettings run;
    run.registryHost = "127.0.0.1:9"; // refused at once
    run.dataFile = dir / "QQWry.Dat";
    run.backoff = {1, 5s, 5s};
    run.giveUpAfter = 200ms;
    BatchCheck check(window->AdoConn, window->AdoSiteInfo, *window->ProgressBar1, run,
                     window.get());
    check.run();
    const auto notices = LivingNotices();
    ASSERT_FALSE(notices.empty());
    EXPECT_TRUE(notices.back()->lblMsg->text().startsWith(
        QStringLiteral("注册查询持续失败，批量检查已中止。")));
    EXPECT_TRUE(notices.back()->lblMsg->text().endsWith(QStringLiteral("个网站查询失败。")));
    EXPECT_EQ(notices.back()->Kind(), nkWarning);
    EXPECT_FALSE(window->ProgressBar1->isVisible());
    EXPECT_EQ(RunLog::Last(window->AdoConn)->ending, RunEnding::GivenUp);
}

// The schedule on a clock of the test's own.
struct FakeClock {
    std::chrono::steady_clock::time_point now{};
};

TEST(RunSchedule, StartsEveryNHoursOnlyWhenNothingElseGoesOnAndFollowsTheSetting) {
    FakeClock clock;
    int hours = 0;
    bool canStart = true;
    int starts = 0;
    RunSchedule schedule({[&] { return hours; }, [&] { return canStart; }, [&] { ++starts; }},
                         nullptr);
    schedule.setClock([&] { return clock.now; });
    schedule.poll();
    EXPECT_FALSE(schedule.nextDue().has_value()); // off by default

    hours = 2;
    schedule.poll(); // turned on: counted from now
    clock.now += 119min;
    schedule.poll();
    EXPECT_EQ(starts, 0);
    clock.now += 1min;
    canStart = false; // a run goes on, or a dialog is open: it waits
    schedule.poll();
    EXPECT_EQ(starts, 0);
    clock.now += 30min;
    canStart = true;
    schedule.poll();
    EXPECT_EQ(starts, 1);
    // The next one two hours after that start.
    clock.now += 119min;
    schedule.poll();
    EXPECT_EQ(starts, 1);
    clock.now += 1min;
    schedule.poll();
    EXPECT_EQ(starts, 2);
    // Turned off: nothing more.
    hours = 0;
    clock.now += 10h;
    schedule.poll();
    EXPECT_EQ(starts, 2);
    EXPECT_FALSE(schedule.nextDue().has_value());
}

class ScheduledGuiTest : public RunControlGuiTest {
protected:
    AppSettings settings() override {
        AppSettings s = RunControlGuiTest::settings();
        s.settingsFile = dir / "Ardentia.ini"; // schedule_hours=1
        return s;
    }
};

TEST_F(ScheduledGuiTest, AScheduledRunAsksNothingAndNeverStartsOverARunningOne) {
    WriteBytes(dir / "Ardentia.ini", "[General]\nschedule_hours=1\n");
    openWindow();
    seedThreeSites();
    slowAnswers();
    // Stopped once, so that a start by hand would ask.
    QTimer timer;
    bool stopped = false;
    stopAtRequest(1, timer, stopped);
    click(window->ToolButton6);
    timer.stop();
    ASSERT_TRUE(stopped);

    FakeClock clock;
    RunSchedule& schedule = *window->Schedule();
    schedule.setClock([&] { return clock.now; });
    schedule.poll(); // counts from now on the test's clock
    standin.clearRequests();
    clock.now += 59min;
    schedule.poll();
    EXPECT_EQ(standin.requestCount(), 0u);

    int pollsDuringRun = 0;
    QTimer during;
    during.setInterval(5);
    QObject::connect(&during, &QTimer::timeout, [&] {
        if (standin.requestCount() == 1 && pollsDuringRun == 0) {
            ++pollsDuringRun;
            clock.now += 5h; // long overdue, but a run goes on: it waits
            schedule.poll();
        }
    });
    during.start();
    clock.now += 1min;
    schedule.poll(); // due: the run goes through here
    during.stop();
    EXPECT_TRUE(MessageBox::TakeShown().empty()); // no question
    EXPECT_EQ(standin.requestCount(), 3u);        // from the first site, once
    EXPECT_EQ(pollsDuringRun, 1);
    // The one that waited goes as soon as it may.
    standin.clearRequests();
    schedule.poll();
    EXPECT_EQ(standin.requestCount(), 3u);
}

} // namespace
} // namespace ardentia::test
