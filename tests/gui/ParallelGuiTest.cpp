// A run with several registry queries in flight in the window: the rows show their results as
// they are stored, the status counts the stored results and names the latest site started, and
// the window answers all along.
#include "BatchFixture.h"

#include <QLabel>
#include <QProgressBar>
#include <QTimer>
#include <QToolButton>

namespace ardentia::test {
namespace {

using namespace std::chrono_literals;

class ParallelGuiTest : public BatchCheckTest {
protected:
    AppSettings settings() override {
        AppSettings s = BatchCheckTest::settings();
        s.settingsFile = dir / "Ardentia.ini";
        return s;
    }
};

TEST_F(ParallelGuiTest, RowsAndStatusFollowTheStoredResults) {
    WriteBytes(dir / "Ardentia.ini", "[General]\nparallel=3\n");
    openWindow();
    seedThreeSites();
    standin::Behaviour slow = standin::NotFiledAnswer();
    slow.delay = 400ms;
    standin.setAnswer("filed-site.com", slow);
    standin::Behaviour fast = standin::NotFiledAnswer();
    fast.delay = 150ms;
    standin.setAnswer("review-site.com", fast);
    standin.setAnswer("notfiled-site.com", fast);

    QStringList statuses;
    std::size_t mostAtOnce = 0;
    std::string firstRowWhileOthersStored;
    int ticks = 0;
    QTimer timer;
    timer.setInterval(10);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        ++ticks;
        const QString status = window->StatusPanels[1]->text();
        if (statuses.isEmpty() || statuses.back() != status)
            statuses.push_back(status);
        mostAtOnce = std::max(mostAtOnce, standin.requestCount());
        // The two quick sites stored while the slow first one is still asked.
        if (window->ProgressBar1->value() == 2 && firstRowWhileOthersStored.empty())
            firstRowWhileOthersStored =
                std::string(list().value(0, SiteColumn::state).value_or("")) + "|" +
                std::string(list().value(2, SiteColumn::state).value_or(""));
    });
    timer.start();
    click(window->ToolButton6);
    timer.stop();

    EXPECT_EQ(standin.requestCount(), 3u);
    EXPECT_EQ(mostAtOnce, 3u); // all three asked before the first answer came
    EXPECT_EQ(firstRowWhileOthersStored, "尚未检测|已经检查");
    EXPECT_GE(ticks, 4); // the window's timers ran during the run (events every 50 ms at most)
    // Started: the count of stored results, the latest site started.
    EXPECT_TRUE(statuses.contains(QStringLiteral("正在检查 0/3：notfiled-site.com")))
        << statuses.join('|').toStdString();
    EXPECT_TRUE(statuses.contains(QStringLiteral("正在检查 2/3：notfiled-site.com")))
        << statuses.join('|').toStdString();
    for (int row = 0; row < 3; ++row)
        EXPECT_EQ(list().value(row, SiteColumn::is_register).value_or(""), "未备案") << row;
    EXPECT_EQ(window->StatusPanels[1]->text(), QStringLiteral(" 红色显示的为上次检查未备案的网站"));
}

} // namespace
} // namespace ardentia::test
