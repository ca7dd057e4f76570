// The batch check in the window: against the registry stand-in, a run of three sites ends with
// the notice and the new colours; the window stays responsive while a request waits; the commands
// that change the list are refused meanwhile; a missing data file stops it before any query.
#include "BatchFixture.h"

#include <QMenu>
#include <QProgressBar>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QToolButton>

namespace ardentia::test {
namespace {

// Counts the paint events of a widget.
class PaintCounter : public QObject {
public:
    int paints = 0;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

TEST_F(BatchCheckTest, ThreeSitesEndWithTheNoticeAndTheNewColours) {
    openWindow();
    seedThreeSites();
    QSignalSpy running(window->findChild<BatchCheck*>(), &BatchCheck::runningChanged);
    QSignalSpy resets(&model(), &QAbstractItemModel::modelReset);

    // Looked at while the run waits for the registry.
    bool lookedDuringRun = false;
    bool dialogDuringRun = false;
    onSiteDialog([&](TFrmSite_Edit& d) {
        dialogDuringRun = true;
        d.reject();
    });
    QTimer during;
    during.setInterval(5);
    QObject::connect(&during, &QTimer::timeout, [&] {
        if (lookedDuringRun || !window->ProgressBar1->isVisible())
            return;
        lookedDuringRun = true;
        EXPECT_FALSE(window->ToolButton6->isEnabled());
        EXPECT_FALSE(window->ToolButton5->isEnabled());
        EXPECT_FALSE(window->ToolButton1->isEnabled());
        EXPECT_FALSE(window->ToolButton2->isEnabled());
        EXPECT_FALSE(window->ToolButton4->isEnabled());
        EXPECT_FALSE(window->ToolButton13->isEnabled()); // export
        EXPECT_EQ(window->ProgressBar1->maximum(), 3);
        // The commands are refused even when their buttons are pressed.
        FileDialogs::QueueAnswer(QStringLiteral("/nonexistent/never-read.txt"));
        for (QToolButton* b : {window->ToolButton1, window->ToolButton2, window->ToolButton4,
                               window->ToolButton5, window->ToolButton6, window->ToolButton13}) {
            b->setEnabled(true);
            b->click();
            b->setEnabled(false);
        }
    });
    during.start();
    click(window->ToolButton6);
    during.stop();

    EXPECT_TRUE(lookedDuringRun);
    EXPECT_FALSE(dialogDuringRun);
    EXPECT_TRUE(MessageBox::TakeShown().empty()); // no delete question, no import error
    EXPECT_TRUE(FileDialogs::TakeAsked().empty());

    // Each site queried once, in list order, by its lower-cased derived domain.
    const auto requests = standin.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].domain(), "filed-site.com");
    EXPECT_EQ(requests[1].domain(), "review-site.com");
    EXPECT_EQ(requests[2].domain(), "notfiled-site.com");

    EXPECT_EQ(columnInFile(SiteColumn::is_register), (Texts{"已备案", "审核中", "未备案"}));
    EXPECT_EQ(columnInFile(SiteColumn::state), (Texts{"已经检查", "已经检查", "已经检查"}));
    EXPECT_EQ(columnInFile(SiteColumn::siteIP), (Texts{"10.1.2.3", "10.1.2.4", "10.1.2.5"}));
    EXPECT_EQ(columnInFile(SiteColumn::siteAddr)[0], "中国(测试网络)");
    EXPECT_EQ(columnInFile(SiteColumn::sponsor)[0], "甲公司");

    // The end: the bar ran to the last site and is hidden, the button back, the notice up.
    EXPECT_EQ(window->ProgressBar1->value(), 3);
    EXPECT_FALSE(window->ProgressBar1->isVisible());
    EXPECT_TRUE(window->ToolButton6->isEnabled());
    EXPECT_TRUE(window->ToolButton13->isEnabled());
    EXPECT_TRUE(window->ToolButton1->isEnabled());
    ASSERT_EQ(running.count(), 2);
    EXPECT_TRUE(running.at(0).at(0).toBool());
    EXPECT_FALSE(running.at(1).at(0).toBool());
    const auto notices = LivingNotices();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0]->Text(), QStringLiteral("批量检查网站备案情况完成！"));
    EXPECT_EQ(notices[0]->Kind(), nkInfo);

    // Reloaded: the grid shows the results in their colours, the first row current.
    EXPECT_GE(resets.count(), 1);
    EXPECT_EQ(model().data(model().index(0, 5)).toString(), QStringLiteral("已备案"));
    EXPECT_EQ(window->DBGridEh1->currentIndex().row(), 0);
    QImage image = renderGrid();
    EXPECT_TRUE(rowInk(image, 0, QColor(Qt::white)));
    EXPECT_TRUE(rowInk(image, 1, QColor(0, 0, 255)));
    EXPECT_TRUE(rowInk(image, 2, QColor(255, 0, 0)));
    QTest::mouseClick(window->DBGridEh1->viewport(), Qt::LeftButton, {},
                      window->DBGridEh1->visualRect(model().index(2, 1)).center());
    image = renderGrid();
    EXPECT_TRUE(rowInk(image, 0, QColor(0, 128, 0)));
    EXPECT_TRUE(rowInk(image, 2, QColor(Qt::white)));
}

