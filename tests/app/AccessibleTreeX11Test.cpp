// What a screen reader finds in the program's windows, over AT-SPI on the private display and
// buses of with-a11y-bus.sh: every focusable control of the main window, the site dialog, the
// settings dialog and the history dialog has a name; the site dialog's boxes are named by their
// labels and its header link has an action; "只看变化" pressed through its accessible Toggle action
// filters the grid, and the accessible table then holds only the rows and columns shown.
#include "AtSpiProbe.h"
#include "app/AppSettings.h"
#include "app/HistoryDialog.h"
#include "app/NotifyPage.h"
#include "app/SettingsDialog.h"
#include "app/SiteGrid.h"
#include "app/uFrm_Main.h"
#include "shell/MessageBox.h"
#include "shell/MsgFrm.h"
#include "siteedit/uFrmSite_Edit.h"
#include "store/SiteSchema.h"
#include "tests/support/TempDir.h"

#include <QAccessible>
#include <QApplication>
#include <QEventLoop>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTextDocumentFragment>
#include <QTimer>
#include <QToolButton>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <thread>

using namespace ardentia;

namespace {

using Clock = std::chrono::steady_clock;

// Runs the event loop until flag is set or the time is up; true when it was set.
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

class AccessibleTreeTest : public ::testing::Test {
protected:
    void SetUp() override {
        MessageBox::StartRecording();
        CreateSiteDatabaseFile(m_dir / "SiteDB.dll");
        AppSettings settings;
        settings.registryHost = "127.0.0.1:9";
        settings.homePage = QUrl(QStringLiteral("https://ardentia.example/"));
        settings.dataDirectory = QString::fromStdString(m_dir.path().string());
        settings.settingsFile = m_dir / "Ardentia.ini";
        m_window = std::make_unique<TFrm_Main>(settings);
        m_window->showMaximized();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window.get()));
        ASSERT_TRUE(QTest::qWaitFor([this] { return m_window->AdoSiteInfo.isOpen(); }, 5000));
        for (int i = 0; i < 3; ++i) {
            m_window->AdoSiteInfo.append();
            m_window->AdoSiteInfo.setFieldText(SiteColumn::sitename, "本机" + std::to_string(i));
            m_window->AdoSiteInfo.setFieldText(SiteColumn::sitedesc, "localhost");
            m_window->AdoSiteInfo.post();
        }
        ASSERT_TRUE(QTest::qWaitFor([] { return QAccessible::isActive(); }, 10000))
            << "the accessibility bridge is not on (QT_LINUX_ACCESSIBILITY_ALWAYS_ON, the buses)";
    }

    void TearDown() override {
        m_window.reset();
        DestroyAllNotices();
        MessageBox::StopRecording();
    }

    // Runs work on a thread of its own with a probe that has found this program, while this
    // thread runs the event loop (every call of the probe waits for the program's answer). An
    // empty text when all went well, else what went wrong.
    std::string probe(const std::function<void(test::AtSpiProbe&)>& work) {
        std::string failure;
        std::atomic<bool> done{false};
        const qint64 pid = QCoreApplication::applicationPid();
        std::thread thread([&] {
            test::AtSpiProbe probe;
            if (!probe.connected()) {
                failure = probe.error().toStdString();
            } else {
                const Clock::time_point deadline = Clock::now() + std::chrono::seconds(20);
                while (!probe.findApplication(pid) && Clock::now() < deadline)
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                if (Clock::now() >= deadline)
                    failure = "the program is not on the accessibility bus";
                else
                    work(probe);
            }
            done = true;
        });
        EXPECT_TRUE(RunEventLoopUntil(done, std::chrono::seconds(120)));
        thread.join();
        return failure;
    }

    static const test::AtSpiProbe::Node* Named(const std::vector<test::AtSpiProbe::Node>& nodes,
                                               const QString& name, const QString& role = {}) {
        for (const auto& node : nodes)
            if (node.name == name && (role.isEmpty() || node.role == role))
                return &node;
        return nullptr;
    }

    test::TempDir m_dir{"ardentia-a11y-tree"};
    std::unique_ptr<TFrm_Main> m_window;
};

