#include "app/BatchCheck.h"

#include "shell/MessageBox.h"
#include "shell/MsgFrm.h"

#include <QCoreApplication>
#include <QProgressBar>
#include <exception>

namespace ardentia {

BatchCheck::BatchCheck(SiteDatabase& AdoConn, SiteDataset& AdoSiteInfo, QProgressBar& ProgressBar1,
                       BatchRunSettings settings, QWidget* window)
    : QObject(window), m_progress(&ProgressBar1), m_window(window),
      m_run(AdoConn, AdoSiteInfo, std::move(settings), callbacks()) {}

BatchRunCallbacks BatchCheck::callbacks() {
    BatchRunCallbacks callbacks;
    callbacks.started = [this](int maximum) {
        emit runningChanged(true);
        m_progress->setRange(0, maximum);
        m_progress->setValue(0);
        m_progress->show();
    };
    callbacks.progressed = [this](int position) { m_progress->setValue(position); };
    callbacks.letEventsThrough = [] { QCoreApplication::processEvents(QEventLoop::AllEvents); };
    callbacks.ended = [this](bool completed) {
        emit runningChanged(false);
        // After a failure the bar stays where the run stopped.
        if (!completed)
            return;
        m_progress->hide();
        ShowNotice(QString::fromUtf8(kBatchRunDoneNotice.data(),
                                     static_cast<qsizetype>(kBatchRunDoneNotice.size())),
                   nkInfo);
    };
    return callbacks;
}

void BatchCheck::run() {
    if (m_run.isRunning())
        return;
    try {
        m_run.run();
    } catch (const std::exception& error) {
        MessageBox::Error(m_window, QString::fromUtf8(error.what()));
    }
}

} // namespace ardentia
