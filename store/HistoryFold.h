#pragma once
// Folding a history of one row a check (as earlier versions kept it) into streaks: each run of
// consecutive results of a site equal in all but their time and IP address becomes one row that
// keeps the first time, the last time, the count and the last IP address. Done once, when a file
// of an earlier version is first opened, inside the upgrade's one transaction: a fold that does
// not commit (the program killed, a full disk) leaves the file as it was.

#include <cstdint>
#include <functional>
#include <string>

namespace ardentia {

namespace sqlite {
class Connection;
}

// What a fold is doing, for a line on standard error or a notice while a large file is folded.
struct HistoryFoldProgress {
    enum class Stage {
        Began,    // rowsTotal rows are to be read
        Working,  // rowsRead of rowsTotal read so far (about twice a second)
        Finished, // committed: rowsTotal rows became rowsKept
        Failed,   // not done, the file as it was; reason says why (tried again at a later open)
    };
    Stage stage = Stage::Began;
    std::int64_t rowsTotal = 0;
    std::int64_t rowsRead = 0;
    std::int64_t rowsKept = 0;
    std::string reason;
};

// Called on the thread doing the fold, while its transaction is open: it may print, show or let
// events through, but must not use the site database (no statement on any connection to it would
// get through before the fold ends).
using HistoryFoldListener = std::function<void(const HistoryFoldProgress&)>;

// Working is reported at most once in this many milliseconds.
inline constexpr int kFoldReportIntervalMs = 500;

// Rebuilds the table sitehistory (with the column domain, without the streak columns) as a table
// of streaks, inside the caller's open transaction: the rows read in id order, each streak kept as
// one row with its first result's id, checked_at and changed, the last one's checked_at as
// last_checked_at and siteIP, the number of results as checks, and the last one's id as seq (so
// that a run's mark taken before the fold still tells what was stored after it). The table's id
// counter is kept, so that no id is given twice. Reports Began and Working; returns the number of
// rows kept. Throws Error.
std::int64_t FoldHistoryTable(sqlite::Connection& connection, const HistoryFoldListener& listener,
                              std::int64_t& rowsTotal);

} // namespace ardentia
