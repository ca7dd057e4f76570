/*
 * Runs each sending job on its own std::thread and brings the results back to the object's thread.
 * startWorker joins workers that have ended, counts the new one as running, and has its thread
 * post finished through a queued call when the job returns. finished clears busy when the count
 * reaches zero and hands the results to warn and done. The destructor raises the cancel flag and
 * joins every thread.
 */
#include "app/RunNotifier.h"

#include "shell/MsgFrm.h"
#include "shell/ReasonText.h"

#include <QMetaObject>
#include <QString>

namespace ardentia {

RunNotifier::RunNotifier(QObject* parent) : QObject(parent) {
    // The default turns a failed channel into a warning notice.
    warn = [](const ChannelResult& result) {
        ShowNotice(ReasonText(FailureNotice(result)), nkWarning);
    };
}

RunNotifier::~RunNotifier() {
    // Set before joining: jobs see it through options.cancel, and a thread that ends afterwards
    // posts nothing to an object being destroyed.
    m_cancel = true;
    for (Worker& worker : m_workers)
        worker.thread.join();
}

void RunNotifier::NotifyAfterRunInBackground(const NotifySettings& settings,
                                             const RunNotice& notice) {
    if (!ShouldNotify(settings.on, notice))
        return;
    startWorker(
        [settings, notice](const NotifyOptions& options) {
            return NotifyAfterRun(settings, notice, options);
        },
        true);
}

void RunNotifier::SendTestInBackground(const NotifySettings& settings) {
    startWorker(
        [settings](const NotifyOptions& options) { return SendTestNotice(settings, {}, options); },
        false);
}

void RunNotifier::startWorker(std::function<std::vector<ChannelResult>(const NotifyOptions&)> job,
                              bool warnEach) {
    // Workers that have ended are joined here rather than kept to the end.
    std::erase_if(m_workers, [](Worker& worker) {
        if (!*worker.ended)
            return false;
        worker.thread.join();
        return true;
    });
    // Counts jobs started but not yet finished, so busy stays true while runs overlap.
    ++m_running;
    m_busy = true;
    NotifyOptions sending = options;
    sending.cancel = &m_cancel;
    // Shared by the thread and its Worker entry, so the flag stays valid for whichever of them
    // lets go last.
    auto ended = std::make_shared<std::atomic<bool>>(false);
    std::thread thread([this, job = std::move(job), sending, warnEach, ended] {
        std::vector<ChannelResult> results = job(sending);
        *ended = true;
        if (m_cancel)
            return;
        // This object outlives the thread (its destructor joins it): the call is queued to it.
        QMetaObject::invokeMethod(
            this,
            [this, results = std::move(results), warnEach]() mutable {
                finished(std::move(results), warnEach);
            },
            Qt::QueuedConnection);
    });
    m_workers.push_back({std::move(thread), std::move(ended)});
}

void RunNotifier::finished(std::vector<ChannelResult> results, bool warnEach) {
    if (--m_running == 0)
        m_busy = false;
    if (warnEach && warn)
        for (const ChannelResult& result : results)
            if (!result.ok)
                warn(result);
    if (done)
        done(results);
}

} // namespace ardentia
