#include "app/EventPump.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QPointer>
#include <QThreadPool>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>

namespace ardentia {

namespace {

// One thread, kept: the run checks its sites one after the other, and starting a thread for each
// would cost more than many a check.
QThreadPool& PumpThreads() {
    static QThreadPool* const pool = [] {
        auto* threads = new QThreadPool(QCoreApplication::instance());
        threads->setMaxThreadCount(1);
        threads->setExpiryTimeout(-1);
        return threads;
    }();
    return *pool;
}

// What the worker tells the GUI thread; shared, so that either may be the last to let go.
struct Outcome {
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    std::exception_ptr error;
};

} // namespace

void EventPump::runBeside(const std::function<void()>& work) {
    auto outcome = std::make_shared<Outcome>();
    QEventLoop loop;
    QPointer<QEventLoop> waiting(&loop);
    PumpThreads().start([outcome, &work, waiting] {
        std::exception_ptr error;
        try {
            work();
        } catch (...) {
            error = std::current_exception();
        }
        {
            const std::lock_guard lock(outcome->mutex);
            outcome->done = true;
            outcome->error = error;
        }
        outcome->finished.notify_all();
        // Wakes the GUI thread's loop at once; run there, where the loop lives and dies.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [waiting] {
                if (waiting)
                    waiting->quit();
            },
            Qt::QueuedConnection);
    });

    const auto isDone = [&] {
        const std::lock_guard lock(outcome->mutex);
        return outcome->done;
    };
    if (!isDone())
        loop.exec();
    if (!isDone()) {
        // The loop was ended from outside (the application is quitting): no more events, but
        // the work still holds what the caller gave it.
        std::unique_lock lock(outcome->mutex);
        outcome->finished.wait(lock, [&] { return outcome->done; });
    }
    if (outcome->error)
        std::rethrow_exception(outcome->error);
}

void EventPump::letEventsThrough() {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

} // namespace ardentia
