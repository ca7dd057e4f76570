#include "app/uFrm_Main.h"

#include "app/Application.h"
#include "app/BatchCheck.h"
#include "app/HistoryDialog.h"
#include "app/RunSchedule.h"
#include "app/SettingsDialog.h"
#include "app/SiteGrid.h"
#include "app/SiteListCommands.h"
#include "shell/MessageBox.h"
#include "shell/MsgFrm.h"
#include "shell/SongFont.h"
#include "store/RunLog.h"
#include "store/SiteHistory.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <chrono>
#include <exception>
#include <filesystem>
#include <optional>

namespace ardentia {
namespace {

// ImageList1: the toolbar's pictures by their index (5 is not used by any button).
constexpr std::array<const char*, 13> kImageList1 = {
    "toolbar-check.svg",    "toolbar-import.svg", "toolbar-add.svg",
    "toolbar-edit.svg",     "toolbar-delete.svg", nullptr,
    "toolbar-about.svg",    "toolbar-exit.svg",   "toolbar-export.svg",
    "toolbar-settings.svg", "toolbar-stop.svg",   "toolbar-history.svg",
    "toolbar-changes.svg",
};
const QSize kButtonSize(79, 45);
// Status panel 1 outside a run.
constexpr const char* kLegendText = " 红色显示的为上次检查未备案的网站";
const QSize kImageSize(24, 26);
constexpr int kSeparatorWidth = 8;
constexpr int kBandHeight = 45;
constexpr int kStatusBarHeight = 20;
constexpr int kPanel0Width = 300;
const QSize kProgressBarSize(300, 17);

QIcon ToolbarImage(int index) {
    const char* file = kImageList1.at(static_cast<std::size_t>(index));
    return file != nullptr ? QIcon(QStringLiteral(":/app/") + QLatin1String(file)) : QIcon();
}

} // namespace

TFrm_Main::TFrm_Main(AppSettings settings, QWidget* parent)
    : QMainWindow(parent), AdoSiteInfo(AdoConn), AdoTemp(AdoConn), m_settings(std::move(settings)) {
    setObjectName(QStringLiteral("Frm_Main"));
    setWindowTitle(QLatin1String(kApplicationTitle));
    setFont(SongFont(12));
    resize(1024, 712 + kBandHeight + kStatusBarHeight);

    CreateToolBar();
    DBGridEh1 = new SiteGrid(AdoSiteInfo, this);
    setCentralWidget(DBGridEh1);
    CreateStatusBar();
    CreatePopupMenu();
    CreateSysTray();
    CreateDialogs();
    CreateSiteCommands();
    ConnectSettingsCommand();
}

TFrm_Main::~TFrm_Main() {
    // The grid follows the list: it goes before the list does.
    delete DBGridEh1;
}

void TFrm_Main::CreateSiteCommands() {
    BatchRunSettings run;
    run.registryHost = CurrentSettings().registryHost;
    run.dataFile = std::filesystem::path(m_settings.dataDirectory.toStdString()) /
                   std::string(kLocationDataFileName);
    run.backoff = m_settings.backoff;
    m_batchCheck = new BatchCheck(AdoConn, AdoSiteInfo, *ProgressBar1, std::move(run), this);
    // While a check runs it owns the list's cursor: the commands that change the list wait.
    connect(m_batchCheck, &BatchCheck::runningChanged, this, [this](bool running) {
        for (QToolButton* button :
             {ToolButton6, ToolButton5, ToolButton1, ToolButton2, ToolButton4, ToolButton13})
            button->setEnabled(!running);
        ToolButton16->setEnabled(running);
        N10->setEnabled(running);
        if (!running)
            StatusPanels[1]->setText(QString::fromUtf8(kLegendText));
    });
    connect(m_batchCheck, &BatchCheck::checking, StatusPanels[1], &QLabel::setText);
    connect(m_batchCheck, &BatchCheck::backingOff, this, [this](int seconds) {
        StatusPanels[1]->setText(seconds > 0
                                     ? QStringLiteral("注册查询连续失败，%1 秒后重试").arg(seconds)
                                     : QString::fromUtf8(kLegendText));
    });
    connect(DBGridEh1, &SiteGrid::historyRequested, this,
            [this] { Run(&TFrm_Main::ToolButton17Click); });
    connect(DBGridEh1, &SiteGrid::filterCleared, this, [this] { ToolButton18->setChecked(false); });
    RunSchedule::Hooks schedule;
    schedule.hours = [this] { return CurrentSettings().scheduleHours; };
    // Never over a running check or an open dialog (a message box, a file dialog, the site or
    // settings dialog): it waits for them.
    schedule.canStart = [this] {
        return !m_batchRunning && QApplication::activeModalWidget() == nullptr &&
               AdoConn.isConnected();
    };
    schedule.start = [this] { Run(&TFrm_Main::StartScheduledRun); };
    m_schedule = new RunSchedule(std::move(schedule), this);
    m_siteCommands = std::make_unique<SiteListCommands>(AdoConn, AdoSiteInfo, *DBGridEh1,
                                                        *m_batchCheck, *OpenDialog1, *SaveDialog1,
                                                        m_settings.homePage.toString(), this);
}

void TFrm_Main::CreateToolBar() {
    CoolBar1 = new QWidget(this);
    CoolBar1->setObjectName(QStringLiteral("CoolBar1"));
    CoolBar1->setMinimumHeight(kBandHeight);
    auto* band = new QHBoxLayout(CoolBar1);
    band->setContentsMargins(2, 1, 2, 1);
    ToolBar2 = new QToolBar(CoolBar1);
    ToolBar2->setObjectName(QStringLiteral("ToolBar2"));
    ToolBar2->setMovable(false);
    ToolBar2->setFloatable(false);
    ToolBar2->setIconSize(kImageSize);
    ToolBar2->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    band->addWidget(ToolBar2);
    setMenuWidget(CoolBar1);

    ToolButton5 = AddToolButton("ToolButton5", QStringLiteral("导入网站列表"), 1,
                                &TFrm_Main::ToolButton5Click);
    ToolButton7 = AddSeparator("ToolButton7");
    ToolButton6 =
        AddToolButton("ToolButton6", QStringLiteral("开始检查"), 0, &TFrm_Main::ToolButton6Click);
    ToolButton16 = AddToolButton("ToolButton16", QStringLiteral("停止检查"), 10,
                                 &TFrm_Main::ToolButton16Click);
    ToolButton16->setEnabled(false);
    ToolButton14 = AddSeparator("ToolButton14");
    ToolButton1 =
        AddToolButton("ToolButton1", QStringLiteral(" 新增网站 "), 2, &TFrm_Main::ToolButton1Click);
    ToolButton2 =
        AddToolButton("ToolButton2", QStringLiteral("修改网站"), 3, &TFrm_Main::ToolButton2Click);
    ToolButton4 =
        AddToolButton("ToolButton4", QStringLiteral("删除网站"), 4, &TFrm_Main::ToolButton4Click);
    ToolButton15 = AddSeparator("ToolButton15");
    ToolButton13 =
        AddToolButton("ToolButton13", QStringLiteral("导出列表"), 8, &TFrm_Main::ToolButton13Click);
    ToolButton17 = AddToolButton("ToolButton17", QStringLiteral("检查历史"), 11,
                                 &TFrm_Main::ToolButton17Click);
    ToolButton18 = AddToolButton("ToolButton18", QStringLiteral("只看变化"), 12,
                                 &TFrm_Main::ToolButton18Click);
    ToolButton18->setCheckable(true);
    ToolButton10 = AddSeparator("ToolButton10");
    SettingsButton =
        AddToolButton("SettingsButton", QStringLiteral("设置"), 9, &TFrm_Main::SettingsClick);
    SettingsButton->setAccessibleName(QStringLiteral("设置"));
    SettingsSeparator = AddSeparator("SettingsSeparator");
    ToolButton8 = AddToolButton("ToolButton8", QStringLiteral("关于我们"), 6, &TFrm_Main::N5Click);
    ToolButton11 = AddSeparator("ToolButton11");
    ToolButton12 =
        AddToolButton("ToolButton12", QStringLiteral("退出程序"), 7, &TFrm_Main::ToolButton12Click);
}

QToolButton* TFrm_Main::AddToolButton(const char* name, const QString& caption, int image,
                                      void (TFrm_Main::*handler)()) {
    auto* button = new QToolButton(ToolBar2);
    button->setObjectName(QLatin1String(name));
    button->setText(caption);
    button->setIcon(ToolbarImage(image));
    button->setIconSize(kImageSize);
    button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    button->setAutoRaise(true);
    button->setFixedSize(kButtonSize);
    button->setFocusPolicy(Qt::NoFocus);
    connect(button, &QToolButton::clicked, this, [this, handler] { Run(handler); });
    ToolBar2->addWidget(button);
    return button;
}

QFrame* TFrm_Main::AddSeparator(const char* name) {
    auto* separator = new QFrame(ToolBar2);
    separator->setObjectName(QLatin1String(name));
    separator->setFrameShape(QFrame::VLine);
    separator->setFrameShadow(QFrame::Sunken);
    separator->setFixedSize(kSeparatorWidth, kButtonSize.height());
    ToolBar2->addWidget(separator);
    return separator;
}

void TFrm_Main::CreateStatusBar() {
    StatusBar1 = new QStatusBar(this);
    StatusBar1->setObjectName(QStringLiteral("StatusBar1"));
    StatusBar1->setFixedHeight(kStatusBarHeight);
    for (QLabel*& panel : StatusPanels) {
        panel = new QLabel(StatusBar1);
        panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        panel->setTextFormat(Qt::PlainText);
    }
    StatusPanels[0]->setObjectName(QStringLiteral("StatusPanel0"));
    StatusPanels[0]->setFixedWidth(kPanel0Width);
    StatusPanels[1]->setObjectName(QStringLiteral("StatusPanel1"));
    StatusPanels[1]->setText(QString::fromUtf8(kLegendText));
    StatusBar1->addWidget(StatusPanels[0]);
    // The last panel takes the rest of the bar.
    StatusBar1->addWidget(StatusPanels[1], 1);
    setStatusBar(StatusBar1);

    ProgressBar1 = new QProgressBar(this);
    ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
    ProgressBar1->resize(kProgressBarSize);
    ProgressBar1->hide();
}

void TFrm_Main::CreatePopupMenu() {
    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
    const auto add = [this](const char* name, const QString& caption,
                            void (TFrm_Main::*handler)()) {
        QAction* item = PopupMenu1->addAction(caption);
        item->setObjectName(QLatin1String(name));
        connect(item, &QAction::triggered, this, [this, handler] { Run(handler); });
        return item;
    };
    const auto separator = [this](const char* name) {
        QAction* item = PopupMenu1->addSeparator();
        item->setObjectName(QLatin1String(name));
        return item;
    };
    N1 = add("N1", QStringLiteral("显示主窗口"), &TFrm_Main::N1Click);
    N10 = add("N10", QStringLiteral("停止检查"), &TFrm_Main::ToolButton16Click);
    N10->setEnabled(false);
    N9 = separator("N9");
    SettingsItem = add("SettingsItem", QStringLiteral("设置"), &TFrm_Main::SettingsClick);
    SettingsItemSeparator = separator("SettingsItemSeparator");
    N4 = add("N4", QStringLiteral("官方网站"), &TFrm_Main::N4Click);
    N5 = add("N5", QStringLiteral("关于我们"), &TFrm_Main::N5Click);
    N6 = separator("N6");
    N7 = add("N7", QStringLiteral("退出程序"), &TFrm_Main::N7Click);
}

void TFrm_Main::CreateSysTray() {
    SysTray1 = new TSysTray(this);
    SysTray1->setObjectName(QStringLiteral("SysTray1"));
    SysTray1->SetIcon(ProgramIcon());
    SysTray1->SetActive(true);
    SysTray1->SetHint(QLatin1String(kApplicationTitle));
    SysTray1->SetPopupMenu(PopupMenu1);
    SysTray1->PopupMode = pmRightClick;
    SysTray1->PopupAlign = paRight;
    SysTray1->OnIconDoubleClick = [this](TSysTray* sender, TMouseButton button, int x, int y) {
        SysTray1IconDoubleClick(sender, button, x, y);
    };
}

void TFrm_Main::CreateDialogs() {
    // Qt's own dialogs, so that they speak the program's language on every desktop.
    OpenDialog1 =
        new QFileDialog(this, QStringLiteral("请选择网站列表文件(Txt格式，每行一个网址)"));
    OpenDialog1->setObjectName(QStringLiteral("OpenDialog1"));
    OpenDialog1->setOption(QFileDialog::DontUseNativeDialog);
    OpenDialog1->setAcceptMode(QFileDialog::AcceptOpen);
    OpenDialog1->setFileMode(QFileDialog::AnyFile);
    OpenDialog1->setNameFilter(QStringLiteral("*.txt"));

    SaveDialog1 = new QFileDialog(this, QStringLiteral("请输入导出Excel文件名"));
    SaveDialog1->setObjectName(QStringLiteral("SaveDialog1"));
    SaveDialog1->setOption(QFileDialog::DontUseNativeDialog);
    SaveDialog1->setOption(QFileDialog::DontConfirmOverwrite);
    SaveDialog1->setAcceptMode(QFileDialog::AcceptSave);
    SaveDialog1->setFileMode(QFileDialog::AnyFile);
    SetUpExportDialog(*SaveDialog1);
}

void TFrm_Main::Run(void (TFrm_Main::*handler)()) {
    try {
        (this->*handler)();
    } catch (const std::exception& error) {
        MessageBox::Error(this, QString::fromUtf8(error.what()));
    }
}

void TFrm_Main::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    FormResize();
    if (!m_firstShown) {
        m_firstShown = true;
        // After the window is on the screen, so that the message boxes stand over it.
        QTimer::singleShot(0, this, [this] { Run(&TFrm_Main::FormShow); });
    }
}