TEST_F(BatchCheckTest, WindowRepaintsWhileTheRegistryDelaysItsAnswer) {
    standin::Behaviour slow = standin::NotFiledAnswer();
    slow.delay = std::chrono::milliseconds(2000);
    standin.setAnswer("slow-site.com", slow);
    openWindow();
    seed({{SiteColumn::sitename, "慢"}, {SiteColumn::sitedesc, "slow-site.com"}});

    PaintCounter counter;
    window->DBGridEh1->viewport()->installEventFilter(&counter);
    int ticks = 0;
    int paintsDuringWait = 0;
    bool hiddenAndShown = false;
    QTimer ticker;
    ticker.setInterval(50);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        if (standin.requestCount() == 0)
            return; // the request is not out yet
        ++ticks;
        window->DBGridEh1->viewport()->update();
        if (ticks == 5) {
            counter.paints = 0;
            window->hide(); // the close box hides the window
        } else if (ticks == 8) {
            window->show();
            hiddenAndShown = true;
        } else if (ticks == 15) {
            paintsDuringWait = counter.paints;
        }
    });
    ticker.start();
    click(window->ToolButton6);
    ticker.stop();

    // Two seconds of waiting let the timer through some forty times; fifteen are plenty.
    EXPECT_GE(ticks, 15);
    EXPECT_TRUE(hiddenAndShown);
    EXPECT_TRUE(window->isVisible());
    EXPECT_GE(paintsDuringWait, 3);
    EXPECT_EQ(columnInFile(SiteColumn::is_register), (Texts{"未备案"}));
}

TEST_F(BatchCheckTest, TheRunGoesOnWhileTheTrayMenuIsOpen) {
    openWindow();
    seedThreeSites();
    // Answers that take a while: the menu opens while the run still goes on, however quick the
    // rest of a site's check is.
    standin::Behaviour slow = standin::NotFiledAnswer();
    slow.delay = std::chrono::milliseconds(100);
    for (const char* domain : {"filed-site.com", "review-site.com", "notfiled-site.com"})
        standin.setAnswer(domain, slow);
    QMenu* openMenu = nullptr;
    QTimer during;
    during.setInterval(5);
    QObject::connect(&during, &QTimer::timeout, [&] {
        if (openMenu != nullptr || standin.requestCount() == 0)
            return;
        // A right press on the tray icon, left open for the rest of the run.
        emit window->SysTray1->findChild<QSystemTrayIcon*>()->activated(QSystemTrayIcon::Context);
        openMenu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    });
    during.start();
    click(window->ToolButton6);
    during.stop();
    ASSERT_NE(openMenu, nullptr);
    EXPECT_TRUE(openMenu->isVisible()); // the run ended while the menu was still open
    EXPECT_EQ(columnInFile(SiteColumn::state), (Texts{"已经检查", "已经检查", "已经检查"}));
    openMenu->close();
}

TEST_F(BatchCheckTest, MissingDataFileShowsTheReadersMessageAndQueriesNothing) {
    std::filesystem::remove(dir / "QQWry.Dat");
    openWindow();
    seedThreeSites();
    click(window->ToolButton6);
    const auto shown = MessageBox::TakeShown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].icon, QMessageBox::Critical);
    EXPECT_TRUE(shown[0].text.contains(QStringLiteral("QQWry.Dat"))) << shown[0].text.toStdString();
    EXPECT_EQ(standin.requestCount(), 0u);
    EXPECT_TRUE(window->ToolButton6->isEnabled());
    EXPECT_FALSE(window->ProgressBar1->isVisible());
    EXPECT_TRUE(LivingNotices().empty());
    EXPECT_EQ(columnInFile(SiteColumn::state), (Texts{"尚未检测", "尚未检测", "尚未检测"}));
}

