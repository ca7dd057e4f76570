#pragma once
// The site database's record of batch runs: when each began, how it ended (completed, stopped on
// request, given up while the registry stayed unreachable, or cut off because the program died),
// and the last site whose result was stored, so
// that a run that did not complete can be continued after that site.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ardentia {

class SiteDatabase;

enum class RunEnding { Running, Completed, Stopped, CutOff, GivenUp };

// "running", "completed", "stopped", "cut_off", "given_up"
std::string_view RunEndingName(RunEnding ending);

struct RunRecord {
    std::int64_t id = 0;
    std::string startedAt; // "YYYY-MM-DD HH:MM:SS"
    std::optional<std::string> endedAt;
    RunEnding ending = RunEnding::Running;
    std::optional<std::int64_t> lastSiteId;  // the last site whose result was stored
    std::optional<std::int64_t> resumedFrom; // the run this one continued
    // The history's last store number when the run began (its newest row's id, or the number of
    // a later extension of a row): every row added or extended since has a higher one (none for
    // records of earlier versions).
    std::optional<std::int64_t> historyFrom;
};

// What tells a live run from a dead one: an advisory lock (an open file description lock) on the
// byte at the run's id in the file beside the site database named by kRunLockSuffix, held by the
// running program for the run's length. The system lets it go when the program dies, whatever
// becomes of its process id, and other machines sharing the file see it too. Records of earlier
// versions, which held no such lock, are judged by their host and process id as before.
inline constexpr std::string_view kRunLockSuffix = "-runs";

class RunLiveLock {
public:
    RunLiveLock() = default;
    ~RunLiveLock();
    RunLiveLock(const RunLiveLock&) = delete;
    RunLiveLock& operator=(const RunLiveLock&) = delete;
    bool held() const { return m_fd >= 0; }
    void release();

private:
    friend struct RunLiveLockAccess;
    int m_fd = -1;
};

// Every function throws Error when the database refuses (no connection, a lock held past the
// busy time-out, a file that cannot gain the run table).
namespace RunLog {

// Notes a run beginning now in this process; returns its id. lastSiteId: where a continued run
// begins (its sites come after that one). lock, when given, receives the run's live lock (left
// without one where the file beside the database cannot be made or locked).
std::int64_t Begin(SiteDatabase& database, const std::string& startedAt,
                   std::optional<std::int64_t> resumedFrom = {},
                   std::optional<std::int64_t> lastSiteId = {}, RunLiveLock* lock = nullptr);
// Notes the last site whose result was stored; meant to go into the results' own transaction.
void NoteStored(SiteDatabase& database, std::int64_t runId, std::int64_t siteId);
void End(SiteDatabase& database, std::int64_t runId, RunEnding ending, const std::string& endedAt);

// The newest run; a run noted as running whose program no longer holds its live lock (or, for a
// record of an earlier version, whose process no longer lives on this machine) reads as CutOff.
// nullopt when no run was ever noted.
std::optional<RunRecord> Last(SiteDatabase& database);

// The newest run when it did not complete (stopped, cut off or given up): the one a run may
// continue.
std::optional<RunRecord> Unfinished(SiteDatabase& database);
// Where the chain of runs this one continues began (its own start when it continued none): the
// first run's start time, and the history's last store number then (none for records of earlier
// versions).
struct ChainStart {
    std::string startedAt;
    std::optional<std::int64_t> historyFrom;
};
ChainStart ChainStartOf(SiteDatabase& database, const RunRecord& run);

} // namespace RunLog

} // namespace ardentia
