#pragma once
// Paces the starts of registry queries that run side by side: at most so many starts in any
// 60 s, spread evenly (a token bucket that holds one token, refilled every 60 s / rate), and at
// least a given gap between two starts. Every thread of a run asks the one pacer before it starts
// a query. The clock and the wait are seams, so that tests drive the pacer without waiting.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace ardentia {

class RatePacer {
public:
    using Clock = std::chrono::steady_clock;
    // The time now.
    using Now = std::function<Clock::time_point()>;
    // Blocks on the pacer's condition (lock held, as std::condition_variable::wait_until takes
    // it) until the time given or until woken; may return early. A test's wait moves its clock.
    using WaitUntil = std::function<void(std::condition_variable& wake,
                                         std::unique_lock<std::mutex>& lock,
                                         Clock::time_point until)>;

    // perMinute: the most starts in any 60 s; 0: no cap. gap: the least time between two starts
    // (a run with one query at a time has its own pause between queries, and gives 0 here).
    // Without seams: the steady clock and a real wait.
    RatePacer(int perMinute, std::chrono::milliseconds gap, Now now = {}, WaitUntil wait = {});

    RatePacer(const RatePacer&) = delete;
    RatePacer& operator=(const RatePacer&) = delete;

    // Waits until a query may start and counts it as started: true. False, at once and counting
    // nothing, once stop() was called (also when it is called during the wait).
    bool acquire();

    // Holds back every start, waiting ones included, until the given time (a back-off that all
    // queries share). A time earlier than the current hold changes nothing.
    void holdUntil(Clock::time_point until);

    // Wakes every waiter; acquire() says false from now on.
    void stop();
    bool stopped() const;

    // The least time between two starts: the larger of 60 s / perMinute and the gap.
    Clock::duration interval() const { return m_interval; }

private:
    Now m_now;
    WaitUntil m_wait;
    Clock::duration m_interval;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stopped = false;
    bool m_started = false;       // a start was counted: m_next holds
    Clock::time_point m_next{};   // the earliest time of the next start
    Clock::time_point m_hold{};   // no start before this
};

} // namespace ardentia
