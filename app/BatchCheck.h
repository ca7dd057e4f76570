#pragma once
// The batch check in the main window (ToolButton6Click): drives the core's batch run and shows it.
// While it runs the progress bar steps, the window's events are let through during every request
// (the window repaints, hides and shows, the tray menu answers), and runningChanged tells the
// window to disable the start button and the commands that change the list. A run that went
// through ends with the notice "批量检查网站备案情况完成！" and the list reloaded; the sites whose
// answers the database refused follow in one message box, each with the database's reason, and
// the sites that were not asked for want of a query domain in another, the sites whose query
// failed, each with its reason, in a third.

#include "check/BatchRun.h"
#include "check/RunNoticeBuilder.h"

#include <QObject>
#include <QStringList>

class QProgressBar;
class QWidget;

namespace ardentia {

class SiteDatabase;
class SiteDataset;

class BatchCheck : public QObject {
    Q_OBJECT
public:
    // window: the parent of the error box.
    BatchCheck(SiteDatabase& AdoConn, SiteDataset& AdoSiteInfo, QProgressBar& ProgressBar1,
               BatchRunSettings settings, QWidget* window);

    // Runs the whole batch and returns when it has ended. An error (the data file cannot be
    // opened, the list cannot be read) is shown in an error box.
    void run();
    // The same with these settings (the registry host, the pause, a run to continue).
    void run(BatchRunSettings settings);
    const BatchRunSettings& settings() const { return m_run.settings(); }
    bool isRunning() const { return m_run.isRunning(); }
    // Stops a run at once (a query in flight dropped, an answer in hand stored); it ends with
    // "批量检查已停止。".
    void stop();

signals:
    // True when a run begins, false when it ends, whatever the end.
    void runningChanged(bool running);
    // The run waits after registry queries that failed one after another: the seconds left;
    // 0 when the wait is over. reason: why the latest of them failed.
    void backingOff(int seconds, const QString& reason);
    // The site in hand: "正在检查 12/45：example.com".
    void checking(const QString& text);
    // The run has ended (its results stored, its end notice shown) or could not start: what the
    // alerts tell of it. Emitted before any message box of the run's end.
    void runNoticeReady(const ardentia::RunNotice& notice);

private:
    BatchRunCallbacks callbacks();

    // Sites whose answer the database refused during the run: shown after its end.
    QStringList m_notStored;
    // Sites without a query domain, not asked: shown after the run's end as well.
    QStringList m_noDomain;
    // Sites whose registry query failed, with the reason: shown after the run's end too.
    QStringList m_queryFailed;
    int m_changed = 0; // sites whose filing changed in the run
    RunNoticeBuilder m_notice;
    SiteDataset* m_sites;
    QProgressBar* m_progress;
    QWidget* m_window;
    SiteDatabase* m_database;
    BatchRun m_run;
};

} // namespace ardentia
