// During a batch check the program answers a screen reader as promptly as when it is idle. An
// accessibility client (AT-SPI over D-Bus, on the private display and buses of with-a11y-bus.sh)
// reads the grid's rows and the status bar while the last site of a run is being checked: the
// answer comes before the run ends. "开始检查" pressed through the accessibility interface is
// answered at once, not when the run has ended. The times of the calls and reads, idle and during
// the run, are printed for the record; the tests assert only the order of events.
#include "AtSpiProbe.h"
#include "app/AppSettings.h"
#include "app/BatchCheck.h"
#include "app/uFrm_Main.h"
#include "shell/MessageBox.h"
#include "shell/MsgFrm.h"
#include "store/SiteSchema.h"
#include "tests/app/A11yHosts.h"
#include "tests/support/TempDir.h"
#include "tools/registry_standin/RegistryStandin.h"

#include <QAccessible>
#include <QApplication>
#include <QCoreApplication>
#include <QEventLoop>
#include <QProgressBar>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <gtest/gtest.h>
#include <thread>

using namespace ardentia;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kSites = test::kA11ySites;
// Long enough that a read made at the pace of the events let through between waits (some 50 ms
// a call) would not be answered before the last site is done.
constexpr auto kAnswerDelay = std::chrono::milliseconds(1000);
constexpr int kColumns = 9;

// Runs the event loop proper (not QTest::qWaitFor, which sleeps between its rounds) until flag
// is set or the time is up; true when it was set.
bool RunEventLoopUntil(const std::atomic<bool>& flag, std::chrono::milliseconds timeout) {
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (flag)
            loop.quit();
    });
    check.start(5);
    QTimer::singleShot(timeout, &loop, &QEventLoop::quit);
    if (!flag)
        loop.exec();
    return flag;
}

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// The median and the longest of a list of times, for the record.
std::string Figures(std::vector<Clock::duration> times) {
    if (times.empty())
        return "no calls";
    std::sort(times.begin(), times.end());
    char text[128];
    std::snprintf(text, sizeof text, "%zu calls, median %.2f ms, longest %.2f ms", times.size(),
                  Ms(times[times.size() / 2]), Ms(times.back()));
    return text;
}

// What the probe did: written by its thread, read by the test's once the thread has ended.
struct ProbeLog {
    std::string failure;
    std::vector<Clock::duration> idleCalls, runCalls, idleReads;
    Clock::time_point pressAnswered{}, readIssued{}, readAnswered{};
    QStringList row, status; // the last row read, the status bar's panels
};

