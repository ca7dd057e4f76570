#include "app/RunSchedule.h"

#include <QTimer>

namespace ardentia {

RunSchedule::RunSchedule(Hooks hooks, QObject* parent)
    : QObject(parent), m_hooks(std::move(hooks)),
      m_clock([] { return std::chrono::steady_clock::now(); }), m_timer(new QTimer(this)) {
    m_timer->setInterval(std::chrono::minutes(1));
    connect(m_timer, &QTimer::timeout, this, &RunSchedule::poll);
    m_timer->start();
    poll();
}

void RunSchedule::poll() {
    const auto now = m_clock();
    const int hours = m_hooks.hours ? m_hooks.hours() : 0;
    if (hours <= 0) {
        m_hours = 0;
        m_nextDue.reset();
        return;
    }
    if (hours != m_hours) {
        // Turned on, or its period changed: counted from now (or from the last scheduled run
        // when there was one, so that shortening the period does not wait a whole new period).
        if (m_hours == 0)
            m_from = now;
        m_hours = hours;
    }
    m_nextDue = m_from + std::chrono::hours(hours);
    if (now < *m_nextDue)
        return;
    // Due: it waits for a run going on or an open dialog, and looks again next time.
    if (m_hooks.canStart && !m_hooks.canStart())
        return;
    m_from = now;
    m_nextDue = m_from + std::chrono::hours(hours);
    if (m_hooks.start)
        m_hooks.start();
}

} // namespace ardentia