void TFrm_Main::FormShow() {
    const OpenResult opened =
        OpenSiteDatabase(AdoConn, std::filesystem::path(m_settings.dataDirectory.toStdString()));
    const QString message = QString::fromStdString(opened.message);
    if (opened.outcome == OpenOutcome::Missing) {
        MessageBox::Information(this, message);
        return;
    }
    if (opened.outcome == OpenOutcome::OpenFailed) {
        MessageBox::Information(this, message);
        ShowNotice(message, nkInfo);
    }
    AdoSiteInfo.RefreshSiteList();
    StatusPanels[0]->setText(QStringLiteral(" 网站备案情况批量检查..."));
}

void TFrm_Main::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    FormResize();
}

void TFrm_Main::FormResize() {
    // Over status panel 0, two pixels below the top of the status bar.
    const QPoint panel = StatusPanels[0]->mapTo(this, QPoint(0, 0));
    ProgressBar1->move(panel.x(), StatusBar1->geometry().top() + 2);
    ProgressBar1->raise();
}

void TFrm_Main::closeEvent(QCloseEvent* event) {
    if (!m_closingForGood) {
        // The close box, Alt+F4 and the desktop's close all hide the window.
        event->ignore();
        HideToTray();
        return;
    }
    event->accept();
    emit Ended();
}

