// The main window offscreen, driven as a user drives it: its toolbar, status bar, tray menu and
// dialogs as designed; the first showing against a missing, a broken and a good site database;
// hiding on close and minimise; showing from the tray; the exit; the home page commands; the
// progress bar's place.
#include "app/AppSettings.h"
#include "app/SingleInstance.h"
#include "app/SiteGrid.h"
#include "app/uFrm_Main.h"
#include "shell/MessageBox.h"
#include "tests/shell/StandInOpener.h"
#include "shell/MsgFrm.h"
#include "store/ScratchQuery.h"
#include "store/SiteDatabase.h"
#include "store/SiteSchema.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QUuid>
#include <gtest/gtest.h>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using namespace ardentia;

namespace {

// The two texts the first showing can put in a box: kMissing when SiteDB.dll is absent from the
// data folder, kOpenFailed when the file is there but cannot be opened. Box and notice texts are
// compared to them exactly.
const QString kMissing =
    QStringLiteral("程序当前目录下没有动态链接库文件（SiteDB.dll)，请到官方网站重新下载！");
const QString kOpenFailed = QStringLiteral("程序出现异常，请到关闭程序重新打开！");

// Notes the addresses handed to the desktop's browser.
class MainWindowTest : public ::testing::Test {
protected:
    // Boxes are recorded rather than shown, and tests read them with TakeShown; the one test that
    // answers real boxes stops recording itself and restarts it at its end.
    void SetUp() override { MessageBox::StartRecording(); }
    // The window is destroyed before recording stops, and the leftover notices after that, so no
    // notice carries over into the next test's LivingNotices count.
    void TearDown() override {
        m_window.reset();
        MessageBox::StopRecording();
        DestroyAllNotices();
    }

    // The data folder is the test's temporary folder, so DatabaseFile lies where the window looks.
    // m_homePage is read at each call, so a test that changes it before Open gets the new page.
    AppSettings Settings() const {
        // No settings file: the settings command is off and the fixed settings hold.
        return {"127.0.0.1:9", m_homePage, m_dir.path(), {}};
    }

    QString DatabaseFile() const { return m_dir.filePath(QStringLiteral("SiteDB.dll")); }

    // The schema file is created first, then one row per name goes in, with the name as site name,
    // address and description, and a fixed unchecked state. The database object is local, so it is
    // gone before Open reads the file.
    void MakeDatabase(const std::vector<std::string>& names) {
        CreateSiteDatabaseFile(DatabaseFile().toStdString());
        SiteDatabase database;
        database.open(DatabaseFile().toStdString());
        ScratchQuery insert(database);
        for (const std::string& name : names)
            insert.execute("INSERT INTO siteinfo (sitename, siteurl, sitedesc, state) "
                           "VALUES (?, ?, ?, '尚未检测')",
                           {name, name, name});
    }

    // Opens the window as the program does, and lets its first showing run.
    TFrm_Main& Open() {
        // Each call makes a fresh window, replacing any earlier one; the Ended signal is counted
        // in m_ended for the exit tests.
        m_window = std::make_unique<TFrm_Main>(Settings());
        QObject::connect(m_window.get(), &TFrm_Main::Ended, [this] { ++m_ended; });
        m_window->showMaximized();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(m_window.get()));
        // Exposure alone does not mean queued work of the first showing has run; the short wait
        // lets it run before the test reads the window.
        QTest::qWait(20);
        return *m_window;
    }

    // Pops the tray menu up as a right press on the icon does, and clicks the item.
    void ChooseFromTrayMenu(QAction* item) {
        TFrm_Main& window = *m_window;
        // The click is queued with a zero timer before the signal is emitted, so it runs once the
        // menu has popped up, from whatever event loop is running then; it first checks that this
        // menu is the active popup.
        QTimer::singleShot(0, [&window, item] {
            QMenu* menu = window.PopupMenu1;
            ASSERT_EQ(QApplication::activePopupWidget(), menu);
            QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(item).center());
        });
        emit TrayIcon().activated(QSystemTrayIcon::Context);
        QTest::qWait(10);
    }

    // The tray component keeps its QSystemTrayIcon as a child; emitting activated on it stands in
    // for the user's click on the icon.
    QSystemTrayIcon& TrayIcon() { return *m_window->SysTray1->findChild<QSystemTrayIcon*>(); }

    QTemporaryDir m_dir;
    QUrl m_homePage{QStringLiteral("https://home.example/about")};
    std::unique_ptr<TFrm_Main> m_window;
    int m_ended = 0;
};

} // namespace

