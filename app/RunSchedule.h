#pragma once
// The scheduled re-check of the whole list while the program runs (also hidden in the tray):
// every N hours, N read from the settings each time the schedule looks, 0 meaning off. A run
// that falls due while another one goes on or while a dialog of the program is open waits for
// them. The clock is a seam: tests drive the schedule with a clock of their own.

#include <QObject>
#include <chrono>
#include <functional>
#include <optional>

class QTimer;

namespace ardentia {

class RunSchedule : public QObject {
    Q_OBJECT
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    struct Hooks {
        std::function<int()> hours;     // the schedule setting now; 0: off
        std::function<bool()> canStart; // no run going on, no dialog open
        std::function<void()> start;    // starts the run (returns when it has ended)
    };

    // Looks every interval (a minute) with the real clock.
    RunSchedule(Hooks hooks, QObject* parent);

    // Another clock: the schedule counts afresh from its now at the next look.
    void setClock(Clock clock) {
        m_clock = std::move(clock);
        m_hours = 0;
    }
    // Looks now: starts the run when it is due and may start.
    void poll();
    // When the next run falls due; nullopt while the schedule is off.
    std::optional<std::chrono::steady_clock::time_point> nextDue() const { return m_nextDue; }

private:
    Hooks m_hooks;
    Clock m_clock;
    QTimer* m_timer;
    int m_hours = 0;
    std::chrono::steady_clock::time_point m_from{}; // the schedule counts from here
    std::optional<std::chrono::steady_clock::time_point> m_nextDue;
};

} // namespace ardentia