class AccessibleRunTest : public ::testing::Test {
protected:
    void SetUp() override {
        MessageBox::StartRecording();
        CreateSiteDatabaseFile(m_dir / "SiteDB.dll");
        std::filesystem::create_symlink(
            std::filesystem::path(qEnvironmentVariable("ARDENTIA_BIN_DIR").toStdString()) /
                "QQWry.Dat",
            m_dir / "QQWry.Dat");
        standin::Behaviour slow = standin::NotFiledAnswer();
        slow.delay = kAnswerDelay;
        m_standin.setDefaultAnswer(slow);

        AppSettings settings;
        settings.registryHost = m_standin.host();
        settings.homePage = QUrl(QStringLiteral("https://ardentia.example/"));
        settings.dataDirectory = QString::fromStdString(m_dir.path().string());
        m_window = std::make_unique<TFrm_Main>(settings);
        m_window->showMaximized();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window.get()));
        ASSERT_TRUE(QTest::qWaitFor([this] { return m_window->AdoSiteInfo.isOpen(); }, 5000));
        // Names the program's own hosts file resolves: no query leaves the machine.
        for (int i = 0; i < kSites; ++i) {
            m_window->AdoSiteInfo.append();
            m_window->AdoSiteInfo.setFieldText(SiteColumn::sitename, "本机" + std::to_string(i));
            m_window->AdoSiteInfo.setFieldText(SiteColumn::sitedesc,
                                               "site" + std::to_string(i) + ".test");
            m_window->AdoSiteInfo.post();
        }
        ASSERT_TRUE(QTest::qWaitFor([] { return QAccessible::isActive(); }, 10000))
            << "the accessibility bridge is not on (QT_LINUX_ACCESSIBILITY_ALWAYS_ON, the buses)";
        m_batch = m_window->findChild<BatchCheck*>();
        ASSERT_NE(m_batch, nullptr);
        QObject::connect(m_batch, &BatchCheck::runningChanged, m_batch, [this](bool running) {
            (running ? m_runStarted : m_runEndedAt) = Clock::now();
            if (running)
                m_progress = 0;
            else
                m_runEnded = true;
        });
        QObject::connect(m_window->ProgressBar1, &QProgressBar::valueChanged, m_window.get(),
                         [this](int value) {
                             if (m_progress >= 0)
                                 m_progress = value;
                         });
    }

    void TearDown() override {
        m_window.reset();
        DestroyAllNotices();
        MessageBox::StopRecording();
    }

    // The probe reads the program idle five times, starts the run (by the accessibility press
    // when pressStarts, else the test clicks), and reads once more while the last site is being
    // checked. The test's thread is the program's: it runs the event loop meanwhile.
    ProbeLog probeARun(bool pressStarts) {
        ProbeLog log;
        std::atomic<bool> idleDone{false}, probeDone{false};
        const qint64 pid = QCoreApplication::applicationPid();
        std::thread probeThread([&] {
            test::AtSpiProbe probe;
            const auto fail = [&](std::string why) {
                log.failure = std::move(why);
                idleDone = probeDone = true;
            };
            if (!probe.connected())
                return fail(probe.error().toStdString());
            const Clock::time_point deadline = Clock::now() + std::chrono::seconds(20);
            while (!probe.findApplication(pid)) {
                if (Clock::now() > deadline)
                    return fail("the program is not on the accessibility bus");
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            const QString table = probe.find(QStringLiteral("table"));
            const QString statusBar = probe.find(QStringLiteral("status bar"));
            const QString start =
                probe.find(QStringLiteral("push button"), QStringLiteral("开始检查"));
            if (table.isEmpty() || statusBar.isEmpty() || start.isEmpty())
                return fail("the grid, the status bar or the start button is missing");
            // The rows on the screen and the status bar, as a screen reader reads them.
            const auto read = [&] {
                for (int row = 0; row < kSites; ++row)
                    log.row = probe.readRow(table, row, kColumns);
                log.status = probe.readChildren(statusBar);
            };

            probe.takeCallTimes();
            for (int i = 0; i < 5; ++i) {
                const Clock::time_point begun = Clock::now();
                read();
                log.idleReads.push_back(Clock::now() - begun);
            }
            log.idleCalls = probe.takeCallTimes();
            if (pressStarts) {
                probe.press(start);
                while (!probe.pressAnswered())
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                log.pressAnswered = Clock::now();
            }
            idleDone = true;

            while (m_progress < kSites - 1 && !m_runEnded)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            log.readIssued = Clock::now();
            read();
            log.readAnswered = Clock::now();
            log.runCalls = probe.takeCallTimes();
            probeDone = true;
        });

        using std::chrono::seconds;
        EXPECT_TRUE(RunEventLoopUntil(idleDone, seconds(60)));
        if (log.failure.empty()) {
            if (!pressStarts)
                QTest::mouseClick(m_window->ToolButton6, Qt::LeftButton);
            EXPECT_TRUE(RunEventLoopUntil(m_runEnded, seconds(60)));
        }
        EXPECT_TRUE(RunEventLoopUntil(probeDone, seconds(120)));
        probeThread.join();

        if (log.failure.empty()) {
            std::vector<Clock::duration> reads = log.idleReads;
            std::sort(reads.begin(), reads.end());
            std::printf("[ figures  ] idle: %s; the rows and the status bar read in %.1f ms "
                        "(median of %zu)\n",
                        Figures(log.idleCalls).c_str(), Ms(reads[reads.size() / 2]), reads.size());
            std::printf("[ figures  ] during the run: %s; the read took %.1f ms; the run ended "
                        "%.1f ms after it was answered\n",
                        Figures(log.runCalls).c_str(), Ms(log.readAnswered - log.readIssued),
                        Ms(m_runEndedAt - log.readAnswered));
        }
        return log;
    }

    // The read during the run was issued and answered while the run went on, and read what the
    // screen shows.
    void expectReadDuringTheRun(const ProbeLog& log) {
        EXPECT_LT(m_runStarted, log.readIssued);
        EXPECT_LT(log.readIssued, m_runEndedAt) << "the read was issued after the run";
        EXPECT_LT(log.readAnswered, m_runEndedAt) << "the read was answered only after the run";
        ASSERT_EQ(log.row.size(), kColumns);
        EXPECT_EQ(log.row[1], QStringLiteral("本机%1").arg(kSites - 1));
        EXPECT_EQ(log.row[2], QStringLiteral("site%1.test").arg(kSites - 1));
        // During the run the status bar names the site in hand.
        const bool named =
            std::any_of(log.status.begin(), log.status.end(), [](const QString& text) {
                return text.startsWith(QStringLiteral("正在检查 "));
            });
        EXPECT_TRUE(named) << log.status.join(QLatin1Char('|')).toStdString();
    }

    test::TempDir m_dir{"ardentia-a11y"};
    standin::RegistryStandin m_standin;
    std::unique_ptr<TFrm_Main> m_window;
    BatchCheck* m_batch = nullptr;
    std::atomic<int> m_progress{-1}; // -1 until the run has begun
    std::atomic<bool> m_runEnded{false};
    Clock::time_point m_runStarted{}, m_runEndedAt{};
};

TEST_F(AccessibleRunTest, AReadDuringARunIsAnsweredBeforeTheRunEnds) {
    const ProbeLog log = probeARun(false);
    ASSERT_TRUE(log.failure.empty()) << log.failure;
    expectReadDuringTheRun(log);
}

TEST_F(AccessibleRunTest, ThePressThatStartsARunIsAnsweredAtOnce) {
    const ProbeLog log = probeARun(true);
    ASSERT_TRUE(log.failure.empty()) << log.failure;
    EXPECT_TRUE(m_runEnded);
    EXPECT_LT(log.pressAnswered, m_runEndedAt) << "the press was answered only when the run ended";
    expectReadDuringTheRun(log);
}

} // namespace