TEST_F(MainWindowTest, ToolbarHoldsTheButtonsAndSeparatorsInOrder) {
    TFrm_Main& window = Open();
    // On a screen of the common width (the test screen is 800 pixels wide).
    window.showNormal();
    // The maximised offscreen window is only 800 pixels wide, and a toolbar too narrow for its
    // buttons moves the rest into its extension, where the visibility check would fail.
    window.resize(1280, 780); // the toolbar's 13 buttons take about 1,100 pixels
    QTest::qWait(20);
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Ardentia"));
    struct Item {
        QString name;
        QString caption; // empty for a separator
    };
    // An empty caption marks a separator, which the loop checks only for its 8-pixel width.
    const std::vector<Item> expected = {
        {QStringLiteral("ToolButton5"), QStringLiteral("导入网站列表")},
        {QStringLiteral("ToolButton7"), {}},
        {QStringLiteral("ToolButton6"), QStringLiteral("开始检查")},
        {QStringLiteral("ToolButton16"), QStringLiteral("停止检查")},
        {QStringLiteral("ToolButton14"), {}},
        {QStringLiteral("ToolButton1"), QStringLiteral(" 新增网站 ")},
        {QStringLiteral("ToolButton2"), QStringLiteral("修改网站")},
        {QStringLiteral("ToolButton4"), QStringLiteral("删除网站")},
        {QStringLiteral("ToolButton15"), {}},
        {QStringLiteral("ToolButton13"), QStringLiteral("导出列表")},
        {QStringLiteral("ToolButton17"), QStringLiteral("检查历史")},
        {QStringLiteral("ToolButton18"), QStringLiteral("只看变化")},
        {QStringLiteral("ToolButton10"), {}},
        {QStringLiteral("SettingsButton"), QStringLiteral("设置")},
        {QStringLiteral("SettingsSeparator"), {}},
        {QStringLiteral("ToolButton8"), QStringLiteral("关于我们")},
        {QStringLiteral("ToolButton11"), {}},
        {QStringLiteral("ToolButton12"), QStringLiteral("退出程序")},
    };
    const QList<QAction*> actions = window.ToolBar2->actions();
    // Asserted first, because the loop indexes expected by each action's position.
    ASSERT_EQ(actions.size(), qsizetype(expected.size()));
    // Starting at -1 lets the first widget sit at x 0; each later one must lie strictly right of
    // the one before.
    int left = -1;
    for (qsizetype i = 0; i < actions.size(); ++i) {
        QWidget* widget = window.ToolBar2->widgetForAction(actions[i]);
        const Item& item = expected[std::size_t(i)];
        EXPECT_EQ(widget->objectName(), item.name);
        // Left to right on the screen as in the list.
        EXPECT_GT(widget->x(), left) << item.name.toStdString();
        left = widget->x();
        EXPECT_TRUE(widget->isVisible()) << item.name.toStdString();
        if (item.caption.isEmpty()) {
            EXPECT_EQ(widget->width(), 8) << item.name.toStdString();
            continue;
        }
        auto* button = qobject_cast<QToolButton*>(widget);
        ASSERT_NE(button, nullptr) << item.name.toStdString();
        EXPECT_EQ(button->text(), item.caption);
        EXPECT_EQ(button->size(), QSize(79, 45));
        EXPECT_EQ(button->toolButtonStyle(), Qt::ToolButtonTextUnderIcon);
        EXPECT_EQ(button->iconSize(), QSize(24, 26));
        EXPECT_FALSE(button->icon().isNull());
        EXPECT_TRUE(button->autoRaise());
    }
}

