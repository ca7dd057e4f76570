#pragma once
// RunNotifier: the desktop program's alerts after a run, sent on a worker thread so that neither
// the window nor the run's results wait for them. Each channel that fails is told on the window's
// thread as the warning notice "通知发送失败：<channel>：<reason>". The test message of the
// 通知 page goes the same way.

#include "notify/NotifyAfterRun.h"

#include <QObject>
#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace ardentia {

class RunNotifier : public QObject {
    Q_OBJECT
public:
    explicit RunNotifier(QObject* parent = nullptr);
    // Abandons what is still being sent and waits for the worker to end.
    ~RunNotifier() override;

    // After a run whose results are stored: sends the alert when settings.on asks for it and
    // returns at once. Each failed channel's warning goes to warn (default: the warning notice);
    // done gets every result. Both are called on this object's thread.
    void NotifyAfterRunInBackground(const NotifySettings& settings, const RunNotice& notice);
    // The test message to the channels set in settings (all of them), results to done.
    void SendTestInBackground(const NotifySettings& settings);

    // Where a failed channel's warning goes; the default shows the warning notice.
    std::function<void(const ChannelResult&)> warn;
    // Every result once all channels are done (none when the rule sent nothing).
    std::function<void(const std::vector<ChannelResult>&)> done;
    // For tests: the options the sending uses.
    NotifyOptions options;

    bool busy() const { return m_busy; }

private:
    void startWorker(std::function<std::vector<ChannelResult>(const NotifyOptions&)> job,
                     bool warnEach);
    void finished(std::vector<ChannelResult> results, bool warnEach);

    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> ended;
    };
    std::atomic<bool> m_cancel{false};
    std::vector<Worker> m_workers;
    int m_running = 0;
    bool m_busy = false;
};

} // namespace ardentia
