#include "check/HistoryRetention.h"

#include "check/BatchRunSite.h"
#include "store/SiteDatabase.h"
#include "store/SiteHistory.h"

#include <exception>

namespace ardentia {

std::optional<std::string> ExpireHistoryAfterRun(SiteDatabase& database, int keepDays) {
    if (keepDays <= 0)
        return std::nullopt;
    try {
        // A file whose history still waits for its fold keeps it until the fold: its rows are
        // one a check, and a streak's end is not known yet.
        if (!database.historyReady() || !database.historyStreaks())
            return std::nullopt;
        SiteHistory::Expire(database, keepDays, batchrun::now());
        return std::nullopt;
    } catch (const std::exception& error) {
        return std::string(error.what());
    }
}

} // namespace ardentia
