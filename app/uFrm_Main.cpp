#include "app/uFrm_Main.h"

#include "app/Application.h"
#include "app/BatchCheck.h"
#include "app/ChineseFileModel.h"
#include "app/HistoryDialog.h"
#include "app/RunNotifier.h"
#include "app/RunSchedule.h"
#include "app/SettingsDialog.h"
#include "app/SiteGrid.h"
#include "app/SiteListCommands.h"
#include "app/uFrm_MainLayout.h"
#include "shell/MessageBox.h"
#include "shell/MsgFrm.h"
#include "shell/ReasonText.h"
#include "shell/PageOpener.h"
#include "shell/SongFont.h"
#include "store/RunLog.h"
#include "store/SiteHistory.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QFileDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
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

using namespace main_window;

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
    ListenToHistoryFold();
    // Ctrl+Tab leads from the grid along the toolbar.
    QWidget* previous = DBGridEh1;
    for (QToolButton* button : ToolBar2->findChildren<QToolButton*>(Qt::FindDirectChildrenOnly)) {
        if (button->objectName().startsWith(QLatin1String("qt_")))
            continue; // the toolbar's own overflow button
        setTabOrder(previous, button);
        previous = button;
    }
}

void TFrm_Main::ListenToHistoryFold() {
    // The first open of a file of an earlier version folds its history into streaks; a large one
    // takes a while, and the window says why it waits. Set before the database is opened.
    AdoConn.setHistoryFoldListener([this](const HistoryFoldProgress& progress) {
        using Stage = HistoryFoldProgress::Stage;
        switch (progress.stage) {
        case Stage::Began:
            ShowNotice(QStringLiteral("正在整理旧版本的检查历史（共 %1 条记录），请稍候……")
                           .arg(progress.rowsTotal),
                       nkInfo);
            StatusPanels[1]->setText(QStringLiteral("正在整理检查历史……"));
            break;
        case Stage::Working:
            StatusPanels[1]->setText(QStringLiteral("正在整理检查历史 %1/%2……")
                                         .arg(progress.rowsRead)
                                         .arg(progress.rowsTotal));
            break;
        case Stage::Finished:
            ShowNotice(QStringLiteral("检查历史已整理：%1 条记录合并为 %2 条。")
                           .arg(progress.rowsTotal)
                           .arg(progress.rowsKept),
                       nkInfo);
            StatusPanels[1]->setText(QString::fromUtf8(kLegendText));
            break;
        case Stage::Failed:
            ShowNotice(QStringLiteral("检查历史暂未整理（%1），下次打开时再试。")
                           .arg(ReasonText(progress.reason)),
                       nkWarning);
            StatusPanels[1]->setText(QString::fromUtf8(kLegendText));
            break;
        }
        // The window repaints and the notice moves; no command can reach the database meanwhile.
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    });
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
    // Sent on a worker thread once the run's results are stored and its end notice shown; the
    // settings read at the run's end, as the dialog or korvane-cli config left them.
    connect(m_batchCheck, &BatchCheck::runNoticeReady, this, [this](const RunNotice& notice) {
        m_runNotifier->NotifyAfterRunInBackground(CurrentSettings().notify, notice);
    });
    connect(m_batchCheck, &BatchCheck::backingOff, this,
            [this](int seconds, const QString& reason) {
                if (seconds <= 0) {
                    StatusPanels[1]->setText(QString::fromUtf8(kLegendText));
                    return;
                }
                QString text = QStringLiteral("注册查询连续失败，%1 秒后重试").arg(seconds);
                if (!reason.isEmpty())
                    text += QStringLiteral("（%1）").arg(reason);
                StatusPanels[1]->setText(text);
            });
    connect(DBGridEh1, &SiteGrid::historyRequested, this,
            [this] { Run(&TFrm_Main::ToolButton17Click); });
    connect(DBGridEh1, &SiteGrid::filterCleared, this, [this] { ToolButton18->setChecked(false); });
    connect(DBGridEh1, &SiteGrid::shownRowsChanged, this, &TFrm_Main::ShowFilterOutcome);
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
        // The grid has the focus first, as when it was the only control that took it.
        DBGridEh1->setFocus();
        // After the window is on the screen, so that the message boxes stand over it.
        QTimer::singleShot(0, this, [this] { Run(&TFrm_Main::FormShow); });
    }
}

void TFrm_Main::FormShow() {
    const OpenResult opened =
        OpenSiteDatabase(AdoConn, std::filesystem::path(m_settings.dataDirectory.toStdString()));
    const QString message = ReasonText(opened.message);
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
    run.parallel = current.parallel;
    run.ratePerMin = current.ratePerMin;
    run.proxy = current.proxy;
    run.readTimeout = std::chrono::seconds(current.queryTimeoutSeconds);
    run.historyKeepDays = current.historyKeepDays;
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

void TFrm_Main::ShowFilterOutcome() {
    FilterPanel->setVisible(DBGridEh1->filtering() && DBGridEh1->shownRowCount() == 0);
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
    // The schedule reads the settings every minute: a problem is told once for each state of
    // the file, and again only after the file has changed.
    std::string seen = loaded.text;
    for (const SettingMessage& problem : loaded.problems)
        seen += '\0' + problem.en;
    if (loaded.problems.empty()) {
        m_problemsShownFor.reset();
    } else if (m_problemsShownFor != seen) {
        m_problemsShownFor = std::move(seen);
        for (const SettingMessage& problem : loaded.problems)
            ShowNotice(QString::fromStdString(problem.zh), nkWarning);
    }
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
    // A page that cannot be opened is named in a box, over the window when it shows.
    OpenPage(isVisible() ? this : nullptr, m_settings.homePage);
}

void TFrm_Main::N5Click() {
    OpenPage(isVisible() ? this : nullptr, m_settings.homePage);
}

} // namespace ardentia