void TFrm_Main::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    if (event->type() != QEvent::WindowStateChange || !isMinimized())
        return;
    // Minimising hides the window as closing does; done after the state change has settled.
    QTimer::singleShot(0, this, [this] {
        if (isMinimized())
            HideToTray();
    });
}

void TFrm_Main::HideToTray() {
    // A minimised window keeps that state while hidden: on X11, leaving it maps the window again.
    hide();
}

void TFrm_Main::ShowMainWindow() {
    // Shown again as it was before the minimise (maximised, as it opens).
    if (isMinimized())
        setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
}

void TFrm_Main::WMShowInstance() {
    // A minimised window is restored, a hidden one shown, and either comes to the front.
    ShowMainWindow();
}

void TFrm_Main::SetBatchRunning(bool running) {
    m_batchRunning = running;
    if (!running && m_exitRequested)
        EndProgram();
}

void TFrm_Main::EndProgram() {
    m_exitRequested = true;
    if (m_batchRunning) {
        // The window goes at once; the check stops at once (a query in flight dropped)
        // and ends the program when it clears the flag.
        hide();
        m_batchCheck->stop();
        return;
    }
    m_closingForGood = true;
    close();
}

void TFrm_Main::ToolButton5Click() {
    m_siteCommands->importList();
}

void TFrm_Main::ToolButton6Click() {
    // From the event loop, not inside the click: a press through the accessibility interface (a
    // call its client waits on) is answered at once, not when the question or the run has ended.
    QMetaObject::invokeMethod(
        this, [this] { Run(&TFrm_Main::StartBatchCheck); }, Qt::QueuedConnection);
}