TEST_F(MainWindowTest, StatusBarTrayMenuAndDialogsAsDesigned) {
    TFrm_Main& window = Open();
    EXPECT_EQ(window.StatusBar1->height(), 20);
    EXPECT_EQ(window.StatusPanels[0]->width(), 300);
    EXPECT_EQ(window.StatusPanels[1]->text(), QStringLiteral(" 红色显示的为上次检查未备案的网站"));
    EXPECT_FALSE(window.ProgressBar1->isVisible());
    EXPECT_EQ(window.ProgressBar1->size(), QSize(300, 17));

    // The menu is compared as (object name, text) pairs with "-" for separators, so order, names
    // and captions are checked at once.
    const QList<QAction*> items = window.PopupMenu1->actions();
    std::vector<std::pair<QString, QString>> menu;
    for (QAction* item : items)
        menu.emplace_back(item->objectName(),
                          item->isSeparator() ? QStringLiteral("-") : item->text());
    const std::vector<std::pair<QString, QString>> expected = {
        {QStringLiteral("N1"), QStringLiteral("显示主窗口")},
        {QStringLiteral("N10"), QStringLiteral("停止检查")},
        {QStringLiteral("N9"), QStringLiteral("-")},
        {QStringLiteral("SettingsItem"), QStringLiteral("设置")},
        {QStringLiteral("SettingsItemSeparator"), QStringLiteral("-")},
        {QStringLiteral("N4"), QStringLiteral("官方网站")},
        {QStringLiteral("N5"), QStringLiteral("关于我们")},
        {QStringLiteral("N6"), QStringLiteral("-")},
        {QStringLiteral("N7"), QStringLiteral("退出程序")},
    };
    EXPECT_EQ(menu, expected);

    // The icon is active from the start, so a window hidden by closing can still be reached from
    // the tray.
    EXPECT_TRUE(window.SysTray1->Active());
    EXPECT_EQ(window.SysTray1->Hint(), QStringLiteral("Ardentia"));
    EXPECT_FALSE(window.SysTray1->Icon().isNull());
    EXPECT_EQ(window.SysTray1->PopupMenu(), window.PopupMenu1);
    EXPECT_EQ(window.SysTray1->PopupMode, TPopupMode(pmRightClick));
    EXPECT_EQ(window.SysTray1->PopupAlign, paRight);
    EXPECT_EQ(TrayIcon().toolTip(), QStringLiteral("Ardentia"));

    EXPECT_EQ(window.OpenDialog1->windowTitle(),
              QStringLiteral("请选择网站列表文件(Txt格式，每行一个网址)"));
    EXPECT_EQ(window.OpenDialog1->nameFilters(),
              (QStringList{QStringLiteral("网站列表 (*.txt *.csv *.xlsx *.xls)"),
                           QStringLiteral("文本文件 (*.txt)"), QStringLiteral("CSV 文件 (*.csv)"),
                           QStringLiteral("Excel 工作簿 (*.xlsx)"),
                           QStringLiteral("Excel 97-2003 工作簿 (*.xls)")}));
    EXPECT_EQ(window.OpenDialog1->selectedNameFilter(),
              QStringLiteral("网站列表 (*.txt *.csv *.xlsx *.xls)"));
    EXPECT_EQ(window.OpenDialog1->acceptMode(), QFileDialog::AcceptOpen);
    EXPECT_EQ(window.SaveDialog1->windowTitle(), QStringLiteral("请输入导出Excel文件名"));
    EXPECT_EQ(window.SaveDialog1->nameFilters(),
              (QStringList{QStringLiteral("Excel 工作簿 (*.xlsx)"),
                           QStringLiteral("Excel 97-2003 工作簿 (*.xls)")}));
    EXPECT_EQ(window.SaveDialog1->acceptMode(), QFileDialog::AcceptSave);
    EXPECT_EQ(window.SaveDialog1->defaultSuffix(), QStringLiteral("xlsx"));
    EXPECT_TRUE(window.SaveDialog1->testOption(QFileDialog::DontConfirmOverwrite));
}

// With no database file in the temporary folder, the first showing gives exactly one information
// box, no notice, an empty status panel, and neither the connection nor the table open.
TEST_F(MainWindowTest, WithoutTheDatabaseFileTheFirstShowingSaysSoOnceAndLoadsNothing) {
    TFrm_Main& window = Open();
    const std::vector<MessageBox::Shown> shown = MessageBox::TakeShown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].icon, QMessageBox::Information);
    EXPECT_EQ(shown[0].caption, QStringLiteral("提示信息"));
    EXPECT_EQ(shown[0].text, kMissing);
    EXPECT_TRUE(LivingNotices().empty());
    EXPECT_TRUE(window.StatusPanels[0]->text().isEmpty());
    EXPECT_FALSE(window.AdoConn.isConnected());
    EXPECT_FALSE(window.AdoSiteInfo.isOpen());

    // Later showings go straight to the screen.
    window.close();
    // Closing only hides the window; showing it again must not repeat the database check, so no
    // further box is recorded.
    window.show();
    QTest::qWait(20);
    EXPECT_TRUE(MessageBox::TakeShown().empty());
}

