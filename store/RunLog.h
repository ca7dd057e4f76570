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
};

// Every function throws Error when the database refuses (no connection, a lock held past the
// busy time-out, a file that cannot gain the run table).
namespace RunLog {

// Notes a run beginning now in this process; returns its id. lastSiteId: where a continued run
// begins (its sites come after that one).
std::int64_t Begin(SiteDatabase& database, const std::string& startedAt,
                   std::optional<std::int64_t> resumedFrom = {},
                   std::optional<std::int64_t> lastSiteId = {});
// Notes the last site whose result was stored; meant to go into the results' own transaction.
void NoteStored(SiteDatabase& database, std::int64_t runId, std::int64_t siteId);
void End(SiteDatabase& database, std::int64_t runId, RunEnding ending, const std::string& endedAt);

// The newest run; a run noted as running by a process that no longer lives on this machine reads
// as CutOff. nullopt when no run was ever noted.
std::optional<RunRecord> Last(SiteDatabase& database);

// The newest run when it did not complete (stopped, cut off or given up): the one a run may
// continue.
std::optional<RunRecord> Unfinished(SiteDatabase& database);

} // namespace RunLog

} // namespace ardentia
