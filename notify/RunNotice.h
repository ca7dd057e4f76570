#pragma once
// What an alert tells of a run: when it ran, how it ended, its figures, the sites whose filing
// changed and what went wrong. The run fills it in once its results are stored; the alerts are
// made from it alone.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ardentia {

enum class NoticeEnding {
    Completed, // the whole list went through
    Stopped,   // stopped on request
    CutOff,    // ended before the end of the list by a limit of the run
    GivenUp,   // gave up after failed queries
    Failed,    // could not start or broke off with an error
};

// The name the webhook's JSON gives the ending: completed, stopped, cut_off, given_up, failed.
const char* NoticeEndingName(NoticeEnding ending);

// The figures of the run's summary.
struct RunCounts {
    int checked = 0;             // sites whose check was done
    int filed = 0;               // found filed
    int notFiled = 0;            // found not filed
    int failed = 0;              // the query failed
    int notStored = 0;           // the database refused the result
    std::optional<int> noDomain; // sites without a domain to query, where the run counts them
    int changed = 0;             // sites whose filing changed
};

// A site's filing as stored: is_register, licence_no, sponsor; nullopt where the column is empty.
struct FilingState {
    std::optional<std::string> isRegister, licenceNo, sponsor;
};

struct SiteChange {
    std::int64_t id = 0;
    std::string sitename, sitedesc, domain;
    std::optional<FilingState> before; // nullopt: never checked before
    FilingState after;
};

struct RunNotice {
    std::string startedAt, endedAt; // "YYYY-MM-DD HH:MM:SS", local time, as the run records
    NoticeEnding ending = NoticeEnding::Completed;
    RunCounts counts;
    std::vector<SiteChange> changes;
    // Set when the run went wrong: it could not start (data file missing, database unusable),
    // went into the back-off after failed queries, gave up or failed. A run that gave up or failed
    // without a text is told with a text of its ending.
    std::optional<std::string> problem;
};

} // namespace ardentia