TEST_F(MainWindowTest, AFileThatIsNoDatabaseGivesTheMessageThenTheNoticeThenTheErrorBox) {
    // A text file under the database's name: the file exists, so the missing-file box is skipped,
    // but it cannot be opened as a database.
    QFile file(DatabaseFile());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("this is not a database, only text\n");
    file.close();

    // Real boxes, answered with a click as a user answers them.
    MessageBox::StopRecording();
    // Each box as it was on screen, with the number of living notices at that moment, so the order
    // first box, then notice, then second box can be checked.
    struct Seen {
        QString text;
        QMessageBox::Icon icon;
        QStringList buttons;
        std::size_t notices;
    };
    std::vector<Seen> seen;
    // Polls every 20 ms for a visible modal box and clicks its OK button, as a user would; the
    // click closes the box, so each one is noted once.
    QTimer answerer;
    answerer.setInterval(20);
    QObject::connect(&answerer, &QTimer::timeout, [&seen] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr || !box->isVisible())
            return;
        QStringList buttons;
        for (QAbstractButton* button : box->buttons())
            buttons << button->text();
        seen.push_back({box->text(), box->icon(), buttons, LivingNotices().size()});
        QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
    });
    answerer.start();
    TFrm_Main& window = Open();
    // The boxes come after Open has returned, from inside the window's own handling, so the test
    // waits up to five seconds for both.
    ASSERT_TRUE(QTest::qWaitFor([&seen] { return seen.size() == 2; }, 5000));
    answerer.stop();

    EXPECT_EQ(seen[0].text, kOpenFailed);
    EXPECT_EQ(seen[0].icon, QMessageBox::Information);
    EXPECT_EQ(seen[0].buttons, QStringList{QStringLiteral("确定")});
    EXPECT_EQ(seen[0].notices, 0u) << "the notice comes after the box";
    // The list's own attempt fails too; its error is shown and the window goes on.
    EXPECT_EQ(seen[1].icon, QMessageBox::Critical);
    EXPECT_FALSE(seen[1].text.isEmpty());
    EXPECT_EQ(seen[1].notices, 1u);

    const std::vector<TMsgForm*> notices = LivingNotices();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0]->Text(), kOpenFailed);
    EXPECT_EQ(notices[0]->Kind(), nkInfo);
    EXPECT_TRUE(window.StatusPanels[0]->text().isEmpty());
    EXPECT_FALSE(window.AdoSiteInfo.isOpen());
    EXPECT_TRUE(window.isVisible());
    // Recording is back on for the rest of the fixture's life.
    MessageBox::StartRecording();
}

TEST_F(MainWindowTest, WithTheDatabaseTheFirstShowingLoadsTheListAndWritesTheStatus) {
    // Three rows go in, so the table opens with recordCount 3 and its first record is the first
    // name inserted.
    MakeDatabase({"alpha.example", "beta.example", "gamma.example"});
    TFrm_Main& window = Open();
    EXPECT_TRUE(MessageBox::TakeShown().empty());
    EXPECT_TRUE(LivingNotices().empty());
    ASSERT_TRUE(window.AdoSiteInfo.isOpen());
    ASSERT_EQ(window.AdoSiteInfo.recordCount(), 3);
    EXPECT_EQ(window.AdoSiteInfo.fieldText("sitename"), "alpha.example");
    EXPECT_EQ(window.StatusPanels[0]->text(), QStringLiteral(" 网站备案情况批量检查..."));
}

TEST_F(MainWindowTest, CloseAndMinimiseHideTheWindowAndTheProgramGoesOn) {
    TFrm_Main& window = Open();
    // Closing only hides the window: Ended is not emitted and the tray icon stays active.
    window.close();
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(m_ended, 0);
    EXPECT_TRUE(window.SysTray1->Active());

    window.showMaximized();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // The window hides itself in response to the state change rather than at once, so the test
    // waits for that.
    window.setWindowState(window.windowState() | Qt::WindowMinimized);
    ASSERT_TRUE(QTest::qWaitFor([&window] { return !window.isVisible(); }, 2000));
    QTest::qWait(20);
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(m_ended, 0);
    EXPECT_TRUE(window.SysTray1->Active());

    // Shown again as it was before the minimise.
    emit TrayIcon().activated(QSystemTrayIcon::DoubleClick);
    // The double click restores the state held before the minimise, maximised here.
    EXPECT_TRUE(window.isVisible());
    EXPECT_FALSE(window.isMinimized());
    EXPECT_TRUE(window.isMaximized());
}

