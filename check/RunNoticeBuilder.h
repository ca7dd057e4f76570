#pragma once
// Gathers what the alert after a batch run tells: the run's times, its figures, the sites whose
// filing changed (named from the site list) and what went wrong. The command-line check and the
// desktop window fill one in from the run's callbacks and hand the notice to the alerts once the
// run's results are stored.

#include "check/BatchRun.h"
#include "notify/RunNotice.h"

#include <chrono>
#include <optional>
#include <string>

namespace ardentia {

class SiteDataset;

class RunNoticeBuilder {
public:
    // The run begins now: the counts and changes are cleared, the start time taken.
    void begin(std::chrono::system_clock::time_point when = std::chrono::system_clock::now());
    // A site's outcome, as the run reports it (after its commit).
    void add(const SiteReport& report);
    // The run went into the back-off after failed queries (told once, whatever comes after).
    void backedOff(int failures);
    // The run could not start or broke off: its ending is Failed with this text.
    void failed(const std::string& why);

    // The notice of the run that ended so: the end time taken now, the changed sites' names and
    // addresses taken from the list (a site gone from it keeps what its report said).
    RunNotice finish(BatchRunEnd end, const SiteDataset* names,
                     std::chrono::system_clock::time_point when = std::chrono::system_clock::now());

private:
    RunNotice m_notice;
    std::optional<std::string> m_failure;
    int m_backoffFailures = 0;
    std::string m_lastQueryFailure; // why the latest failed query failed
};

} // namespace ardentia