void TFrm_Main::StartBatchCheck() {
    if (m_batchRunning)
        return; // pressed again before the run began
    BatchRunSettings run = RunSettingsNow();
    // A run that did not complete may be continued after its last stored site.
    std::optional<RunRecord> unfinished;
    if (AdoConn.isConnected() && AdoSiteInfo.isOpen() && !AdoSiteInfo.isEmpty()) {
        try {
            unfinished = RunLog::Unfinished(AdoConn);
        } catch (const std::exception&) {
            // Without the run record every run starts from the first site.
        }
    }
    if (unfinished) {
        const QMessageBox::StandardButton answer =
            MessageBox::AskYesNoCancel(this, QStringLiteral("上次检查未完成，是否从中断处继续？"));
        if (answer == QMessageBox::Yes)
            run.resume = unfinished;
        else if (answer != QMessageBox::No)
            return;
    }
    StartBatch(std::move(run));
}

void TFrm_Main::StartScheduledRun() {
    // Asks nothing and starts from the first site.
    if (m_batchRunning)
        return;
    StartBatch(RunSettingsNow());
}

BatchRunSettings TFrm_Main::RunSettingsNow() const {
    // The settings as they stand now: the dialog or korvane-cli config may have changed them.
    const UserSettings current = CurrentSettings();
    BatchRunSettings run = m_batchCheck->settings();
    run.registryHost = current.registryHost;
    run.delay = std::chrono::milliseconds(current.delayMs);
    run.giveUpAfter = std::chrono::minutes(current.giveUpMinutes);
    run.resume.reset();
    return run;
}

