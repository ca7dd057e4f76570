#pragma once
// korvane-cli history: the stored check results, one site's or all, oldest first. A row is a
// streak of equal results: its first time, its last time and how many results it holds.

#include "cli/CliSupport.h"

#include <cstdint>
#include <optional>
#include <ostream>

namespace ardentia::cli {

// One line a row: tab-separated texts under a title line, or a JSON object with id, checked_at,
// last_checked_at, checks, outcome, the seven result columns (null where there is no value),
// changed and the query domain. Error when the database cannot
// be opened or there is no site with the id.
void HistoryCommand(const GlobalOptions& options, std::optional<std::int64_t> id, bool changesOnly,
                    bool json, std::ostream& out);

} // namespace ardentia::cli
