/*
 * Drives the core batch run from the GUI. The constructor hands the run a set of callbacks. They
 * move the progress bar, emit the window's signals, and sort each site's outcome into a run notice
 * and three lists. Each run clears that state and runs to its end. It then expires old history,
 * emits the run notice, and shows the lists in message boxes.
 */
#include "app/BatchCheck.h"

#include "app/EventPump.h"
#include "check/HistoryRetention.h"
#include "shell/MessageBox.h"
#include "shell/MsgFrm.h"
#include "shell/ReasonText.h"
#include "store/SiteDataset.h"

#include <QCoreApplication>
#include <QProgressBar>
#include <exception>
#include <utility>

namespace ardentia {

namespace {

// The most failed sites the box after a run lists by name.
constexpr qsizetype kMostListedFailures = 50;

} // namespace

// The callbacks capture this. m_run is the last member declared, so every member they touch is
// already built when it takes them.
BatchCheck::BatchCheck(SiteDatabase& AdoConn, SiteDataset& AdoSiteInfo, QProgressBar& ProgressBar1,
                       BatchRunSettings settings, QWidget* window)
    : QObject(window), m_sites(&AdoSiteInfo), m_progress(&ProgressBar1), m_window(window),
      m_database(&AdoConn), m_run(AdoConn, AdoSiteInfo, std::move(settings), callbacks()) {}

BatchRunCallbacks BatchCheck::callbacks() {
    BatchRunCallbacks callbacks;
    // Each run sets the bar's range to 0..maximum and restarts it at zero.
    callbacks.started = [this](int maximum) {
        emit runningChanged(true);
        m_progress->setRange(0, maximum);
        m_progress->setValue(0);
        m_progress->show();
    };
    callbacks.progressed = [this](int position) { m_progress->setValue(position); };
    callbacks.checking = [this](int number, int maximum, const std::string& domain) {
        emit checking(QStringLiteral("正在检查 %1/%2：%3")
                          .arg(number)
                          .arg(maximum)
                          .arg(QString::fromStdString(domain)));
    };
    // Every checked site goes into the notice. Its outcome then files it into at most one of the
    // three lists, named by its site id and its domain, or its address when the domain is empty
    // (always the address for NoDomain).
    callbacks.siteChecked = [this](const SiteReport& report) {
        m_notice.add(report);
        if (report.changed)
            ++m_changed;
        if (report.outcome == FilingOutcome::NotStored)
            m_notStored.push_back(
                QStringLiteral("%1（%2）：%3")
                    .arg(QString::fromStdString(report.siteId),
                         QString::fromStdString(report.domain.empty() ? report.address
                                                                      : report.domain),
                         ReasonText(report.failure)));
        if (report.outcome == FilingOutcome::QueryFailed)
            m_queryFailed.push_back(
                QStringLiteral("%1（%2）：查询失败：%3")
                    .arg(QString::fromStdString(report.siteId),
                         QString::fromStdString(report.domain.empty() ? report.address
                                                                      : report.domain),
                         ReasonText(report.failure)));
        if (report.outcome == FilingOutcome::NoDomain)
            m_noDomain.push_back(QStringLiteral("%1（%2）：没有可查询的域名")
                                     .arg(QString::fromStdString(report.siteId),
                                          QString::fromStdString(report.address)));
    };
    callbacks.letEventsThrough = [] { QCoreApplication::processEvents(QEventLoop::AllEvents); };
    callbacks.runBeside = EventPump::runBeside;
    // A positive count starts a wait, which is counted in the notice and sent with the latest
    // query failure's reason; zero ends the wait and sends an empty reason.
    callbacks.backingOff = [this](int seconds, int failures) {
        if (seconds > 0)
            m_notice.backedOff(failures);
        emit backingOff(seconds, seconds > 0
                                     ? ReasonText(m_run.lastQueryFailure())
                                     : QString());
    };
    callbacks.warned = [](const std::string& message) {
        ShowNotice(ReasonText(message), nkWarning);
    };
    callbacks.ended = [this](BatchRunEnd end) {
        emit runningChanged(false);
        // After a failure the bar stays where the run stopped.
        if (end == BatchRunEnd::Failed)
            return;
        m_progress->hide();
        const std::string_view notice = end == BatchRunEnd::Stopped   ? kBatchRunStoppedNotice
                                        : end == BatchRunEnd::GivenUp ? kBatchRunGivenUpNotice
                                                                      : kBatchRunDoneNotice;
        QString text = QString::fromUtf8(notice.data(), static_cast<qsizetype>(notice.size()));
        // E.g. a completed run with 3 failed queries shows the done notice followed by "3
        // 个网站查询失败。", as a warning rather than info.
        if (!m_queryFailed.isEmpty())
            text += QStringLiteral("%1 个网站查询失败。").arg(m_queryFailed.size());
        ShowNotice(text,
                   end == BatchRunEnd::GivenUp || !m_queryFailed.isEmpty() ? nkWarning : nkInfo);
        // Changed filings get a warning of their own, after the end notice.
        if (m_changed > 0)
            ShowNotice(QStringLiteral("%1 个网站的备案情况发生变化").arg(m_changed), nkWarning);
    };
    return callbacks;
}

void BatchCheck::stop() {
    m_run.requestStop();
}

// A running batch keeps its settings: the new ones are dropped, not queued.
void BatchCheck::run(BatchRunSettings settings) {
    if (m_run.isRunning())
        return;
    m_run.setSettings(std::move(settings));
    run();
}

void BatchCheck::run() {
    if (m_run.isRunning())
        return;
    // Per-run state is reset before the run, so the boxes below list only this run's sites.
    m_notStored.clear();
    m_noDomain.clear();
    m_queryFailed.clear();
    m_changed = 0;
    m_notice.begin();
    try {
        const BatchRunEnd end = m_run.run();
        // Returns before any notice is emitted or box shown.
        if (end == BatchRunEnd::AlreadyRunning)
            return;
        // An empty result with the dataset closed is reported as a failure, not just as nothing to
        // check.
        if (end == BatchRunEnd::NothingToCheck && !m_sites->isOpen())
            m_notice.failed("网站数据库未打开");
        // After the run, in a transaction of its own: the results never wait for it.
        if (end != BatchRunEnd::NothingToCheck)
            if (const auto refused =
                    ExpireHistoryAfterRun(*m_database, m_run.settings().historyKeepDays))
                ShowNotice(QStringLiteral("过期的检查历史未能删除：") + ReasonText(*refused),
                           nkWarning);
        // Emitted before the boxes below, so listeners see the run's outcome first.
        emit runNoticeReady(m_notice.finish(end, m_sites));
    } catch (const std::exception& error) {
        m_notice.failed(error.what());
        emit runNoticeReady(m_notice.finish(BatchRunEnd::Failed, m_sites));
        MessageBox::Error(m_window, QString::fromUtf8(error.what()));
    }
    if (!m_notStored.isEmpty()) {
        // std::exchange empties the member while keeping the list, so no site carries over into a
        // later run.
        const QStringList sites = std::exchange(m_notStored, {});
        MessageBox::Information(m_window, QStringLiteral("以下 %1 个网站的检查结果未能写入数据库，"
                                                         "记录保持原样：\n")
                                                  .arg(sites.size()) +
                                              sites.join(QLatin1Char('\n')));
    }
    if (!m_noDomain.isEmpty()) {
        const QStringList sites = std::exchange(m_noDomain, {});
        MessageBox::Information(
            m_window, QStringLiteral("以下 %1 个网站未向备案系统查询：\n").arg(sites.size()) +
                          sites.join(QLatin1Char('\n')));
    }
    if (!m_queryFailed.isEmpty()) {
        QStringList sites = std::exchange(m_queryFailed, {});
        const qsizetype all = sites.size();
        // A box that fits on the screen: a registry that failed every query lists them all.
        if (all > kMostListedFailures) {
            sites = sites.mid(0, kMostListedFailures);
            sites.push_back(QStringLiteral("……另有 %1 个网站").arg(all - kMostListedFailures));
        }
        MessageBox::Information(m_window,
                                QStringLiteral("以下 %1 个网站查询失败，记录保持原样：\n").arg(all) +
                                    sites.join(QLatin1Char('\n')));
    }
}

} // namespace ardentia
