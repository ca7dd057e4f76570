#pragma once
// The batch run with several queries in flight. Worker threads take the sites in the list's
// order, each query start paced by one RatePacer; their results come back to the run's thread,
// which alone touches the database, the list and the callbacks, and stores and reports them in the
// order they came.

#include "check/BatchRun.h"
#include "check/BatchRunSite.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace ardentia {

class EventPacer;
class ResultWriter;

class ParallelQueries {
public:
    ParallelQueries(const std::vector<batchrun::SiteToCheck>& sites,
                    const BatchRunSettings& settings, const BatchRunCallbacks& callbacks,
                    FilingCheck check, EventPacer& events, ResultWriter& writer,
                    const std::atomic<bool>& stopRequested, int total, const int& position,
                    batchrun::LastFailure& lastFailure);
    ~ParallelQueries();
    ParallelQueries(const ParallelQueries&) = delete;
    ParallelQueries& operator=(const ParallelQueries&) = delete;

    // The id the run record notes when a site is stored: the last site before which every site
    // of this run is done; 0 while the first is not.
    std::int64_t storedMark() const;
    BatchRunEnd run();

private:
    class Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace ardentia