TEST_F(MainWindowTest, TheTrayMenuAndADoubleClickOnTheIconShowTheHiddenWindow) {
    TFrm_Main& window = Open();
    window.close();
    ASSERT_FALSE(window.isVisible());
    // N1 is the menu's show item.
    ChooseFromTrayMenu(window.N1);
    EXPECT_TRUE(window.isVisible());

    window.close();
    ASSERT_FALSE(window.isVisible());
    // A left press comes first and does nothing.
    emit TrayIcon().activated(QSystemTrayIcon::Trigger);
    EXPECT_FALSE(window.isVisible());
    // Trigger must neither show the window nor pop up the menu, which is reserved for the context
    // press.
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
    emit TrayIcon().activated(QSystemTrayIcon::DoubleClick);
    EXPECT_TRUE(window.isVisible());
}

TEST_F(MainWindowTest, ExitFromTheToolbarOrTheTrayMenuEndsTheProgram) {
    {
        // Each block opens a fresh window, and m_ended is reset between them, so each exit path
        // must emit Ended exactly once.
        TFrm_Main& window = Open();
        QTest::mouseClick(window.ToolButton12, Qt::LeftButton);
        EXPECT_EQ(m_ended, 1);
        EXPECT_FALSE(window.isVisible());
    }
    m_ended = 0;
    {
        TFrm_Main& window = Open();
        window.close(); // hidden in the tray
        // N7 is the tray menu's exit item; it must work with the window hidden.
        ChooseFromTrayMenu(window.N7);
        EXPECT_EQ(m_ended, 1);
    }
}

TEST_F(MainWindowTest, ExitDuringABatchCheckHidesTheWindowAtOnceAndEndsWhenTheCheckHasEnded) {
    TFrm_Main& window = Open();
    // Exit pressed while the batch flag is set: the window hides at once, Ended waits until the
    // flag is cleared, then comes once.
    window.SetBatchRunning(true);
    QTest::mouseClick(window.ToolButton12, Qt::LeftButton);
    EXPECT_EQ(m_ended, 0);
    EXPECT_FALSE(window.isVisible());
    window.SetBatchRunning(false);
    EXPECT_EQ(m_ended, 1);
    EXPECT_FALSE(window.isVisible());
}

TEST_F(MainWindowTest, AboutAndHomePageCommandsOpenTheHomePageSetting) {
    // Built before the window, so the addresses the commands hand to the desktop's browser are
    // noted; three commands give three copies of the home page: the toolbar's about button and the
    // tray's N4 and N5.
    const test::StandInOpener opener;
    TFrm_Main& window = Open();
    // Clears the missing-database box of the first showing, so the last check sees only boxes the
    // commands caused.
    MessageBox::TakeShown();
    QTest::mouseClick(window.ToolButton8, Qt::LeftButton);
    ChooseFromTrayMenu(window.N4);
    ChooseFromTrayMenu(window.N5);
    EXPECT_EQ(opener.opened(3), std::vector<QUrl>(3, Settings().homePage));
    EXPECT_TRUE(MessageBox::TakeShown().empty());
}

