/*
 * Paces query starts by one interval computed at construction. acquire, holdUntil and stop share
 * the hold, next-start and stopped state under one mutex, and the latter two wake every waiter so
 * it re-reads that state.
 */
#include "check/RatePacer.h"

#include <algorithm>

namespace ardentia {
namespace {

RatePacer::Clock::duration IntervalOf(int perMinute, std::chrono::milliseconds gap) {
    using Clock = RatePacer::Clock;
    using namespace std::chrono;
    Clock::duration interval = duration_cast<Clock::duration>(std::max(gap, milliseconds::zero()));
    if (perMinute > 0) {
        // Rounded up: never more than perMinute starts in 60 s.
        const auto minute = duration_cast<Clock::duration>(minutes(1)).count();
        // Ceiling division in clock ticks: with 7 per minute, 60 s / 7 rounds up, so seven starts
        // span at least 60 s. A negative gap counts as zero.
        const Clock::duration spread((minute + perMinute - 1) / perMinute);
        interval = std::max(interval, spread);
    }
    return interval;
}

} // namespace

RatePacer::RatePacer(int perMinute, std::chrono::milliseconds gap, Now now, WaitUntil wait)
    : m_now(now ? std::move(now) : Now([] { return Clock::now(); })),
      m_wait(wait ? std::move(wait)
                  : WaitUntil([](std::condition_variable& wake, std::unique_lock<std::mutex>& lock,
                                 Clock::time_point until) { wake.wait_until(lock, until); })),
      m_interval(IntervalOf(perMinute, gap)) {}

bool RatePacer::acquire() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        if (m_stopped)
            return false;
        Clock::time_point allowed = m_hold;
        if (m_started)
            allowed = std::max(allowed, m_next);
        const Clock::time_point now = m_now();
        if (now >= allowed) {
            m_started = true;
            // The next start is counted from this start's actual time. With a 10 s interval, a
            // start at 0 s makes one asked for at 3 s wait until 10 s.
            m_next = now + m_interval;
            return true;
        }
        // The wait may return early or be woken by a new hold or stop, so the loop recomputes the
        // allowed time.
        m_wait(m_wake, lock, allowed);
    }
}

void RatePacer::holdUntil(Clock::time_point until) {
    {
        const std::lock_guard lock(m_mutex);
        m_hold = std::max(m_hold, until);
    }
    // Waiters recompute their time.
    m_wake.notify_all();
}

void RatePacer::stop() {
    {
        const std::lock_guard lock(m_mutex);
        m_stopped = true;
    }
    m_wake.notify_all();
}

bool RatePacer::stopped() const {
    const std::lock_guard lock(m_mutex);
    return m_stopped;
}

} // namespace ardentia
