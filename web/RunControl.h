#pragma once
// What the console asks of the core's run driver, the one piece through which the desktop
// program, korvane-cli and the console start, stop and follow batch checks. The console's run
// routes (POST /api/v1/runs, POST /api/v1/runs/current/stop, GET /api/v1/runs/current,
// GET /api/v1/events) and the schedule kept by the server call it; a console made without one
// answers none of them.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace ardentia::web {

// A run in hand, by whichever program started it.
struct RunProgress {
    std::int64_t runId = 0;
    std::size_t done = 0;  // n
    std::size_t total = 0; // N
    std::optional<std::int64_t> siteId;
    std::string domain; // the site in hand's query domain
    bool ours = false;  // started by this server
};

enum class RunStart {
    Started,
    Busy, // a program is running a check on this database (its run lock is held)
};

class RunControl {
public:
    virtual ~RunControl() = default;
    // Starts a check of the whole list, or the continuation of the last unfinished run.
    virtual RunStart start(bool resume) = 0;
    // Asks the run this server started to stop, as "停止检查" does; false when it runs none.
    virtual bool stop() = 0;
    // The run in hand on this database, by any program; nullopt when none runs.
    virtual std::optional<RunProgress> current() = 0;
    // The next run the schedule (schedule_hours) will start, "YYYY-MM-DD HH:MM:SS"; nullopt
    // without a schedule.
    virtual std::optional<std::string> nextScheduled() = 0;
    // Registry queries that failed since the server started.
    virtual std::uint64_t queriesFailed() = 0;
};

} // namespace ardentia::web
