// The event pump of the batch check: blocking work done beside the GUI thread while that thread
// handles its events as they come, the work's error passed on, and the work waited for even when
// the application is told to quit meanwhile.
#include "app/EventPump.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace ardentia::test {
namespace {

using namespace std::chrono_literals;

// Events sent to the GUI thread one after another, each waiting for the one before to be
// handled, as a screen reader's requests come.
class PingPong {
public:
    // Sends count events from another thread; true when each was handled within the time.
    bool play(int count, std::chrono::milliseconds each) {
        for (int i = 0; i < count; ++i) {
            {
                const std::lock_guard lock(m_mutex);
                m_answered = false;
            }
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [this] {
                    {
                        const std::lock_guard lock(m_mutex);
                        m_answered = true;
                    }
                    m_signal.notify_all();
                },
                Qt::QueuedConnection);
            std::unique_lock lock(m_mutex);
            if (!m_signal.wait_for(lock, each, [this] { return m_answered; }))
                return false;
        }
        return true;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_signal;
    bool m_answered = false;
};

TEST(EventPumpTest, EventsAreHandledWhileTheWorkBlocks) {
    const QThread* gui = QThread::currentThread();
    const QThread* worker = nullptr;
    bool allAnswered = false;
    // The work blocks until a hundred events have been handled one after another: it ends only
    // if the GUI thread handles them while the work goes on.
    EventPump::runBeside([&] {
        worker = QThread::currentThread();
        PingPong pings;
        allAnswered = pings.play(100, 10s);
    });
    EXPECT_NE(worker, gui);
    EXPECT_TRUE(allAnswered);
}

TEST(EventPumpTest, WorkIsDoneInOrderOnOneKeptThread) {
    std::vector<const QThread*> threads;
    std::vector<int> order;
    for (int i = 0; i < 3; ++i)
        EventPump::runBeside([&, i] {
            threads.push_back(QThread::currentThread());
            order.push_back(i);
        });
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(threads[0], threads[1]);
    EXPECT_EQ(threads[1], threads[2]);
}

TEST(EventPumpTest, TheWorksErrorIsThrownToTheCaller) {
    EXPECT_THROW(EventPump::runBeside([] { throw std::runtime_error("no answer"); }),
                 std::runtime_error);
    // The pump goes on working after it.
    bool done = false;
    EventPump::runBeside([&] { done = true; });
    EXPECT_TRUE(done);
}

TEST(EventPumpTest, AQuitDuringTheWorkStillWaitsForIt) {
    std::atomic<bool> finished{false};
    QTimer::singleShot(0, QCoreApplication::instance(), [] { QCoreApplication::exit(0); });
    EventPump::runBeside([&] {
        std::this_thread::sleep_for(300ms); // the quit comes meanwhile
        finished = true;
    });
    EXPECT_TRUE(finished);
    // Clears the quit for the tests after this one: exec starts afresh and ends at once.
    QTimer::singleShot(0, QCoreApplication::instance(), &QCoreApplication::quit);
    QCoreApplication::exec();
}

} // namespace
} // namespace ardentia::test