TEST_F(MainWindowTest, TheKeyboardReachesTheToolbarFromTheGridAndPressesItsButtons) {
    // Set again so the expectation below uses the very address the window was given.
    m_homePage = QUrl(QStringLiteral("https://home.example/about"));
    const test::StandInOpener opener;
    TFrm_Main& window = Open();
    // The grid has the focus first; Tab moves within it, Ctrl+Tab leads out along the toolbar.
    EXPECT_EQ(QApplication::focusWidget(), window.DBGridEh1);
    QTest::keyClick(window.DBGridEh1, Qt::Key_Tab, Qt::ControlModifier);
    EXPECT_EQ(QApplication::focusWidget(), window.ToolButton5);
    QTest::keyClick(window.ToolButton5, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), window.ToolButton6);
    // Backtab twice: from ToolButton6 back to ToolButton5, then out of the toolbar to the grid.
    QTest::keyClick(window.ToolButton6, Qt::Key_Backtab);
    QTest::keyClick(window.ToolButton5, Qt::Key_Backtab);
    EXPECT_EQ(QApplication::focusWidget(), window.DBGridEh1);
    // Both ways with Ctrl: a second Ctrl+Tab goes back to the grid; Ctrl+Shift+Tab from the grid
    // reaches the toolbar too, and from any of its buttons leads back.
    QTest::keyClick(window.DBGridEh1, Qt::Key_Tab, Qt::ControlModifier);
    QTest::keyClick(window.ToolButton5, Qt::Key_Tab, Qt::ControlModifier);
    EXPECT_EQ(QApplication::focusWidget(), window.DBGridEh1);
    // Ctrl+Shift+Tab may land on any toolbar button, so only the focus widget's parent is checked.
    QTest::keyClick(window.DBGridEh1, Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);
    QWidget* reached = QApplication::focusWidget();
    ASSERT_NE(reached, nullptr);
    EXPECT_EQ(reached->parentWidget(), window.ToolBar2);
    QTest::keyClick(reached, Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(QApplication::focusWidget(), window.DBGridEh1);
    // Enter and Space press the focused button ("关于我们" here).
    window.ToolButton8->setFocus();
    // Return and Space each press the button once, so two openings are expected.
    QTest::keyClick(window.ToolButton8, Qt::Key_Return);
    QTest::keyClick(window.ToolButton8, Qt::Key_Space);
    EXPECT_EQ(opener.opened(2), std::vector<QUrl>(2, m_homePage));
}

// Each case opens a fresh window and gives three commands: the toolbar's about button, the tray's
// N4, and N5 with the window hidden. Every one must end in an information box naming the failure.
TEST_F(MainWindowTest, AHomePageThatCannotBeOpenedIsNamedInABox) {
    const QString about = m_dir.filePath(QStringLiteral("about.html"));
    const struct {
        QUrl homePage;
        QString message;
    } cases[] = {
        // No program takes the address: the opener (a stand-in for xdg-open) exits with 3.
        {m_homePage, QStringLiteral("无法打开网页：https://home.example/about")},
        // The about page is missing: the browser is not even asked.
        {QUrl::fromLocalFile(about),
         QStringLiteral("关于页面文件不存在：") + QDir::toNativeSeparators(about)},
    };
    // One opener serves both cases; in the local-file case it is never asked.
    const test::StandInOpener opener(3);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message.toStdString());
        m_homePage = c.homePage;
        TFrm_Main& window = Open();
        MessageBox::TakeShown();
        QTest::mouseClick(window.ToolButton8, Qt::LeftButton);
        ChooseFromTrayMenu(window.N4);
        window.close(); // from the tray, with the window hidden
        ChooseFromTrayMenu(window.N5);
        // The opener is judged when it ends; the window went on meanwhile.
        std::vector<MessageBox::Shown> shown;
        (void)QTest::qWaitFor([&] {
            for (auto& box : MessageBox::TakeShown())
                shown.push_back(std::move(box));
            return shown.size() >= 3;
        }, 5000);
        // The wait's own result is ignored; asserting the count instead reports how many boxes did
        // come.
        ASSERT_EQ(shown.size(), 3u);
        for (const MessageBox::Shown& box : shown) {
            EXPECT_EQ(box.caption, QStringLiteral("提示信息"));
            EXPECT_EQ(box.text, c.message);
        }
    }
}

TEST_F(MainWindowTest, TheBuildsHomePageIsTheAboutPageBesideTheProgram) {
    // The program's own settings: data beside the executable, and when the home page is a local
    // file it must be about.html there.
    const AppSettings settings = BuildAppSettings();
    EXPECT_EQ(settings.dataDirectory, QCoreApplication::applicationDirPath());
    if (settings.homePage.isLocalFile()) {
        EXPECT_EQ(
            settings.homePage.toLocalFile(),
            QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("about.html")));
    }
    // The page the build puts beside the programs, with the credits the open data asks for.
    QFile about(
        QDir(qEnvironmentVariable("ARDENTIA_BIN_DIR")).filePath(QStringLiteral("about.html")));
    // ARDENTIA_BIN_DIR names the folder the build writes its programs to; the test fails when the
    // page is not there.
    ASSERT_TRUE(about.open(QIODevice::ReadOnly));
    const QString page = QString::fromUtf8(about.readAll());
    for (const char* credit : {"ip-location-db", "DB-IP", "Route Views", "NRO", "CC BY 4.0"})
        EXPECT_TRUE(page.contains(QLatin1String(credit))) << credit;
}