TEST_F(BatchCheckTest, UnreachableRegistryKeepsTheRecordsAndStillEnds) {
    registryHost = "127.0.0.1:9"; // nothing listens there
    openWindow();
    seedThreeSites();
    click(window->ToolButton6);
    EXPECT_EQ(columnInFile(SiteColumn::state), (Texts{"尚未检测", "尚未检测", "尚未检测"}));
    EXPECT_EQ(columnInFile(SiteColumn::is_register),
              (Texts{std::nullopt, std::nullopt, std::nullopt}));
    EXPECT_EQ(window->ProgressBar1->value(), 3);
    // The end notice says how many queries failed, and a box lists them with the reason.
    ASSERT_EQ(LivingNotices().size(), 1u);
    EXPECT_EQ(LivingNotices()[0]->Text(),
              QStringLiteral("批量检查网站备案情况完成！3 个网站查询失败。"));
    EXPECT_EQ(LivingNotices()[0]->Kind(), nkWarning);
    const auto shown = MessageBox::TakeShown();
    ASSERT_EQ(shown.size(), 1u);
    const QStringList lines = shown[0].text.split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 4);
    EXPECT_EQ(lines[0], QStringLiteral("以下 3 个网站查询失败，记录保持原样："));
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("1（filed-site.com）：查询失败：")))
        << lines[1].toStdString();
    for (int i = 1; i <= 3; ++i)
        EXPECT_TRUE(lines[i].contains(QStringLiteral("无法连接到 127.0.0.1:9"))) << lines[i].toStdString();
}

TEST_F(BatchCheckTest, ExitDuringTheRunStopsItAtOnceAndEndsTheProgram) {
    openWindow();
    seedThreeSites();
    standin::Behaviour slow = standin::NotFiledAnswer();
    slow.delay = std::chrono::milliseconds(300);
    standin.setAnswer("filed-site.com", slow);
    int endedDuringRun = -1;
    bool visibleAfterExit = true;
    QTimer during;
    during.setInterval(5);
    QObject::connect(&during, &QTimer::timeout, [&] {
        if (endedDuringRun >= 0 || standin.requestCount() == 0)
            return;
        window->ToolButton12->click(); // "退出程序", during the first site's check
        visibleAfterExit = window->isVisible();
        QApplication::processEvents();
        endedDuringRun = ended;
    });
    during.start();
    click(window->ToolButton6);
    during.stop();
    EXPECT_FALSE(visibleAfterExit); // the window goes at once
    EXPECT_EQ(endedDuringRun, 0);
    EXPECT_EQ(ended, 1);
    // The query in flight ended at once, its site not checked; the run went no further.
    const std::size_t asked = standin.requestCount();
    ASSERT_GE(asked, 1u);
    ASSERT_LT(asked, 3u);
    const Texts states = columnInFile(SiteColumn::state);
    for (std::size_t i = 0; i < states.size(); ++i)
        EXPECT_EQ(states[i], i + 1 < asked ? "已经检查" : "尚未检测") << i;
}

TEST_F(BatchCheckTest, SitesWithoutAQueryDomainAreListedAfterTheEndNotice) {
    openWindow();
    seedThreeSites();
    seed({{SiteColumn::sitename, "丁"},
          {SiteColumn::sitedesc, "http://10.1.2.9:8080/"},
          {SiteColumn::state, "尚未检测"}});
    seed({{SiteColumn::sitename, "戊"},
          {SiteColumn::sitedesc, "localhost"},
          {SiteColumn::state, "尚未检测"}});
    click(window->ToolButton6);
    EXPECT_EQ(standin.requestCount(), 3u);
    ASSERT_EQ(LivingNotices().size(), 1u);
    EXPECT_EQ(LivingNotices()[0]->Text(), QStringLiteral("批量检查网站备案情况完成！"));
    const auto shown = MessageBox::TakeShown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].icon, QMessageBox::Information);
    EXPECT_TRUE(
        shown[0].text.endsWith(QStringLiteral("4（http://10.1.2.9:8080/）：没有可查询的域名\n"
                                              "5（localhost）：没有可查询的域名")))
        << shown[0].text.toStdString();
    // Not asked: no filing result, but the address of an IP literal is located.
    EXPECT_EQ(columnInFile(SiteColumn::state)[3], "尚未检测");
    EXPECT_EQ(columnInFile(SiteColumn::siteIP)[3], "10.1.2.9");
    EXPECT_EQ(columnInFile(SiteColumn::siteAddr)[3], "中国(测试网络)");
}

TEST_F(BatchCheckTest, EmptyListDoesNothing) {
    openWindow();
    click(window->ToolButton6);
    EXPECT_FALSE(window->ProgressBar1->isVisible());
    EXPECT_TRUE(LivingNotices().empty());
    EXPECT_TRUE(MessageBox::TakeShown().empty());
}

} // namespace
} // namespace ardentia::test
