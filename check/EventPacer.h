#pragma once
// Lets a caller's events through at a steady pace across all the waits of a check (the request,
// the name resolution, the sites one after another), so that a window stays responsive: each wait
// asks how long it may block before the events are due again.

#include <algorithm>
#include <chrono>
#include <functional>

namespace ardentia {

// Called while a check waits, so that a window can repaint and answer input. It must not start
// another check, nor move, change or reopen the site list.
using LetEventsThrough = std::function<void()>;

// The longest time between two calls of a pacer's callback while a check waits.
inline constexpr std::chrono::milliseconds kLetEventsThroughInterval{50};

class EventPacer {
public:
    using Clock = std::chrono::steady_clock;

    // An empty callback makes a pacer that never calls anything.
    explicit EventPacer(LetEventsThrough letEventsThrough = {})
        : m_letEventsThrough(std::move(letEventsThrough)), m_last(Clock::now()) {}

    bool active() const { return static_cast<bool>(m_letEventsThrough); }

    void letThrough() {
        if (m_letEventsThrough)
            m_letEventsThrough();
        m_last = Clock::now();
    }

    void letThroughWhenDue() {
        if (Clock::now() - m_last >= kLetEventsThroughInterval)
            letThrough();
    }

    // How long a wait may block before the events are due; never more than the interval.
    Clock::duration untilDue() const {
        const Clock::duration left = kLetEventsThroughInterval - (Clock::now() - m_last);
        return std::clamp(left, Clock::duration::zero(),
                          Clock::duration(kLetEventsThroughInterval));
    }

private:
    LetEventsThrough m_letEventsThrough;
    Clock::time_point m_last;
};

} // namespace ardentia