TEST_F(MainWindowTest, TheProgressBarLiesOverStatusPanel0AtEverySize) {
    // The progress bar is placed by hand over panel 0: its left edge is the panel's left edge in
    // window coordinates, its top 2 pixels below the status bar's, its size 300 by 17. A status
    // bar at top 748 puts the bar's top at 750.
    TFrm_Main& window = Open();
    const auto expected = [&window] {
        return QRect(window.StatusPanels[0]->mapTo(&window, QPoint(0, 0)).x(),
                     window.StatusBar1->geometry().top() + 2, 300, 17);
    };
    EXPECT_EQ(window.ProgressBar1->geometry(), expected());
    window.showNormal();
    // A smaller, a narrower and a taller size check that the bar follows the panel after every
    // resize.
    for (const QSize size : {QSize(1024, 768), QSize(640, 480), QSize(700, 790)}) {
        window.resize(size);
        QTest::qWait(20);
        EXPECT_EQ(window.ProgressBar1->geometry(), expected())
            << size.width() << "x" << size.height();
    }
    // Once shown, the bar must be the widget found at its own centre, not covered by the status
    // bar or its panels.
    window.ProgressBar1->show();
    EXPECT_EQ(window.childAt(window.ProgressBar1->geometry().center()), window.ProgressBar1);
}

// A primary TSingleInstance wired to WMShowInstance stands in for the running program; each later
// Start with the same key must come out secondary and make the window show again.
TEST_F(MainWindowTest, ALaterStartShowsTheHiddenOrMinimisedWindow) {
    TFrm_Main& window = Open();
    // A fresh UUID keeps this key apart from any other run's instance.
    const QString key = QStringLiteral("KorvaneTest-") + QUuid::createUuid().toString(QUuid::Id128);
    TSingleInstance running(key);
    ASSERT_EQ(running.Start(), TSingleInstance::Role::Primary);
    QObject::connect(&running, &TSingleInstance::messageReceived, &window, [&window](int message) {
        if (message == WM_SHOW_INSTANCE)
            window.WMShowInstance();
    });

    window.close();
    ASSERT_FALSE(window.isVisible());
    TSingleInstance later(key);
    EXPECT_EQ(later.Start(), TSingleInstance::Role::Secondary);
    // The message arrives through the event loop, so the test waits for the window instead of
    // checking at once.
    ASSERT_TRUE(QTest::qWaitFor([&window] { return window.isVisible(); }, 3000));
    EXPECT_TRUE(window.isMaximized());

    // From minimised, the message must also restore the window.
    window.showMinimized();
    TSingleInstance another(key);
    EXPECT_EQ(another.Start(), TSingleInstance::Role::Secondary);
    ASSERT_TRUE(
        QTest::qWaitFor([&window] { return window.isVisible() && !window.isMinimized(); }, 3000));
}

namespace {

// A widget whose handler fails, as a command's code may.
class FailingWidget : public QWidget {
protected:
    // Throws from within Qt's event delivery, as a command's handler may.
    void mousePressEvent(QMouseEvent*) override { throw std::runtime_error("磁盘已满"); }
};

} // namespace

// What escapes the handler is shown as a critical box captioned with the program's name and
// carrying the exception's text. A second click must give one more box, so event handling goes on
// after the first.
TEST_F(MainWindowTest, AnErrorEscapingAnEventHandlerIsShownAndTheProgramGoesOn) {
    FailingWidget widget;
    widget.resize(100, 100);
    widget.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&widget));
    QTest::mouseClick(&widget, Qt::LeftButton);
    const std::vector<MessageBox::Shown> shown = MessageBox::TakeShown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].icon, QMessageBox::Critical);
    EXPECT_EQ(shown[0].caption, QStringLiteral("Ardentia"));
    EXPECT_EQ(shown[0].text, QStringLiteral("磁盘已满"));
    // Events go on being handled.
    QTest::mouseClick(&widget, Qt::LeftButton);
    EXPECT_EQ(MessageBox::TakeShown().size(), 1u);
}