TEST_F(AccessibleTreeTest, EveryFocusableControlOfEveryWindowHasAName) {
    // The three dialogs open beside the main window, as their commands open them.
    m_window->AdoSiteInfo.first();
    auto* site = new TFrmSite_Edit(m_window->AdoSiteInfo, m_window->Settings().homePage.toString(),
                                   m_window.get());
    site->show();
    // A settings file that holds a secret and that others may read: the 通知 page warns of it.
    UserSettings secret = DefaultUserSettings();
    secret.notify.smtpPassword = "hunter2";
    const auto file = m_window->Settings().settingsFile;
    { std::ofstream(file) << "[General]\nsmtp_password=hunter2\n"; }
    std::filesystem::permissions(file, std::filesystem::perms::others_read,
                                 std::filesystem::perm_options::add);
    auto* settings = new SettingsDialog(file, secret, m_window.get());
    settings->Tabs->setCurrentWidget(settings->Notify);
    settings->show();
    // A test without a channel set answers at once on the page.
    QTest::mouseClick(settings->Notify->BtnTest, Qt::LeftButton);
    auto* history = new HistoryDialog(m_window->AdoConn, m_window->AdoSiteInfo.idAt(0),
                                      QStringLiteral("本机0"), m_window.get());
    history->show();
    for (QWidget* dialog : std::initializer_list<QWidget*>{site, settings, history})
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));

    std::vector<test::AtSpiProbe::Node> nodes;
    bool linkPressed = false;
    std::vector<QUrl> opened;
    site->setUrlOpener([&opened](const QUrl& url) {
        opened.push_back(url);
        return true;
    });
    const std::string failure = probe([&](test::AtSpiProbe& probe) {
        nodes = probe.walk();
        for (const auto& node : nodes)
            if (node.role == QStringLiteral("link") && node.name == QStringLiteral("Ardentia"))
                linkPressed = probe.doAction(node.path, QStringLiteral("Press"));
    });
    ASSERT_TRUE(failure.empty()) << failure;

    // Each window is there, under its title.
    for (const QString& title : {QStringLiteral("Ardentia"), QStringLiteral("网站信息编辑"),
                                 QStringLiteral("设置"), QStringLiteral("检查历史 - 本机0")})
        EXPECT_NE(Named(nodes, title), nullptr) << title.toStdString();

    // No focusable control without a name: a screen reader could not say what it is.
    const auto focusable =
        std::count_if(nodes.begin(), nodes.end(), [](const auto& node) { return node.focusable; });
    std::printf("[ figures  ] %zu accessible objects walked, %td of them focusable\n", nodes.size(),
                focusable);
    EXPECT_GT(focusable, 20); // the toolbar alone has 13 buttons
    std::string unnamed;
    for (const auto& node : nodes)
        if (node.focusable && node.name.trimmed().isEmpty())
            unnamed += "\n  " + node.role.toStdString() + " " + node.path.toStdString();
    EXPECT_TRUE(unnamed.empty()) << "focusable without a name:" << unnamed;

    // The site dialog's boxes by their labels; its link reachable and pressable.
    EXPECT_NE(Named(nodes, QStringLiteral("网站名称"), QStringLiteral("text")), nullptr);
    EXPECT_NE(Named(nodes, QStringLiteral("网站地址"), QStringLiteral("text")), nullptr);
    const auto* link = Named(nodes, QStringLiteral("Ardentia"), QStringLiteral("link"));
    ASSERT_NE(link, nullptr);
    EXPECT_TRUE(link->focusable);
    EXPECT_TRUE(linkPressed);
    QTest::qWait(20);
    EXPECT_EQ(opened, std::vector<QUrl>{QUrl(QStringLiteral("https://ardentia.example/"))});
    // Every label that shows something is read with its text, the 通知 page's results and its
    // warning included (a fixed name would hide what they say).
    ASSERT_FALSE(settings->Notify->TestResults->text().isEmpty());
    ASSERT_TRUE(settings->Notify->SecretWarning->isVisible());
    std::string unread;
    for (QWidget* window : std::initializer_list<QWidget*>{m_window.get(), site, settings, history})
        for (const QLabel* label : window->findChildren<QLabel*>()) {
            if (!label->isVisible() || label->text().isEmpty() || !label->pixmap().isNull())
                continue;
            QString shown = Qt::mightBeRichText(label->text())
                                 ? QTextDocumentFragment::fromHtml(label->text()).toPlainText()
                                 : label->text();
            shown.remove(QLatin1Char('&'));
            const bool read = std::any_of(nodes.begin(), nodes.end(), [&](const auto& node) {
                return node.name == shown || node.name == label->text();
            });
            if (!read)
                unread += "\n  " + label->objectName().toStdString() + ": " +
                          label->text().toStdString();
        }
    std::string labels;
    for (const auto& node : nodes)
        if (node.role == QStringLiteral("label"))
            labels += "\n  " + node.name.toStdString();
    EXPECT_TRUE(unread.empty()) << "labels whose text a screen reader does not read:" << unread
                                << "\nlabels read:" << labels;
    EXPECT_NE(Named(nodes, settings->Notify->TestResults->text(), QStringLiteral("label")), nullptr);
    EXPECT_NE(Named(nodes, settings->Notify->SecretWarning->text(), QStringLiteral("label")),
              nullptr);

    // The grid and the toolbar's toggle are there by name.
    EXPECT_NE(Named(nodes, QStringLiteral("网站列表"), QStringLiteral("table")), nullptr);
    EXPECT_NE(Named(nodes, QStringLiteral("只看变化")), nullptr);
}

