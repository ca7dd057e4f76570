#pragma once
// The history's retention after a run (history_keep_days): streaks that ended more than so many
// days ago go, each site's latest row and every change stay. Both programs call it once a run has
// ended, outside any write group, so that a run's results never wait for it.

#include <optional>
#include <string>

namespace ardentia {

class SiteDatabase;

// Deletes the history rows past keepDays (nothing for 0: kept for ever). The reason when the
// database refused (nothing is then deleted); never throws.
std::optional<std::string> ExpireHistoryAfterRun(SiteDatabase& database, int keepDays);

} // namespace ardentia