void TFrm_Main::StartBatch(BatchRunSettings run) {
    // "退出程序" given during the check takes effect when it has ended.
    SetBatchRunning(true);
    m_batchCheck->run(std::move(run));
    SetBatchRunning(false);
}

void TFrm_Main::ToolButton17Click() {
    if (!AdoConn.isConnected() || !AdoSiteInfo.isOpen() || AdoSiteInfo.isEmpty())
        return;
    const std::int64_t id = AdoSiteInfo.idAt(AdoSiteInfo.currentRow());
    if (id == 0)
        return; // a new record not stored yet has no history
    // Not modal: a batch check going on is not held up while it is open.
    auto* dialog = new HistoryDialog(
        AdoConn, id, QString::fromStdString(AdoSiteInfo.fieldText(SiteColumn::sitename)), this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->show();
}

void TFrm_Main::ToolButton18Click() {
    if (!ToolButton18->isChecked()) {
        DBGridEh1->showAllSites();
        return;
    }
    if (!AdoConn.isConnected() || !AdoSiteInfo.isOpen()) {
        ToolButton18->setChecked(false);
        return;
    }
    try {
        DBGridEh1->showOnlySites(SiteHistory::ChangedSites(AdoConn));
    } catch (...) {
        ToolButton18->setChecked(false);
        throw;
    }
}

void TFrm_Main::ToolButton16Click() {
    m_batchCheck->stop();
}

void TFrm_Main::ToolButton1Click() {
    m_siteCommands->addSite();
}

void TFrm_Main::ToolButton2Click() {
    m_siteCommands->editSite();
}

void TFrm_Main::ToolButton4Click() {
    m_siteCommands->deleteSite();
}

void TFrm_Main::ToolButton13Click() {
    m_siteCommands->exportList();
}

void TFrm_Main::ToolButton12Click() {
    EndProgram();
}

void TFrm_Main::N7Click() {
    EndProgram();
}

void TFrm_Main::N1Click() {
    ShowMainWindow();
}

void TFrm_Main::SysTray1IconDoubleClick(TSysTray*, TMouseButton, int, int) {
    ShowMainWindow();
}

UserSettings TFrm_Main::CurrentSettings() const {
    UserSettings defaults = DefaultUserSettings();
    defaults.registryHost = m_settings.registryHost;
    if (m_settings.settingsFile.empty())
        return defaults;
    const LoadedSettings loaded = LoadUserSettings(m_settings.settingsFile, defaults);
    for (const SettingMessage& problem : loaded.problems)
        ShowNotice(QString::fromStdString(problem.zh), nkWarning);
    return loaded.values;
}

void TFrm_Main::ConnectSettingsCommand() {
    // Without a file there is nothing to set; while a check runs the dialog would hold it up.
    const auto enable = [this](bool running) {
        const bool on = !running && !m_settings.settingsFile.empty();
        SettingsButton->setEnabled(on);
        SettingsItem->setEnabled(on);
    };
    enable(false);
    connect(m_batchCheck, &BatchCheck::runningChanged, this, enable);
}

void TFrm_Main::SettingsClick() {
    if (m_settings.settingsFile.empty() || m_batchRunning)
        return;
    UserSettings defaults = DefaultUserSettings();
    defaults.registryHost = m_settings.registryHost;
    SettingsDialog dialog(m_settings.settingsFile, defaults, this);
    for (const SettingMessage& problem : dialog.LoadProblems())
        MessageBox::Information(this, QString::fromStdString(problem.zh));
    dialog.exec();
}

void TFrm_Main::N4Click() {
    // Whether a browser opens is not checked: nothing is lost when none does.
    QDesktopServices::openUrl(m_settings.homePage);
}

void TFrm_Main::N5Click() {
    QDesktopServices::openUrl(m_settings.homePage);
}

} // namespace ardentia