TEST_F(AccessibleTreeTest, OnlyChangesByTheAccessibleToggleFiltersAndTheTableFollows) {
    // A column hidden from the title menu is not in the table either.
    m_window->DBGridEh1->horizontalHeader()->setSectionHidden(3, true);
    struct Read {
        bool toggled = false;
        int rows = -1;
        int columns = -1;
    };
    // The status bar's word after each toggle, as the window shows it.
    std::vector<bool> wordShown;
    QObject::connect(
        m_window->ToolButton18, &QToolButton::toggled, m_window.get(),
        [this, &wordShown] { wordShown.push_back(m_window->FilterPanel->isVisible()); });
    Read filtered, all;
    const std::string failure = probe([&](test::AtSpiProbe& probe) {
        QString toggle, table;
        for (const auto& node : probe.walk()) {
            if (node.name == QStringLiteral("只看变化") && toggle.isEmpty())
                toggle = node.path;
            if (node.role == QStringLiteral("table") && node.name == QStringLiteral("网站列表"))
                table = node.path;
        }
        if (toggle.isEmpty() || table.isEmpty())
            return;
        const auto read = [&](Read& into) {
            into.toggled = probe.doAction(toggle, QStringLiteral("Toggle"));
            // The toggle's work is done by the time it has answered.
            into.rows = probe.tableRows(table);
            into.columns = probe.tableColumns(table);
        };
        read(filtered);
        read(all);
    });
    ASSERT_TRUE(failure.empty()) << failure;

    // No site has changed: the filter leaves no row, and the status bar says so.
    EXPECT_TRUE(filtered.toggled);
    EXPECT_EQ(filtered.rows, 0);
    EXPECT_EQ(filtered.columns, 8);
    EXPECT_EQ(m_window->FilterPanel->text(), QStringLiteral("没有备案情况发生变化的网站"));
    // Toggled again: every row, the button off, the word gone.
    EXPECT_TRUE(all.toggled);
    EXPECT_EQ(all.rows, 3);
    EXPECT_EQ(all.columns, 8);
    EXPECT_EQ(wordShown, (std::vector<bool>{true, false}));
    EXPECT_FALSE(m_window->ToolButton18->isChecked());
    EXPECT_FALSE(m_window->DBGridEh1->filtering());
}

} // namespace
