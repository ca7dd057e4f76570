#pragma once
// TFrm_Main: the main window. It carries the toolbar with the user's commands, the site grid, the
// status bar with its progress bar, the tray icon with its menu, and the file dialogs, and it owns
// the site database, the list and the scratch statement for the life of the program. Closing or
// minimising it only hides it; the program goes on in the notification area until "退出程序".

#include "app/AppSettings.h"
#include "app/RunNotifier.h"
#include "check/BatchRun.h"
#include "settings/UserSettings.h"
#include "shell/SysTray.h"
#include "store/ScratchQuery.h"
#include "store/SiteDatabase.h"
#include "store/SiteDataset.h"

#include <QMainWindow>
#include <array>
#include <memory>
#include <optional>
#include <string>

class QAbstractButton;
class QAction;
class QFileDialog;
class QFrame;
class QLabel;
class QMenu;
class QProgressBar;
class QStatusBar;
class QToolBar;
class QToolButton;

namespace ardentia {

class BatchCheck;
class RunSchedule;
class SiteGrid;
class SiteListCommands;

class TFrm_Main : public QMainWindow {
    Q_OBJECT
public:
    explicit TFrm_Main(AppSettings settings, QWidget* parent = nullptr);
    ~TFrm_Main() override;

    const AppSettings& Settings() const { return m_settings; }

    // The user's settings as the settings file holds them now (read at every call, so that a
    // change made by the settings dialog or by korvane-cli counts from the next run on), over the
    // build's defaults. A bad value, or a file that cannot be read, is named in a warning notice
    // and its default used. Without a settings file: the fixed settings.
    UserSettings CurrentSettings() const;

    // The answer to a later start of the program (WM_SHOW_INSTANCE): show the window.
    void WMShowInstance();

    // Ends the program ("退出程序", the end of the desktop session). During a batch check the
    // window goes at once, the check stops at once and the program ends then.
    void EndProgram();

    // A batch check of the whole list as the schedule starts it: no question, from the first
    // site. Nothing while a check runs.
    void StartScheduledRun();
    // The scheduled re-check (tests drive its clock).
    RunSchedule* Schedule() const { return m_schedule; }

    // A batch check sets this while it runs; "退出程序" given meanwhile takes effect when the
    // check clears it.
    bool BatchRunning() const { return m_batchRunning; }
    // The alerts sent after each run (tests set its options and watch its results).
    RunNotifier* runNotifier() const { return m_runNotifier; }
    void SetBatchRunning(bool running);

    // Data components.
    SiteDatabase AdoConn;
    SiteDataset AdoSiteInfo;
    ScratchQuery AdoTemp;

    // The toolbar and its buttons, left to right; the separators are ToolButton7, 14, 15, 10, 11.
    QWidget* CoolBar1;
    QToolBar* ToolBar2;
    QToolButton* ToolButton5;
    QFrame* ToolButton7;
    QToolButton* ToolButton6;
    QToolButton* ToolButton16; // "停止检查": enabled only while a batch check runs
    QFrame* ToolButton14;
    QToolButton* ToolButton1;
    QToolButton* ToolButton2;
    QToolButton* ToolButton4;
    QFrame* ToolButton15;
    QToolButton* ToolButton13;
    QToolButton* ToolButton17; // "检查历史" of the current site
    QToolButton* ToolButton18; // "只看变化": a toggle
    QFrame* ToolButton10;
    QToolButton* SettingsButton; // "设置", and its separator
    QFrame* SettingsSeparator;
    QToolButton* ToolButton8;
    QFrame* ToolButton11;
    QToolButton* ToolButton12;

    SiteGrid* DBGridEh1;
    QStatusBar* StatusBar1;
    std::array<QLabel*, 2> StatusPanels;
    // Between the panels, shown only while "只看变化" leaves no row: "没有备案情况发生变化的网站".
    QLabel* FilterPanel;
    QProgressBar* ProgressBar1;

    // The tray icon's menu: N1 "显示主窗口", N10 "停止检查", N9 -, SettingsItem "设置",
    // SettingsItemSeparator -, N4 "官方网站", N5 "关于我们", N6 -, N7 "退出程序".
    QMenu* PopupMenu1;
    QAction* N1;
    QAction* N10; // "停止检查"
    QAction* N9;
    QAction* SettingsItem;
    QAction* SettingsItemSeparator;
    QAction* N4;
    QAction* N5;
    QAction* N6;
    QAction* N7;
    TSysTray* SysTray1;

    QFileDialog* OpenDialog1;
    QFileDialog* SaveDialog1;

signals:
    // The window has closed for good: the program ends.
    void Ended();

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    BatchRunSettings RunSettingsNow() const;
    void StartBatch(BatchRunSettings run);
    void CreateToolBar();
    void CreateStatusBar();
    void CreatePopupMenu();
    void CreateSysTray();
    void CreateDialogs();
    void CreateSiteCommands();
    void ListenToHistoryFold();
    void ConnectSettingsCommand();
    QToolButton* AddToolButton(const char* name, const QString& caption, int image,
                               void (TFrm_Main::*handler)());
    QFrame* AddSeparator(const char* name);

    // Runs a command; an error it raises is shown in an error box and the program goes on.
    void Run(void (TFrm_Main::*handler)());

    void FormShow();
    void FormResize();
    void HideToTray();
    void ShowMainWindow();

    // Command handlers.
    void ToolButton5Click();  // import the site list
    void ToolButton6Click();  // start the batch check
    void StartBatchCheck();   // the start itself, from the event loop
    void ToolButton16Click(); // stop the batch check
    void ToolButton17Click(); // the current site's history
    void ToolButton18Click(); // only the sites whose last result was a change, or all again
    void ShowFilterOutcome(); // the status bar's word on an empty filter
    void ToolButton1Click();  // add a site
    void ToolButton2Click();  // edit the site
    void ToolButton4Click();  // delete the site
    void ToolButton13Click(); // export the list
    void ToolButton12Click(); // exit
    void N1Click();           // show the main window
    void N4Click();           // the home page
    void N5Click();           // the home page
    void N7Click();           // exit
    void SettingsClick();     // the settings dialog (toolbar and tray menu)
    void SysTray1IconDoubleClick(TSysTray* Sender, TMouseButton Button, int X, int Y);

    AppSettings m_settings;
    // Enter and Return press the toolbar button that has the focus, as Space does.
    QObject* m_enterPresses = nullptr;
    // The site commands and the batch check on the list and the grid.
    BatchCheck* m_batchCheck = nullptr;
    // The alerts after each run, toolbar and schedule alike.
    RunNotifier* m_runNotifier = new RunNotifier(this);
    RunSchedule* m_schedule = nullptr;
    std::unique_ptr<SiteListCommands> m_siteCommands;
    bool m_firstShown = false;
    bool m_exitRequested = false;
    bool m_closingForGood = false;
    bool m_batchRunning = false;
    // The file's bytes and problems whose warning notices were shown last; none: no problem.
    mutable std::optional<std::string> m_problemsShownFor;
};

} // namespace ardentia
